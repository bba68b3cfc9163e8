// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database's test setting: the engine log open in a folder of
// its own, a root manager with a computer, one disk and one partition that
// the host "mounts" at a private folder, and no archive table left from
// another test. Every folder is lower-case, and all of it goes afterwards.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/archtable/archtable.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/model_fixture.h"

namespace archtest {

// A partition whose information record carries its mount path and
// file-system type, as the partition object's own record will.
class MountedPart : public CPartition {
 public:
  MountedPart() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  JRV_STATUS GetInfo(_PARTITION_INFO* info, const InfoOptions& = {}) override {
    if (!info) return JRV_OK;  // a refresh of the cached record (the model asks one)
    std::memset(info, 0, sizeof *info);
    GetMountPathByPart(info->mountPath, PATH_WITHOUT_SLASH);
    info->FSType = static_cast<uint8_t>(GetFSType());
    return JRV_OK;
  }
  void SetFsType(uint8_t type) {
    PartFsFacts facts = GetFsFacts();
    facts.fsType = type;
    facts.formatted = true;
    SetFsFacts(facts);
  }
  void SetBackupKist(bool on) { m_backupKist = on ? 1 : 0; }
};

// A fresh folder under /tmp whose name has no capital letter.
class LowerTempDir {
 public:
  LowerTempDir() {
    static std::atomic<int> counter{0};
    path_ = "/tmp/vxadb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~LowerTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ArchDbTest : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    OpenGlobalLogs();
    CStubMan::m_pMan = &man_;
    Root() = &man_;
    comp_ = new CComputer;
    comp_->SetStubMan(&man_);
    ASSERT_EQ(man_.AddTail(comp_), 0u);
    disk_ = AddDisk(0);
    part_ = AddPart(disk_, 2048, 4095);
    part_->SetMountPath(vol_.path().c_str());
    ArchiveDirectory::doneArchiveTable();
  }

  void TearDown() override {
    ArchiveDirectory::doneArchiveTable();
    CloseGlobalLogs();
    man_.DeleteEntry(comp_);
    LogEnv::TearDown();
  }

  // The root manager over the test's computer.
  vxtest::TestMan man_;

  CDisk* AddDisk(uint32_t number) {
    auto* disk = new CDisk;
    disk->SetDiskNumber(number);
    disk->SetPartitionStyle(DISK_STYLE_MBR);
    dprms_ p{};
    p.sectors = 1u << 20;
    p.heads = 255;
    p.sectorsPerTrack = 63;
    p.cylinders = p.sectors / (255 * 63);
    p.blockSize = 512;
    disk->SetDiskParams(p);
    disk->SetUsableSectors(1, p.sectors - 1);
    EXPECT_EQ(comp_->InsertDisk(disk), 0u);
    return disk;
  }

  MountedPart* AddPart(CDisk* disk, uint64_t first, uint64_t last, uint8_t fsType = FS_NTFS) {
    auto* part = new MountedPart;
    tag_Partition t{};
    t.type = 0x07;
    t.firstSector = first;
    t.lastSector = last;
    t.flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
    EXPECT_EQ(part->Create(disk, &t), 0u);
    EXPECT_EQ(disk->AppendPartition(part), 0u);
    part->SetFsType(fsType);
    return part;
  }

  // The engine log as written so far.
  std::string EngineLog() {
    if (g_globalLog) g_globalLog->Flush(&man_);
    return LogText("tklog.txt");
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The location of the folder `sub` of the mounted volume.
  std::string HostLocation(const std::string& sub = "") const {
    return "file://" + vol_.path() + (sub.empty() ? "" : "/" + sub);
  }

  // The process's archive table, and the same pointed afresh at the
  // database file "arcdir" in the volume's folder "db".
  static ArchiveDirectory::CArchiveTable& T() {
    return *static_cast<ArchiveDirectory::CArchiveTable*>(ArchiveDirectory::getArchiveTable());
  }
  ArchiveDirectory::CArchiveTable& Fresh() {
    ArchiveDirectory::doneArchiveTable();
    T().setLocation(HostLocation("db").c_str());
    T().setName("arcdir");
    return T();
  }

  LowerTempDir vol_;
  CComputer* comp_ = nullptr;
  CDisk* disk_ = nullptr;
  MountedPart* part_ = nullptr;
};

}  // namespace archtest
