// SPDX-License-Identifier: GPL-2.0-or-later
// Disk images for the hive tests: a GPT disk whose one partition holds an
// NTFS (mkntfs, ntfscp) or FAT (mkfs.fat, mtools) volume with a hive file
// in its Windows folder, the RW block of that partition as the volume's
// block (one that can stop taking writes, as a disk does when the power
// goes), and the outside readers of the result.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "polder/cnafile.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace voltest {

using vxtest::RunCommand;
using vxtest::ShellQuote;

inline constexpr uint64_t kPartitionStart = 2048;  // sectors
inline constexpr uint64_t kPartitionMiB = 12;
inline constexpr char kHivePath[] = "/Windows/System32/config/SYSTEM";

// The partition of a disk image as a block device. With a budget, the
// first `writesLeft` writes reach the image and every later one is lost,
// as when the machine stops between two writes: the lost writes are kept
// in memory only, so that the program goes on seeing what it wrote (as it
// would until the power went) while the image keeps what a restart finds.
class PartitionBlock final : public OMVL::CRWBlock {
 public:
  PartitionBlock(const std::string& image, uint64_t firstSector, uint64_t sectors)
      : fd_(::open(image.c_str(), O_RDWR)), base_(firstSector * 512), bytes_(sectors * 512) {}
  ~PartitionBlock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t n = size_t{count} * size_;
    const uint64_t at = first * size_;
    if (at + n > bytes_) return OMVL::OMVL_E_BAD_PARAMETER;
    if (::pread(fd_, buffer, n, static_cast<off_t>(base_ + at)) != static_cast<ssize_t>(n))
      return OMVL::OMVL_E_READ_DATA;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t s = at / 512; !lost_.empty() && s < (at + n) / 512; ++s) {
      auto it = lost_.find(s);
      if (it != lost_.end()) std::memcpy(out + (s * 512 - at), it->second.data(), 512);
    }
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++writes;
    const size_t n = size_t{count} * size_;
    const uint64_t at = first * size_;
    if (at + n > bytes_) return OMVL::OMVL_E_BAD_PARAMETER;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (writesLeft >= 0 && writesLeft-- == 0) {
      writesLeft = 0;
      for (uint64_t s = at / 512; s < (at + n) / 512; ++s)
        lost_[s].assign(in + (s * 512 - at), in + (s * 512 - at) + 512);
      return 0;
    }
    for (uint64_t s = at / 512; !lost_.empty() && s < (at + n) / 512; ++s) lost_.erase(s);
    return ::pwrite(fd_, buffer, n, static_cast<off_t>(base_ + at)) == static_cast<ssize_t>(n)
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t size) override { size_ = size; }
  uint64_t GetNumberOfBlocks() override { return bytes_ / size_; }

  int64_t writesLeft = -1;  // -1: every write goes through
  uint64_t writes = 0;

 private:
  int fd_;
  uint64_t base_;
  uint64_t bytes_;
  uint32_t size_ = 512;
  std::map<uint64_t, std::vector<uint8_t>> lost_;  // sectors written after the cut
};

// Lets the library forget the volume of a block (it flushes what it still
// holds, which a cut block drops).
inline void Forget(PartitionBlock* block) { OMVLInformRWBlockDestroy(block); }

// Folders of `path` made through the library on the volume of the block.
inline bool MakeFolders(PartitionBlock* block, const std::string& path) {
  CNAFile* file = CreateOMVLFile(block);
  if (!file) return false;
  const bool made = file->MakeDirForFile(path.c_str()) == 0;
  delete file;
  return made;
}

// A GPT disk of 16 MiB with one partition of 12 MiB at sector 2048 holding
// a volume of the kind ("ntfs" or "fat") with the hive at kHivePath; empty
// on failure, with the reason in *why.
inline std::string MakeDisk(const std::string& dir, const std::string& kind,
                            const std::vector<uint8_t>& hive, std::string* why) {
  std::string disk = dir + "/disk.img";
  const std::string part = dir + "/part.img", local = dir + "/hive.local";
  vxtest::WriteFileBytes(local, hive);
  const std::string size = std::to_string(kPartitionMiB) + "M";
  std::string made = kind == "ntfs" ? "mkntfs -F -Q -L WIN -p 2048 -H 255 -S 63 " + ShellQuote(part)
                                    : "mkfs.fat -F 16 -n WIN " + ShellQuote(part);
  if (RunCommand("truncate -s 16M " + ShellQuote(disk) + " && sgdisk -n1:2048:+" + size +
                     " -t1:0700 " + ShellQuote(disk) + " && truncate -s " + size + " " +
                     ShellQuote(part) + " && " + made,
                 why) != 0)
    return {};
  {
    PartitionBlock block(part, 0, kPartitionMiB * 2048);
    if (!block.ok() || !MakeFolders(&block, kHivePath)) {
      *why = "folders through the library";
      Forget(&block);
      return {};
    }
    Forget(&block);
  }
  const std::string copy =
      kind == "ntfs" ? "ntfscp -f " + ShellQuote(part) + " " + ShellQuote(local) + " " + kHivePath
                     : "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + ShellQuote(part) + " " +
                           ShellQuote(local) + " ::" + kHivePath;
  if (RunCommand(copy + " && dd if=" + ShellQuote(part) + " of=" + ShellQuote(disk) +
                     " bs=1M seek=1 conv=notrunc status=none",
                 why) != 0)
    return {};
  return disk;
}

// The partition of the disk as a file of its own, for the volume tools.
inline std::string Partition(const std::string& disk) {
  std::string part = disk + ".part";
  RunCommand("dd if=" + ShellQuote(disk) + " of=" + ShellQuote(part) +
             " bs=1M skip=1 count=" + std::to_string(kPartitionMiB) + " status=none");
  return part;
}

// A file of the volume, read by the volume's own outside tool.
inline std::string CatFile(const std::string& kind, const std::string& part,
                           const std::string& path, const std::string& out) {
  const std::string cmd = kind == "ntfs" ? "ntfscat " + ShellQuote(part) + " " + ShellQuote(path)
                                         : "MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(part) +
                                               " ::" + ShellQuote(path);
  std::string said;
  return RunCommand(cmd + " > " + ShellQuote(out), &said) == 0 ? out : std::string();
}

// The volume's own check, which must find nothing.
inline int CheckVolume(const std::string& kind, const std::string& part, std::string* said) {
  return RunCommand(
      kind == "ntfs" ? "ntfsfix -n " + ShellQuote(part) : "fsck.fat -n " + ShellQuote(part), said);
}

// The names of a folder of the volume.
inline std::string ListFolder(const std::string& kind, const std::string& part,
                              const std::string& folder) {
  return vxtest::RunShell(kind == "ntfs"
                              ? "ntfsls " + ShellQuote(part) + " -p " + ShellQuote(folder)
                              : "MTOOLS_SKIP_CHECK=1 mdir -b -i " + ShellQuote(part) +
                                    " ::" + ShellQuote(folder) + " 2>/dev/null");
}

}  // namespace voltest
