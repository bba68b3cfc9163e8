// SPDX-License-Identifier: GPL-2.0-or-later
// One small GPT disk image (VANTRYX_DISKS) holding a FAT16, an HFS+ and an
// NTFS partition, with the model's CComputer/CDisk/CPartition objects over
// it, and the outside readers that see what the engine wrote: mtools for
// FAT, ntfscat for NTFS, sleuthkit's fls/icat for HFS+.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/omvl/volmgr.h"
#include "engine/platform/tests/omvlbridge_fixture.h"
#include "engine/stub1/tests/model_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace bridgedisk {

using bridgetest::Sh;

enum Kind { KIND_FAT = 0, KIND_HFS = 1, KIND_NTFS = 2 };

// Sector ranges of the three partitions (inclusive), 16 MiB each.
inline constexpr uint64_t kFirst[3] = {2048, 34816, 67584};
inline constexpr uint64_t kSectors = 32768;
inline constexpr uint64_t kDiskMiB = 64;

inline const char* KindName(int kind) {
  static const char* const names[] = {"FAT", "HFS", "NTFS"};
  return names[kind];
}

class BridgeDisk : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    for (const char* tool : {"sgdisk", "mkfs.fat", "mtype", "mkntfs", "ntfscat", "fls", "icat"})
      if (!vxtest::HaveTool(tool)) VX_MISSING() << tool << " missing";
    MakeDir();
    disk_ = dir_ + "/disk.img";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(Sh("truncate -s " + std::to_string(kDiskMiB) + "M " + disk_), 0);
    std::string out;
    ASSERT_EQ(
        Sh("sgdisk -n 1:2048:+16M -t 1:0700 -n 2:0:+16M -t 2:af00 -n 3:0:+16M -t 3:0700 " + disk_,
           &out),
        0)
        << out;
    const std::string fat = dir_ + "/fat.part", ntfs = dir_ + "/ntfs.part";
    ASSERT_EQ(Sh("mkfs.fat -C -F 16 -n VXFAT " + fat + " " + std::to_string(kSectors / 2)), 0);
    ASSERT_EQ(Sh("truncate -s 16M " + ntfs + " && mkntfs -F -Q -q -L VXNT -p " +
                     std::to_string(kFirst[KIND_NTFS]) + " -H 255 -S 63 " + ntfs,
                 &out),
              0)
        << out;
    ASSERT_TRUE(Place(fat, KIND_FAT));
    ASSERT_TRUE(Place(ntfs, KIND_NTFS));
    Sh("rm -f " + fat + " " + ntfs);

    ::setenv("VANTRYX_DISKS", disk_.c_str(), 1);
    I86Close();
    ASSERT_EQ(I86Init(127, 8192), 0);
    disk = AddDisk(0, DISK_STYLE_GPT, 0);
    const uint8_t fsTypes[3] = {FS_FAT16, FS_HFSPLUS, FS_NTFS};
    for (int k = 0; k < 3; ++k) {
      parts[k] = AddPrimary(disk, 1, kFirst[k], kFirst[k] + kSectors - 1);
      PartFsFacts facts;
      facts.fsType = fsTypes[k];
      facts.formatted = true;
      parts[k]->SetFsFacts(facts);
    }
    ASSERT_EQ(InitOMVL(), 0u);
    FormatHfs();
  }

  void TearDown() override {
    while (omvlbridge_testing::InitCount() > 0) OMVLDone();
    ModelTest::TearDown();
  }

  // Our own HFS+ formatter, through a write loan of the partition.
  void FormatHfs() {
    CPartition* hfs = parts[KIND_HFS];
    OMVL::CRWBlock* block = hfs->GetVolumeRWBlock(VOLACC_PLAIN);
    ASSERT_NE(block, nullptr) << std::hex << hfs->GetLastError();
    OMVL::OptFormat opt{};
    opt.mediaDescriptor = 1;  // journaled, as a Mac makes it
    const uint32_t rc = OMVL::FormatFs(0x20, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                       block, OMVL_GetTimeService(), nullptr, true, 512, 4096,
                                       OMVL::STR_TYPE_UTF16, u"VXMAC", &opt, nullptr);
    hfs->ReleaseVolumeRWBlock();
    ASSERT_EQ(rc, 0u);
  }

  bool Place(const std::string& file, int kind) {
    return vxtest::PutFileAt(file, disk_, kFirst[kind] * 512);
  }

  // The content of the file at path (absolute, '/'-separated, UTF-8) as
  // the outside reader of that kind sees it; "<missing>" when it fails.
  std::string Read(int kind, const std::string& path) {
    std::string out;
    const std::string off = std::to_string(kFirst[kind]);
    int rc = -1;
    switch (kind) {
      case KIND_FAT:
        rc = Sh("LC_ALL=C.UTF-8 mtype -i '" + disk_ + "@@" + std::to_string(kFirst[kind] * 512) +
                    "' '::" + path + "' 2>/dev/null",
                &out);
        break;
      case KIND_NTFS: {
        const std::string part = dir_ + "/read.part";
        if (vxtest::ExtractRange(disk_, kFirst[kind] * 512, kSectors * 512, part))
          rc = Sh(
              "ntfscat " + part + " '" + path + "' 2>/dev/null; r=$?; rm -f " + part + "; exit $r",
              &out);
        break;
      }
      case KIND_HFS: {
        const std::string inode = HfsInode(path);
        if (inode.empty()) return "<missing>";
        rc = Sh("icat -f hfs -o " + off + " " + disk_ + " " + inode + " 2>/dev/null", &out);
        break;
      }
    }
    return rc == 0 ? out : "<missing>";
  }

  // sleuthkit's inode number of a path on the HFS+ partition. HFS+ keeps
  // names decomposed, so both sides are compared in composed form.
  std::string HfsInode(const std::string& path) {
    const std::string want = dir_ + "/want.txt";
    std::ofstream(want, std::ios::binary) << path.substr(1);
    std::string inode;
    const std::string script =
        "import sys, unicodedata as u\n"
        "want = u.normalize('NFC', open(sys.argv[1], encoding='utf-8').read())\n"
        "for line in sys.stdin.buffer.read().decode('utf-8', 'replace').splitlines():\n"
        "    head, _, name = line.partition('\\t')\n"
        "    if u.normalize('NFC', name) == want:\n"
        "        print(head.split(' ')[-1].rstrip(':').split('-')[0]); break\n";
    std::ofstream(dir_ + "/inode.py") << script;
    if (Sh("fls -f hfs -r -p -o " + std::to_string(kFirst[KIND_HFS]) + " " + disk_ +
               " 2>/dev/null | python3 " + dir_ + "/inode.py " + want,
           &inode) != 0)
      return "";
    while (!inode.empty() && (inode.back() == '\n' || inode.back() == '\r')) inode.pop_back();
    return inode;
  }

  std::string disk_;
  CDisk* disk = nullptr;
  CPartition* parts[3] = {};
};

}  // namespace bridgedisk
