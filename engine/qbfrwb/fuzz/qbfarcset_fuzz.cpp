// SPDX-License-Identifier: GPL-2.0-or-later
// An archive set opened from any bytes: the input is the first archive's
// file, and every file the set asks for inside its folder is the same
// input, so that references, volume switches and the order of the
// partitions are all the input's. What must hold: no file outside the
// set's folder is ever asked for, every name a part reports is a file
// name, the partitions come out in the order of their starts, sectors read
// without a fault, and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfarcrefs.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "engine/qbfrwb/testing/qbfmemhost.h"
#include "polder/imghdr.h"

namespace {

constexpr const char* kSetFolder = "/set/";

void RequireInSet(bool condition) {
  if (!condition) std::abort();
}

class InputFiles : public OMVL::IFileIo {
 public:
  InputFiles(const uint8_t* data, size_t size) : m_input(data, data + size) {}
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    RequireInSet(std::strncmp(path, kSetFolder, std::strlen(kSetFolder)) == 0);
    RequireInSet(std::strchr(path + std::strlen(kSetFolder), '/') == nullptr);
    RequireInSet((flags & OMVL::FILEIO_WRITE) == 0);
    if (disposition != OMVL::FILEIO_OPEN_EXISTING) return qbftest::kServiceFailure;
    m_files.push_back(std::make_unique<qbftest::MemFile>());
    m_files.back()->bytes = m_input;
    *file = m_files.back().get();
    return 0;
  }
  uint32_t Delete(const char*) override { return qbftest::kServiceFailure; }
  uint32_t Exists(const char*, int*) override { return qbftest::kServiceFailure; }
  uint32_t MkDir(const char*) override { return qbftest::kServiceFailure; }
  virtual ~InputFiles() = default;

 private:
  std::vector<uint8_t> m_input;
  std::vector<std::unique_ptr<qbftest::MemFile>> m_files;
};

void CheckSet(QBF::QbfPart** parts, uint32_t count) {
  uint64_t last = 0;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    QBF::QbfPart* p = parts[i];
    RequireInSet(p && p->GetHdr() && p->GetName());
    RequireInSet(std::strchr(p->GetName(), '/') == nullptr);
    uint64_t start = 0;
    if (QBF::PartStartSector(p->GetHdr(), &start)) {
      RequireInSet(!any || start >= last);
      last = start;
      any = true;
    }
    QBF::QbfFileInfo info{};
    p->GetFileInfo(0, &info);
    const uint32_t sector = p->GetHdr()->GetSectorSize();
    std::vector<uint8_t> buffer(size_t{sector} * 4);
    p->ReadSectors(0, buffer.data(), 4);
    p->ReadSectors(1u << 20, buffer.data(), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  {
    InputFiles files(data, size);
    uint32_t count = 0;
    QBF::QbfPart** parts = nullptr;
    const uint8_t password[14] = {'f', 'u', 'z', 'z'};
    if (QBF::OpenQbfArcArray(&mm, &log, &files, "/set/disk.000", QBF::kQbfOpenReadOnly, password,
                             nullptr, nullptr, &count, &parts) == 0) {
      CheckSet(parts, count);
      for (uint32_t i = 0; i < count; ++i) parts[i]->Destroy();
      mm.Free(parts);
    } else {
      RequireInSet(count == 0 && parts == nullptr);
    }
  }
  RequireInSet(mm.live == 0);
  return 0;
}
