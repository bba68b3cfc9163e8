// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy request a disk copy builds for one entry: each flag
// of the entry and of the disk request lands on its bit of the copy
// request, the exclusion lists of the entry and of the disk are joined
// without repeats behind the fixed part in their order (exclude masks,
// exclude writers, file masks), and the index files reach the copy only
// when the disk request asks for them.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/copy/partcopyrequest.h"
#include "engine/stub1/services/customliststore.h"
#include "mirel/errorcodes.h"

namespace partcopyrequest_test {

namespace {

// Packs the strings as a list: every string is followed by its NUL, and one more NUL closes the
// list. {"*.doc"} becomes 7 bytes: five characters, their NUL and the closing one. An empty
// initializer would still give one byte, which is why the cases that expect no list compare with
// "" instead.
std::string Masks(std::initializer_list<const char*> masks) {
  std::string out;
  for (const char* m : masks) out.append(m).push_back('\0');
  out.push_back('\0');
  return out;
}

// The length is passed along with the data because the list has NULs inside it; size() counts them
// all, the closing one included. The returned number is what the mask and writer fields of the
// requests carry. The error code is dropped, so callers check the number for zero.
uint64_t ListOf(const std::string& masks) {
  uint32_t error = 0;
  return CustomListStore::AddCustomList(masks.data(), static_cast<uint32_t>(masks.size()), &error);
}

struct Built {
  JRV_STATUS rc = JRV_E_INTERNAL;
  std::vector<uint8_t> block;
  // A view into block, not a copy: it needs a block of at least sizeof(_COPY_INFO) bytes, so the
  // tests assert rc before they call it.
  const _COPY_INFO& info() const { return *reinterpret_cast<const _COPY_INFO*>(block.data()); }
  // The three lists as the fixed part's lengths cut them.
  std::string List(int which) const {
    // The order here is the order of the lists in the block, so 0 selects the exclude masks, 1 the
    // exclude writers and 2 the file masks. Other values of which are out of range and not
    // checked.
    const uint32_t lengths[] = {info().excludeMasksLength, info().excludeWritersLength,
                                info().fileMasksLength};
    // A list starts behind the fixed part and all lists before it. With 41 bytes of exclude masks
    // and 23 of writers, List(2) starts 64 bytes past the fixed part.
    size_t at = sizeof(_COPY_INFO);
    for (int i = 0; i < which; ++i) at += lengths[i];
    // Built from a pointer and a length, since a string made from the pointer alone would end at
    // the first mask's NUL.
    return std::string(reinterpret_cast<const char*>(block.data()) + at, lengths[which]);
  }
};

Built Build(const ACT_COPY_DISK_IOSTRUCT& disk, const COPY_PARTITION_INFO& entry,
            bool sectorSizesDiffer = false) {
  Built b;
  b.rc = PartitionCopyRequestOf(
      disk, entry, PartitionCopyRequestOptions{.sectorSizesDiffer = sectorSizesDiffer}, &b.block);
  return b;
}

TEST(PartitionCopyRequest, EachFlagLandsOnItsBit) {
  struct Case {
    const char* what;
    uint16_t disk, entry;
    bool sectorSizesDiffer;
    uint32_t expected;
  };
  // The flags are compared as a whole, so a row fails on a stray extra bit as well as on a lost
  // one. Differing sector sizes alone, with no flag set, must already turn on COPY_FILES.
  const Case cases[] = {
      {"nothing", 0, 0, false, 0},
      {"resize", 0, COPYPART_RESIZE, false, COPY_RESIZE},
      {"surface test", 0, COPYPART_SURFACE_TEST, false, COPY_SURFACE_TEST},
      {"verify", 0, COPYPART_VERIFY, false, COPY_VERIFY},
      {"all sectors", 0, COPYPART_ONE_TO_ONE, false, COPY_ONE_TO_ONE},
      {"snapshots", 0, COPYPART_USE_VSS, false, COPY_USE_VSS},
      {"by files", 0, COPYPART_FILES, false, COPY_FILES},
      {"sector sizes differ", 0, 0, true, COPY_FILES},
      {"estimate option stays behind", 0, COPYPART_ESTIMATE_OPTION, false, 0},
      {"keep encrypted", 0, COPYPART_KEEP_ENCRYPTED, false, COPY_KEEP_ENCRYPTED},
      {"dedup", 0, COPYPART_DEDUP, false, COPY_DEDUP},
      {"dedup restore", 0, COPYPART_DEDUP | COPYPART_DEDUP_RESTORE, false,
       COPY_DEDUP | COPY_DEDUP_RESTORE},
      {"no boot fix-ups", COPYDISK_NO_BOOT_FIXUPS, 0, false, COPY_NO_BOOT_FIX},
      {"volume identity", COPYDISK_VOLUME_IDENTITY, 0, false, COPY_VOLUME_GUID},
      {"source index", COPYDISK_SOURCE_INDEX, 0, false, COPY_SOURCE_INDEX},
      {"target index", COPYDISK_TARGET_INDEX, 0, false, COPY_TARGET_INDEX},
      {"plain copy", COPYDISK_PLAIN, 0, false, COPY_WHOLE_VOLUME},
      // The disk's own matters stay with the disk copy.
      {"disk-only flags",
       COPYDISK_RESIZE_PROPORTIONALY | COPYDISK_KEEP_LAYOUT | COPYDISK_RAW |
           COPYDISK_DISK_IDENTITY | COPYDISK_TEST_FILE | COPYDISK_ADD_TO_EFI_MENU | COPYDISK_VSS,
       0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroed, so no list is named and the block carries no list bytes.
    ACT_COPY_DISK_IOSTRUCT disk{};
    disk.flags = c.disk;
    // Nonzero values, so a field that is not carried over shows up as zero. HBOptions comes back
    // as hotMode and tempDrive as tempLetter.
    disk.HBOptions = 6;
    disk.tempDrive = 'T';
    COPY_PARTITION_INFO entry{};
    entry.sourceHandle = 0x1234;
    entry.flags = c.entry;
    const Built b = Build(disk, entry, c.sectorSizesDiffer);
    ASSERT_EQ(b.rc, JRV_OK);
    // The fixed part, no list, and the byte after it.
    ASSERT_EQ(b.block.size(), sizeof(_COPY_INFO) + 1);
    EXPECT_EQ(static_cast<uint32_t>(b.info().flags), c.expected);
    EXPECT_EQ(static_cast<uint64_t>(b.info().sourceHandle), 0x1234u);
    EXPECT_EQ(static_cast<uint32_t>(b.info().hotMode), 6u);
    EXPECT_EQ(b.info().tempLetter, 'T');
  }
}

TEST(PartitionCopyRequest, TheListsOfTheEntryAndTheDiskAreJoinedWithoutRepeats) {
  const uint64_t entryMasks = ListOf(Masks({"*.tmp", "/temp/*"}));
  const uint64_t diskMasks = ListOf(Masks({"*.TMP", "pagefile.sys"}));
  const uint64_t furtherMasks = ListOf(Masks({"hiberfil.sys", "/temp/*"}));
  const uint64_t entryWriters = ListOf(Masks({"writer one"}));
  const uint64_t diskWriters = ListOf(Masks({"writer two", "writer one"}));
  const uint64_t fileMasks = ListOf(Masks({"*.doc"}));
  // One zero factor makes the product zero, so this single check covers all six lists. Zero in a
  // request field stands for no list.
  ASSERT_NE(entryMasks * diskMasks * furtherMasks * entryWriters * diskWriters * fileMasks, 0u);
  const std::string joined = Masks({"*.tmp", "/temp/*", "pagefile.sys", "hiberfil.sys"});
  const std::string writers = Masks({"writer one", "writer two"});
  struct Case {
    const char* what;
    uint64_t entryMasks, disk, further, entryWriters, diskWriters, files;
    uint16_t entryFlags;
    std::string excludes, writers, files_;
  };
  // The second row differs from the first only in lacking COPYPART_FILES, and loses only the file
  // masks. Unknown list numbers are no error: the request is still built, with zero bytes for
  // those lists.
  const Case cases[] = {
      {"every list", entryMasks, diskMasks, furtherMasks, entryWriters, diskWriters, fileMasks,
       COPYPART_FILES, joined, writers, Masks({"*.doc"})},
      {"file masks only for a copy by files", entryMasks, diskMasks, furtherMasks, entryWriters,
       diskWriters, fileMasks, 0, joined, writers, ""},
      {"the disk's alone", 0, diskMasks, 0, 0, diskWriters, 0, 0, Masks({"*.TMP", "pagefile.sys"}),
       Masks({"writer two", "writer one"}), ""},
      {"the further list alone", 0, 0, furtherMasks, 0, 0, 0, 0, Masks({"hiberfil.sys", "/temp/*"}),
       "", ""},
      {"an unknown list is none", 0x7777777, 0, 0, 0x7777778, 0, 0, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ACT_COPY_DISK_IOSTRUCT disk{};
    disk.diskExcludeMasks = c.disk;
    disk.furtherExcludeMasks = c.further;
    disk.diskExcludeWriters = c.diskWriters;
    COPY_PARTITION_INFO entry{};
    entry.flags = c.entryFlags;
    entry.excludeMasks = c.entryMasks;
    entry.excludeWriters = c.entryWriters;
    entry.fileMasks = c.files;
    const Built b = Build(disk, entry);
    ASSERT_EQ(b.rc, JRV_OK);
    EXPECT_EQ(b.List(0), c.excludes);
    EXPECT_EQ(b.List(1), c.writers);
    EXPECT_EQ(b.List(2), c.files_);
    // For the first row this is 41 + 23 + 7 bytes of lists and one byte after them, 72 past the
    // fixed part.
    EXPECT_EQ(b.block.size(),
              sizeof(_COPY_INFO) + c.excludes.size() + c.writers.size() + c.files_.size() + 1);
    // The last byte belongs to no list and is zero even when all three are empty.
    EXPECT_EQ(b.block.back(), 0);
  }
}

TEST(PartitionCopyRequest, IndexFilesReachTheCopyOnlyWhenTheDiskRequestAsksForThem) {
  ACT_COPY_DISK_IOSTRUCT disk{};
  disk.sourceIndex.kind = SFI_VOLUME_PATH;
  std::strcpy(disk.sourceIndex.path, "/index/source.idx");
  disk.targetIndex.kind = SFI_HOST_PATH;
  std::strcpy(disk.targetIndex.path, "/index/target.idx");
  COPY_PARTITION_INFO entry{};
  // The paths come from the disk request but the signatures from the entry. Both pairs stay set
  // through the whole loop, so only the disk's flags decide what arrives, and the differing values
  // expose a swap of source and target.
  entry.sourceIndexSignature = 0x1111222233334444ull;
  entry.targetIndexSignature = 0x5555666677778888ull;
  for (const uint16_t flags :
       {uint16_t{0}, uint16_t{COPYDISK_SOURCE_INDEX}, uint16_t{COPYDISK_TARGET_INDEX},
        uint16_t{COPYDISK_SOURCE_INDEX | COPYDISK_TARGET_INDEX}}) {
    SCOPED_TRACE(flags);
    disk.flags = flags;
    const Built b = Build(disk, entry);
    ASSERT_EQ(b.rc, JRV_OK);
    // Each side is expected to follow its own bit, so asking for one index must leave the other's
    // path empty and its signature zero.
    const bool source = flags & COPYDISK_SOURCE_INDEX, target = flags & COPYDISK_TARGET_INDEX;
    EXPECT_EQ(std::string(b.info().sourceIndex.path), source ? "/index/source.idx" : "");
    EXPECT_EQ(b.info().sourceIndex.kind, source ? SFI_VOLUME_PATH : 0);
    EXPECT_EQ(static_cast<uint64_t>(b.info().sourceIndexSignature),
              source ? 0x1111222233334444ull : 0u);
    EXPECT_EQ(std::string(b.info().targetIndex.path), target ? "/index/target.idx" : "");
    EXPECT_EQ(static_cast<uint64_t>(b.info().targetIndexSignature),
              target ? 0x5555666677778888ull : 0u);
  }
}

}  // namespace

}  // namespace partcopyrequest_test
