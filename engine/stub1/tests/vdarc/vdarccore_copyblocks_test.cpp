// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter blocks that the volume and partition copies of the
// container backups hand to the copy engine: the three mask lists of a
// volume and the bytes of each block, read back at the offsets the copy
// engine and the incremental copy read them at (not through the
// records' named fields that wrote them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copyblocks.h"
#include "prim/byteorder.h"

namespace vdarc_copyblocks_test {

namespace {

using namespace VD_ArcCore;

// Offsets of the copy request.
constexpr size_t kCopySource = 0, kCopyTarget = 164, kCopyStart = 328, kCopySize = 336,
                 kCopyFlags = 344, kCopyHot = 348, kCopySourceIndex = 361, kCopyTargetIndex = 2204,
                 kCopySourceSig = 4047, kCopyTargetSig = 4055, kCopyCredentials = 5906,
                 kCopyFolder = 7584, kCopyFileLen = 8608, kCopyWriterLen = 8612,
                 kCopyExcludeLen = 8616, kCopyLists = 8620;
// Offsets of the increment request.
constexpr size_t kIncFlags = 328, kIncParentIndex = 344, kIncIndex = 2187, kIncParentSig = 4030,
                 kIncSig = 4038, kIncFileLen = 6094, kIncWriterLen = 6631, kIncExcludeLen = 6635,
                 kIncLists = 6639;

// Neither this nor the two readers below check bounds, so the tests that read a block assert its
// size before the first read; a short block then ends the test instead of being read past its end.
uint32_t U32(const ParamBlock& b, size_t at) { return le::get<uint32_t>(b.data() + at); }
uint64_t U64(const ParamBlock& b, size_t at) { return le::get<uint64_t>(b.data() + at); }
// Takes a counted run of bytes, not a C string, so the NULs between and after masks take part in
// the comparison.
std::string Bytes(const ParamBlock& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
// Builds the list form by hand: List({"a", "b"}) is the five bytes a, NUL, b, NUL, NUL. With no
// masks it stays empty, without even the closing NUL.
std::string List(std::initializer_list<const char*> masks) {
  std::string s;
  for (const char* m : masks) s.append(m).push_back('\0');
  if (!s.empty()) s.push_back('\0');
  return s;
}

class CopyBlocks : public vxtest::ModelTest {
 protected:
  // The list store is reached through static calls and not through the fixture, so lists
  // registered by one test would still be there for the next if they were not cleared here.
  void TearDown() override {
    CustomListStore::ClearCustomLists();
    vxtest::ModelTest::TearDown();
  }
  // Returns the id under which the mask sources name a list. A function with a return value cannot
  // use the ASSERT macros, so a failed registration is reported and the test still goes on with
  // whatever id came back.
  static uint64_t Register(const std::string& list) {
    uint32_t error = 0;
    const uint64_t id =
        CustomListStore::AddCustomList(list.data(), static_cast<uint32_t>(list.size()), &error);
    EXPECT_EQ(error, 0u);
    return id;
  }
  // A zeroed record with a readable marker at byte 200, where the tests look for it again inside a
  // block. The marker's own NUL is not copied; the zeros around it end the text.
  static _STUB_FILE_INFO IndexFile(const char* marker) {
    _STUB_FILE_INFO f{};
    std::memcpy(reinterpret_cast<uint8_t*>(&f) + 200, marker, std::strlen(marker));
    return f;
  }
};

TEST_F(CopyBlocks, MaskListsJoinTheirSourcesInOrderAndSendAMaskOnce) {
  const uint64_t descEx = Register(List({"*.tmp", "pagefile.sys"}));
  const uint64_t callEx = Register(List({"PAGEFILE.SYS", "*.bak"}));
  const uint64_t descWr = Register(List({"writerA"}));
  const uint64_t callWr = Register(List({"writerA", "writerB"}));
  const uint64_t files = Register(List({"/docs/*"}));
  struct Case {
    const char* name;
    VolumeMaskSources sources;
    std::string exclude, writers, fileMasks;
  };
  // Sources are in the order exclude, writers and files of the description, exclude and writers of
  // the call, then the extra mask. An id of 0 means no list. The extra mask is one C string, so in
  // the first case "second", behind the NUL, must not show up.
  const Case cases[] = {
      {"all sources",
       {descEx, descWr, files, callEx, callWr, "/arc/folder\0second\0"},
       List({"*.tmp", "pagefile.sys", "*.bak", "/arc/folder"}),
       List({"writerA", "writerB"}),
       List({"/docs/*"})},
      {"extra mask already listed",
       {0, 0, 0, callEx, 0, "*.BAK"},
       List({"PAGEFILE.SYS", "*.bak"}),
       "",
       ""},
      {"only the call's",
       {0, 0, 0, callEx, callWr, nullptr},
       List({"PAGEFILE.SYS", "*.bak"}),
       List({"writerA", "writerB"}),
       ""},
      {"unknown ids give nothing", {0xDEAD, 0xBEEF, 0xF00D, 0, 0, nullptr}, "", "", ""},
      {"nothing at all", {}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeMaskLists lists;
    // Unknown ids must still return true: they add nothing, and the lists come out with no bytes
    // at all.
    ASSERT_TRUE(VD_ArcCore_BuildVolumeMaskLists(c.sources, &lists));
    EXPECT_EQ(lists.exclude.bytes(), c.exclude);
    EXPECT_EQ(lists.writers.bytes(), c.writers);
    EXPECT_EQ(lists.files.bytes(), c.fileMasks);
  }
}

TEST_F(CopyBlocks, IncrementBlockPutsItsFlagsListsAndIndexFilesAtTheirOffsets) {
  const _STUB_FILE_INFO parent = IndexFile("parent.qfi");
  const _STUB_FILE_INFO own = IndexFile("own.qfi");
  VolumeMaskLists lists;
  // The counts include both closing NULs: 5 + 2 for the exclude list, 3 + 3 + 1 for the writers, 4
  // + 2 for the files. The block sizes expected below are built from 7, 7 and 6.
  ASSERT_TRUE(lists.exclude.AddTexts("*.tmp\0\0", 7));
  ASSERT_TRUE(lists.writers.AddTexts("w1\0w2\0\0", 7));
  ASSERT_TRUE(lists.files.AddTexts("/a/*\0\0", 6));
  struct Case {
    const char* name;
    IncrementBlockSpec spec;
    uint16_t flags;
    bool fileList, parentIndex, ownIndex;
  };
  // The low four bits of the spec's first number go to bits 5 to 8: 0x13 gives 3 << 5 = 0x60, and
  // the largest, 15, gives 0x1E0, just below the dedup bit 0x200. Files win over dedup and dedup
  // over metadata only, so just one of 0x10, 0x200 and 0x400 is set. The bits 0x4 and 0x8 stand
  // for the parent's and the own index file, which are sent with dedup only.
  const Case cases[] = {
      {"files win over dedup",
       {0x13, true, true, true, &parent, 7, &own, 9},
       0x10 | (3 << 5),
       true,
       false,
       false},
      {"dedup with both index files",
       {2, false, true, true, &parent, 0x1122334455667788ull, &own, 0x99AABBCCDDEEFF00ull},
       0x200 | 0x4 | 0x8 | (2 << 5),
       false,
       true,
       true},
      {"dedup without index files",
       {1, false, true, false, nullptr, 5, nullptr, 6},
       0x200 | (1 << 5),
       false,
       false,
       false},
      {"metadata only", {0, false, false, true, &parent, 1, &own, 2}, 0x400, false, false, false},
      {"plain", {15, false, false, false, nullptr, 0, nullptr, 0}, 15 << 5, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamBlock b;
    ASSERT_TRUE(VD_ArcCore_BuildIncrementBlock(c.spec, lists, &b));
    // The lists passed in hold file masks in every case, but they may enter the block only when
    // the copy goes by files.
    const size_t fileBytes = c.fileList ? 6 : 0;
    // The lists start at 6639 and one zero byte follows them, hence 6640 plus their lengths: 6660
    // with the file masks, 6654 without.
    ASSERT_EQ(b.size(), 6640u + 7 + 7 + fileBytes);
    EXPECT_EQ(le::get<uint16_t>(b.data() + kIncFlags), c.flags);
    EXPECT_EQ(U32(b, kIncExcludeLen), 7u);
    EXPECT_EQ(U32(b, kIncWriterLen), 7u);
    EXPECT_EQ(U32(b, kIncFileLen), fileBytes);
    EXPECT_EQ(Bytes(b, kIncLists, 14 + fileBytes),
              std::string("*.tmp\0\0w1\0w2\0\0/a/*\0\0", 14 + fileBytes));
    EXPECT_EQ(b.back(), 0);
    // A signature goes in only together with its index file: the dedup case without index files
    // passes 5 and 6, and both fields must stay 0.
    EXPECT_EQ(U64(b, kIncParentSig), c.parentIndex ? c.spec.parent_signature : 0);
    EXPECT_EQ(U64(b, kIncSig), c.ownIndex ? c.spec.signature : 0);
    // The parent's record is compared whole, so a record shifted or cut short fails; for the own
    // index file the marker at byte 200 is enough.
    EXPECT_EQ(Bytes(b, kIncParentIndex, sizeof parent),
              c.parentIndex ? Bytes(ParamBlock(reinterpret_cast<const uint8_t*>(&parent),
                                               reinterpret_cast<const uint8_t*>(&parent + 1)),
                                    0, sizeof parent)
                            : std::string(sizeof parent, '\0'));
    EXPECT_EQ(Bytes(b, kIncIndex + 200, 7),
              c.ownIndex ? std::string("own.qfi") : std::string(7, '\0'));
    // Nothing is named as source or target: the call passes them.
    EXPECT_EQ(Bytes(b, 0, 328), std::string(328, '\0'));
  }
}

TEST_F(CopyBlocks, VolumeCopyBlockOfABackupAndARestore) {
  CDisk* disk = AddDisk(0);
  CPartition* p = AddPrimary(disk, 0x07, 2048, 4095);
  CPartition* q = AddPrimary(disk, 0x07, 4096, 8191);
  const _STUB_FILE_INFO index = IndexFile("arc.qfi");
  VolumeMaskLists lists;
  ASSERT_TRUE(lists.exclude.AddTexts("*.tmp\0\0", 7));
  ASSERT_TRUE(lists.writers.AddTexts("w\0\0", 3));
  ASSERT_TRUE(lists.files.AddTexts("/a/*\0\0", 6));
  // These two bits are expected in every copy request here, backup or restore.
  constexpr uint32_t kOver = 0x00200000 | 0x00400000;
  constexpr uint32_t kBackup = kOver | 0x100 | 0x1000 | 0x4000;
  struct Case {
    const char* name;
    VolumeCopyBlockSpec spec;
    uint32_t flags;
    bool fileList;
    // Offset 0 can mean none because the source handle lies there, never an index file or a
    // signature.
    size_t indexAt, sigAt;  // 0: none
  };
  // The index file and its signature belong to the archive's side: the target in a backup, the
  // source in a restore. As in the increment block, files win over dedup and dedup over metadata
  // only, and an index file given without dedup is left out.
  const Case cases[] = {
      {"backup by files",
       {p, q, true, true, true, true, 5, &index, 42},
       kBackup | 0x400,
       true,
       0,
       0},
      {"backup dedup",
       {p, q, true, false, true, true, 5, &index, 42},
       kBackup | 0x08000000 | 0x40000000,
       false,
       kCopyTargetIndex,
       kCopyTargetSig},
      {"backup dedup without index",
       {p, q, true, false, true, false, 5, nullptr, 42},
       kBackup | 0x08000000,
       false,
       0,
       0},
      {"backup metadata",
       {p, q, true, false, false, true, 5, &index, 42},
       kBackup | 0x80000000,
       false,
       0,
       0},
      {"restore dedup keeps the GUID",
       {p, q, false, true, true, true, 0, &index, 77, true},
       kOver | 0x08000000 | 0x10000000 | 0x20000000 | 0x4000,
       false,
       kCopySourceIndex,
       kCopySourceSig},
      {"restore metadata",
       {p, q, false, false, false, true, 0, &index, 77, false},
       kOver | 0x80000000 | 0x1000,
       false,
       0,
       0},
      {"plain restore",
       {p, q, false, false, false, false, 0, nullptr, 0, false},
       kOver,
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamBlock b;
    ASSERT_TRUE(VD_ArcCore_BuildVolumeCopyBlock(c.spec, lists, &b));
    const size_t fileBytes = c.fileList ? 6 : 0;
    // 8620 bytes before the lists, one byte after them, and the lists themselves: 8637 for the
    // backup by files, 8631 for the others.
    ASSERT_EQ(b.size(), 8621u + 7 + 3 + fileBytes);
    EXPECT_EQ(U64(b, kCopySource), HandleOf(p));
    EXPECT_EQ(U64(b, kCopyTarget), HandleOf(q));
    EXPECT_EQ(U32(b, kCopyFlags), c.flags);
    EXPECT_EQ(b[kCopyHot], c.spec.backup ? 5 : 0);
    EXPECT_EQ(U32(b, kCopyExcludeLen), 7u);
    EXPECT_EQ(U32(b, kCopyWriterLen), 3u);
    EXPECT_EQ(U32(b, kCopyFileLen), fileBytes);
    EXPECT_EQ(Bytes(b, kCopyLists, 10 + fileBytes),
              std::string("*.tmp\0\0w\0\0/a/*\0\0", 10 + fileBytes));
    // Both places are read in each case, so an index file written on the wrong side fails as
    // surely as a missing one.
    for (size_t at : {kCopySourceIndex, kCopyTargetIndex})
      EXPECT_EQ(Bytes(b, at + 200, 7), at == c.indexAt ? "arc.qfi" : std::string(7, '\0'));
    for (size_t at : {kCopySourceSig, kCopyTargetSig})
      EXPECT_EQ(U64(b, at), at == c.sigAt ? c.spec.signature : 0);
  }
}

TEST_F(CopyBlocks, PartitionCopyBlockOfARestore) {
  CDisk* disk = AddDisk(0);
  CPartition* p = AddPrimary(disk, 0x07, 2048, 4095);
  CPartition* q = AddPrimary(disk, 0x07, 4096, 8191);
  const _STUB_FILE_INFO index = IndexFile("arc.qfi");
  _NetCredentials credentials{};
  // A fill that is not zero lets a single byte at the credentials' offset tell whether they were
  // copied.
  std::memset(&credentials, 0x5A, sizeof credentials);
  MaskList files;
  ASSERT_TRUE(files.AddTexts("/a/*\0\0", 6));
  // Longer than the folder's field, which spans 7584 to 8608, that is 1024 bytes: 1023 characters
  // and a NUL must remain.
  const std::string longFolder(2000, 'f');
  constexpr uint32_t kOver = 0x00200000 | 0x00400000;
  struct Case {
    const char* name;
    PartCopyBlockSpec spec;
    uint32_t flags;
    uint64_t start, size;
    std::string folder;
    bool credentials, fileList;
  };
  PartCopyBlockSpec resize{p, q, 9000, true, 1234};
  PartCopyBlockSpec several{p, nullptr, 0, false, 0, true, true, true, true, &credentials, "/dst"};
  PartCopyBlockSpec cut{p,       nullptr,           0, false, 0, true, false, false, true,
                        nullptr, longFolder.c_str()};
  PartCopyBlockSpec snapshot{p,     q,     5000,  false,   0,       true,
                             false, false, false, nullptr, nullptr, true};
  // With dedup set too, metadata_only must not bring the bit 0x80000000; the metadata case below
  // sets it alone and gets that bit.
  PartCopyBlockSpec dedup{p, q, 5000};
  dedup.dedup = true;
  dedup.index_file = &index;
  dedup.signature = 0x0102030405060708ull;
  dedup.metadata_only = true;
  dedup.keep_volume_guid = true;
  PartCopyBlockSpec metadata{p, q, 0};
  metadata.metadata_only = true;
  const Case cases[] = {
      {"resize", resize, kOver | 0x1, 9000, 1234, "", false, false},
      {"several file restores into one folder", several, kOver | 0x400 | 0x800 | 0x02000000, 0, 0,
       "/dst", true, true},
      {"folder cut to its field", cut, kOver | 0x400, 0, 0, longFolder.substr(0, 1023), false,
       true},
      {"snapshot file restore", snapshot, kOver | 0x400 | 0x04000000, 5000, 0, "", false, true},
      {"dedup", dedup, kOver | 0x4000 | 0x08000000 | 0x10000000 | 0x20000000, 5000, 0, "", false,
       false},
      {"metadata", metadata, kOver | 0x80000000 | 0x1000, 0, 0, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamBlock b;
    ASSERT_TRUE(VD_ArcCore_BuildPartCopyBlock(c.spec, files, &b));
    const size_t fileBytes = c.fileList ? 6 : 0;
    ASSERT_EQ(b.size(), 8621u + fileBytes);
    EXPECT_EQ(U64(b, kCopySource), HandleOf(p));
    // Without a target partition the target handle stays zero; the folder names the destination.
    EXPECT_EQ(U64(b, kCopyTarget), c.spec.target ? HandleOf(q) : 0);
    EXPECT_EQ(U32(b, kCopyFlags), c.flags);
    EXPECT_EQ(U64(b, kCopyStart), c.start);
    EXPECT_EQ(U64(b, kCopySize), c.size);
    EXPECT_EQ(U32(b, kCopyExcludeLen) + U32(b, kCopyWriterLen), 0u);
    EXPECT_EQ(U32(b, kCopyFileLen), fileBytes);
    EXPECT_EQ(Bytes(b, kCopyLists, fileBytes), std::string("/a/*\0\0", fileBytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + kCopyFolder)), c.folder);
    // The folder is read above as a C string, so without this last NUL a cut name would run on
    // into the length fields behind it.
    EXPECT_EQ(b[kCopyFolder + 1023], 0);
    EXPECT_EQ(b[kCopyCredentials], c.credentials ? 0x5A : 0);
    EXPECT_EQ(U64(b, kCopySourceSig), c.spec.dedup ? c.spec.signature : 0);
    EXPECT_EQ(Bytes(b, kCopySourceIndex + 200, 7), c.spec.dedup ? "arc.qfi" : std::string(7, '\0'));
  }
}

TEST_F(CopyBlocks, AGptVolumeKeepsItsGuidOnlyOnTheSameDiskGuidWhereItIsUnique) {
  const _GUID diskA = vxtest::GuidOfWords(1, 2, 3, 4);
  const _GUID diskB = vxtest::GuidOfWords(5, 6, 7, 8);
  const _GUID vol = vxtest::GuidOfWords(9, 9, 9, 9);
  const _GUID other = vxtest::GuidOfWords(8, 8, 8, 8);
  struct Case {
    const char* name;
    uint32_t targetStyle;
    const _GUID* targetDiskGuid;
    const _GUID* neighbourGuid;  // another partition of the target disk
    bool keeps;
  };
  // The first case meets every condition and each later one breaks just one. The MBR target is
  // still given the matching disk GUID, so its style alone decides.
  const Case cases[] = {
      {"same disk GUID, unique", DISK_STYLE_GPT, &diskA, &other, true},
      {"other disk GUID", DISK_STYLE_GPT, &diskB, &other, false},
      {"GUID taken by a neighbour", DISK_STYLE_GPT, &diskA, &vol, false},
      {"target disk is MBR", DISK_STYLE_MBR, &diskA, &other, false},
  };
  // The cases add their disks to one model, so the numbers run on, 0 to 7, instead of starting
  // again.
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* from = AddDisk(number++, DISK_STYLE_GPT);
    from->SetDiskGUID(&diskA);
    CPartition* p = AddPrimary(from, 0x07, 2048, 4095);
    // The source itself carries this GUID, and so do the sources of the earlier cases; only a
    // partition on the target disk counts as having taken it.
    p->SetVolumeGUID(&vol);
    CDisk* to = AddDisk(number++, c.targetStyle);
    to->SetDiskGUID(c.targetDiskGuid);
    CPartition* q = AddPrimary(to, 0x07, 2048, 4095);
    CPartition* neighbour = AddPrimary(to, 0x07, 4096, 8191);
    neighbour->SetVolumeGUID(c.neighbourGuid);
    EXPECT_EQ(VD_ArcCore_KeepsVolumeGuid(p, q), c.keeps);
  }
}

}  // namespace

}  // namespace vdarc_copyblocks_test
