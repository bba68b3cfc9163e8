// SPDX-License-Identifier: GPL-2.0-or-later
// The three layouts of the backup info block in memory: a new super
// block's heap, paths and child records that fit or do not, the layouts'
// checks of a stored block, the info strings area of the older layouts,
// and blocks whose stored words point anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/backupindex/backupinfoblock.h"
#include "prim/byteorder.h"

using namespace StubBackupInfoIndex;

namespace {

using Maker = IBackupInfoBlock* (*)();

// Makes a block through the layout's maker and initialises it at kInfoBlockLength. The caller owns
// the block. The status is checked with EXPECT because a fatal gtest assertion can only stand in a
// function that returns void.
std::unique_ptr<IBackupInfoBlock> Fresh(Maker make, bool defaults = true) {
  std::unique_ptr<IBackupInfoBlock> b(make());
  EXPECT_EQ(b->Initialize(kInfoBlockLength, defaults), JRV_OK);
  return b;
}

// The pointer leads into the block's own buffer, so the tests write through it to damage a stored
// word. It must not be used after the block is gone.
uint8_t* Bytes(IBackupInfoBlock& b) {
  uint32_t length = 0;
  return b.QueryBuffer(&length);
}

// Offsets count from the first byte of the block, not from its heap.
uint32_t U32(IBackupInfoBlock& b, uint32_t at) { return le::u32(Bytes(b) + at); }

// GetChildIndexFileInfo hands over a record the caller must free. A null record prints as
// "<null>", so it cannot be mistaken for a record whose path is empty, which is what an index past
// the children gives.
std::string Child(IBackupInfoBlock& b, uint32_t i) {
  std::unique_ptr<_STUB_FILE_INFO> f(b.GetChildIndexFileInfo(i));
  return f ? std::string(f->path) : "<null>";
}

// Keeps the block's index order, which differs by layout: the super block gives the newest child
// first, the older layouts the oldest.
std::vector<std::string> Children(IBackupInfoBlock& b) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < b.Children(); ++i) out.push_back(Child(b, i));
  return out;
}

// A raw block: version and the marker words at the given places.
std::vector<uint8_t> RawBlock(uint32_t version, const std::vector<uint32_t>& stars) {
  // Whatever is not set below stays zero, so the block has no paths, children or info strings and
  // its check has just the tag, length, version and markers to go by.
  std::vector<uint8_t> raw(kInfoBlockLength, 0);
  std::memcpy(raw.data(), "BKP:", 4);
  le::put<uint32_t>(raw.data() + 4, kInfoBlockLength);
  le::put<uint32_t>(raw.data() + 32, version);
  // Each place gets a word of '*' and a partner word of '+'. At 74 the partner follows at once, at
  // 78. At 1774 and 7446 it stands 12 bytes on, at 1786 and 7458, because two words lie between
  // them.
  for (uint32_t at : stars) {
    std::memset(raw.data() + at, 0x2A, 4);
    std::memset(raw.data() + at + (at == 74 ? 4 : 12), 0x2B, 4);
  }
  return raw;
}

// Lays the same stored bytes over a block of one layout and asks that layout for its verdict. The
// copy fits because RawBlock makes exactly kInfoBlockLength bytes, the length Fresh passes to
// Initialize.
JRV_STATUS ValidateAs(Maker make, const std::vector<uint8_t>& raw) {
  auto b = Fresh(make, false);
  std::memcpy(Bytes(*b), raw.data(), raw.size());
  return b->Validate();
}

}  // namespace

TEST(SuperInfoBlock, ANewBlockLaysOutItsHeap) {
  auto b = Fresh(NewSuperInfoBlock);
  const uint8_t* raw = Bytes(*b);
  EXPECT_EQ(std::memcmp(raw, "BKP:", 4), 0);
  EXPECT_EQ(U32(*b, 4), kInfoBlockLength);
  EXPECT_EQ(U32(*b, 12), 119u);
  EXPECT_EQ(U32(*b, 16), kInfoBlockLength - 32);
  EXPECT_EQ(U32(*b, 32), 0x20121212u);
  EXPECT_TRUE(b->CanBeIncremented());
  EXPECT_TRUE(b->CanIncrementChildren());
  // Offsets into the heap start at 1, which leaves 0 to mean that a path is not set; word 102
  // reads 0 while there is no archive path.
  EXPECT_EQ(U32(*b, 82), 1u);  // string cursor
  // Words 86 and 90 bound the child area and word 94 counts the free bytes. The area starts out
  // empty at the heap's end. Heap offsets count from byte 150, so 16229 is byte 16379, just before
  // the closing marker at 16380.
  for (uint32_t at : {86u, 90u, 94u}) EXPECT_EQ(U32(*b, at), 16229u) << at;
  EXPECT_EQ(U32(*b, 98), 0u);
  EXPECT_EQ(std::memcmp(raw + 16380, "<---", 4), 0);
  // These 16 bytes fill 134 to 149 and so end right where the heap begins.
  EXPECT_EQ(std::memcmp(raw + 134, "000011112222\xB1\xB1\xB1\xB1", 16), 0);
  EXPECT_EQ(b->ArchivePath(), nullptr);
  EXPECT_EQ(b->Validate(), JRV_OK);
}

TEST(SuperInfoBlock, APathIsStoredOnlyWhileItLeavesAFreeByte) {
  auto b = Fresh(NewSuperInfoBlock);
  // 16228 letters and the NUL make 16229 bytes, the whole free count. Storing must leave at least
  // one byte over, so the path is refused and its offset word stays 0.
  b->SetArchivePath(std::string(16228, 'a').c_str());  // needs every free byte
  EXPECT_EQ(b->ArchivePath(), nullptr);
  EXPECT_EQ(U32(*b, 102), 0u);
  // One letter less needs 16228 bytes and leaves the single free byte that word 94 then shows.
  const std::string fits(16227, 'b');
  b->SetArchivePath(fits.c_str());
  ASSERT_NE(b->ArchivePath(), nullptr);
  EXPECT_EQ(b->ArchivePath(), fits);
  EXPECT_EQ(U32(*b, 94), 1u);
  b->SetBaseIndexPath("x");  // two bytes into one: dropped
  EXPECT_EQ(b->BaseIndexPath(), nullptr);
}

TEST(SuperInfoBlock, APathSetTwiceTakesNewSpace) {
  auto b = Fresh(NewSuperInfoBlock);
  b->SetParentIndexPath("/a/first.qfi");
  b->SetParentIndexPath("/a/second.qfi");
  EXPECT_STREQ(b->ParentIndexPath(), "/a/second.qfi");
  // The first path takes 12 letters and a NUL, the second 13 and a NUL. The cursor moves by 27 and
  // the free count falls by 27, because the space of the replaced path is not given back.
  EXPECT_EQ(U32(*b, 82), 1u + 13 + 14);
  EXPECT_EQ(U32(*b, 94), 16229u - 27);
  // The parent record is built from the parent path as it stands now, and the caller frees it.
  std::unique_ptr<_STUB_FILE_INFO> parent(b->GetPrevIndexFileInfo());
  EXPECT_STREQ(parent->path, "/a/second.qfi");
}

TEST(SuperInfoBlock, ChildrenComeBackNewestFirstAndLeaveOnDelete) {
  auto b = Fresh(NewSuperInfoBlock);
  for (const char* p : {"x", "y", "z"}) b->AddChildIndexFileInfo(p);
  EXPECT_EQ(Children(*b), (std::vector<std::string>{"z", "y", "x"}));
  // A one-letter child takes four bytes in the child area: the letter, its NUL and two bytes more.
  // Three of them make 12.
  EXPECT_EQ(U32(*b, 98), 12u);
  // Records are added downwards from the heap's end, so the newest has the lowest offset and is
  // met first when the area is read upwards.
  EXPECT_EQ(U32(*b, 130), 16229u - 12);  // the record added last
  b->DeleteChildIndexFileInfo("y");
  EXPECT_EQ(Children(*b), (std::vector<std::string>{"z", "x"}));
  // Deleting the middle record closes the gap. The area shrinks from 12 to 8 bytes, its start
  // moves up to 16229 - 8, and the four bytes return to the free count.
  EXPECT_EQ(U32(*b, 98), 8u);
  EXPECT_EQ(U32(*b, 94), 16229u - 8);
  EXPECT_EQ(U32(*b, 86), 16229u - 8);
  b->DeleteChildIndexFileInfo("nobody");
  EXPECT_EQ(Children(*b), (std::vector<std::string>{"z", "x"}));
  // Adding a path already present makes a second record, so the list is z, z, x until the delete
  // takes both.
  b->AddChildIndexFileInfo("z");
  b->DeleteChildIndexFileInfo("z");  // both records with that path
  EXPECT_EQ(Children(*b), (std::vector<std::string>{"x"}));
  b->DeleteChildIndexFileInfo("x");
  EXPECT_EQ(b->Children(), 0u);
  // With the last child gone, start and end meet again and the free count is back at its first
  // value.
  EXPECT_EQ(U32(*b, 86), U32(*b, 90));
  EXPECT_EQ(U32(*b, 94), 16229u);
}

TEST(SuperInfoBlock, AChildPathLongerThanAFileRecordComesBackEmpty) {
  auto b = Fresh(NewSuperInfoBlock);
  // The block stores and counts both paths; the limit lies in the file record, whose path has room
  // for 1023 letters and a NUL. The longer one therefore comes back as a record with an empty
  // path, not as a shortened name.
  b->AddChildIndexFileInfo(std::string(1024, 'l').c_str());
  b->AddChildIndexFileInfo(std::string(1023, 'k').c_str());
  EXPECT_EQ(b->Children(), 2u);
  EXPECT_EQ(Child(*b, 0), std::string(1023, 'k'));
  EXPECT_EQ(Child(*b, 1), "");
  EXPECT_EQ(Child(*b, 2), "");  // past the records
}

TEST(SuperInfoBlock, AChildThatDoesNotFitIsNotCounted) {
  auto b = Fresh(NewSuperInfoBlock);
  // 16001 bytes go to the path and leave 228. The child "first" needs 8 of them, its 5 letters,
  // NUL and two bytes more, while the 300-letter child needs 303 and cannot fit.
  b->SetArchivePath(std::string(16000, 'a').c_str());
  b->AddChildIndexFileInfo("first");
  EXPECT_EQ(b->Children(), 1u);
  b->AddChildIndexFileInfo(std::string(300, 'c').c_str());
  EXPECT_EQ(b->Children(), 1u);
  // Word 130 held the offset of the record added last; a failed add sets it to 0 instead of
  // leaving the earlier record's offset there.
  EXPECT_EQ(U32(*b, 130), 0u);
  EXPECT_EQ(Child(*b, 0), "first");
}

TEST(InfoBlockLayouts, EachLayoutChecksAStoredBlock) {
  // One stored block with the status that each of the three layouts must give for it. The stars
  // are the offsets handed to RawBlock.
  struct Case {
    const char* name;
    uint32_t version;
    std::vector<uint32_t> stars;
    JRV_STATUS super, full, shortLayout;
  } cases[] = {
      {"super", 0x20121212, {74}, JRV_OK, JRV_OK, JRV_E_INDEX_TOO_OLD},
      {"super version one below",
       0x20121211,
       {74},
       JRV_E_INFO_LAYOUT_OLDER,
       JRV_OK,
       JRV_E_INDEX_TOO_OLD},
      {"full", 0x20111118, {7446}, JRV_E_INFO_LAYOUT_OLDER, JRV_OK, JRV_E_INDEX_TOO_OLD},
      {"short", 0x20111118, {1774}, JRV_E_INFO_LAYOUT_OLDER, JRV_E_LAYOUT_MISMATCH, JRV_OK},
      {"full with damaged markers",
       0x20111118,
       {},
       JRV_E_INFO_LAYOUT_OLDER,
       JRV_OK,
       JRV_E_INDEX_TOO_OLD},
      {"too old",
       0x20111117,
       {74, 1774, 7446},
       JRV_E_INDEX_TOO_OLD,
       JRV_E_INDEX_TOO_OLD,
       JRV_E_INDEX_TOO_OLD},
  };
  // The version is judged first: below 0x20111118 no layout accepts the block, even with all
  // markers present. The super layout also wants 0x20121212. The short layout needs its markers at
  // 1774, and the full layout refuses a block that has them there but accepts one with no markers
  // at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> raw = RawBlock(c.version, c.stars);
    EXPECT_EQ(ValidateAs(NewSuperInfoBlock, raw), c.super);
    EXPECT_EQ(ValidateAs(NewFullInfoBlock, raw), c.full);
    EXPECT_EQ(ValidateAs(NewShortInfoBlock, raw), c.shortLayout);
  }
}

TEST(OldInfoBlocks, PathsAndChildrenLieInTheirRecords) {
  struct Case {
    Maker make;
    // Absolute byte offsets. The path fields lie one record size apart, 239 + 1843 = 2082 in the
    // full layout and 239 + 425 = 664 in the short one. The marker word follows four such records
    // that begin at byte 74: 74 + 4 * 1843 = 7446 and 74 + 4 * 425 = 1774.
    uint32_t constant, star, archivePath, basePath, parentPath, firstChildPath, recordSize;
    // Size of a path field with its NUL, so the longest path that can be stored is one letter
    // shorter.
    size_t pathRoom;
  } cases[] = {
      {NewFullInfoBlock, 9273, 7446, 239, 2082, 3925, 7627, 1843, 1024},
      {NewShortInfoBlock, 2183, 1774, 239, 664, 1089, 1955, 425, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constant);
    auto b = Fresh(c.make);
    const uint8_t* raw = Bytes(*b);
    EXPECT_EQ(U32(*b, 12), c.constant);
    EXPECT_EQ(U32(*b, 32), 0x20111118u);
    EXPECT_EQ(std::memcmp(raw + c.star, "****", 4), 0);
    EXPECT_EQ(std::memcmp(raw + c.star + 12, "++++", 4), 0);
    b->SetArchivePath("/arc/a.qbf");
    b->SetBaseIndexPath("/arc/base.qfi");
    b->SetParentIndexPath("/arc/parent.qfi");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + c.archivePath), "/arc/a.qbf");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + c.basePath), "/arc/base.qfi");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + c.parentPath), "/arc/parent.qfi");
    EXPECT_STREQ(b->ArchivePath(), "/arc/a.qbf");
    // These layouts append, so the first child added keeps the first record and index 0, the
    // reverse of the super block's order.
    b->AddChildIndexFileInfo("one");
    b->AddChildIndexFileInfo("two");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + c.firstChildPath), "one");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + c.firstChildPath + c.recordSize), "two");
    EXPECT_EQ(Children(*b), (std::vector<std::string>{"one", "two"}));
    // A path longer than its field is not written, and nothing past it.
    const std::vector<uint8_t> before(raw, raw + kInfoBlockLength);
    // As many letters as the field has bytes leaves no place for the NUL. The path is refused, and
    // the one set before is cleared rather than kept.
    b->SetArchivePath(std::string(c.pathRoom, 'p').c_str());
    EXPECT_STREQ(b->ArchivePath(), "");
    // Compares everything from the first byte behind the field to the end of the block, so a write
    // running over into the next record would show.
    EXPECT_EQ(
        std::memcmp(raw + c.archivePath + c.pathRoom, before.data() + c.archivePath + c.pathRoom,
                    kInfoBlockLength - c.archivePath - c.pathRoom),
        0);
    b->SetArchivePath(std::string(c.pathRoom - 1, 'p').c_str());
    EXPECT_EQ(std::string(b->ArchivePath()), std::string(c.pathRoom - 1, 'p'));
    // The remaining child takes over index 0, so the children always fill the records from the
    // first one on.
    b->DeleteChildIndexFileInfo("one");
    EXPECT_EQ(Children(*b), (std::vector<std::string>{"two"}));
    b->DeleteChildIndexFileInfo("two");
    EXPECT_EQ(b->Children(), 0u);
    // A record starts 165 bytes before its path, at 7462 or 1790, 16 bytes past the '*' marker.
    // The delete must clear the whole record and not just its path.
    for (uint32_t i = 0; i < c.recordSize; ++i)
      ASSERT_EQ(raw[c.firstChildPath - 165 + i], 0) << "first child record byte " << i;
  }
}

TEST(OldInfoBlocks, ChildrenStopBeforeTheInfoStringsArea) {
  auto full = Fresh(NewFullInfoBlock);
  // The space behind the markers is 8922 bytes, which holds four whole records of 1843 and part of
  // a fifth. The two further adds are refused without changing the count.
  for (int i = 0; i < 6; ++i) full->AddChildIndexFileInfo(("c" + std::to_string(i)).c_str());
  EXPECT_EQ(full->Children(), 4u);  // (16384 - 7462) / 1843
  // With all four records in place an info strings area has no room left
  // behind them unless it is small enough.
  auto shortBlock = Fresh(NewShortInfoBlock);
  // Used for its size alone; the parameter block is built as raw bytes so that the strings can
  // follow the header.
  _BACKUP_INFO info{};
  std::vector<uint8_t> param(sizeof info + 8000, 'c');
  // The header is zeroed again after the fill, leaving the lists empty. Just the total size and
  // the comment's offset at 2126 are set, so the comment is the 8000 bytes from the header's end
  // to the block's end.
  std::memset(param.data(), 0, sizeof info);
  le::put<uint32_t>(param.data(), static_cast<uint32_t>(param.size()));
  le::put<uint32_t>(param.data() + 2126, sizeof info);
  shortBlock->AddInfoStrings(reinterpret_cast<const _BACKUP_INFO*>(param.data()));
  // More than can fit in either case: without an info strings area the short layout has room for
  // (16384 - 1790) / 425 = 34 children.
  for (int i = 0; i < 40; ++i) shortBlock->AddChildIndexFileInfo("child");
  // Word 1782 holds where the area starts, and children must end before it. Here it takes 20 +
  // 8000 + 1 = 8021 bytes and starts at 8363, which leaves room for 15 records from 1790 on.
  const uint32_t areaAt = le::u32(Bytes(*shortBlock) + 1782);
  EXPECT_EQ(shortBlock->Children(), (areaAt - 1790) / 425);
  uint32_t length = 0;
  // Read after the children were added: the comment still has its full length, so no child was
  // written over the area's words.
  ASSERT_NE(shortBlock->GetAdditionalData(&length), nullptr);
  EXPECT_EQ(length, 8000u);
}

TEST(OldInfoBlocks, TheInfoStringsAreaSitsAtTheEnd) {
  for (Maker make : {NewFullInfoBlock, NewShortInfoBlock}) {
    auto b = Fresh(make);
    // The length word and the start word after it lie between the two marker words, for example
    // 7450 and 7454 between 7446 and 7458.
    const uint32_t lengthAt = make == NewFullInfoBlock ? 7450 : 1778;
    // A getter that finds nothing returns null and must leave the caller's length alone, which the
    // odd start value makes visible.
    uint32_t untouched = 77;
    EXPECT_EQ(b->GetExcludes(&untouched), nullptr);
    EXPECT_EQ(untouched, 77u);
    // A parameter block: 4 bytes of excludes, no writers, and a 10-byte
    // comment running to the block's end.
    std::vector<uint8_t> param(sizeof(_BACKUP_INFO) + 14, 0);
    // Offsets in the parameter block count from its start. The excludes have an offset and a
    // length at 2106 and 2110. The comment has just an offset at 2126, so its length of 10 follows
    // from the total size in the first word.
    le::put<uint32_t>(param.data(), static_cast<uint32_t>(param.size()));
    le::put<uint32_t>(param.data() + 2106, sizeof(_BACKUP_INFO));
    le::put<uint32_t>(param.data() + 2110, 4);
    le::put<uint32_t>(param.data() + 2126, sizeof(_BACKUP_INFO) + 4);
    std::memcpy(param.data() + sizeof(_BACKUP_INFO), "EXCLcommentxyz", 14);
    b->AddInfoStrings(reinterpret_cast<const _BACKUP_INFO*>(param.data()));
    const uint8_t* raw = Bytes(*b);
    // Five words, 10 bytes of comment, 4 of excludes and one closing byte make 35. The area is
    // pushed against the block's end, so it starts at 16384 - 35 = 16349.
    EXPECT_EQ(U32(*b, lengthAt), 35u);
    EXPECT_EQ(U32(*b, lengthAt + 4), 16349u);
    // Comment length, then offset and length of the excludes and of the writers, counted from the
    // area's start. The comment follows the words at 20, the excludes at 30, and the empty writers
    // list points at 34, where the closing byte stands.
    const uint32_t words[5] = {10, 30, 4, 34, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(le::u32(raw + 16349 + 4 * i), words[i]) << i;
    EXPECT_EQ(raw[16383], 0xEE);
    uint32_t length = 0;
    const uint8_t* excludes = b->GetExcludes(&length);
    ASSERT_NE(excludes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(excludes), length), "EXCL");
    const uint8_t* comment = b->GetAdditionalData(&length);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment), length), "commentxyz");
    // A list of length zero reads as absent, although its offset word is set.
    EXPECT_EQ(b->GetVssWriters(&length), nullptr);
  }
}

TEST(SuperInfoBlock, InfoStringsGoIntoTheHeapInOrder) {
  auto b = Fresh(NewSuperInfoBlock);
  std::vector<uint8_t> param(sizeof(_BACKUP_INFO) + 9, 0);
  // Behind the header lie "notes" at 0, "EX" at 5 and "WR" at 7. The order in the parameter block
  // differs from the order in which the words name them, so the heap order checked below is the
  // block's own.
  le::put<uint32_t>(param.data(), static_cast<uint32_t>(param.size()));
  le::put<uint32_t>(param.data() + 2106, sizeof(_BACKUP_INFO) + 5);  // excludes "EX"
  le::put<uint32_t>(param.data() + 2110, 2);
  le::put<uint32_t>(param.data() + 2114, sizeof(_BACKUP_INFO) + 7);  // writers "WR"
  le::put<uint32_t>(param.data() + 2118, 2);
  le::put<uint32_t>(param.data() + 2126, sizeof(_BACKUP_INFO));  // "notes" to the end
  std::memcpy(param.data() + sizeof(_BACKUP_INFO), "notesEXWR", 9);
  b->AddInfoStrings(reinterpret_cast<const _BACKUP_INFO*>(param.data()));
  // Each string is stored behind a two-byte count. The comment runs to the end of the parameter
  // block and so takes in all nine bytes, "notesEXWR", which makes 11 with the count. The excludes
  // take 2 + 2 = 4.
  EXPECT_EQ(U32(*b, 126), 1u);           // long comment first
  EXPECT_EQ(U32(*b, 118), 1u + 11);      // then the excludes
  EXPECT_EQ(U32(*b, 122), 1u + 11 + 4);  // then the writers
  uint32_t length = 0;
  const uint8_t* w = b->GetVssWriters(&length);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w), length), "WR");
  // Lists that do not lie inside the parameter block are left out.
  auto other = Fresh(NewSuperInfoBlock);
  // 4000 bytes from the excludes' offset run far past the parameter block. That list alone is left
  // out, and the writers are still stored.
  le::put<uint32_t>(param.data() + 2110, 4000);
  other->AddInfoStrings(reinterpret_cast<const _BACKUP_INFO*>(param.data()));
  EXPECT_EQ(other->GetExcludes(&length), nullptr);
  EXPECT_NE(other->GetVssWriters(&length), nullptr);
}

// Whatever a stored block says of its offsets and counts, its getters
// stay inside it (under the sanitizers this reads nothing outside).
TEST(InfoBlockLayouts, StoredWordsThatPointAnywhereAreNotFollowed) {
  auto super = Fresh(NewSuperInfoBlock);
  uint8_t* raw = Bytes(*super);
  le::put<uint32_t>(raw + 60, 0xFFFFFFFF);  // children
  le::put<uint32_t>(raw + 86, 16200);       // child area start
  le::put<uint32_t>(raw + 90, 0xFFFFFFF0);  // child area end
  // Offset 16229 is the first one outside the heap, so it must be refused although byte 16379
  // still belongs to the block.
  le::put<uint32_t>(raw + 102, 16229);      // archive path at the heap's end
  le::put<uint32_t>(raw + 118, 16228);      // excludes: a count reaching past the block
  // The count is put at the last heap offsets, bytes 16378 and 16379. Its place is readable, but
  // the 65535 bytes it claims are not, so checking the offset alone would not be enough.
  le::put<uint16_t>(raw + 150 + 16228, 0xFFFF);
  le::put<uint32_t>(raw + 110, 0x7FFFFFFF);  // parent path far away
  EXPECT_EQ(super->ArchivePath(), nullptr);
  EXPECT_EQ(super->ParentIndexPath(), nullptr);
  uint32_t length = 0;
  EXPECT_EQ(super->GetExcludes(&length), nullptr);
  EXPECT_EQ(Child(*super, 0), "");
  // Adding, deleting and setting run over the same damaged words. Nothing is expected of their
  // result; the point is that they touch no byte outside the block.
  super->AddChildIndexFileInfo("c");
  super->DeleteChildIndexFileInfo("c");
  super->SetArchivePath("p");

  auto full = Fresh(NewFullInfoBlock);
  // From here on the words are written into the full layout's buffer.
  raw = Bytes(*full);
  le::put<uint32_t>(raw + 60, 1000);          // children far past the block
  le::put<uint32_t>(raw + 7450, 0xFFFFFF00);  // an area longer than the block
  le::put<uint32_t>(raw + 7454, 300);
  // Fills the whole 1024-byte field so that no NUL lies inside it. The getter must look for the
  // end within the field and return null, instead of running on into the next record.
  std::memset(raw + 239, 'x', 1024);  // a path without its zero
  EXPECT_EQ(full->ArchivePath(), nullptr);
  EXPECT_EQ(full->GetAdditionalData(&length), nullptr);
  // Index 999 is below the stored count of 1000, yet its record would lie far outside the block.
  // The count is not enough to let an index through.
  EXPECT_EQ(Child(*full, 999), "");
  full->AddChildIndexFileInfo("c");
  full->DeleteChildIndexFileInfo("c");
  std::unique_ptr<_STUB_FILE_INFO> parent(full->GetPrevIndexFileInfo());
  EXPECT_STREQ(parent->path, "");
}
