// SPDX-License-Identifier: GPL-2.0-or-later
// Volumes made by the outside tools in image files of the test's own, an
// RW block over a byte range of such a file that can count and cut its
// writes, and a partition of the model's base class over such a block.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/partbase.h"
#include "engine/platform/omvl/partfiles.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace boottest {

inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  int st = 0;
  std::string out = vxtest::RunShell("(" + cmd + ") 2>&1", &st);
  if (status) *status = st;
  return out;
}
inline int Shell(const std::string& cmd) {
  int st = 0;
  Sh(cmd, &st);
  return st;
}
inline std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// A byte range of an image file. Writes can be counted, refused, or cut
// off after a number of them (a crash: nothing more reaches the file).
class WindowBlock final : public FDISK::CVolumeRWBlock {
 public:
  WindowBlock(const std::string& path, uint64_t offset, uint64_t bytes, uint32_t sector = 512)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)),
        offset_(offset),
        bytes_(bytes),
        sector_(sector),
        size_(sector) {}
  ~WindowBlock() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return Io(first, buffer, count, false);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (readOnly_) return OMVL::OMVL_E_ACCESS_DENIED;
    if (writesLeft >= 0 && writesLeft-- == 0) {
      writesLeft = 0;
      return OMVL::OMVL_E_WRITE;
    }
    ++writes;
    return Io(first, const_cast<void*>(buffer), count, true);
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t size) override { size_ = size; }
  uint64_t GetNumberOfBlocks() override { return bytes_ / size_; }
  bool IsReadOnly() const override { return readOnly_; }
  uint32_t GetSectorSize() const override { return sector_; }
  void Destroy() override { destroyed = true; }
  void SetReadWriteMode(bool readOnly) override { readOnly_ = readOnly; }

  int writes = 0;
  int writesLeft = -1;  // writes that still reach the file; -1 all
  bool destroyed = false;

 private:
  uint32_t Io(uint64_t first, void* buffer, uint32_t count, bool write) {
    const uint64_t bytes = uint64_t{count} * size_;
    if (fd_ < 0 || first * size_ + bytes > bytes_) return OMVL::OMVL_E_READ_DATA;
    const off_t at = static_cast<off_t>(offset_ + first * size_);
    const ssize_t n = write ? ::pwrite(fd_, buffer, bytes, at) : ::pread(fd_, buffer, bytes, at);
    return n == static_cast<ssize_t>(bytes) ? 0 : OMVL::OMVL_E_READ_DATA;
  }
  int fd_;
  uint64_t offset_, bytes_;
  uint32_t sector_, size_;
  bool readOnly_ = false;
};

// A partition as the boot code sees it: a volume over a window block.
class VolumePartition : public CPartitionBase {
 public:
  VolumePartition(WindowBlock* block, bool ntfs, uint32_t disk = 0, uint32_t number = 1)
      : CPartitionBase(OBJ_TYPE_BASIC_VOLUME),
        block_(block),
        ntfs_(ntfs),
        disk_(disk),
        number_(number) {}

  uint32_t GetDiskNumber() override { return disk_; }
  uint32_t GetPartRelativeNumber() override { return number_; }
  uint32_t GetPartNumber() override { return number_; }
  uint64_t GetStart() override { return 0; }
  uint64_t GetEnd() override { return 0; }
  uint64_t GetEndEx() override { return 0; }
  uint64_t GetSize() override { return 0; }
  uint64_t GetFSSize() override { return 0; }
  uint64_t GetUsedSize() override { return 0; }
  uint64_t GetCylinder(uint64_t) override { return 0; }
  uint8_t GetSide(uint64_t) override { return 0; }
  uint8_t GetSector(uint64_t) override { return 0; }
  uint8_t GetType() override { return ntfs_ ? 0x07 : 0x0C; }
  uint8_t GetSlotNumber() override { return PART_NO_SLOT; }
  uint32_t GetClusterSize() override { return 0; }
  uint32_t GetFSType() override { return 0; }
  const char* GetLogFsName() override { return "      "; }
  const char* GetLabel() override { return ""; }
  uint16_t GetLetter() override { return 0; }
  uint64_t GetMaxFileSizeBytes() override { return ~0ull; }
  bool GetMountPathByPart(char* buffer, get_path_by_part_mode) override {
    if (buffer) buffer[0] = 0;
    return false;
  }
  bool IsPrimary() override { return true; }
  bool IsExtended() override { return false; }
  bool IsFreeSpace() override { return false; }
  bool IsFormatted() override { return formatted; }
  bool IsNTFS() override { return formatted && ntfs_; }
  bool IsFAT() override { return formatted && !ntfs_ && !other; }
  bool IsBootable() override { return false; }
  bool IsHidden() override { return false; }
  bool IsOmvlRequired(int, int) override { return true; }
  int EnableLock() override { return 1; }
  int DisableLock() override { return 0; }
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t) override { return Lend(); }
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan&) override { return Lend(); }
  void ReleaseVolumeRWBlock() override {
    if (loans > 0) --loans;
    if (loans == 0) InformOMVLRWBlockDestroy(block_);
  }

  bool formatted = true;
  bool other = false;   // neither NTFS nor FAT
  bool refuse = false;  // no block can be had
  int loans = 0;

 protected:
  CDiskBase* DiskOfPartition() override { return nullptr; }
  CPartitionBase* LogicalAfter(CPartitionBase*) override { return nullptr; }

 private:
  OMVL::CRWBlock* Lend() {
    if (refuse) return nullptr;
    ++loans;
    return block_;
  }
  WindowBlock* block_;
  bool ntfs_;
  uint32_t disk_, number_;
};

// A PE file made by the outside PE tools with a known version resource:
// machine "x64" or "i386" (the x64 file's machine word changed: the reader
// uses no other field of the headers that differ).
inline std::string MakePe(const std::string& dir, const std::string& name,
                          const std::string& version, const std::string& machine = "x64") {
  std::string commas = version;
  for (char& c : commas) c = c == '.' ? ',' : c;
  const std::string rc = dir + "/" + name + ".rc", obj = dir + "/" + name + ".o";
  std::string exe = dir + "/" + name;
  const std::string text =
      "1 VERSIONINFO\nFILEVERSION " + commas + "\nPRODUCTVERSION " + commas +
      "\nFILEOS 0x40004\nFILETYPE 1\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
      "  BLOCK \"040904B0\"\n  BEGIN\n   VALUE \"FileVersion\", \"" +
      version +
      "\"\n  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", "
      "0x409, 1200\n END\nEND\n";
  vxtest::WriteFileBytes(rc, text);
  if (Shell("x86_64-w64-mingw32-windres --preprocessor=cpp " + Q(rc) + " -O coff -o " + Q(obj) +
            " && x86_64-w64-mingw32-ld -o " + Q(exe) + " " + Q(obj) + " -e 0") != 0)
    return {};
  if (machine == "i386") {
    std::vector<uint8_t> b = vxtest::ReadFileBytes(exe);
    const uint32_t pe = b[60] | b[61] << 8 | b[62] << 16 | uint32_t{b[63]} << 24;
    b[pe + 4] = 0x4C;
    b[pe + 5] = 0x01;
    vxtest::WriteFileBytes(exe, b);
  }
  return exe;
}

}  // namespace boottest
