// SPDX-License-Identifier: GPL-2.0-or-later
// What the backup action's tests share: the source disks they back up (a
// disk laid out as a Mac/Windows disk with a FAT data partition and an
// NTFS partition holding files, and an MBR disk), made by the test's tools,
// and the request of action 833 over whole disks.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "testsupport/command.h"
#include "testsupport/fixturecache.h"

namespace vdbackuptest {

using vxtest::ShellQuote;

inline constexpr uint32_t kBackup = Code(ActCode::backupToVirtual),
                          kApply = Code(ActCode::applyStep);

// GPT disk of 64 MiB: EFI (FAT) at 40, a FAT data partition, NTFS.
inline constexpr uint64_t kEfiStart = 40, kEfiEnd = 16423, kDataStart = 16424, kDataEnd = 49191,
                          kNtfsStart = 49192, kNtfsEnd = 131038;
// MBR disk of 32 MiB: FAT and NTFS.
inline constexpr uint64_t kMbrFat = 2048, kMbrFatSize = 20480, kMbrNtfs = 22528,
                          kMbrNtfsSize = 43008;

inline std::string Shell(const std::string& command) { return vxtest::ShOk(command); }

// The files put into each file system, made by the test.
inline const char* const kNtfsFiles[] = {"report.txt", "big.bin"};
inline const char* const kFatFiles[] = {"NOTES.TXT", "DATA.BIN"};

inline std::string MakeFiles(const std::string& dir) {
  return "mkdir -p " + dir + " && printf 'backed up text\\n' > " + dir +
         "/report.txt && head -c 3000000 /dev/urandom > " + dir +
         "/big.bin && printf 'notes\\n' > " + dir + "/NOTES.TXT && head -c 700000 /dev/urandom > " +
         dir + "/DATA.BIN";
}

// An NTFS file system of `sectors` sectors written into image at start,
// holding the NTFS test files.
inline std::string PutNtfs(const std::string& image, const std::string& files, uint64_t start,
                           uint64_t sectors) {
  const std::string part = ShellQuote(image + ".ntfs");
  std::string c = "truncate -s " + std::to_string(sectors * 512) + " " + part +
                  " && mkntfs -F -Q -q -L Windows -s 512 -p " + std::to_string(start) + " " + part +
                  " >/dev/null 2>&1";
  for (const char* f : kNtfsFiles)
    c += " && ntfscp -q " + part + " " + ShellQuote(files + "/" + f) + " " + f + " >/dev/null";
  c += " && dd if=" + part + " of=" + ShellQuote(image) + " bs=512 seek=" + std::to_string(start) +
       " conv=notrunc status=none && rm -f " + part;
  return c;
}

inline std::string PutFat(const std::string& image, const std::string& files, uint64_t start,
                          uint64_t sectors, const char* label, bool withFiles) {
  std::string c = "mkfs.fat -n " + std::string(label) + " --offset " + std::to_string(start) + " " +
                  ShellQuote(image) + " " + std::to_string(sectors / 2) + " >/dev/null 2>&1";
  if (withFiles)
    for (const char* f : kFatFiles)
      c += " && mcopy -i " + ShellQuote(image) + "@@" + std::to_string(start * 512) + " " +
           ShellQuote(files + "/" + f) + " ::" + f;
  return c;
}

// The commands that lay out and fill the GPT disk at `image`.
inline std::string GptDiskCommands(const std::string& image, const std::string& files) {
  return "truncate -s 64M " + ShellQuote(image) +
         " && sgdisk -a 8 -n 1:40:" + std::to_string(kEfiEnd) +
         " -t 1:EF00 -n 2:" + std::to_string(kDataStart) + ":" + std::to_string(kDataEnd) +
         " -t 2:0700 -n 3:" + std::to_string(kNtfsStart) + ":" + std::to_string(kNtfsEnd) +
         " -t 3:0700 " + ShellQuote(image) + " >/dev/null && " +
         PutFat(image, files, kEfiStart, kEfiEnd + 1 - kEfiStart, "EFI", false) + " && " +
         PutFat(image, files, kDataStart, kDataEnd + 1 - kDataStart, "DATA", true) + " && " +
         PutNtfs(image, files, kNtfsStart, kNtfsEnd + 1 - kNtfsStart);
}

inline std::string MbrDiskCommands(const std::string& image, const std::string& files) {
  return "truncate -s 32M " + ShellQuote(image) +
         " && printf 'label: dos\\nstart=" + std::to_string(kMbrFat) +
         ", size=" + std::to_string(kMbrFatSize) + ", type=6\\nstart=" + std::to_string(kMbrNtfs) +
         ", size=" + std::to_string(kMbrNtfsSize) +
         ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image) + " && " +
         PutFat(image, files, kMbrFat, kMbrFatSize, "DATA", true) + " && " +
         PutNtfs(image, files, kMbrNtfs, kMbrNtfsSize);
}

// The small disk: 8 MiB, one FAT partition.
inline constexpr uint64_t kSmallFat = 2048, kSmallFatSize = 12288;

inline std::string SmallDiskCommands(const std::string& image, const std::string& files) {
  return "truncate -s 8M " + ShellQuote(image) +
         " && printf 'label: dos\\nstart=" + std::to_string(kSmallFat) +
         ", size=" + std::to_string(kSmallFatSize) +
         ", type=6\\n' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image) + " && " +
         PutFat(image, files, kSmallFat, kSmallFatSize, "SMALL", true);
}

inline std::string MakeGptDisk(const std::string& image, const std::string& files) {
  Shell(GptDiskCommands(image, files));
  return image;
}

inline std::string MakeMbrDisk(const std::string& image, const std::string& files) {
  Shell(MbrDiskCommands(image, files));
  return image;
}

inline std::string MakeSmallDisk(const std::string& image, const std::string& files) {
  Shell(SmallDiskCommands(image, files));
  return image;
}

// "" when `command` succeeded, else what it said.
inline std::string Made(const std::string& command) {
  std::string said;
  if (vxtest::RunCommand(command, &said) == 0) return "";
  return command + "\n" + said;
}

// The source disks every backup suite starts from, made once for the build
// (testsupport/fixturecache.h) with the files they hold: dir/files (the
// test files), dir/gpt.img, dir/mbr.img and dir/small.img, this process's
// own copies.
struct Sources {
  std::string dir, files, gpt, mbr, small, error;
};

inline const Sources& SourceDisks() {
  static Sources made;
  if (!made.dir.empty() || !made.error.empty()) return made;
  const vxtest::CachedFolder& folder =
      vxtest::CachedFixture({"vdbackup-sources", "", {}}, [](const std::string& dir) {
        const std::string files = dir + "/files";
        return Made(MakeFiles(files) + " && " + GptDiskCommands(dir + "/gpt.img", files) + " && " +
                    MbrDiskCommands(dir + "/mbr.img", files) + " && " +
                    SmallDiskCommands(dir + "/small.img", files));
      });
  made.error = folder.error;
  if (!folder.error.empty()) return made;
  made.dir = folder.path;
  made.files = made.dir + "/files";
  made.gpt = made.dir + "/gpt.img";
  made.mbr = made.dir + "/mbr.img";
  made.small = made.dir + "/small.img";
  return made;
}

struct Format {
  const char* name;
  uint32_t type;
  const char* ext;
  const char* qemu;  // null: qemu-img does not read it
};
inline const Format kFormats[] = {
    {"VMDK", VD_CONTAINER_VMDK, "vmdk", "vmdk"},
    {"VHDX", VD_CONTAINER_VHDX, "vhdx", "vhdx"},
    {"VHD", VD_CONTAINER_VHD, "vhd", "vpc"},
    {"QVHD", VD_CONTAINER_QVHD, "qvhd", nullptr},
};

// The request: whole disks by handle, into folder/name.
inline std::vector<uint8_t> Request(const std::string& folder, const std::string& name,
                                    uint32_t type, const std::vector<uint64_t>& disks,
                                    uint8_t flags = VD_RAW_PROCESS) {
  std::vector<uint8_t> b(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) +
                             disks.size() * sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM),
                         0);
  auto* r = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(b.data());
  r->target.flags = flags;
  r->target.folder.kind = SFI_HOST_PATH;
  std::strncpy(r->target.folder.path, folder.c_str(), sizeof r->target.folder.path - 1);
  std::strncpy(r->target.name, name.c_str(), sizeof r->target.name - 1);
  r->target.containerKind = type;
  r->target.maxFileSize = kVdNone64;
  r->itemCount = static_cast<uint32_t>(disks.size());
  auto* items = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(r + 1);
  for (size_t i = 0; i < disks.size(); ++i) items[i].handle = disks[i];
  return b;
}

}  // namespace vdbackuptest
