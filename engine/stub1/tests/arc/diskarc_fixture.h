// SPDX-License-Identifier: GPL-2.0-or-later
// Disk images for disk archives, laid out as real disks by the outside
// tools, and the reading back of an archive file: an MBR disk with an
// NTFS and a FAT32 primary, free space (8 MiB) before the extended
// partition and at the disk's end, and two logical partitions of random bytes with free space
// around them; a GPT disk laid out as a Mac's (the EFI system partition at
// sector 40, FAT32, then NTFS to the last usable sector); an empty MBR
// disk.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace diskarc {

// The MBR disk (128 MiB).
constexpr uint64_t kDiskSectors = 262144;
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 40960;
constexpr uint64_t kFat = 43008, kFatSectors = 73728;
constexpr uint64_t kExt = 133120, kExtSectors = 110592;
constexpr uint64_t kLog1 = 135168, kLog1Sectors = 20480;
constexpr uint64_t kLog2 = 180224, kLog2Sectors = 20480;
// The GPT disk (128 MiB).
constexpr uint64_t kEfi = 40, kEfiSectors = 73728;
constexpr uint64_t kMacNtfs = 75776;
// It runs to the last usable sector (the backup GPT takes the last 33).
constexpr uint64_t kMacNtfsSectors = kDiskSectors - 33 - kMacNtfs;

// The backup parameter block of a disk backup into `path`.
inline std::vector<uint8_t> BackupBlock(const std::string& path, uint32_t flags,
                                        const std::string& comment = "", const char* label = "") {
  std::vector<uint8_t> bytes(sizeof(_BACKUP_INFO) + path.size() + 1 + comment.size(), 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes.data());
  info->length = static_cast<uint32_t>(bytes.size());
  info->flags = flags;
  info->splitSize = 0xFFFFFFFFu;
  std::strncpy(info->label, label, sizeof info->label - 1);
  std::memcpy(bytes.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  info->trailerOffset = static_cast<uint32_t>(sizeof(_BACKUP_INFO) + path.size() + 1);
  if (!comment.empty())
    std::memcpy(bytes.data() + uint32_t{info->trailerOffset}, comment.data(), comment.size());
  return bytes;
}

inline std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

inline std::string Run(const std::string& what, const std::string& command) {
  int st = 0;
  const std::string out = vxtest::RunShell(command, &st);
  return st ? what + ": " + out : "";
}

inline std::string PutNtfs(const std::string& image, uint64_t start, uint64_t sectors,
                           const std::string& dir) {
  const std::string vol = dir + "/ntfs.img";
  return Run("ntfs", "truncate -s " + std::to_string(sectors * 512) + " " + Q(vol) +
                         " && (mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(start) +
                         " -H 255 -S 63 " + Q(vol) + ") >/dev/null 2>&1 && cd " + Q(dir) +
                         " && head -c 1500000 /dev/urandom > n.bin && echo kept > keep.txt" +
                         " && ntfscp -q " + Q(vol) + " n.bin /n.bin && ntfscp -q " + Q(vol) +
                         " keep.txt /keep.txt && dd if=" + Q(vol) + " of=" + Q(image) +
                         " bs=1M oflag=seek_bytes seek=" + std::to_string(start * 512) +
                         " conv=notrunc status=none && rm " + Q(vol));
}

inline std::string PutFat(const std::string& image, uint64_t start, uint64_t sectors,
                          const std::string& dir) {
  return Run("fat", "(mkfs.fat -F 32 -s 1 --offset " + std::to_string(start) + " " + Q(image) +
                        " " + std::to_string(sectors / 2) + ") >/dev/null 2>&1 && cd " + Q(dir) +
                        " && head -c 700000 /dev/urandom > f.bin && mcopy -i " +
                        Q(image + "@@" + std::to_string(start * 512)) + " f.bin keep.txt ::/");
}

inline std::string PutRandom(const std::string& image, uint64_t start, uint64_t sectors) {
  return Run("raw", "head -c " + std::to_string(sectors * 512) + " /dev/urandom | dd of=" +
                        Q(image) + " bs=1M oflag=seek_bytes seek=" + std::to_string(start * 512) +
                        " conv=notrunc status=none");
}

inline std::string MakeMbrDisk(const std::string& image) {
  const std::string dir = image + ".d";
  auto p = [](uint64_t start, uint64_t size, const char* type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           "\\n";
  };
  std::string e = Run("sfdisk", "rm -rf " + Q(image) + " " + Q(dir) + " && mkdir -p " + Q(dir) +
                                    " && truncate -s 128M " + Q(image) +
                                    " && printf 'label: dos\\n" + p(kNtfs, kNtfsSectors, "7") +
                                    p(kFat, kFatSectors, "c") + p(kExt, kExtSectors, "5") +
                                    p(kLog1, kLog1Sectors, "83") + p(kLog2, kLog2Sectors, "83") +
                                    "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image));
  if (e.empty()) e = PutNtfs(image, kNtfs, kNtfsSectors, dir);
  if (e.empty()) e = PutFat(image, kFat, kFatSectors, dir);
  if (e.empty()) e = PutRandom(image, kLog1, kLog1Sectors);
  if (e.empty()) e = PutRandom(image, kLog2, kLog2Sectors);
  return e;
}

inline std::string MakeMacDisk(const std::string& image) {
  const std::string dir = image + ".d";
  std::string e = Run("sgdisk", "rm -rf " + Q(image) + " " + Q(dir) + " && mkdir -p " + Q(dir) +
                                    " && truncate -s 128M " + Q(image) + " && sgdisk -a 8 -n1:" +
                                    std::to_string(kEfi) + ":+" + std::to_string(kEfiSectors) +
                                    " -t1:ef00 -n2:" + std::to_string(kMacNtfs) + ":0 -t2:0700 " +
                                    Q(image) + " >/dev/null");
  if (e.empty()) e = PutNtfs(image, kMacNtfs, kMacNtfsSectors, dir);
  if (e.empty()) e = PutFat(image, kEfi, kEfiSectors, dir);
  return e;
}

inline std::string MakeEmptyDisk(const std::string& image) {
  return Run("sfdisk", "rm -f " + Q(image) + " && truncate -s 16M " + Q(image) +
                           " && printf 'label: dos\\n' | sfdisk -q --no-reread --no-tell-kernel " +
                           Q(image));
}

// The MBR disk, the Mac-laid-out disk and the disk of three logical
// partitions, made once per test program into one folder (`folder`);
// "" or what went wrong.
inline std::string MadeDisks(std::string* folder) {
  static std::unique_ptr<vxtest::TempDir> cache;
  static std::string made;
  if (!cache) {
    cache = std::make_unique<vxtest::TempDir>();
    made = MakeMbrDisk(cache->file("mbr.img"));
    if (made.empty()) made = MakeMacDisk(cache->file("mac.img"));
    if (made.empty()) made = mbrlogicals::Make(cache->file("logicals.img"));
  }
  *folder = cache->path();
  return made;
}

// The backup action's block for the object `source` into `path`, unsplit.
inline std::vector<uint8_t> ActionBackupBlock(const std::string& path, uint64_t source,
                                              uint32_t flags = 0) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->sourceHandle = source;
  info->flags = flags;
  info->splitSize = 0xFFFFFFFFu;
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  return b;
}

// One block as read back.
struct Block {
  polder::imgblk_ h{};
  std::vector<uint8_t> data;
};
struct ReadBack {
  JRV_STATUS open = JRV_OK, end = JRV_OK;
  std::vector<uint8_t> header;
  std::vector<Block> blocks;
  const polder::IMGHDR* Header() const {
    return header.size() >= polder::kHeaderFixedBytes
               ? reinterpret_cast<const polder::IMGHDR*>(header.data())
               : nullptr;
  }
};

// The archive's header and, with `blocks`, every block (bitmaps left out:
// the blocks of whole runs of sectors are what these tests read).
inline ReadBack ReadArchive(const std::string& path, bool blocks = true) {
  ReadBack r;
  auto arc = vxarc::NewArchiveAt(path);
  r.open = arc->Open(0, 0);
  if (r.open != JRV_OK) return r;
  if (const polder::IMGHDR* h = arc->GetRawHeader())
    r.header.assign(reinterpret_cast<const uint8_t*>(h),
                    reinterpret_cast<const uint8_t*>(h) + uint32_t{h->header_size});
  std::vector<uint8_t> buffer(kPartArcBufferBytes);
  while (blocks) {
    Block b;
    void* bitmap = nullptr;
    uint32_t count = 0;
    r.end = arc->SequenceReadBlock(&b.h, &bitmap, buffer.data(), nullptr, &count);
    if (r.end != JRV_OK) break;
    const size_t bytes = size_t{b.h.clusters} * b.h.GetClusterSize() * 512;
    b.data.assign(buffer.begin(), buffer.begin() + std::min(buffer.size(), bytes));
    r.blocks.push_back(std::move(b));
  }
  arc->Close(1);
  return r;
}

// The archive database's rows by location.
inline std::map<std::string, ArchiveDirectory::CTableRow*> Rows() {
  using namespace ArchiveDirectory;
  std::map<std::string, CTableRow*> rows;
  IArchiveTable* table = getArchiveTable();
  if (!table) return rows;
  table->select_(PredicateList());
  for (CTableRow* row : table->selection()) {
    const char* at = row ? row->fieldAsString(Location) : nullptr;
    if (at) rows[at] = row;
  }
  return rows;
}

// The start and size a partition record of the header names.
inline std::pair<uint64_t, uint64_t> RecordPlace(const uint8_t* record) {
  _PARTITION_INFO info{};
  if (CArchive::FillPartInfoFromHandle(record, SourceRecords::kPartRecordBytes, &info,
                                       SourceRecords::RecordForm::Current, nullptr) != JRV_OK)
    return {0, 0};
  const uint64_t size = info.Size;
  return {uint64_t{info.lastSector} + 1 - size, size};
}

// The reference records of a header's reference area.
inline std::vector<std::vector<uint8_t>> Refs(const polder::IMGHDR* h) {
  std::vector<std::vector<uint8_t>> refs;
  auto* bytes = reinterpret_cast<const uint8_t*>(h);
  polder::RefWalker walk(bytes + polder::kHeaderFixedBytes + uint32_t{h->hdl_size},
                         const_cast<polder::IMGHDR*>(h)->GetRefSize(), h->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  while (walk.Next(&record, &size)) refs.emplace_back(record, record + size);
  return refs;
}

inline std::string RefName(const std::vector<uint8_t>& ref) {
  const char* name = imgRef_GetFileName(reinterpret_cast<const polder::imgref_*>(ref.data()));
  return name ? name : "";
}

}  // namespace diskarc
