// SPDX-License-Identifier: GPL-2.0-or-later
// A small disk model built by hand: a root manager (made the engine's
// manager for the test), its computer, disks and partitions. Disks that
// must answer an MBR signature sit on image files of our own through the
// disk table; VANTRYX_DISKS never names a disk of the machine.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/disks/disktable.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "prim/byteorder.h"
#include "testsupport/tempdir.h"

namespace vxtest {

class TestMan : public CStubMan {
 public:
  TestMan() : CStubMan(nullptr) {}
};

inline constexpr uint8_t kNoSlotBits = PART_NO_SLOT << PART_SLOT_SHIFT;

inline _GUID GuidOfWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  _GUID g{};
  auto* b = reinterpret_cast<uint8_t*>(&g);
  le::put<uint32_t>(b, w0);
  le::put<uint32_t>(b + 4, w1);
  le::put<uint32_t>(b + 8, w2);
  le::put<uint32_t>(b + 12, w3);
  return g;
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's settings file lives in the working folder.
    work_ = std::make_unique<vxtest::TempDir>();
    inWork_ = std::make_unique<vxtest::InFolder>(work_->path());
    ASSERT_TRUE(inWork_->ok());
    savedMan_ = CStubMan::m_pMan;
    man_ = new TestMan;
    comp_ = new CComputer;
    comp_->SetStubMan(man_);
    ASSERT_EQ(man_->AddTail(comp_), 0u);
    CStubMan::m_pMan = man_;
  }

  void TearDown() override {
    CStubMan::m_pMan = savedMan_;
    man_->DeleteEntry(comp_);
    delete man_;
    if (!dir_.empty()) {
      I86Close();
      unsetenv("VANTRYX_DISKS");
      tmp_.reset();
    }
    inWork_.reset();
    work_.reset();
  }

  // A fresh folder for the test's files (dir_), removed after the test.
  void MakeDir() {
    tmp_ = std::make_unique<vxtest::TempDir>();
    dir_ = tmp_->path();
  }

  // Image disks, one per signature, in table order: the disk table's index
  // i answers the signature mbrIds[i] at byte 440 of sector 0.
  void UseImages(const std::vector<uint32_t>& mbrIds) {
    MakeDir();
    std::string list;
    for (size_t i = 0; i < mbrIds.size(); ++i) {
      const std::string path = dir_ + "/disk" + std::to_string(i) + ".img";
      std::vector<uint8_t> sector(512, 0);
      le::put<uint32_t>(sector.data() + 440, mbrIds[i]);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(sector.data()), 512);
      std::filesystem::resize_file(path, kImageBytes);
      images_.push_back(path);
      list += (list.empty() ? "" : ":") + path;
    }
    I86Close();
    setenv("VANTRYX_DISKS", list.c_str(), 1);
    ASSERT_EQ(I86Init(127, 8192), 0);
  }

  // A disk of the computer. image >= 0 puts it on that image disk.
  CDisk* AddDisk(uint32_t number, uint32_t style = DISK_STYLE_MBR, int image = -1,
                 uint64_t sectors = 1ull << 21) {
    auto* disk = new CDisk;
    disk->SetDiskNumber(number);
    disk->SetPartitionStyle(style);
    dprms_ p{};
    if (image >= 0) {
      EXPECT_EQ(GetDPrm_(0x80 + static_cast<uint32_t>(image), &p, 0), 0u);
    } else {
      p.sectors = sectors;
      p.heads = 255;
      p.sectorsPerTrack = 63;
      p.cylinders = sectors / (255 * 63);
      p.blockSize = 512;
    }
    disk->SetDiskParams(p);
    disk->SetUsableSectors(1, static_cast<uint64_t>(p.sectors) - 1);
    EXPECT_EQ(comp_->InsertDisk(disk), 0u);
    return disk;
  }

  static CPartition* Make(CPartition* part, CDisk* disk, uint8_t type, uint64_t first,
                          uint64_t last, uint8_t flags) {
    tag_Partition t{};
    t.type = type;
    t.firstSector = first;
    t.lastSector = last;
    t.flags = flags;
    EXPECT_EQ(part->Create(disk, &t), 0u);
    return part;
  }

  CPartition* AddPrimary(CDisk* disk, uint8_t type, uint64_t first, uint64_t last) {
    CPartition* p = Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, type, first, last,
                         PART_FLAG_PRIMARY | kNoSlotBits);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }

  CPartition* AddFree(CDisk* disk, uint64_t first, uint64_t last) {
    CPartition* p = Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0, first, last,
                         PART_FLAG_FREE | PART_FLAG_PRIMARY | kNoSlotBits);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }

  CExtendedPartition* AddExtended(CDisk* disk, uint64_t first, uint64_t last) {
    auto* ext = new CExtendedPartition;
    Make(ext, disk, 0x0F, first, last, PART_FLAG_PRIMARY | kNoSlotBits);
    ext->DeleteFreeBlocksList();  // the members are appended by hand
    EXPECT_EQ(disk->AppendPartition(ext), 0u);
    return ext;
  }

  CPartition* AddLogical(CExtendedPartition* ext, CDisk* disk, uint8_t type, uint64_t first,
                         uint64_t last, bool freeBlock = false) {
    CPartition* p = Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, type, first, last,
                         static_cast<uint8_t>((freeBlock ? PART_FLAG_FREE : 0) | kNoSlotBits));
    EXPECT_EQ(ext->AppendPartition(p), 0u);
    return p;
  }

  static constexpr uint64_t kImageBytes = 8ull << 20;

  TestMan* man_ = nullptr;
  CComputer* comp_ = nullptr;
  CStubMan* savedMan_ = nullptr;
  std::unique_ptr<vxtest::TempDir> tmp_;
  std::unique_ptr<vxtest::TempDir> work_;
  std::unique_ptr<vxtest::InFolder> inWork_;
  std::string dir_;
  std::vector<std::string> images_;
};

}  // namespace vxtest
