// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of an archive file as the engine opens and reads one: the
// input is a backup's container file, optionally with its index file in
// front (a 32-bit little-endian length, then that many bytes of the index
// file; a length that does not fit leaves the whole input to the
// container). Both are written into the run's private folder, and a new
// archive object bound to them reads the container header, the records of
// the index file and the partition record of the header's handle area
// (its information record), its children when it is a disk or compound
// archive, the archived volume's first and last sectors through its
// block device, its size and files, and its check of every block. What
// must hold: no crash, no read outside a buffer, no leak, every text of
// the information record ended, and no file opened outside the run's
// folder while an input is read (the parts, bases and children an archive
// names are the input's words: here they find nothing, as they would on a
// machine without them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/fuzz/openguard_fuzz.h"
#include "prim/byteorder.h"

namespace {

constexpr size_t kMaxIndexBytes = 1u << 20;
constexpr uint32_t kSectorsRead = 8;

std::string g_folder;

void MustEnd(const char* text, size_t room) {
  if (std::memchr(text, 0, room) == nullptr) std::abort();
}

struct FreeRef {
  void operator()(polder::imgref_* ref) const { std::free(ref); }
};

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void ReadVolume(CArchive* arc) {
  FDISK::CVolumeRWBlock* block = nullptr;
  if (arc->CreateRWBlock(&block) != JRV_OK || block == nullptr) return;
  const uint64_t blocks = block->GetNumberOfBlocks();
  const uint32_t bytes = block->GetBlockSize();
  if (bytes != 0 && bytes <= 4096 && blocks != 0) {
    std::vector<uint8_t> buffer(size_t{bytes} * kSectorsRead);
    const uint32_t count = blocks < kSectorsRead ? static_cast<uint32_t>(blocks) : kSectorsRead;
    block->ReadBlocks(0, buffer.data(), count);
    block->ReadBlocks(blocks - count, buffer.data(), count);
  }
  block->Destroy();
}

void ReadArchive(CArchive* arc) {
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  if (arc->GetInfo(info.get(), 1) == JRV_OK) {
    MustEnd(info->label, sizeof info->label);
    MustEnd(info->name, sizeof info->name);
    uint32_t length = 0;
    for (auto which : {CArchive::InfoList::AdditionalData, CArchive::InfoList::Excludes,
                       CArchive::InfoList::Writers})
      if (arc->GetInfoList(which, &length) == nullptr && length != 0) std::abort();
  }
  if (arc->ReadHeader() == JRV_OK) arc->GetObjHandle(1);
  uint64_t* children = nullptr;
  uint32_t count = 0;
  if (arc->GetChildren(&children, &count, 0) == JRV_OK) delete[] children;
  ReadVolume(arc);
  volatile uint64_t sink = arc->GetOverallSize(0) + arc->GetOverallFiles();
  (void)sink;
  arc->GetArcPartDependences();
  // The check reads every block of every part to the end.
  arc->CheckIntegrity();
  arc->Close(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    g_folder = vxfuzz::FuzzFolder("arcfile-fuzz") + "/";
    EngineSettings::StoreCurrentDirectory(g_folder.c_str());
    CStubMan::m_pMan = new diskmodelfuzz::Manager;
    return InitOMVL() == 0;
  }();
  if (!ready) std::abort();
  size_t indexBytes = 0;
  if (size >= 4) {
    indexBytes = le::u32(data);
    if (indexBytes > kMaxIndexBytes || indexBytes > size - 4) indexBytes = 0;
  }
  const std::string container = g_folder + "arc.qbf";
  const std::string index = g_folder + "arc.qfi";
  const size_t skip = indexBytes ? 4 + indexBytes : 0;
  Write(container, data + skip, size - skip);
  std::remove(index.c_str());
  if (indexBytes) Write(index, data + 4, indexBytes);

  {
    openguard::Scope guard(g_folder);
    std::unique_ptr<polder::imgref_, FreeRef> ref(CArchive::CreateEmptyRef3(
        indexBytes ? index.c_str() : "", container.c_str(), 0, false, nullptr));
    if (!ref) std::abort();
    StubBackupInfoIndex::CBackupIndexBlock* block = nullptr;
    if (indexBytes) {
      JRV_STATUS error = JRV_OK;
      block = CArchive::CreateIndexBlock(CStubMan::m_pMan, nullptr, ref.get(), true, nullptr,
                                         &error, false);
    }
    CNewArchive arc(CStubMan::m_pMan, block);
    if (arc.Create(nullptr, ref.get(), nullptr, nullptr) == JRV_OK) ReadArchive(&arc);
  }
  return 0;
}
