// SPDX-License-Identifier: GPL-2.0-or-later
// The body of the file-system fuzz targets: one volume image
// (testsupport/fuzz/fuzzimage.h) through the library's recognition, mount,
// tree walk and file reads, its check, and, as the option byte asks, a
// repair, a write and a shrink:
//   bit 0  4096-byte sectors
//   bit 1  repair: when the repair reports everything mended, a check of
//          the result must find nothing
//   bit 2  on a volume that checks clean: a folder and a file written,
//          read back, and the volume still clean
//   bit 3  on a volume that checks clean: a shrink to between its smallest
//          size and its size, and the volume still clean and readable
// A broken promise aborts with the reason.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/fuzz/fuzzservices.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "testsupport/fuzz/fuzzblock.h"

namespace omvlfuzz {

inline constexpr uint8_t kOption4k = 0x01, kOptionRepair = 0x02, kOptionWrite = 0x04,
                         kOptionShrink = 0x08, kOptionDefrag = 0x10;
// Volumes up to 256 MiB: large enough for every seed, small enough that
// the drivers' per-cluster tables stay small.
inline constexpr uint64_t kMaxSectors = (256ull << 20) / 512;

using Block = vxfuzz::SparseBlock<OMVL::CRWBlock>;

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "volume fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

inline std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Reads what the tree holds, within bounds of work.
struct Walker {
  omvl::FsVolume* vol;
  size_t entries = 0;
  uint64_t bytes = 0;

  void Folder(const std::string& folder, int depth) {
    std::vector<omvl::DirEntry> list;
    if (vol->List(folder, &list)) return;
    for (const omvl::DirEntry& e : list) {
      if (++entries > 512) return;
      if (e.name.empty() || e.name == "." || e.name == "..") continue;
      const std::string path = Join(folder, e.name);
      omvl::DirEntry stat;
      vol->Stat(path, &stat);
      if (e.isDir) {
        if (depth < 6) Folder(path, depth + 1);
        continue;
      }
      File(path);
    }
  }

  void File(const std::string& path) {
    std::unique_ptr<omvl::FsFile> file;
    if (vol->Open(path, false, &file) == 0 && file) {
      std::vector<uint8_t> buffer(64 * 1024);
      const uint64_t size = file->Size();
      for (uint64_t at = 0; at < size && bytes < (4u << 20); at += buffer.size()) {
        uint32_t done = 0;
        if (file->Read(at, buffer.data(), static_cast<uint32_t>(buffer.size()), &done) || !done)
          break;
        bytes += done;
      }
    }
    uint64_t cluster = 0, count = 0;
    vol->FirstExtent(path, &cluster, &count);
    std::vector<omvl::StreamInfo> streams;
    if (vol->ListStreams(path, &streams) == 0) {
      uint8_t head[512];
      for (size_t i = 0; i < streams.size() && i < 4; ++i) {
        uint32_t done = 0;
        vol->ReadStream(path, streams[i].name, 0, head, sizeof head, &done);
      }
    }
    std::vector<uint8_t> descriptor;
    vol->GetSecurity(path, &descriptor);
  }
};

// Everything a read-only mount answers.
inline void Explore(omvl::FsVolume* vol) {
  omvl::FsInfo info;
  vol->GetInfo(&info);
  Walker{vol}.Folder("/", 0);
  std::vector<uint8_t> bits;
  vol->GetUsedBitmap(&bits);
  uint64_t minSize = 0;
  vol->GetMinSize(&minSize);
}

// The library's front over the same block: mount, list the root, volume
// information, and the first file read through a handle.
inline void Front(OMVL::CRWBlock* block) {
  std::unique_ptr<OMVL::COMVL> vol(new (Memory()) OMVL::COMVL(Memory()));
  if (!vol) return;
  uint32_t bits = 0;
  if (vol->Init(Strings(), block, 0xFFFFFFFF, Clock(), &bits, OMVL::MOUNT_DEFAULT, nullptr)) return;
  OMVL::FileInfo fi;
  void* find = nullptr;
  std::string firstFile;
  if (vol->FindFirst(OMVL::STR_TYPE_8BIT, "*", &fi, &find, 0) == 0) {
    for (int n = 0; n < 256; ++n) {
      if (firstFile.empty() && !(fi.attributes & OMVL::FILE_ATTRIBUTE_FOLDER) && fi.nameType == 1)
        firstFile.assign(reinterpret_cast<const char*>(fi.name),
                         std::min<size_t>(fi.nameLength, sizeof fi.name));
      if (vol->FindNext(find, &fi)) break;
    }
    vol->FindClose(find);
  }
  uint64_t freeClusters = 0, totalClusters = 0;
  uint32_t clusterSize = 0;
  uint8_t serial[16], label[256];
  vol->GetVolumeInfo(&freeClusters, &totalClusters, &clusterSize, serial, OMVL::STR_TYPE_8BIT,
                     label, sizeof label);
  if (!firstFile.empty()) {
    void* handle = nullptr;
    if (vol->Open(&handle, OMVL::STR_TYPE_8BIT, ("/" + firstFile).c_str(), 0) == 0) {
      uint8_t buffer[4096];
      uint32_t done = 0;
      vol->Read(&done, buffer, sizeof buffer, handle);
      vol->Close(handle);
    }
  }
}

// A check of the volume as it is now: 0 and the report, or the error.
inline uint32_t CheckNow(Block* block, bool repair, omvl::CheckReport* report) {
  omvl::BlockDev dev(block);
  const omvl::Recognition seen = omvl::Recognise(dev);
  if (seen.status || !seen.driver || !seen.driver->Mount)
    return seen.status ? seen.status : OMVL::OMVL_E_UNKNOWN_FS;
  std::unique_ptr<omvl::FsVolume> vol;
  if (uint32_t rc = seen.driver->Mount(dev, repair, &vol)) return rc;
  *report = omvl::CheckReport{};
  const uint32_t rc = vol->Check(repair, report, nullptr);
  const uint32_t flushed = vol->Flush();
  return rc ? rc : flushed;
}

inline std::string Lines(const omvl::CheckReport& r) {
  std::string out =
      std::to_string(r.errors) + " errors, " + std::to_string(r.repaired) + " repaired";
  for (size_t i = 0; i < r.lines.size() && i < 8; ++i) out += "\n  " + r.lines[i];
  return out;
}

inline void ExpectClean(Block* block, const char* after) {
  omvl::CheckReport report;
  const uint32_t rc = CheckNow(block, false, &report);
  if (rc) Fail(after, "the volume no longer checks (" + std::to_string(rc) + ")");
  if (report.errors) Fail(after, Lines(report));
}

inline void Repair(Block* block) {
  omvl::CheckReport report;
  if (CheckNow(block, true, &report) || report.errors != report.repaired) return;
  ExpectClean(block, "a repair that mended everything left errors");
}

inline void WriteSome(Block* block) {
  {
    omvl::BlockDev dev(block);
    const omvl::Recognition seen = omvl::Recognise(dev);
    std::unique_ptr<omvl::FsVolume> vol;
    if (seen.status || !seen.driver->Mount || seen.driver->Mount(dev, true, &vol)) return;
    if (vol->MkDir("/fuzzdir")) return;
    std::unique_ptr<omvl::FsFile> file;
    if (vol->Create("/fuzzdir/data.bin", &file) || !file) return;
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    uint32_t done = 0;
    if (file->Write(0, data.data(), static_cast<uint32_t>(data.size()), &done) ||
        done != data.size())
      return;
    if (file->Flush()) return;
    file.reset();
    if (vol->Flush()) return;
  }
  ExpectClean(block, "a written file left the volume unclean");
  omvl::BlockDev dev(block);
  const omvl::Recognition seen = omvl::Recognise(dev);
  std::unique_ptr<omvl::FsVolume> vol;
  if (seen.status || seen.driver->Mount(dev, false, &vol))
    Fail("a written volume no longer mounts");
  std::unique_ptr<omvl::FsFile> file;
  if (vol->Open("/fuzzdir/data.bin", false, &file) || !file || file->Size() != 10000)
    Fail("a written file is not there");
  std::vector<uint8_t> back(10000);
  uint32_t done = 0;
  if (file->Read(0, back.data(), 10000, &done) || done != 10000)
    Fail("a written file does not read");
  for (size_t i = 0; i < back.size(); ++i)
    if (back[i] != static_cast<uint8_t>(i * 13)) Fail("a written file reads back otherwise");
}

inline void Shrink(Block* block, vxfuzz::SparseImage* image) {
  uint64_t target = 0;
  {
    omvl::BlockDev dev(block);
    const omvl::Recognition seen = omvl::Recognise(dev);
    std::unique_ptr<omvl::FsVolume> vol;
    if (seen.status || seen.driver->Mount(dev, true, &vol)) return;
    uint64_t minSize = 0;
    if (vol->GetMinSize(&minSize) || minSize == 0 || minSize >= dev.size()) return;
    target = minSize + (dev.size() - minSize) / 3;
    target -= target % block->GetSectorSize();
    if (target < minSize) return;
    if (vol->Resize(target, nullptr, nullptr)) return;
    if (vol->Flush()) Fail("a shrunk volume does not flush");
  }
  image->Truncate(target / vxfuzz::kImageSector);
  ExpectClean(block, "a shrink left the volume unclean");
  omvl::BlockDev dev(block);
  const omvl::Recognition seen = omvl::Recognise(dev);
  std::unique_ptr<omvl::FsVolume> vol;
  if (seen.status || seen.driver->Mount(dev, false, &vol)) Fail("a shrunk volume no longer mounts");
  Walker{vol.get()}.Folder("/", 0);
}

// A defragmentation through the library's front leaves a clean volume
// whose tree still reads; one it refuses changes nothing it checks.
inline void Defragment(Block* block) {
  OMVL::OMVL_FS_DEFRAG options{};
  options.size = sizeof options;
  options.sort = 0x10;  // folders first: every folder moves where it can
  uint32_t count = 0;
  const uint32_t rc = OMVL::DefragFs(0, Memory(), block, Strings(), Clock(), nullptr, &options,
                                     nullptr, 0, &count, nullptr);
  if (rc == OMVL::OMVL_E_NOT_SUPPORTED) return;
  ExpectClean(block, rc ? "a refused defragmentation left the volume unclean"
                        : "a defragmentation left the volume unclean");
  omvl::BlockDev dev(block);
  const omvl::Recognition seen = omvl::Recognise(dev);
  std::unique_ptr<omvl::FsVolume> vol;
  if (seen.status || seen.driver->Mount(dev, false, &vol))
    Fail("a defragmented volume no longer mounts");
  Walker{vol.get()}.Folder("/", 0);
}

// kinds: the file systems this target is about; other volumes are left.
inline int FuzzVolume(const uint8_t* data, size_t size, std::initializer_list<omvl::FsKind> kinds) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint8_t options = image.options();
  const uint32_t sectorSize = options & kOption4k ? 4096 : 512;
  Block readOnly(&image, sectorSize, true);
  {
    omvl::BlockDev dev(&readOnly);
    const omvl::Recognition seen = omvl::Recognise(dev);
    omvl::DescribeDamage(seen);
    if (std::find(kinds.begin(), kinds.end(), seen.kind) == kinds.end()) return 0;
    if (seen.status || !seen.driver || !seen.driver->Mount) return 0;
    std::unique_ptr<omvl::FsVolume> vol;
    if (seen.driver->Mount(dev, false, &vol) || !vol) return 0;
    Explore(vol.get());
  }
  Front(&readOnly);
  OMVL::OptCheck opt{};
  uint32_t result = 0;
  OMVL::CheckFs(0xFFFFFFFF, Memory(), Strings(), &readOnly, Clock(), nullptr, &opt, "", &result);

  Block writable(&image, sectorSize, false);
  if (options & kOptionRepair) Repair(&writable);
  if (options & (kOptionWrite | kOptionShrink | kOptionDefrag)) {
    omvl::CheckReport report;
    if (CheckNow(&writable, false, &report) || report.errors) return 0;
    if (options & kOptionWrite) WriteSome(&writable);
    if (options & kOptionDefrag) Defragment(&writable);
    if (options & kOptionShrink) Shrink(&writable, &image);
  }
  return 0;
}

}  // namespace omvlfuzz
