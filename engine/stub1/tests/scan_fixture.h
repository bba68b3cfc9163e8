// SPDX-License-Identifier: GPL-2.0-or-later
// The disk model built from disks of the test's own, the way the engine
// builds it at start: a whole-disk RW block per disk of VANTRYX_DISKS, the
// partition-table library's item tree over them, and the walk that makes
// the computer, its disks and their partitions with the finishing calls
// of every disk. The outside tools (sfdisk, sgdisk, mmls, blkid) make the
// disks and judge the model.
//
// Every disk block the model gets fails the test on any write: a scan must
// never write, and the images' checksums are compared afterwards as well.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layoutini.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vxscan {

inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  int st = 0;
  std::string out = vxtest::RunShell(cmd + " 2>&1", &st);
  if (status) *status = st;
  return out;
}

inline bool Have(const char* tool) { return vxtest::HaveTool(tool); }

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// count bytes of a file from offset; short when the file is.
inline std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::pread(fd, out.data(), count, static_cast<off_t>(offset));
  if (fd >= 0) ::close(fd);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A disk block that forwards to the engine's own whole-disk block and
// counts every write and every writing control, which a scan must never
// make.
class WriteGuard final : public FDISK::CDiskRWBlock {
 public:
  explicit WriteGuard(FDISK::CDiskRWBlock* inner) : inner_(inner) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return inner_->ReadBlocks(first, buffer, count);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++writes;
    if (failWrites) {
      ADD_FAILURE() << "write of " << count << " sectors at " << first;
      return 0xA0000100;
    }
    // Writes to chosen places fail, as a disk that refuses them would.
    if (failWhere && failWhere(static_cast<uint64_t>(first))) return failStatus;
    // A crash between two writes: from this write on nothing reaches the
    // disk.
    if (writesLeft >= 0 && writesLeft-- == 0) {
      writesLeft = 0;
      return failStatus;
    }
    if (log) log->push_back({static_cast<uint64_t>(first), count});
    return inner_->WriteBlocks(first, buffer, count);
  }
  uint32_t GetBlockSize() override { return inner_->GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { inner_->SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return inner_->GetNumberOfBlocks(); }
  uint32_t Flush() override { return inner_->Flush(); }
  bool IsReadOnly() const override { return inner_->IsReadOnly(); }
  uint32_t GetSectorSize() const override { return inner_->GetSectorSize(); }
  uint32_t Verify(const uint64_t& first, uint32_t count) override {
    return inner_->Verify(first, count);
  }
  void Destroy() override {
    inner_->Destroy();
    delete this;
  }
  void SetReadWriteMode(bool readOnly) override { inner_->SetReadWriteMode(readOnly); }
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    switch (code) {
      case FDISK::DISKRW_IOCTL_SET_LAYOUT:
      case FDISK::DISKRW_IOCTL_SET_LAYOUT_EX:
      case FDISK::DISKRW_IOCTL_GROW_PARTITION:
        ++writes;
        if (failWrites) {
          ADD_FAILURE() << "writing control " << code;
          return 0xA0000100;
        }
        break;
      default:
        break;
    }
    return inner_->IoCtl(code, in, inLength, out, outLength, returned);
  }

  uint32_t writes = 0;
  bool failWrites = true;
  std::function<bool(uint64_t)> failWhere;
  int64_t writesLeft = -1;  // writes that still succeed; -1 every one
  // What a write that failWhere or writesLeft refuses answers: a transfer
  // error by default, or any other status a layer below may give.
  uint32_t failStatus = 0xA0000100;
  std::vector<std::pair<uint64_t, uint32_t>>* log = nullptr;  // first sector, count

 private:
  ~WriteGuard() = default;
  FDISK::CDiskRWBlock* inner_;
};

// A byte range of an image file as a block device, for the outside-made
// volumes the tests need (our own HFS+ formatter has no command).
class FileWindow final : public OMVL::CRWBlock {
 public:
  FileWindow(const std::string& path, uint64_t offset, uint64_t bytes)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)), offset_(offset), blocks_(bytes / 512) {}
  ~FileWindow() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return Io(first, buffer, count, false);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++writes;
    // A crash between two writes: from this write on nothing reaches the
    // image, while the program goes on reading what it wrote.
    if (writesLeft >= 0 && writesLeft-- == 0) {
      writesLeft = 0;
      const auto* in = static_cast<const uint8_t*>(buffer);
      for (uint32_t i = 0; i < count; ++i)
        lost_[first + i].assign(in + size_t{i} * size_, in + size_t{i + 1} * size_);
      return 0;
    }
    for (uint32_t i = 0; i < count && !lost_.empty(); ++i) lost_.erase(first + i);
    return Io(first, const_cast<void*>(buffer), count, true);
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t size) override {
    size_ = size;
    lost_.clear();  // a new block size is a new start
  }
  uint64_t GetNumberOfBlocks() override { return blocks_ * 512 / size_; }

  int64_t writesLeft = -1;  // writes that still reach the image; -1 every one
  uint64_t writes = 0;

 private:
  uint32_t Io(uint64_t first, void* buffer, uint32_t count, bool write) {
    const uint64_t bytes = static_cast<uint64_t>(count) * size_;
    if (fd_ < 0 || (first + count) * size_ > blocks_ * 512) return 0xA0000100;
    const off_t at = static_cast<off_t>(offset_ + first * size_);
    const ssize_t n = write ? ::pwrite(fd_, buffer, bytes, at) : ::pread(fd_, buffer, bytes, at);
    if (!write)
      for (uint32_t i = 0; i < count && !lost_.empty(); ++i) {
        const auto it = lost_.find(first + i);
        if (it != lost_.end())
          std::memcpy(static_cast<uint8_t*>(buffer) + size_t{i} * size_, it->second.data(), size_);
      }
    return n == static_cast<ssize_t>(bytes) ? 0 : 0xA0000100;
  }
  int fd_;
  uint64_t offset_;
  uint64_t blocks_;
  uint32_t size_ = 512;
  std::map<uint64_t, std::vector<uint8_t>> lost_;  // blocks written after the cut
};

// Our own HFS+ volume (journaled, as a Mac makes it) over sectors of an
// image; 0 on success.
inline uint32_t FormatHfs(const std::string& image, uint64_t start, uint64_t sectors,
                          const char16_t* label) {
  FileWindow window(image, start * 512, sectors * 512);
  OMVL::OptFormat opt{};
  opt.mediaDescriptor = 1;
  return OMVL::FormatFs(0x20, OMVL_GetMemoryManager(), OMVL_GetStringsService(), &window,
                        OMVL_GetTimeService(), nullptr, true, 512, 4096, OMVL::STR_TYPE_UTF16,
                        label, &opt, nullptr);
}

// The demo disk's layout (192 MiB): a GPT with an EFI system partition
// (FAT32), a Mac partition (HFS+) and a Windows partition (NTFS), and a
// hybrid MBR as a two-system Mac has (sgdisk -h 2:3), the Windows entry
// active. The volumes are empty.
inline constexpr uint64_t kDemoEfi = 2048, kDemoMac = 83968, kDemoWin = 237568, kDemoEnd = 391167;
inline std::string MakeDemoDisk(const std::string& image) {
  std::string out;
  int st = 0;
  out = Sh(
      "rm -f '" + image + "' && truncate -s 192M '" + image +
          "' && sgdisk -n 1:2048:83967 -t 1:EF00 -c '1:EFI System Partition' "
          "-n 2:83968:237567 -t 2:AF00 -c 2:Macintosh -n 3:237568:391167 -t 3:0700 -c 3:Windows '" +
          image + "' && sgdisk -h 2:3 '" + image + "'",
      &st);
  if (st != 0) return "sgdisk: " + out;
  // The Windows entry (the third) active; sgdisk cannot set the flag.
  out = Sh("printf '\\200' | dd of='" + image + "' bs=1 seek=478 conv=notrunc status=none", &st);
  if (st != 0) return "dd: " + out;
  out = Sh("mkfs.fat -F 32 -s 1 -n EFI --offset 2048 -h 2048 '" + image + "' 40960", &st);
  if (st != 0) return "mkfs.fat: " + out;
  if (FormatHfs(image, kDemoMac, kDemoWin - kDemoMac, u"Macintosh") != 0) return "hfs format";
  const std::string part = image + ".ntfs";
  out = Sh("truncate -s " + std::to_string((kDemoEnd + 1 - kDemoWin) * 512) + " '" + part +
               "' && mkntfs -F -Q -q -L Windows -s 512 -p " + std::to_string(kDemoWin) +
               " -H 255 -S 63 '" + part + "' && dd if='" + part + "' of='" + image +
               "' bs=1M seek=" + std::to_string(kDemoWin / 2048) +
               " conv=notrunc,sparse status=none; r=$?; rm -f '" + part + "'; exit $r",
           &st);
  if (st != 0) return "mkntfs: " + out;
  return {};
}

// A GUID as sgdisk writes it.
inline std::string GuidText(const void* guid) {
  char text[40] = {};
  Guid2String(guid, text, sizeof text, GUID2STRING_UPPER);
  std::string s = text;
  if (!s.empty() && s.front() == '{') s = s.substr(1, s.size() - 2);
  return s;
}

// One field of `sgdisk -i N`, after "key: ".
inline std::string SgdiskInfo(const std::string& image, int number, const std::string& key) {
  std::istringstream in(Sh("sgdisk -i " + std::to_string(number) + " '" + image + "'"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ": ", 0) != 0) continue;
    std::string v = line.substr(key.size() + 2);
    const size_t cut = v.find(" (");
    if (cut != std::string::npos) v = v.substr(0, cut);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    return Trim(v);
  }
  return {};
}

class ScanMan : public CStubMan {
 public:
  ScanMan() : CStubMan(nullptr) {}
};

// One sfdisk -d line.
struct SfPart {
  int number = 0;
  uint64_t start = 0, size = 0;
  std::string type;  // "7", "83", "ef", or a GPT type GUID in capitals
  bool bootable = false;
};

// The entries of a text of `sfdisk -d`.
inline std::vector<SfPart> SfdiskParts(const std::string& dump) {
  std::vector<SfPart> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(" : start=");
    if (colon == std::string::npos) continue;
    size_t digits = colon;
    while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    SfPart p;
    p.number = std::stoi(line.substr(digits, colon - digits));
    unsigned long long start = 0, size = 0;
    char type[64] = {};
    sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%63[^,\n]", &start, &size, type);
    p.start = start;
    p.size = size;
    p.type = type;
    p.bootable = line.find("bootable") != std::string::npos;
    out.push_back(p);
  }
  return out;
}
inline std::vector<SfPart> SfdiskDump(const std::string& image) {
  return SfdiskParts(Sh("sfdisk -d '" + image + "'"));
}

// The data rows of mmls: start, end and description of every slot that is
// neither the table itself nor unallocated space.
struct MmRow {
  uint64_t start = 0, end = 0;
  std::string description;
};

inline std::vector<MmRow> MmlsPartitions(const std::string& image, uint32_t sectorSize = 512) {
  std::vector<MmRow> out;
  std::istringstream in(Sh("mmls -b " + std::to_string(sectorSize) + " '" + image + "'"));
  for (std::string line; std::getline(in, line);) {
    unsigned slot = 0;
    char kind[32] = {};
    unsigned long long start = 0, end = 0, length = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%u: %31s %llu %llu %llu %n", &slot, kind, &start, &end, &length,
               &used) != 5)
      continue;
    if (std::strcmp(kind, "Meta") == 0 || std::strcmp(kind, "-------") == 0) continue;
    MmRow r;
    r.start = start;
    r.end = end;
    r.description = Trim(line.substr(static_cast<size_t>(used)));
    out.push_back(r);
  }
  return out;
}

// What blkid says of the byte range of a partition.
inline std::string Blkid(const std::string& image, uint64_t start, uint64_t size, const char* tag,
                         uint32_t sectorSize = 512) {
  return Trim(Sh("blkid -p -O " + std::to_string(start * sectorSize) + " -S " +
                 std::to_string(size * sectorSize) + " -s " + tag + " -o value '" + image + "'"));
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "sgdisk", "mmls", "b2sum"})
      if (!Have(tool)) VX_MISSING() << tool << " missing";
    savedMan_ = CStubMan::m_pMan;
    savedLayout_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    SetLayoutDefaults(&EngineSettings::m_Layout);
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 0;
    man_ = new ScanMan;
    CStubMan::m_pMan = man_;
    ASSERT_EQ(InitOMVL(), 0u);
    omvlUp_ = true;
  }

  void TearDown() override {
    Close();
    if (omvlUp_) DoneOMVL();
    for (const std::string& loop : loops_) Sh("losetup -d " + loop);
    if (man_) {
      CStubMan::m_pMan = savedMan_;
      delete man_;
      man_ = nullptr;
    }
    if (savedLayout_) EngineSettings::m_Layout = *savedLayout_;
    CBaseObj::m_writeEnable = savedWrite_;
  }

  // A sparse image file of that size.
  std::string Image(const std::string& name, uint64_t bytes) {
    std::string path = dir_ / name;
    Sh("truncate -s " + std::to_string(bytes) + " '" + path + "'");
    return path;
  }

  // A fresh copy in the test's folder of the disk `make` builds at the path
  // it is given, built once per test program and maker; the maker's
  // failure fails the test.
  std::string MadeDiskCopy(std::string (*make)(const std::string&),
                           const std::string& name = "disk.img") {
    struct Made {
      std::unique_ptr<vxtest::TempDir> dir;
      std::string failure;
    };
    static std::map<std::string (*)(const std::string&), Made> made;
    Made& disk = made[make];
    if (!disk.dir) {
      disk.dir = std::make_unique<vxtest::TempDir>();
      disk.failure = make(disk.dir->file("disk.img"));
    }
    EXPECT_EQ(disk.failure, "");
    std::string path = dir_ / name;
    Sh("cp --sparse=always '" + disk.dir->file("disk.img") + "' '" + path + "'");
    return path;
  }

  // A fresh copy of the demo disk (made once per test program).
  std::string DemoImage(const std::string& name = "demo.img") {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeDemoDisk(cache->file("demo.img"));
    }
    EXPECT_EQ(made, "");
    std::string path = dir_ / name;
    Sh("cp --sparse=always '" + cache->file("demo.img") + "' '" + path + "'");
    return path;
  }

  // A loop device over the image, detached at the end of the test; "" when
  // none can be had (the caller skips).
  std::string Loop(const std::string& image, uint32_t sectorSize = 512, bool readOnly = false) {
    if (geteuid() != 0) return {};
    int st = 0;
    std::string dev = Trim(Sh("losetup -f --show " + std::string(readOnly ? "-r " : "") + "-b " +
                                  std::to_string(sectorSize) + " '" + image + "'",
                              &st));
    if (st != 0 || dev.rfind("/dev/loop", 0) != 0) return {};
    loops_.push_back(dev);
    return dev;
  }

  // Builds the model over these disks (files or loop devices) in table
  // order. With failOnWrite every write through the disks fails the test.
  void Scan(const std::vector<std::string>& disks, bool failOnWrite = true) {
    Close();
    std::string list;
    for (const auto& d : disks) list += (list.empty() ? "" : ":") + d;
    ::setenv("VANTRYX_DISKS", list.c_str(), 1);
    I86Close();
    ASSERT_EQ(I86Init(127, 8192), 0);
    tableOpen_ = true;
    ASSERT_EQ(DPrs_Count, disks.size());
    std::vector<FDISK::CDiskRWBlock*> blocks;
    for (uint32_t i = 0; i < disks.size(); ++i) {
      auto* inner = new CJrvRWBlock(false);
      ASSERT_EQ(inner->Create(i), 0u) << disks[i];
      auto* guard = new WriteGuard(inner);
      guard->failWrites = failOnWrite;
      guards_.push_back(guard);
      blocks.push_back(guard);
    }
    ASSERT_EQ(CreateFDisk(blocks.data(), static_cast<uint32_t>(blocks.size()),
                          OMVL_GetMemoryManager(), &manager_),
              0u);
    comp_ = new CComputer;
    comp_->SetStubMan(man_);
    ASSERT_EQ(man_->AddTail(comp_), 0u);
    ASSERT_EQ(Build(manager_->GetRootItem()->GetChild(), comp_), JRV_OK);
  }

  void Close() {
    if (comp_) {
      man_->DeleteEntry(comp_);
      comp_ = nullptr;
    }
    if (manager_) {
      manager_->Release();
      manager_ = nullptr;
    }
    for (WriteGuard* g : guards_) g->Destroy();
    guards_.clear();
    if (tableOpen_) {
      I86Close();
      ::unsetenv("VANTRYX_DISKS");
      tableOpen_ = false;
    }
  }

  uint32_t Writes() const {
    uint32_t n = 0;
    for (const WriteGuard* g : guards_) n += g->writes;
    return n;
  }

  // The engine's walk of the item tree below a computer item.
  JRV_STATUS Build(FDISK::IFDiskItem* item, CBaseObj* parent) {
    for (; item; item = item->GetNext()) {
      FDISK::FDISK_ITEM info;
      std::memset(&info, 0, sizeof info);
      if (item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
        return JRV_E_INTERNAL;
      JRV_STATUS rc = JRV_OK;
      switch (static_cast<uint32_t>(info.Type)) {
        case FDISK::FDISK_ITEM_MBR_DISK:
        case FDISK::FDISK_ITEM_GPT_DISK: {
          CDisk* disk = nullptr;
          rc = comp_->AddDisk(item, &disk, manager_);
          if (rc != JRV_OK || !CDisk::Valid(disk)) break;
          const bool mbr = info.Type == FDISK::FDISK_ITEM_MBR_DISK;
          if (!mbr || disk->AreMbrSlotsUsed()) rc = Build(item->GetChild(), disk);
          if (rc == JRV_OK && mbr) rc = disk->TestDiskAsSuperFloppy();
          if (rc == JRV_OK) disk->SetupLogicalGeometry();
          if (rc == JRV_OK) rc = disk->GetFileSystems();
          if (rc == JRV_OK) rc = disk->CorrectPartitionsListEx();
          if (rc == JRV_OK) rc = disk->GetInfo(nullptr);
          break;
        }
        case FDISK::FDISK_ITEM_APT_DISK:
          rc = comp_->AddDisk(item, nullptr, manager_);
          break;
        case FDISK::FDISK_ITEM_MBR_PRIMARY:
        case FDISK::FDISK_ITEM_GPT_PARTITION:
          rc = static_cast<CDisk*>(parent)->AddPartition(item, nullptr);
          break;
        case FDISK::FDISK_ITEM_MBR_EXTENDED: {
          auto* disk = static_cast<CDisk*>(parent);
          rc = disk->AddPartition(item, nullptr);
          if (rc == JRV_OK) {
            if (CExtendedPartition* ext = disk->GetExtended()) {
              rc = Build(item->GetChild(), ext);
              if (rc == JRV_OK) ext->GetFileSystems();
            }
          }
          break;
        }
        case FDISK::FDISK_ITEM_MBR_LOGICAL:
          rc = static_cast<CExtendedPartition*>(parent)->AddPartition(item, nullptr);
          break;
        case FDISK::FDISK_ITEM_LDM_GROUP:
          comp_->BuildLdmGroup(item, manager_);
          break;
        case FDISK::FDISK_ITEM_LVM_GROUP:
          rc = comp_->BuildLvmGroup(item, manager_);
          break;
        default:
          break;
      }
      if (rc != JRV_OK) return rc;
    }
    return JRV_OK;
  }

  CDisk* Disk(uint32_t slot) { return comp_ ? comp_->GetDiskBySlot(slot) : nullptr; }

 public:
  // The top-level list and the members of the extended partition, as
  // (start, end, free) triples in the order of the full walk.
  struct Element {
    uint64_t start, end;
    bool free;
    bool operator==(const Element& o) const {
      return start == o.start && end == o.end && free == o.free;
    }
  };
  static std::vector<Element> FullWalk(CDisk* disk) {
    std::vector<Element> out;
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
      out.push_back({p->GetStart(), p->GetEnd(), p->IsFreeSpace()});
      if (p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) {
        auto* ext = static_cast<CExtendedPartition*>(p);
        for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
          out.push_back({m->GetStart(), m->GetEnd(), m->IsFreeSpace()});
      }
    }
    return out;
  }

 protected:
  vxtest::TempDir dir_;
  ScanMan* man_ = nullptr;
  CComputer* comp_ = nullptr;
  FDISK::IFDiskManager* manager_ = nullptr;
  std::vector<WriteGuard*> guards_;
  std::vector<std::string> loops_;
  CStubMan* savedMan_ = nullptr;
  std::unique_ptr<t_Layout> savedLayout_;
  int savedWrite_ = 0;
  bool tableOpen_ = false;
  bool omvlUp_ = false;
};

inline std::ostream& operator<<(std::ostream& os, const ScanTest::Element& e) {
  return os << "[" << e.start << "," << e.end << (e.free ? ",free]" : "]");
}

}  // namespace vxscan
