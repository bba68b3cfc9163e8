// SPDX-License-Identifier: GPL-2.0-or-later
// The increment of an object (action 370) on disks the test makes: a
// source disk of three volumes (FAT, NTFS, FAT) and a target disk that is
// a copy of its first state. After the source changes (files added,
// changed and removed) the target's volumes are judged by the outside
// tools: mtools and the ntfs-3g tools read the files, fsck.fat and ntfsfix
// check the volumes, sfdisk dumps the tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"
#include "testsupport/cutpoints.h"
#include "testsupport/fatfindings.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/ntfsfindings.h"

namespace makeincrement_test {
namespace {

using vxscan::Sh;

constexpr int32_t kMakeIncrement = Code(ActCode::makeIncrement);
constexpr uint32_t kFixed = 6640;
constexpr uint32_t kCountAt = 6623;
constexpr uint32_t kTargetHandleAt = 164;

struct Volume {
  uint64_t start, sectors;
  bool ntfs;
};
const Volume kVolumes[] = {{2048, 32768, false}, {34816, 32768, true}, {67584, 32768, false}};
constexpr uint64_t kDiskBytes = 64ull << 20;

// The files of a volume in the source's first state and after its change:
// a.bin changes, sub/b.bin stays, gone.bin goes, new.bin comes.
const char* const kFirstFiles[] = {"a.bin", "sub/b.bin", "gone.bin"};
const char* const kAllFiles[] = {"a.bin", "sub/b.bin", "gone.bin", "new.bin"};

std::string At(const std::string& image, const Volume& v) {
  return "-i '" + image + "@@" + std::to_string(v.start * 512) + "' ";
}

// An NTFS volume holding the files of `folder` (its sub/ included), put at
// the volume's place in the image.
std::string PutNtfs(const std::string& image, const Volume& v, const std::string& folder,
                    const std::vector<std::string>& names) {
  const std::string part = image + ".ntfs";
  std::string cmd = "rm -f '" + part + "' && truncate -s " + std::to_string(v.sectors * 512) +
                    " '" + part + "' && mkntfs -F -Q -q -s 512 -p " + std::to_string(v.start) +
                    " '" + part + "'";
  for (const std::string& n : names)
    cmd.append(" && ntfscp -q '")
        .append(part)
        .append("' '")
        .append(folder)
        .append("/")
        .append(n)
        .append("' '")
        .append(n)
        .append("'");
  int st = -1;
  std::string out = Sh(cmd, &st);
  if (st != 0) return "ntfs: " + out;
  if (!vxtest::PutFileAt(part, image, v.start * 512)) return "put ntfs";
  Sh("rm -f '" + part + "'");
  return {};
}

// A FAT volume at the volume's place holding a.bin, sub/b.bin and gone.bin
// of `folder`.
std::string FatVolumeCommand(const std::string& image, const Volume& v, const std::string& folder) {
  return "mkfs.fat -F 16 -n VOL --offset " + std::to_string(v.start) + " '" + image + "' " +
         std::to_string(v.sectors / 2) + " >/dev/null && mmd " + At(image, v) + "::/sub && mcopy " +
         At(image, v) + "'" + folder + "/a.bin' '" + folder + "/gone.bin' ::/ && mcopy " +
         At(image, v) + "'" + folder + "/sub/b.bin' ::/sub/";
}

// The source disk in its first state: an MBR of three partitions, each
// volume with a.bin, sub/b.bin and gone.bin (NTFS: at its root, no
// folder, as the ntfs-3g tools cannot make one).
std::string MakeSourceDisk(const std::string& image) {
  int st = -1;
  std::string out =
      Sh("rm -f '" + image + "' && truncate -s " + std::to_string(kDiskBytes) + " '" + image +
             "' && printf 'label: dos\\nlabel-id: 0x1a2b3c4d\\n" +
             "2048,32768,c\\n34816,32768,7\\n67584,32768,c\\n' | sfdisk -q '" + image + "'",
         &st);
  if (st != 0) return "sfdisk: " + out;
  const std::string folder = image + ".files";
  out = Sh("mkdir -p '" + folder + "/sub' && cd '" + folder +
               "' && head -c 70001 /dev/urandom > a.bin && head -c 9000 /dev/urandom > sub/b.bin "
               "&& cp sub/b.bin b.bin && head -c 30000 /dev/urandom > gone.bin",
           &st);
  if (st != 0) return "files: " + out;
  for (const Volume& v : kVolumes) {
    if (v.ntfs) {
      if (std::string e = PutNtfs(image, v, folder, {"a.bin", "b.bin", "gone.bin"}); !e.empty())
        return e;
      continue;
    }
    out = Sh(FatVolumeCommand(image, v, folder), &st);
    if (st != 0) return "fat: " + out;
  }
  Sh("rm -rf '" + folder + "'");
  return {};
}

// On a FAT volume: a.bin replaced, new.bin added, gone.bin removed.
std::string ChangeFatCommand(const std::string& image, const Volume& v, const std::string& folder) {
  return "mcopy -o " + At(image, v) + "'" + folder + "/a.bin' '" + folder +
         "/new.bin' ::/ && mdel " + At(image, v) + "::/gone.bin";
}

// The source's change: on each volume a.bin gets other bytes, gone.bin
// goes and new.bin comes; sub/b.bin (NTFS: b.bin) stays.
void ChangeDisk(const std::string& source_, const std::string& scratch) {
  const std::string folder = scratch + "/changed";
  int st = -1;
  Sh("mkdir -p '" + folder + "' && cd '" + folder +
         "' && head -c 80003 /dev/urandom > a.bin && head -c 5000 /dev/urandom > new.bin",
     &st);
  ASSERT_EQ(st, 0);
  // NTFS: b.bin stays; it is read out of the old volume before it is made anew.
  const std::string oldNtfs = scratch + "/old.ntfs";
  const std::string keepB = "ntfscat '" + oldNtfs + "' b.bin > '" + folder + "/b.bin'";
  for (const Volume& v : kVolumes) {
    if (v.ntfs) {
      ASSERT_TRUE(vxtest::ExtractRange(source_, v.start * 512, v.sectors * 512, oldNtfs));
      Sh(keepB, &st);
      ASSERT_EQ(st, 0);
      ASSERT_EQ(PutNtfs(source_, v, folder, {"a.bin", "b.bin", "new.bin"}), "");
      continue;
    }
    Sh(ChangeFatCommand(source_, v, folder), &st);
    ASSERT_EQ(st, 0);
  }
}

// A file's bytes as the outside tools read them (digest), "" when absent.
std::string Content(const std::string& image, const Volume& v, const std::string& name) {
  const std::string read = v.ntfs ? "ntfscat '" + image + ".vol' '" + name + "'"
                                  : "mtype " + At(image, v) + "'::/" + name + "'";
  int st = -1;
  const std::string sum = Sh(read + " 2>/dev/null | b2sum");
  Sh(read + " >/dev/null 2>&1", &st);
  return st == 0 ? sum : std::string();
}
// The volume of an image as its own file beside it (for the NTFS tools).
void Extract(const std::string& image, const Volume& v) {
  ASSERT_TRUE(vxtest::ExtractRange(image, v.start * 512, v.sectors * 512, image + ".vol"));
}
std::string NtfsName(const std::string& name) { return name == "sub/b.bin" ? "b.bin" : name; }

// What the outside tools read of a source volume: each file's digest
// (Content) and, for FAT, the tree mtools extracts (in its own folder).
// A source that a test no longer changes is read once for all its
// comparisons.
struct SourceVolume {
  std::map<std::string, std::string> content;
  std::string tree;  // FAT: the folder of the extracted tree
};
SourceVolume ReadSourceVolume(const std::string& source_, const Volume& v,
                              const std::string& scratch) {
  SourceVolume read;
  Extract(source_, v);
  for (const char* f : kAllFiles) {
    const std::string name = v.ntfs ? NtfsName(f) : f;
    read.content[name] = Content(source_, v, name);
  }
  if (v.ntfs) return read;
  read.tree = scratch + "/tree.source." + std::to_string(v.start);
  Sh("rm -rf '" + read.tree + "' && mkdir '" + read.tree + "' && mcopy -s -n -i '" + source_ +
     ".vol' ::/ '" + read.tree + "/'");
  return read;
}

// The target's volume holds what the source's does, file for file, and
// its checker finds it clean.
// After a cut run again, a FAT volume may keep clusters that no entry
// owns (a cut between an entry's removal and the freeing of its
// clusters): space only, which fsck.fat reclaims.
void ExpectSameVolume(const SourceVolume& source, const std::string& target_, const Volume& v,
                      const std::string& scratch, bool afterCut) {
  Extract(target_, v);
  for (const char* f : kAllFiles) {
    const std::string name = v.ntfs ? NtfsName(f) : f;
    EXPECT_EQ(Content(target_, v, name), source.content.at(name)) << v.start << " " << name;
  }
  int st = -1;
  if (v.ntfs) {
    std::string found;
    EXPECT_EQ(vxtest::NtfsFindings(target_ + ".vol", &found), 0u) << found;
    return;
  }
  const std::string fsck = Sh("fsck.fat -n '" + target_ + ".vol'", &st);
  std::string unexpected;
  if (afterCut && st != 0)
    EXPECT_TRUE(vxtest::OnlyLeakedClusters(fsck, &unexpected)) << unexpected << "\n" << fsck;
  else
    EXPECT_EQ(st, 0) << fsck;
  // The trees as mtools extracts them, compared whole.
  const std::string b = scratch + "/tree.target";
  Sh("rm -rf '" + b + "' && mkdir '" + b + "' && mcopy -s -n -i '" + target_ + ".vol' ::/ '" + b +
     "/'");
  const std::string diff = Sh("diff -r '" + source.tree + "' '" + b + "'", &st);
  EXPECT_EQ(st, 0) << diff;
}
void ExpectSameVolume(const std::string& source_, const std::string& target_, const Volume& v,
                      const std::string& scratch, bool afterCut) {
  ExpectSameVolume(ReadSourceVolume(source_, v, scratch), target_, v, scratch, afterCut);
}

class MakeIncrement : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdel", "mkntfs", "ntfscp", "ntfscat",
                  "ntfsfix", "sfdisk", "b2sum");
    source_ = MadeDiskCopy(&MakeSourceDisk, "source.img");
    target_ = dir_ / "target.img";
    // The target is the source's first state on a disk of its own identity.
    Sh("cp --sparse=always '" + source_ + "' '" + target_ + "' && sfdisk -q --disk-id '" + target_ +
       "' 0x55667788");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  void ChangeSource() { ChangeDisk(source_, dir_.path()); }
  void ExpectSame(const Volume& v, bool afterCut = false) {
    ExpectSameVolume(source_, target_, v, dir_.path(), afterCut);
  }
  // The target's volume still holds the source's first state.
  void ExpectFirstState(const Volume& v) {
    Extract(target_, v);
    EXPECT_NE(Content(target_, v, "gone.bin"), "") << v.start;
    EXPECT_EQ(Content(target_, v, "new.bin"), "") << v.start;
  }

  CPartition* SourcePart(size_t i) { return Disk(0)->GetPartByStart(kVolumes[i].start); }
  CPartition* TargetPart(size_t i) { return Disk(1)->GetPartByStart(kVolumes[i].start); }

  // A request of the fixed part alone (lists of no bytes).
  static std::vector<uint8_t> Block(uint16_t options, CBaseObj* source, CBaseObj* target) {
    std::vector<uint8_t> block(kFixed, 0);
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    r->options = options;
    le::put<uint64_t>(block.data(), HandleOf(source));
    le::put<uint64_t>(block.data() + kTargetHandleAt, HandleOf(target));
    return block;
  }
  static void WithBaseIndex(std::vector<uint8_t>& block, const std::string& index) {
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    r->options = static_cast<uint16_t>(r->options | INC_BASE_INDEX);
    CStubMan::SFI_Create(nullptr, index.c_str(), nullptr, &r->baseIndex);
  }
  static uint32_t CountOf(const std::vector<uint8_t>& block) {
    return le::get<uint32_t>(block.data() + kCountAt);
  }
  JRV_STATUS Act(std::vector<uint8_t>& block, int write = 1) {
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc =
        man_->ActCodes(kMakeIncrement, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // An index as a backup of the source disk leaves it: a partition record
  // for each source partition, tying the backup's partition at the same
  // start to it.
  void WriteSourceIndex(const std::string& path) {
    _STUB_FILE_INFO file{};
    CStubMan::SFI_Create(nullptr, path.c_str(), nullptr, &file);
    CFileRWBlock* block = nullptr;
    OMVL::CIndexFile* index = nullptr;
    ASSERT_EQ(IF_Stub::IF_GetFile(man_, nullptr, &file, IF_Stub::IF_WRITE, &block, &index), JRV_OK);
    for (size_t i = 0; i < std::size(kVolumes); ++i)
      EXPECT_EQ(IF_Stub::IF_WritePart(index, SourcePart(i), nullptr, 0, 0), JRV_OK);
    index->Release();
    delete block;
  }

  std::string source_, target_;
};

// The disk pairs its partitions with the source's in order and each
// target volume ends equal to its source, by files or by sectors. The
// source is only read and the target's table is not written.
TEST_F(MakeIncrement, ADiskIsBroughtUpToDateWithItsSource) {
  struct Case {
    const char* what;
    uint16_t options;
  };
  const Case cases[] = {{"by files", INC_FILES}, {"by sectors", 1 << INC_METHOD_SHIFT}};
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  const std::string sourceSum = vxtest::FileDigest(source_);
  const std::string table = Sh("sfdisk -d '" + target_ + "'");
  const std::string first = dir_ / "first.img";
  Sh("cp --sparse=always '" + target_ + "' '" + first + "'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always '" + first + "' '" + target_ + "'");
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Block(c.options, Disk(0), Disk(1));
    EXPECT_EQ(Act(block), JRV_OK);
    EXPECT_EQ(CountOf(block), 0u) << "pairs are not counted";
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    EXPECT_EQ(Sh("sfdisk -d '" + target_ + "'"), table);
    for (const Volume& v : kVolumes) ExpectSame(v);
  }
}

// Each partition of the target finds its source through the partition
// records of the source index; the disk counts as one more object.
TEST_F(MakeIncrement, TheSourcesOfADiskAreFoundInTheSourceIndex) {
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  const std::string index = dir_ / "base.qfi";
  Scan({source_, target_}, false);
  ASSERT_NO_FATAL_FAILURE(WriteSourceIndex(index));
  std::vector<uint8_t> block = Block(INC_FILES, nullptr, Disk(1));
  WithBaseIndex(block, index);
  EXPECT_EQ(Act(block), JRV_OK);
  EXPECT_EQ(CountOf(block), 4u);
  Close();
  for (const Volume& v : kVolumes) ExpectSame(v);
}

// One partition, its source given or found in the index: counted once on
// success, not at all when the copy fails.
TEST_F(MakeIncrement, APartitionIsCountedOnceWhenItsCopySucceeds) {
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  const std::string index = dir_ / "base.qfi";
  struct Case {
    const char* what;
    bool fromIndex;
    bool intoItself;
    JRV_STATUS expected;
    uint32_t count;
  };
  const Case cases[] = {
      {"source given", false, false, JRV_OK, 1},
      {"source from the index", true, false, JRV_OK, 1},
      {"into itself", false, true, JRV_E_VOLUMES_INCOMPATIBLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scan({source_, target_}, false);
    ASSERT_NO_FATAL_FAILURE(WriteSourceIndex(index));
    CPartition* target = c.intoItself ? SourcePart(0) : TargetPart(0);
    std::vector<uint8_t> block = Block(INC_FILES, c.fromIndex ? nullptr : SourcePart(0), target);
    if (c.fromIndex) WithBaseIndex(block, index);
    le::put<uint32_t>(block.data() + kCountAt, 9);
    EXPECT_EQ(Act(block), c.expected);
    EXPECT_EQ(CountOf(block), c.count);
    Close();
  }
  ExpectSame(kVolumes[0]);
  ExpectFirstState(kVolumes[1]);
}

// A source of two partitions against a target of three: the two pairs
// are brought up to date, then the layouts are found not to match.
TEST_F(MakeIncrement, PartitionsThatDoNotPairAreRefusedAfterThePairsThatDo) {
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  int st = -1;
  Sh("sfdisk -q --delete '" + source_ + "' 3", &st);
  ASSERT_EQ(st, 0);
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Block(INC_FILES, Disk(0), Disk(1));
  EXPECT_EQ(Act(block), JRV_E_LAYOUT_MISMATCH);
  Close();
  ExpectSame(kVolumes[0]);
  ExpectSame(kVolumes[1]);
  ExpectFirstState(kVolumes[2]);
}

// Requests refused before anything is written, and a step being planned,
// which copies nothing and says so with success.
TEST_F(MakeIncrement, RefusalsAndAPlannedStepLeaveTheTargetAsItWas) {
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  const std::string targetSum = vxtest::FileDigest(target_);
  // The objects a request names, of the model scanned for the case.
  struct Objects {
    CDisk *source, *target;
    CPartition *sourcePart, *targetPart, *free;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> (*make)(const Objects& o);
    JRV_STATUS expected;
    int write = 1;
    // The count stays as the caller left it when the request is refused
    // before the copy begins; the target's own checks come after it is
    // set to 0.
    uint32_t count = 77;
  };
  const Case cases[] = {
      {"a step being planned",
       [](const Objects& o) { return Block(INC_FILES, o.source, o.target); }, JRV_OK, 0},
      {"no source and no index",
       [](const Objects& o) { return Block(INC_FILES, nullptr, o.target); }, JRV_E_BAD_OBJECT_TYPE},
      {"a handle that names nothing",
       [](const Objects& o) {
         std::vector<uint8_t> b = Block(INC_FILES, nullptr, o.target);
         le::put<uint64_t>(b.data(), 0x7fff00001234ull);
         return b;
       },
       JRV_E_BAD_OBJECT_TYPE},
      {"a disk as the source of a partition",
       [](const Objects& o) { return Block(INC_FILES, o.source, o.targetPart); },
       JRV_E_BAD_OBJECT_TYPE, 1, 0},
      {"a partition as the source of a disk",
       [](const Objects& o) { return Block(INC_FILES, o.sourcePart, o.target); },
       JRV_E_BAD_OBJECT_TYPE, 1, 0},
      {"free space as the target",
       [](const Objects& o) { return Block(INC_FILES, o.sourcePart, o.free); },
       JRV_E_INCOMPATIBLE_DATA, 1, 0},
      {"a drive record inside the lists",
       [](const Objects& o) {
         std::vector<uint8_t> b = Block(INC_TO_IMAGE, o.sourcePart, nullptr);
         b.resize(kFixed + 4 + sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
         auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(b.data());
         r->excludeListLength = 4;
         r->targetRecordOffset = kFixed + 3;
         return b;
       },
       JRV_E_BAD_PARAMETER, 0},
      {"a drive record past the block",
       [](const Objects& o) {
         std::vector<uint8_t> b = Block(INC_TO_IMAGE, o.sourcePart, nullptr);
         b.resize(kFixed + sizeof(_VIRTUAL_DRIVE_LOCATOR) - 1, 0);
         reinterpret_cast<_MAKE_INCREMENT_INFO*>(b.data())->targetRecordOffset = kFixed;
         return b;
       },
       JRV_E_BAD_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scan({source_, target_}, false);
    Objects o{Disk(0), Disk(1), SourcePart(0), TargetPart(0), nullptr};
    for (CPartition* p = o.target->GetFirstPartition(); p && !o.free;
         p = o.target->GetNextPartition(p))
      if (p->IsFreeSpace()) o.free = p;
    std::vector<uint8_t> block = c.make(o);
    le::put<uint32_t>(block.data() + kCountAt, 77);
    EXPECT_EQ(Act(block, c.write), c.expected);
    EXPECT_EQ(CountOf(block), c.count);
    Close();
    EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
  }
  // A target named by an identifier that names nothing answers the
  // look-up's failure.
  Scan({source_, target_}, false);
  std::vector<uint8_t> block = Block(INC_FILES, Disk(0), nullptr);
  EXPECT_NE(Act(block), JRV_OK);
  // Blocks shorter than the fixed part and its first list byte, or none.
  EXPECT_EQ(man_->ActCodes(kMakeIncrement, nullptr, kFixed), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->ActCodes(kMakeIncrement, block.data(), kFixed - 1), JRV_E_PARAM_TOO_SMALL);
  Close();
  EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
}

// Collecting the sources read while in use: no source here is (the
// platform has no such service), so one partition is refused and a walk
// collects nothing; the disk of an index walk is still counted.
TEST_F(MakeIncrement, CollectingFindsNoSourceReadWhileInUse) {
  const std::string index = dir_ / "base.qfi";
  const std::string targetSum = vxtest::FileDigest(target_);
  Scan({source_, target_}, false);
  ASSERT_NO_FATAL_FAILURE(WriteSourceIndex(index));
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    JRV_STATUS expected;
    uint32_t count;
  };
  std::vector<Case> cases;
  cases.push_back({"one partition", Block(INC_FILES, SourcePart(1), TargetPart(1)),
                   JRV_E_HOT_PROCESSING_UNAVAILABLE, 0});
  cases.push_back({"pairs", Block(INC_FILES, Disk(0), Disk(1)), JRV_OK, 0});
  cases.push_back({"the index walk", Block(INC_FILES, nullptr, Disk(1)), JRV_OK, 1});
  WithBaseIndex(cases.back().block, index);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtrsList<CPartition> objects;
    objects.setNoDelete(true);
    EXPECT_EQ(man_->MakeIncrement(c.block.data(), static_cast<uint32_t>(c.block.size()), nullptr,
                                  &objects, nullptr),
              c.expected);
    EXPECT_EQ(objects.getCount(), 0u);
    EXPECT_EQ(CountOf(c.block), c.count);
  }
  Close();
  EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
}

// The increment of the disk cut after each sampled write of the target
// (the disk failing from then on, as a crash leaves it): the source and
// the target's table stay as they were, the volumes stay readable, and
// the increment run again leaves each volume equal to its source and
// clean.
TEST_F(MakeIncrement, ACutIncrementIsFinishedByTheRerun) {
  ASSERT_NO_FATAL_FAILURE(ChangeSource());
  const std::string sourceSum = vxtest::FileDigest(source_);
  const std::string table = Sh("sfdisk -d '" + target_ + "'");
  const std::string first = dir_ / "first.img";
  Sh("cp --sparse=always '" + target_ + "' '" + first + "'");
  const auto run = [&](int64_t left) {
    Scan({source_, target_}, false);
    guards_[1]->writesLeft = left;
    const uint32_t before = guards_[1]->writes;
    std::vector<uint8_t> block = Block(INC_FILES, Disk(0), Disk(1));
    const JRV_STATUS rc = Act(block);
    const uint32_t writes = guards_[1]->writes - before;
    Close();
    return std::make_pair(rc, writes);
  };
  // Each volume's changing files: their first and their new bytes.
  std::vector<std::map<std::string, std::pair<std::string, std::string>>> wanted;
  for (const Volume& v : kVolumes) {
    Extract(first, v);
    Extract(source_, v);
    auto& files = wanted.emplace_back();
    for (const char* f : {"a.bin", "new.bin"})
      files[f] = {Content(first, v, f), Content(source_, v, f)};
  }
  // The source stays as it is (its digest is checked after every cut):
  // what the tools read of it is read once.
  std::vector<SourceVolume> sources;
  for (const Volume& v : kVolumes) sources.push_back(ReadSourceVolume(source_, v, dir_.path()));
  const auto [rc, total] = run(-1);
  ASSERT_EQ(rc, JRV_OK);
  ASSERT_GT(total, 4u);
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    Sh("cp --sparse=always '" + first + "' '" + target_ + "'");
    EXPECT_NE(run(cut).first, JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    EXPECT_EQ(Sh("sfdisk -d '" + target_ + "'"), table);
    // A file is its old or its new self, or (while it is being replaced)
    // absent from its name; never a mix.
    for (size_t i = 0; i < std::size(kVolumes); ++i) {
      Extract(target_, kVolumes[i]);
      for (const auto& [name, states] : wanted[i]) {
        const std::string there = Content(target_, kVolumes[i], name);
        EXPECT_TRUE(there.empty() || there == states.first || there == states.second)
            << kVolumes[i].start << " " << name;
      }
    }
    EXPECT_EQ(run(-1).first, JRV_OK);
    for (size_t i = 0; i < std::size(kVolumes); ++i)
      ExpectSameVolume(sources[i], target_, kVolumes[i], dir_.path(), true);
  }
}

// The target as a virtual drive: a VHDX container of the target disk that
// the request names by its locator. The action, recorded in a step and
// applied, connects the drive for the run; a start sector at which no
// partition begins is refused, the drive is disconnected again and the
// container is left as it was.
class MakeIncrementIntoDrive : public vxstub::EngineTest {
 protected:
  static constexpr int32_t kApply = Code(ActCode::applyStep);
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("qemu-img", "mcopy", "mtype", "mdel", "ntfscp", "ntfscat", "ntfsfix", "fsck.fat");
  }

  std::vector<uint8_t> Block(uint64_t source, const std::string& container, uint16_t options,
                             uint64_t start = 0) {
    std::vector<uint8_t> block(kFixed + sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    r->options = static_cast<uint16_t>(INC_TO_IMAGE | options);
    r->targetRecordOffset = kFixed;
    r->position = start;
    le::put<uint64_t>(block.data(), source);
    auto* locator = reinterpret_cast<_VIRTUAL_DRIVE_LOCATOR*>(block.data() + kFixed);
    locator->kind = VDL_FILE;
    locator->file.kind = SFI_HOST_PATH;
    std::strncpy(locator->file.path, container.c_str(), sizeof locator->file.path - 1);
    return block;
  }
  // The source named by a handle of the step's own model: its disk, or
  // its partition at `start`.
  uint32_t InStep(std::vector<uint8_t>& block, uint64_t start = 0) {
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(0, step);
    le::put<uint64_t>(block.data(), start ? PartAt(disk, start, step) : disk);
    uint32_t rc = stubAct(step, kMakeIncrement, block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(rc, 0u) << "the planned run only checks";
    return stubAct(step, kApply, nullptr, 0);
  }
  static uint32_t Listed() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }

  // The source disk, changed after the target took its first state; the
  // target as a VHDX container over a disk of its own identity.
  void MakeDisks() {
    scratch_ = work_.path();
    source_ = work_.file("source.img");
    raw_ = work_.file("target.img");
    container_ = work_.file("target.vhdx");
    back_ = work_.file("back.img");
    ASSERT_EQ(MakeSourceDisk(source_), "");
    int st = -1;
    Sh("cp --sparse=always '" + source_ + "' '" + raw_ + "' && sfdisk -q --disk-id '" + raw_ +
           "' 0x55667788 && qemu-img convert -f raw -O vhdx '" + raw_ + "' '" + container_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    ASSERT_NO_FATAL_FAILURE(ChangeDisk(source_, scratch_));
  }
  std::string scratch_, source_, raw_, container_, back_;
};

TEST_F(MakeIncrementIntoDrive, ADriveWithoutThePartitionAskedForIsDisconnectedAgain) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  const std::string &source = source_, &raw = raw_, &container = container_, &back = back_;
  const std::string sourceSum = vxtest::FileDigest(source);
  ASSERT_EQ(Start(source), 0u);
  int st = -1;

  // No partition begins at sector 7: refused once the drive is connected,
  // and the drive leaves again.
  std::vector<uint8_t> missing = Block(0, container, INC_FILES | INC_POSITION, 7);
  EXPECT_EQ(InStep(missing, kVolumes[0].start), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(Listed(), 0u);

  // The container is as it was, and checks clean.
  EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
  Sh("qemu-img check '" + container + "'", &st);
  EXPECT_EQ(st, 0);
  Sh("qemu-img convert -f vhdx -O raw '" + container + "' '" + back + "'", &st);
  ASSERT_EQ(st, 0);
  EXPECT_TRUE(vxtest::RangesEqual(back, 0, raw, 0, kDiskBytes));
}

// The increment lands in the partition of a container the action connects
// itself: the volume of the drive holds the changed source's files, the
// drive leaves the list again and the container checks clean.
TEST_F(MakeIncrementIntoDrive, AConnectedDrivesVolumeTakesTheIncrement) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  const std::string& scratch = scratch_;
  const std::string &source = source_, &raw = raw_, &container = container_, &back = back_;
  const std::string sourceSum = vxtest::FileDigest(source);
  ASSERT_EQ(Start(source), 0u);
  int st = -1;

  std::vector<uint8_t> block = Block(0, container, INC_FILES | INC_POSITION, kVolumes[0].start);
  EXPECT_EQ(InStep(block, kVolumes[0].start), 0u);
  EXPECT_EQ(Listed(), 0u);

  EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
  Sh("qemu-img check '" + container + "'", &st);
  EXPECT_EQ(st, 0);
  Sh("qemu-img convert -f vhdx -O raw '" + container + "' '" + back + "'", &st);
  ASSERT_EQ(st, 0);
  ExpectSameVolume(source, back, kVolumes[0], scratch, false);
  // The other volumes keep the first state; the table is the container's.
  EXPECT_TRUE(vxtest::RangesEqual(back, kVolumes[1].start * 512, raw, kVolumes[1].start * 512,
                                  kDiskBytes - kVolumes[1].start * 512));
  const auto entries = [](const std::string& image) {
    return Sh("sfdisk -d '" + image + "' | grep start= | sed 's/^.*: //'");
  };
  EXPECT_EQ(entries(back), entries(raw));
  EXPECT_NE(entries(back), "");
}

// The whole drive as the target (no partition named): a VMDK of the
// target disk takes the increment of each of its partitions from the
// source disk's partition in order; its table stays the container's own.
TEST_F(MakeIncrementIntoDrive, AWholeDriveTakesTheIncrementOfEveryPartition) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  const std::string container = work_.file("target.vmdk");
  int st = -1;
  Sh("qemu-img convert -f raw -O vmdk '" + raw_ + "' '" + container + "'", &st);
  ASSERT_EQ(st, 0);
  const std::string sourceSum = vxtest::FileDigest(source_);
  ASSERT_EQ(Start(source_), 0u);

  std::vector<uint8_t> block = Block(0, container, INC_FILES);
  EXPECT_EQ(InStep(block), 0u);
  EXPECT_EQ(Listed(), 0u);

  EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  Sh("qemu-img check '" + container + "'", &st);
  EXPECT_EQ(st, 0);
  Sh("qemu-img convert -f vmdk -O raw '" + container + "' '" + back_ + "'", &st);
  ASSERT_EQ(st, 0);
  for (const Volume& v : kVolumes) ExpectSameVolume(source_, back_, v, scratch_, false);
  EXPECT_TRUE(vxtest::RangesEqual(back_, 0, raw_, 0, kVolumes[0].start * 512))
      << "the container's own table and identity";
}

}  // namespace
}  // namespace makeincrement_test
