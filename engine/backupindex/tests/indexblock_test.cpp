// SPDX-License-Identifier: GPL-2.0-or-later
// The index block over real index files (the file-system library's tagged
// records on host files): the writer's records as an independent reader
// sees them, loading by GUID and by the merge list, the layout chosen on
// read, rewrites in place and the archive database's flags, the merge
// list's sizes and walks, and a stored list that says too much.
#include "engine/backupindex/backupindexblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/backupindex/indexrecords.h"
#include "engine/backupindex/tests/indextest_host.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

using namespace StubBackupInfoIndex;
using indextest::FileIndexHost;
using indextest::HostFile;

namespace {

ARCHIV_GUID Guid(uint32_t low, uint32_t high = 0) {
  ARCHIV_GUID g{};
  g.low = low;
  g.high = high;
  return g;
}

struct Entry {
  const char* path;
  ARCHIV_GUID guid, parent;
  uint32_t part;
};

// An index file as a writer makes it: UID, merge list, then one backup
// info block per GUID given (the last entry's archive unless told, none
// without `withBlocks`).
void WriteIndex(FileIndexHost& host, const std::string& path, const std::vector<Entry>& entries,
                std::vector<ARCHIV_GUID> blocks = {}, bool withBlocks = true) {
  CBackupIndexBlock w(&host, HostFile(path));
  ASSERT_EQ(w.Open(OPEN_UPDATE), JRV_OK);
  ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
  ASSERT_EQ(w.CreateMergeBlock(static_cast<uint32_t>(entries.size())), JRV_OK);
  for (const Entry& e : entries)
    ASSERT_EQ(w.AddMergedArchiveEx(e.path, e.guid, e.parent, e.part), JRV_OK);
  ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
  // Leaves a file with a merge list and no info block, for a test that appends a raw block of its
  // own.
  if (!withBlocks) return;
  if (blocks.empty() && !entries.empty()) blocks.push_back(entries.back().guid);
  for (const ARCHIV_GUID& g : blocks) {
    // Init starts a fresh block each time, so one writer can save several. The archive path
    // carries the low half of the GUID, 3 giving /arc/3.qbf, and so tells a test which block it
    // was given.
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(g.low, g.high);
    w.SetArchivePath(("/arc/" + std::to_string(g.low) + ".qbf").c_str());
    w.SetArchiveType(ARCTYPE_PARTITION);
    ASSERT_EQ(w.Save(), JRV_OK);
  }
}

// Records appended as they stand, through the library's index file.
void AppendRaw(const std::string& path, const std::vector<std::vector<uint8_t>>& records) {
  indextest::HostFileBlock block(path);
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(indextest::Memory(), &block, 2);
  ASSERT_NE(index, nullptr);
  for (const auto& r : records) {
    uint32_t written = 0;
    ASSERT_EQ(index->Append(r.data(), static_cast<uint32_t>(r.size()), 1, &written), 0u);
  }
  index->Release();
}

std::vector<std::vector<uint8_t>> ReadRaw(const std::string& path, const char* tag) {
  std::vector<std::vector<uint8_t>> out;
  indextest::HostFileBlock block(path);
  block.readOnly = true;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(indextest::Memory(), &block, 0);
  if (!index) return out;
  uint32_t length = 0;
  while (index->FindNext(tag, &length) == 0) {
    std::vector<uint8_t> r(length);
    uint32_t read = 0;
    index->Read(r.data(), length, &read);
    out.push_back(r);
  }
  index->Release();
  return out;
}

// A stored block of an older layout (or too old): its version, its
// markers and its archive path where that layout keeps it.
std::vector<uint8_t> OldBlock(uint32_t version, uint32_t starAt, uint32_t guid, const char* path) {
  // Both layouts have the same total length and keep the version at 32, the GUID at 36 and the
  // path at 239. They differ in where the markers stand, at starAt and 12 bytes on, and in the
  // value at offset 12, which is picked from starAt. kInfoBlockLength - 32 is the payload after
  // the 32-byte header.
  std::vector<uint8_t> raw(kInfoBlockLength, 0);
  std::memcpy(raw.data(), "BKP:", 4);
  le::put<uint32_t>(raw.data() + 4, kInfoBlockLength);
  le::put<uint32_t>(raw.data() + 8, 1);
  le::put<uint32_t>(raw.data() + 12, starAt == 7446 ? 9273 : 2183);
  le::put<uint32_t>(raw.data() + 16, kInfoBlockLength - 32);
  le::put<uint32_t>(raw.data() + 32, version);
  le::put<uint32_t>(raw.data() + 36, guid);
  std::memset(raw.data() + starAt, 0x2A, 4);
  std::memset(raw.data() + starAt + 12, 0x2B, 4);
  std::strcpy(reinterpret_cast<char*>(raw.data() + 239), path);
  return raw;
}

class IndexBlock : public ::testing::Test {
 protected:
  void TearDown() override { ArchiveDirectory::doneArchiveTable(); }
  std::string File(const std::string& name) { return dir_.file(name); }
  vxtest::TempDir dir_;
  FileIndexHost host_;
};

}  // namespace

TEST_F(IndexBlock, AWrittenFileReadsBackThroughAnIndependentReader) {
  VX_NEED_TOOLS("python3");
  const std::string path = File("disk.qfi");
  {
    CBackupIndexBlock w(&host_, HostFile(path));
    ASSERT_EQ(w.Open(OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);  // already there: nothing appended
    ASSERT_EQ(w.CreateMergeBlock(2), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx("/old/a.qbf", Guid(0xA), Guid(0xF), 3), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx("/arc/disk.qbf", Guid(0xD, 0x77), Guid(0), kNoOndiskPart),
              JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(0xD, 0x77);
    w.SetArchivePartGuid(5, 6);
    w.SetArchiveIndex("/arc/base.qfi");
    w.SetArchivePath("/arc/disk.qbf");
    w.SetArchiveType(ARCTYPE_DISK);
    w.AddChildIndex("/arc/inc1.qfi");
    w.AddChildIndex("/arc/inc2.qfi");
    w.AddStrings("note", nullptr);
    ASSERT_EQ(w.Save(), JRV_OK);
  }
  int status = -1;
  const std::string out = vxtest::RunShell(
      "python3 " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") +
          " " + vxtest::ShellQuote(path),
      &status);
  EXPECT_EQ(status, 0) << out;
  // Generation 0 and both increment flags at 1 are not set above: they are what Init leaves. The
  // part GUID (5, 6) reads 0000000600000005, low half last.
  const char* const kInfoLine =
      "info guid 000000770000000d base 0000000000000000 part 0000000600000005 gen 0 type 4 inc 1 "
      "children-inc 1\n";
  for (const char* line :
       {"tags UID: MRG: BKP:\n", "uid ok\n", "merge length 16336 count 2\n",
        "entry 0 guid 000000000000000a parent 000000000000000f part 3 path /old/a.qbf\n",
        "entry 1 guid 000000770000000d parent 0000000000000000 part -1 path /arc/disk.qbf\n",
        kInfoLine, "archive /arc/disk.qbf\n", "base /arc/base.qfi\n", "parent -\n",
        "comment 6e6f746500\n", "children /arc/inc2.qfi,/arc/inc1.qfi\n", "ok\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
}

TEST_F(IndexBlock, LoadTakesTheLastMergeEntryOrTheGuidAsked) {
  const std::string path = File("m.qfi");
  // The merge list ends with 3, while the blocks are stored in the order 1, 3, 2. Load must
  // therefore look up GUID 3: taking the first or the last stored block would give /arc/1.qbf or
  // /arc/2.qbf.
  WriteIndex(
      host_, path,
      {{"/a", Guid(1), Guid(0), 0}, {"/b", Guid(2), Guid(0), 0}, {"/c", Guid(3), Guid(0), 0}},
      {Guid(1), Guid(3), Guid(2)});
  CBackupIndexBlock byList(&host_, HostFile(path));
  ASSERT_EQ(byList.Load(), JRV_OK);
  EXPECT_STREQ(byList.GetArchivePath(), "/arc/3.qbf");
  EXPECT_EQ(host_.opens, host_.closes);  // closed again
  EXPECT_EQ(byList.GetIndexFile(), nullptr);

  struct Case {
    uint32_t guid;
    JRV_STATUS rc;
    const char* path;
  } cases[] = {
      {1, JRV_OK, "/arc/1.qbf"}, {2, JRV_OK, "/arc/2.qbf"}, {9, JRV_E_INDEX_NO_BLOCK, nullptr}};
  for (const Case& c : cases) {
    CBackupIndexBlock b(&host_, HostFile(path));
    const ARCHIV_GUID g = Guid(c.guid);
    EXPECT_EQ(b.Load(&g, true), c.rc) << c.guid;
    EXPECT_EQ(b.GetArchivePath() ? std::string(b.GetArchivePath()) : "", c.path ? c.path : "");
    EXPECT_EQ(b.GetIndexFile() != nullptr, true) << "kept open on request";
  }

  // No merge entries, or no file: the list names no archive.
  const std::string empty = File("empty.qfi");
  // The file does hold a block for GUID 4, but with an empty merge list Load has no GUID to look
  // for and does not fall back on the block it could find.
  WriteIndex(host_, empty, {}, {Guid(4)});
  CBackupIndexBlock noEntries(&host_, HostFile(empty));
  EXPECT_EQ(noEntries.Load(), JRV_E_INVALID_ARCHIVE);
  CBackupIndexBlock missing(&host_, HostFile(File("missing.qfi")));
  EXPECT_EQ(missing.Load(), JRV_E_INVALID_ARCHIVE);
  const ARCHIV_GUID four = Guid(4);
  // With a GUID given the merge list is not needed to choose one, and the same missing file is
  // reported as a failed open, not as an invalid archive.
  EXPECT_EQ(missing.Load(&four), JRV_E_FILE_IO);
  EXPECT_EQ(missing.GetInfoBlock(), nullptr);
}

TEST_F(IndexBlock, TheLayoutIsChosenOnRead) {
  // The full and the short layout share one version number, so the version cannot tell them apart;
  // what differs is the place of the markers and the value at offset 12. 0x20111117 is one below
  // the version accepted here and is refused.
  struct Case {
    const char* name;
    uint32_t version, starAt;
    JRV_STATUS rc;
  } cases[] = {
      {"full", 0x20111118, 7446, JRV_OK},
      {"short", 0x20111118, 1774, JRV_OK},
      {"too old", 0x20111117, 7446, JRV_E_INDEX_TOO_OLD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(std::string(c.name) + ".qfi");
    // No info block is written here, so the raw one appended below is the only match for GUID 7,
    // the last merge entry.
    WriteIndex(host_, path, {{"/x", Guid(7), Guid(0), 0}}, {}, false);
    std::vector<uint8_t> raw = OldBlock(c.version, c.starAt, 7, "/arc/old.qbf");
    // A child record where each layout keeps its first one.
    std::strcpy(reinterpret_cast<char*>(raw.data() + (c.starAt == 7446 ? 7627 : 1955)),
                "/arc/c.qfi");
    le::put<uint32_t>(raw.data() + 60, 1);
    AppendRaw(path, {raw});
    CBackupIndexBlock b(&host_, HostFile(path));
    ASSERT_EQ(b.Load(), c.rc);
    if (c.rc != JRV_OK) {
      EXPECT_EQ(b.GetInfoBlock(), nullptr);
      continue;
    }
    EXPECT_STREQ(b.GetArchivePath(), "/arc/old.qbf");
    std::unique_ptr<_STUB_FILE_INFO> child(b.GetInfoBlock()->GetChildIndexFileInfo(0));
    EXPECT_STREQ(child->path, "/arc/c.qfi");
    // A comment taken with this block's own lists keeps them whole.
    std::vector<uint8_t> param(sizeof(_BACKUP_INFO) + 4, 0);
    le::put<uint32_t>(param.data(), static_cast<uint32_t>(param.size()));
    // The four bytes of the list follow the structure itself: the field at 2106 holds their
    // offset, sizeof(_BACKUP_INFO), and the one at 2110 their length, 4.
    le::put<uint32_t>(param.data() + 2106, sizeof(_BACKUP_INFO));
    le::put<uint32_t>(param.data() + 2110, 4);
    std::memcpy(param.data() + sizeof(_BACKUP_INFO), "EXCL", 4);
    b.AddStrings(reinterpret_cast<const _BACKUP_INFO*>(param.data()));
    b.AddStrings("note", &b);
    uint32_t length = 0;
    const uint8_t* excludes = b.GetExcludes(&length);
    ASSERT_NE(excludes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(excludes), length), "EXCL");
    const uint8_t* comment = b.GetAdditionalData(&length);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment), length),
              std::string("note\0", 5));
    // Only blocks in the current layout are rewritten.
    const std::vector<uint8_t> before = indextest::ReadHostFile(path);
    // The change is made in memory, where the older layout is no obstacle; Update then refuses and
    // must leave the file byte for byte as it was.
    b.SetCanIncremented(false);
    EXPECT_EQ(b.Update(), JRV_E_INFO_LAYOUT_OLDER);
    EXPECT_EQ(indextest::ReadHostFile(path), before);
  }
}

TEST_F(IndexBlock, UpdateRewritesInPlaceAndFollowsInTheDatabase) {
  using namespace ArchiveDirectory;
  const std::string path = File("u.qfi");
  WriteIndex(host_, path, {{"/a", Guid(0x11, 0x22), Guid(0), 1}});
  IArchiveTable* table = getArchiveTable();
  FieldList row;
  // The row is tied to the block by the same GUID, 0x11 and 0x22, and by the path of the index
  // file. In its flags 0000004f the bit 0x40 goes with can-increment: clearing it leaves 0000000f.
  row << CTableField(ArchiveID, ARC_GUID{0x11, 0x22}) << CTableField(Location, "/arc/u.qbf")
      << CTableField(IndexLocation, path.c_str()) << CTableField(ArchiveType, 1)
      << CTableField(DBVersion, kDBVersion) << CTableField(ArchiveFlags, "arc{0003,05,0000004f}");
  ASSERT_EQ(table->insert_(row, nullptr, false), 0);
  auto flagsOfRow = [&] {
    IsArcGUID one(ARC_GUID{0x11, 0x22}, ArchiveID);
    EXPECT_EQ(table->select_(PredicateList(one)), ADB_OK);
    return std::string((*table->selection().begin())->fieldAsString(ArchiveFlags));
  };

  CBackupIndexBlock b(&host_, HostFile(path));
  ASSERT_EQ(b.Load(), JRV_OK);
  b.SetCanIncremented(false);
  b.SetGeneration(3);
  ASSERT_EQ(b.Update(), JRV_OK);
  EXPECT_EQ(ReadRaw(path, "BKP:").size(), 1u);  // in place, not appended
  CBackupIndexBlock again(&host_, HostFile(path));
  ASSERT_EQ(again.Load(), JRV_OK);
  EXPECT_FALSE(again.GetCanIncremented());
  EXPECT_EQ(again.GetGeneration(), 3u);
  EXPECT_EQ(flagsOfRow(), "arc{0003,05,0000000f}");
  ASSERT_EQ(host_.dropped.size(), 1u);
  // The host is told to drop the open archive, recorded here under a key with the high half on
  // top: 0x22 << 32 | 0x11 = 0x2200000011.
  EXPECT_EQ(host_.dropped[0].first, 0x2200000011ull);
  EXPECT_EQ(host_.dropped[0].second, path);

  // A flag that already agrees leaves the row and the open list alone.
  again.SetGeneration(4);
  ASSERT_EQ(again.Update(), JRV_OK);
  EXPECT_EQ(flagsOfRow(), "arc{0003,05,0000000f}");
  EXPECT_EQ(host_.dropped.size(), 1u);

  // A block over a file it does not own is never rewritten by it.
  CBackupIndexBlock borrowed(nullptr);
  EXPECT_EQ(borrowed.Update(), JRV_E_INTERNAL);
}

TEST_F(IndexBlock, MergeBlocksGrowInStepsAndHoldWhatFits) {
  // The lengths rise by 16384. A merge list has 40 bytes ahead of its entries and 280 for each, so
  // 16336 holds 58 (40 + 58 * 280 = 16280). Asking for 57 nevertheless gives the next size, 32720,
  // which holds 116.
  struct Case {
    uint32_t archives, length;
  } cases[] = {{0, 16336}, {57, 32720}, {58, 32720}, {115, 49104}};
  for (const Case& c : cases) {
    CBackupIndexBlock b(&host_, HostFile(File("none.qfi")));
    EXPECT_EQ(b.CreateMergeBlock(c.archives), JRV_OK);
    EXPECT_EQ(b.GetMergeBlockLength(), c.length) << c.archives;
  }
  CBackupIndexBlock b(&host_, HostFile(File("none.qfi")));
  ASSERT_EQ(b.CreateMergeBlock(0), JRV_OK);
  for (uint32_t i = 0; i < 58; ++i)
    ASSERT_EQ(b.AddMergedArchiveEx("/p", Guid(i + 1), Guid(0), i), JRV_OK) << i;
  EXPECT_EQ(b.AddMergedArchiveEx("/p", Guid(59), Guid(0), 0), JRV_E_INDEX_NO_SPACE);
  // GetMergedNumber gives the index of the last entry, not the count: 58 entries give 57. The
  // refused 59th has changed nothing, so the last GUID is still 58.
  EXPECT_EQ(b.GetMergedNumber(), 57);
  ARCHIV_GUID last{};
  EXPECT_EQ(b.GetArchiveGuid(last), JRV_OK);
  EXPECT_EQ(last.low, 58u);

  // A path of 300 characters keeps its first 259.
  const std::string path = File("long.qfi");
  const std::string longPath(300, 'q');
  WriteIndex(host_, path, {{longPath.c_str(), Guid(1), Guid(0), 0}});
  const auto merge = ReadRaw(path, "MRG:");
  ASSERT_EQ(merge.size(), 1u);
  // The first entry starts at 40 and its path 16 bytes in. The 259 characters fill bytes 16 to 274
  // of the entry, and byte 275 must be the ending null.
  const char* stored = reinterpret_cast<const char*>(merge[0].data() + 40 + 16);
  EXPECT_EQ(std::string(stored), std::string(259, 'q'));
  EXPECT_EQ(merge[0][40 + 275], 0);
}

TEST_F(IndexBlock, AStoredMergeListIsReadWholeAndRewrittenInPlace) {
  const std::string path = File("big.qfi");
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < 60; ++i) entries.push_back({"/e", Guid(i + 1), Guid(0), i});
  WriteIndex(host_, path, entries);
  CBackupIndexBlock b(&host_, HostFile(path));
  ASSERT_EQ(b.Open(OPEN_UPDATE), JRV_OK);
  // The caller asks for the smallest block, 16336, but the stored list of 60 entries takes 32720.
  // The stored length wins; cutting the list to the request would lose entries 58 and 59.
  ASSERT_EQ(b.CreateMergeBlock(0), JRV_OK);  // smaller than the stored one
  EXPECT_EQ(b.GetMergeBlockLength(), 32720u);
  EXPECT_EQ(b.GetMergedNumber(), 59);
  ASSERT_EQ(b.AddMergedArchiveEx("/new", Guid(61), Guid(0), 0), JRV_OK);
  ASSERT_EQ(b.WriteMergeBlock(), JRV_OK);
  b.Close();
  const auto merge = ReadRaw(path, "MRG:");
  ASSERT_EQ(merge.size(), 1u);
  EXPECT_EQ(le::u32(merge[0].data() + 36), 61u);
}

TEST_F(IndexBlock, AMergeListThatSaysTooMuchIsBoundedByItsBlock) {
  const std::string path = File("wild.qfi");
  // The header claims a payload of 0x7FFFFFFF and a million entries in a block with room for 58.
  // The count must be cut to 58, which makes 57 the last index, and the mark 0x5757 in that entry
  // shows that it is the one read as the archive.
  std::vector<uint8_t> merge(kMergeBlockLength, 0);
  std::memcpy(merge.data(), "MRG:", 4);
  le::put<uint32_t>(merge.data() + 4, kMergeBlockLength);
  le::put<uint32_t>(merge.data() + 16, 0x7FFFFFFF);  // a payload far beyond the block
  le::put<uint32_t>(merge.data() + 32, kMergeVersion);
  le::put<uint32_t>(merge.data() + 36, 1000000);
  le::put<uint32_t>(merge.data() + 40 + 57 * 280, 0x5757);  // the last entry that fits
  AppendRaw(path, {merge});
  CBackupIndexBlock b(&host_, HostFile(path));
  ASSERT_EQ(b.Open(OPEN_READ), JRV_OK);
  ASSERT_EQ(b.CreateMergeBlock(0), JRV_OK);
  EXPECT_EQ(b.GetMergedNumber(), 57);
  ARCHIV_GUID g{};
  EXPECT_EQ(b.GetArchiveGuid(g), JRV_OK);
  EXPECT_EQ(g.low, 0x5757u);
  EXPECT_EQ(b.AddMergedArchiveEx("/x", Guid(1), Guid(0), 0), JRV_E_INDEX_NO_SPACE);
  // The entries' parent fields are all zero, so Guid(0) matches them as a parent. Walks from
  // either end must keep to the 58 entries and not to the million claimed.
  EXPECT_EQ(b.GetFirstMergedGuid(Guid(0), g), JRV_OK);
  EXPECT_EQ(b.GetLastMergedGuid(Guid(0), g), JRV_OK);

  // A stored list beyond the ceiling is not read into memory at all.
  const std::string huge = File("huge.qfi");
  std::vector<uint8_t> big(kMergeBlockCeiling + 512, 0);
  std::memcpy(big.data(), merge.data(), 40);
  le::put<uint32_t>(big.data() + 4, static_cast<uint32_t>(big.size()));
  AppendRaw(huge, {big});
  CBackupIndexBlock h(&host_, HostFile(huge));
  ASSERT_EQ(h.Open(OPEN_READ), JRV_OK);
  EXPECT_EQ(h.CreateMergeBlock(0), JRV_E_INDEX_NO_SPACE);
  // After the refusal the block still has a merge list of the standard length, but one that names
  // no archive, so no archive GUID can be given.
  EXPECT_EQ(h.GetMergeBlockLength(), kMergeBlockLength);
  EXPECT_EQ(h.GetArchiveGuid(g), JRV_E_INVALID_ARCHIVE);
}

TEST_F(IndexBlock, MergeWalksFollowTheParentAndSkipTheArchiveItself) {
  CBackupIndexBlock b(&host_, HostFile(File("walk.qfi")));
  ARCHIV_GUID g{};
  EXPECT_EQ(b.GetFirstMergedGuid(Guid(0xF), g), JRV_E_NO_MEMORY);
  EXPECT_EQ(b.GetMergedNumber(), -1);
  ASSERT_EQ(b.CreateMergeBlock(4), JRV_OK);
  // A, B and D have parent P, and C hangs under A. D is added last, which makes it the archive
  // that the list belongs to and keeps it out of the walks.
  const ARCHIV_GUID P = Guid(0xF), A = Guid(0xA), B = Guid(0xB), C = Guid(0xC), D = Guid(0xD);
  ASSERT_EQ(b.AddMergedArchiveEx("/a", A, P, 1), JRV_OK);
  ASSERT_EQ(b.AddMergedArchiveEx("/b", B, P, 2), JRV_OK);
  ASSERT_EQ(b.AddMergedArchiveEx("/c", C, A, 3), JRV_OK);
  ASSERT_EQ(b.AddMergedArchiveEx("/d", D, P, kNoOndiskPart), JRV_OK);
  EXPECT_TRUE(b.IsArchiveComplex());
  EXPECT_EQ(b.GetFirstMergedGuid(P, g), JRV_OK);
  EXPECT_EQ(g.low, 0xAu);
  // The GUID passed in is both the place to go on from and the result, so it must still hold the
  // last one given. At the end it is set to zero, and a new walk has to begin with the first or
  // last call.
  EXPECT_EQ(b.GetNextMergedGuid(P, g), JRV_OK);
  EXPECT_EQ(g.low, 0xBu);
  EXPECT_EQ(b.GetNextMergedGuid(P, g), JRV_E_ARCHIVE_CHOICE);  // D, the archive, is not given
  EXPECT_EQ(g.low, 0u);
  EXPECT_EQ(b.GetLastMergedGuid(P, g), JRV_OK);
  EXPECT_EQ(g.low, 0xBu);
  EXPECT_EQ(b.GetPrevMergedGuid(P, g), JRV_OK);
  EXPECT_EQ(g.low, 0xAu);
  EXPECT_EQ(b.GetPrevMergedGuid(P, g), JRV_E_ARCHIVE_CHOICE);
  EXPECT_EQ(b.GetFirstMergedGuid(A, g), JRV_OK);
  EXPECT_EQ(g.low, 0xCu);
  // The partition number and place of this block's archive among them.
  ASSERT_EQ(b.Init(), JRV_OK);
  b.SetArchiveGuid(0xB, 0);
  EXPECT_EQ(b.GetOndiskPartNumber(), 2);
  EXPECT_EQ(b.GetArchiveMergedPartNumber(), 1);
  b.SetArchiveGuid(0xD, 0);
  EXPECT_EQ(b.GetOndiskPartNumber(), -1);  // 0xFFFFFFFF read as signed
  EXPECT_EQ(b.GetArchiveMergedPartNumber(), -1);
}

TEST_F(IndexBlock, WithoutAnOpenFileRecordsAreRefused) {
  CBackupIndexBlock b(&host_, HostFile(File("x.qfi")));
  // No merge or info block exists either, yet the closed file is what these calls report. Once it
  // is open, Save and WriteMergeBlock name the missing block instead, with JRV_E_BAD_BUFFER and
  // JRV_E_INTERNAL.
  EXPECT_EQ(b.CheckBackupUUID(), JRV_E_FILE_IO);
  EXPECT_EQ(b.WriteBackupUUID(), JRV_E_FILE_IO);
  EXPECT_EQ(b.Save(), JRV_E_FILE_IO);
  EXPECT_EQ(b.WriteMergeBlock(), JRV_E_FILE_IO);
  EXPECT_EQ(b.Open(static_cast<OPENMODE>(3)), JRV_E_NOT_IMPLEMENTED);
  ASSERT_EQ(b.Open(OPEN_UPDATE), JRV_OK);
  EXPECT_EQ(b.Open(OPEN_UPDATE), JRV_E_FILE_ALREADY_OPEN);
  EXPECT_EQ(b.WriteMergeBlock(), JRV_E_INTERNAL);  // no merge block made
  EXPECT_EQ(b.Save(), JRV_E_BAD_BUFFER);           // no info block made
  EXPECT_EQ(b.CheckBackupUUID(), JRV_E_INDEX_BAD_SIGNATURE);
  // This block works over the index file that b opened. It can write records, and b sees the UID
  // at once because both use the same file, but it may not open one of its own. Declared after b,
  // it is destroyed first, while b still holds that index file.
  CBackupIndexBlock borrowed(b.GetIndexFile());
  EXPECT_EQ(borrowed.Open(OPEN_READ), JRV_E_INTERNAL);
  EXPECT_EQ(borrowed.WriteBackupUUID(), JRV_OK);
  EXPECT_EQ(b.CheckBackupUUID(), JRV_OK);
}
