// SPDX-License-Identifier: GPL-2.0-or-later
// Differencing VHDX images: a child over a VHDX parent reads the parent
// merged with its own writes, as an independent Python reader of the
// format merges them over qemu-img's raw copy of the parent; a parent
// written since the child was made, or of another shape, is refused; a
// parent of another sector size is never read into the child's buffer;
// a write, a re-link and a detach cut after any change leave an image that
// opens and reads old or new; the parent locator's table is untrusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/imagemgm/src/vhdx/vhdxparentlocator.h"
#include "testsupport/treepaths.h"
#include "vhd_test_support.h"

namespace vhdxparent_test {

namespace {

using namespace vimtest;
using namespace VIM;
using namespace VIM::VHDX;

constexpr uint64_t kSectors = 12288;  // six 1 MiB blocks
const std::vector<SectorRun> kParentRuns = {{0, 40},      {90, 200},    {2000, 300},
                                            {7000, 1192}, {10230, 100}, {12200, 88}};
// Inside a block, across a block border, a whole block.
const std::vector<SectorRun> kChildRuns = {{100, 50}, {3990, 300}, {6144, 2048}};

class VhdxParent : public VhdTest {
 public:
  VimDisk* CreateVhdx(const std::string& name, uint64_t sectors, uint32_t logicalSector = 0) {
    VimCreationInfo info{};
    info.size = sectors;
    VhdxFormatInfo format{};
    format.kind = 2;
    format.blockSize = 0x100000;
    format.logicalSectorSize = logicalSector;
    std::memcpy(info.formatInfo.bytes, &format, sizeof format);
    VimDisk* disk = nullptr;
    EXPECT_EQ(CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_VHDX, 0, &info,
                            nullptr, &disk),
              0u)
        << name;
    return disk;
  }
  // A child of an opened parent, with what the parent gives it.
  VimDisk* CreateChild(const std::string& name, VimDisk* parent, uint32_t* rc = nullptr) {
    VimDisk* disk = nullptr;
    const uint32_t r = CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_VHDX, 0,
                                     nullptr, parent, &disk);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0u) << name;
    return disk;
  }
  // parent.vhdx with kParentRuns and child.vhdx over it with kChildRuns.
  void MakeChain() {
    VimDisk* parent = CreateVhdx("parent.vhdx", kSectors);
    ASSERT_NE(parent, nullptr);
    WriteRuns(parent, kParentRuns, 1);
    ASSERT_EQ(parent->Close(), 0u);
    parent = Open("parent.vhdx");
    ASSERT_NE(parent, nullptr);
    VimDisk* child = CreateChild("child.vhdx", parent);
    ASSERT_NE(child, nullptr);
    WriteRuns(child, kChildRuns, 2);
    ASSERT_EQ(child->Close(), 0u);
  }
  // What the chain must read: the parent's runs under the child's.
  static std::vector<uint8_t> Merged(const std::vector<SectorRun>& childRuns) {
    std::vector<uint8_t> all(kSectors * 512, 0);
    auto put = [&](const std::vector<SectorRun>& runs, uint32_t seed) {
      for (const SectorRun& r : runs) {
        const std::vector<uint8_t> p = Pattern(r.sector, r.count, seed);
        std::copy(p.begin(), p.end(), all.begin() + static_cast<long>(r.sector * 512));
      }
    };
    put(kParentRuns, 1);
    put(childRuns, 2);
    return all;
  }
  // A detached child: what it wrote, zeros elsewhere (the unwritten sectors
  // of its blocks are new space, and absent blocks no longer fall through).
  static std::vector<uint8_t> Detached() {
    std::vector<uint8_t> expected(kSectors * 512, 0);
    for (const SectorRun& r : kChildRuns) {
      const std::vector<uint8_t> p = Pattern(r.sector, r.count, 2);
      std::copy(p.begin(), p.end(), expected.begin() + static_cast<long>(r.sector * 512));
    }
    return expected;
  }
  // The Python reader's merge of the child over qemu-img's raw parent; its
  // output (the locator's entries) in *entries.
  std::vector<uint8_t> WalkerMerge(const std::string& child, std::string* entries) {
    int rc = -1;
    std::string out = QemuImg(
        "convert -f vhdx -O raw " + Quote(Path("parent.vhdx")) + " " + Quote(Path("parent.raw")),
        &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string script = vxtest::SourceDir() + "/engine/imagemgm/tests/vhdx_child_walk.py";
    *entries =
        vxtest::RunShell("python3 " + Quote(script) + " " + Quote(Path(child)) + " " +
                             Quote(Path("parent.raw")) + " " + Quote(Path("walk.raw")) + " 2>&1",
                         &rc);
    EXPECT_EQ(rc, 0) << *entries;
    return Bytes("walk.raw");
  }
  // A file time the next open cannot share with the last one, so that the
  // identifiers derived from the times change.
  void MoveFileTime(const std::string& name, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
  }
  _GUID DataWriteGuid(const std::string& name) {
    const std::vector<uint8_t> all = Bytes(name);
    Header h[2];
    std::memcpy(&h[0], all.data() + kHeaderOffset[0], sizeof(Header));
    std::memcpy(&h[1], all.data() + kHeaderOffset[1], sizeof(Header));
    return (h[1].SequenceNumber >= h[0].SequenceNumber ? h[1] : h[0]).DataWriteGuid;
  }
  void CutChildWrite(bool exhaustive);
  void CutRelinkAndDetach(bool exhaustive);
  static std::string GuidText(const _GUID& g) {
    char text[40] = {};
    uuid2str(&g, text);
    return std::string("{") + text + "}";
  }
};

TEST_F(VhdxParent, AChildReadsItsParentUnderItsOwnWritesAsAnOutsideReaderMergesThem) {
  REQUIRE_QEMU_IMG();
  VX_NEED_TOOLS("python3");
  MakeChain();
  VimDisk* child = Open("child.vhdx");
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->GetParent(), nullptr);
  const std::vector<uint8_t> ours = ReadAll(child);
  // Allocated here: exactly the sectors the child wrote.
  ByteRanges ranges;
  AllocatedRanges(child, kSectors, &ranges);
  ASSERT_EQ(child->Close(), 0u);
  EXPECT_TRUE(ours == Merged(kChildRuns)) << "the chain does not read parent under child";
  EXPECT_EQ(ranges,
            (ByteRanges{{100 * 512, 50 * 512}, {3990 * 512, 300 * 512}, {6144 * 512, 2048 * 512}}));
  std::string entries;
  EXPECT_TRUE(WalkerMerge("child.vhdx", &entries) == ours) << entries;
  // The locator names the parent by its name beside the child and holds the
  // DataWriteGuid the parent had.
  EXPECT_NE(entries.find("relative_path=parent.vhdx\n"), std::string::npos) << entries;
  EXPECT_NE(entries.find("parent_linkage=" + GuidText(DataWriteGuid("parent.vhdx"))),
            std::string::npos)
      << entries;
  // Blocks written in part are partly present with exactly the written
  // sectors' bits; the block written whole is fully present without any;
  // the others were never allocated.
  for (const char* block :
       {"block 0 state 7 bits 50\n", "block 1 state 7 bits 106\n", "block 2 state 7 bits 194\n",
        "block 3 state 6 bits 0\n", "block 4 state 0 bits 0\n", "block 5 state 0 bits 0\n"})
    EXPECT_NE(entries.find(block), std::string::npos) << block << entries;
}

// The parent must be the one the child was made over, unchanged.
TEST_F(VhdxParent, AParentWrittenSinceTheChildWasMadeIsRefused) {
  MakeChain();
  MoveFileTime("parent.vhdx", 1000000);
  VimDisk* parent = Open("parent.vhdx", 0);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(parent->Close(), 0u);
  uint32_t rc = 0;
  EXPECT_EQ(Open("child.vhdx", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<uint32_t>(VIM_E_OPEN_REFUSED));
  // Without its parent the child still opens, for a caller that attaches
  // one itself.
  VimDisk* alone = Open("child.vhdx", VIM_OPEN_READ_ONLY | VIM_OPEN_NO_PARENT);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetParent(), nullptr);
  // A parent is only ever opened for reading.
  VimDisk* none = nullptr;
  EXPECT_EQ(alone->OpenParent(0, &none, nullptr, 0), static_cast<uint32_t>(VIM_E_BAD_ARGUMENT));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(alone->Close(), 0u);
}

// A parent of another sector size can be attached by hand, but its sectors
// are never read into the child's buffer with the child's count.
TEST_F(VhdxParent, AParentOfAnotherSectorSizeIsNotReadThrough) {
  MakeChain();
  VimDisk* wide = CreateVhdx("wide.vhdx", kSectors, 4096);
  ASSERT_NE(wide, nullptr);
  VimDisk* child = Open("child.vhdx", VIM_OPEN_READ_ONLY | VIM_OPEN_NO_PARENT);
  ASSERT_NE(child, nullptr);
  log.Clear();
  child->SetParent(wide);
  EXPECT_TRUE(log.Said("parent disk has incompatible metadata"));
  std::vector<uint8_t> buffer(64 * 512 + 4096, 0xEE);
  EXPECT_EQ(child->Read(0, 64, buffer.data()), static_cast<uint32_t>(VIM_E_INVALID_IMAGE));
  EXPECT_TRUE(std::all_of(buffer.begin() + 64 * 512, buffer.end(), [](uint8_t b) {
    return b == 0xEE;
  })) << "the parent wrote past the child's buffer";
  EXPECT_EQ(child->Close(), 0u);  // closes the attached parent too
}

// A write into the child cut after any change: the chain opens and every
// sector reads as before the write or as written.
void VhdxParent::CutChildWrite(bool exhaustive) {
  MakeChain();
  const std::vector<uint8_t> oldData = Merged(kChildRuns);
  const std::vector<uint8_t> before = Bytes("child.vhdx");
  // Into a partly present block, over a whole one, filling an absent one
  // and into part of the next (which becomes partly present).
  constexpr uint64_t kFirst = 4200, kCount = 6100;
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 3);
  CutFileIo io(param.fileIo);
  auto run = [&](uint64_t cut) -> bool {
    uint32_t rc = 0;
    return CutWrite(io, "child.vhdx", before, cut, kFirst, newData, &rc);
  };
  ASSERT_TRUE(run(UINT64_MAX));
  const uint64_t total = io.changes;
  ASSERT_GT(total, 6u);
  for (uint64_t cut = 0; cut <= total; ++cut) {
    if (!exhaustive && cut % 7 != 3 && cut != total) continue;
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    const bool done = run(cut);
    VimDisk* writable = Open("child.vhdx", 0);  // replays a pending log
    ASSERT_NE(writable, nullptr);
    ASSERT_EQ(writable->Close(), 0u);
    VimDisk* disk = Open("child.vhdx");
    ASSERT_NE(disk, nullptr);
    const std::vector<uint8_t> all = ReadAll(disk);
    EXPECT_EQ(disk->Close(), 0u);
    ASSERT_EQ(ImageTest::OldOrNew(all, oldData, newData, kFirst, done), "");
  }
}

TEST_F(VhdxParent, AChildWriteCutAnywhereLeavesTheOldOrTheNewData) { CutChildWrite(false); }
TEST_F(VhdxParent, AChildWriteCutAnywhereLeavesTheOldOrTheNewDataAll) { CutChildWrite(true); }

// A block the child holds as zeros keeps reading zeros around a short
// write: it must not start reading the parent's sectors.
TEST_F(VhdxParent, AZeroBlockStaysZeroAroundAShortWrite) {
  MakeChain();
  // Block 1 (sectors 2048-4095) of the child: state "zero".
  const std::vector<uint8_t> all = Bytes("child.vhdx");
  uint64_t entry = le::get<uint64_t>(all.data() + kMiB + 8);
  ASSERT_EQ(entry & 7, 7u) << "block 1 should be partly present";
  entry = PAYLOAD_BLOCK_ZERO;
  uint8_t raw[8];
  le::put<uint64_t>(raw, entry);
  PatchBytes("child.vhdx", kMiB + 8, raw, 8);
  VimDisk* child = Open("child.vhdx", 0);
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> data = Pattern(2100, 10, 4);
  ASSERT_EQ(child->Write(2100, 10, data.data()), 0u);
  ASSERT_EQ(child->Close(), 0u);
  child = Open("child.vhdx");
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> block(2048 * 512);
  ASSERT_EQ(child->Read(2048, 2048, block.data()), 0u);
  ASSERT_EQ(child->Close(), 0u);
  std::vector<uint8_t> expected(2048 * 512, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 52 * 512);
  EXPECT_TRUE(block == expected) << "sectors around the write read the parent's data";
}

// Re-linking stores the new parent's path and current DataWriteGuid; the
// item changes length, so it moves, and a cut leaves the old or the new
// link. Detaching makes every partly present block whole and the image
// stops asking for a parent.
TEST_F(VhdxParent, ARelinkMovesTheLocatorAndADetachEndsTheLink) {
  MakeChain();
  ASSERT_EQ(::rename(Path("parent.vhdx").c_str(), Path("a-parent-with-a-longer-name.vhdx").c_str()),
            0);
  uint32_t rc = 0;
  EXPECT_EQ(Open("child.vhdx", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<uint32_t>(VIM_E_NO_PARENT));
  VimDisk* parent = Open("a-parent-with-a-longer-name.vhdx");
  ASSERT_NE(parent, nullptr);
  VimDisk* child = Open("child.vhdx", VIM_OPEN_NO_PARENT);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->SetParentLink(Path("a-parent-with-a-longer-name.vhdx").c_str(), parent), 0u);
  ASSERT_EQ(child->Close(), 0u);
  ASSERT_EQ(parent->Close(), 0u);
  child = Open("child.vhdx");
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(ReadAll(child) == Merged(kChildRuns));
  // Detach: the image reads its own blocks only.
  log.Clear();
  ASSERT_EQ(child->Close(), 0u);
  child = Open("child.vhdx", VIM_OPEN_NO_PARENT);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->SetParentLink(nullptr, nullptr), 0u);
  EXPECT_TRUE(log.Said("Parent disk has been detached from disk"));
  ASSERT_EQ(child->Close(), 0u);
  child = Open("child.vhdx");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_EQ(child->GetNumberOfParentPaths(), 0u);
  const std::vector<uint8_t> alone = ReadAll(child);
  ASSERT_EQ(child->Close(), 0u);
  EXPECT_TRUE(alone == Detached());
  REQUIRE_QEMU_IMG();
  ExpectQemuCheckClean("vhdx", "child.vhdx");
}

// Every change of a re-link or a detach cut short: the image opens, as a
// child reading the chain or as a lone image reading its own blocks.
TEST_F(VhdxParent, ARelinkOrDetachCutAnywhereLeavesAnImageThatOpens) { CutRelinkAndDetach(false); }
TEST_F(VhdxParent, ARelinkOrDetachCutAnywhereLeavesAnImageThatOpensAll) {
  CutRelinkAndDetach(true);
}

void VhdxParent::CutRelinkAndDetach(bool exhaustive) {
  MakeChain();
  // A copy of the parent under a longer name: the locator grows, so the
  // re-link moves it, and either link opens the same chain.
  const std::vector<uint8_t> parentBytes = Bytes("parent.vhdx");
  std::ofstream(Path("a-parent-with-a-longer-name.vhdx"), std::ios::binary)
      .write(reinterpret_cast<const char*>(parentBytes.data()),
             static_cast<long>(parentBytes.size()));
  const std::vector<uint8_t> before = Bytes("child.vhdx");
  CutFileIo io(param.fileIo);
  OMVL::IFileIo* host = param.fileIo;
  for (const char* target : {"a-parent-with-a-longer-name.vhdx", ""}) {
    SCOPED_TRACE(*target ? "re-link" : "detach");
    const std::string parentPath = *target ? Path(target) : "";
    auto run = [&](uint64_t cut) {
      std::ofstream(Path("child.vhdx"), std::ios::binary)
          .write(reinterpret_cast<const char*>(before.data()), static_cast<long>(before.size()));
      VimDisk* parent = *target ? Open(target) : nullptr;
      io.cut = cut;
      io.changes = 0;
      param.fileIo = &io;
      uint32_t rc = 0;
      VimDisk* disk = Open("child.vhdx", VIM_OPEN_NO_PARENT, &rc);
      if (disk) {
        disk->SetParentLink(*target ? parentPath.c_str() : nullptr, parent);
        disk->Close();
      }
      param.fileIo = host;
      if (parent) parent->Close();
    };
    run(UINT64_MAX);
    const uint64_t total = io.changes;
    ASSERT_GT(total, 2u);
    for (uint64_t cut = 0; cut <= total; ++cut) {
      if (!exhaustive && cut % 5 != 2 && cut != total) continue;
      SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
      run(cut);
      VimDisk* writable = Open("child.vhdx", VIM_OPEN_NO_PARENT);
      ASSERT_NE(writable, nullptr);
      ASSERT_EQ(writable->Close(), 0u);
      // Opened with what it names: the chain reads merged, a lone image its
      // own blocks.
      VimDisk* disk = Open("child.vhdx");
      ASSERT_NE(disk, nullptr);
      const std::vector<uint8_t> all = ReadAll(disk);
      const bool chained = disk->GetParent() != nullptr;
      EXPECT_EQ(disk->Close(), 0u);
      if (chained)
        EXPECT_TRUE(all == Merged(kChildRuns));
      else
        EXPECT_TRUE(!*target && all == Detached());
    }
  }
}

// ---- The locator's table, untrusted ----

struct LocatorCase {
  const char* what;
  std::vector<uint8_t> item;
  uint32_t code;
  size_t entries;  // read before the failure
};

std::vector<uint8_t> Utf16(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// An item with entries of (key, value) and room for patching.
std::vector<uint8_t> Item(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  std::vector<uint8_t> item(20 + 12 * pairs.size());
  std::memcpy(item.data(), PARENT_LOCATOR_TYPE_VHDX_GUID.data(), 16);
  le::put<uint16_t>(item.data() + 18, static_cast<uint16_t>(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::vector<uint8_t> k = Utf16(pairs[i].first), v = Utf16(pairs[i].second);
    uint8_t* e = item.data() + 20 + 12 * i;
    le::put<uint32_t>(e, static_cast<uint32_t>(item.size()));
    le::put<uint16_t>(e + 8, static_cast<uint16_t>(k.size()));
    item.insert(item.end(), k.begin(), k.end());
    e = item.data() + 20 + 12 * i;
    le::put<uint32_t>(e + 4, static_cast<uint32_t>(item.size()));
    le::put<uint16_t>(e + 10, static_cast<uint16_t>(v.size()));
    item.insert(item.end(), v.begin(), v.end());
  }
  return item;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> item, size_t at, uint32_t value, int width) {
  if (width == 4)
    le::put<uint32_t>(item.data() + at, value);
  else
    le::put<uint16_t>(item.data() + at, static_cast<uint16_t>(value));
  return item;
}

TEST(VhdxParentLocator, ItemsAreBoundedByTheirOwnLength) {
  const auto two = Item({{u"relative_path", u"p.vhdx"}, {u"parent_linkage", u"{x}"}});
  // The last value ends at the item's end; one byte less leaves it past.
  const std::vector<uint8_t> oneShort(two.begin(), two.end() - 1);
  const std::vector<LocatorCase> cases = {
      {"an empty table", Item({}), 0, 0},
      {"a value ending at the item's end", two, 0, 2},
      {"a value one byte past the end", oneShort, VIM_E_INVALID_IMAGE, 1},
      {"more entries than the item holds", Patched(two, 18, 200, 2), VIM_E_INVALID_IMAGE, 0},
      {"a key offset near 4 GiB", Patched(two, 20, 0xFFFFFFF0u, 4), VIM_E_INVALID_IMAGE, 0},
      {"a value offset past the end", Patched(two, 32 + 4, 0x10000, 4), VIM_E_INVALID_IMAGE, 1},
      {"a key of length 0", Patched(two, 28, 0, 2), VIM_E_BAD_ARGUMENT, 0},
      {"a header cut short", std::vector<uint8_t>(two.begin(), two.begin() + 19),
       VIM_E_BAD_ARGUMENT, 0},
  };
  for (const LocatorCase& c : cases) {
    SCOPED_TRACE(c.what);
    ParentLocatorCache cache(HeapMemory(), nullptr);
    EXPECT_EQ(cache.Init(c.item.data(), static_cast<uint32_t>(c.item.size())), c.code);
    // What was read is exported whole and nothing else.
    uint32_t length = 0, written = 0;
    cache.GetLengthOfExternalForm(length);
    std::vector<uint8_t> out(length);
    ASSERT_EQ(cache.Export(out.data(), length, written), 0u);
    EXPECT_EQ(written, length);
    EXPECT_EQ(le::get<uint16_t>(out.data() + 18), c.entries);
  }
}

// A table read and exported again keeps its pairs (newest first), a key
// written twice keeps its last value; paths and linkage round-trip.
TEST(VhdxParentLocator, PathsAndLinkageRoundTrip) {
  ParentLocatorCache cache(HeapMemory(), nullptr);
  const auto item = Item({{u"relative_path", u"a.vhdx"},
                          {u"volume_path", u"\\\\?\\Volume{1}\\a.vhdx"},
                          {u"relative_path", u"b.vhdx"}});
  ASSERT_EQ(cache.Init(item.data(), static_cast<uint32_t>(item.size())), 0u);
  ParentLocatorAdapter adapter(HeapMemory(), nullptr);
  ASSERT_EQ(adapter.Init(&cache, "/images/sub/child.vhdx"), 0u);
  uint32_t needed = 0;
  bool tooSmall = false;
  ASSERT_EQ(adapter.GetParentPath(nullptr, 0, needed, tooSmall), 0u);
  EXPECT_TRUE(tooSmall);
  std::vector<char> path(needed + 1);
  ASSERT_EQ(adapter.GetParentPath(path.data(), needed, needed, tooSmall), 0u);
  EXPECT_TRUE(tooSmall) << "a buffer without room for the terminator";
  ASSERT_EQ(adapter.GetParentPath(path.data(), needed + 1, needed, tooSmall), 0u);
  EXPECT_FALSE(tooSmall);
  EXPECT_STREQ(path.data(), "\\images\\sub\\b.vhdx");

  struct PathCase {
    const char* parent;
    const char* stored;
  };
  for (const PathCase& c :
       {PathCase{"/images/sub/p.vhdx", "p.vhdx"}, PathCase{"/images/p.vhdx", "..\\p.vhdx"},
        PathCase{"/images/sub/\xc3\xa9t\xc3\xa9 \xf0\x9f\x92\xbe.vhdx",
                 "\xc3\xa9t\xc3\xa9 \xf0\x9f\x92\xbe.vhdx"}}) {
    SCOPED_TRACE(c.parent);
    ASSERT_EQ(adapter.SetParentPath(c.parent), 0u);
    ASSERT_EQ(adapter.GetParentPath(path.data(), 0, needed, tooSmall), 0u);
    path.assign(needed + 1, 0);
    ASSERT_EQ(adapter.GetParentPath(path.data(), needed + 1, needed, tooSmall), 0u);
    std::string expected = c.parent;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(std::string(path.data()), expected);
    OpaqueData key{}, value{};
    ParentLocatorAdapter::GetEntryKeyByType(ParentLocatorEntryType::RelativePath, key);
    uint32_t length = 0;
    ASSERT_EQ(cache.GetLocatorEntryValueLength(key, length), 0u);
    std::vector<uint8_t> raw(length);
    value = {raw.data(), length};
    ASSERT_EQ(cache.GetLocatorEntryValue(key, value), 0u);
    std::string stored;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) stored += static_cast<char>(raw[i]);
    if (c.stored[0] != '\xc3') {
      EXPECT_EQ(stored, c.stored);
    }
  }
  // The volume path stays as it was; no other key is written.
  uint32_t length = 0, written = 0;
  cache.GetLengthOfExternalForm(length);
  std::vector<uint8_t> out(length);
  ASSERT_EQ(cache.Export(out.data(), length, written), 0u);
  EXPECT_EQ(le::get<uint16_t>(out.data() + 18), 2u);

  // The linkage: lower case in braces, 76 bytes; upper case read back.
  _GUID guid{}, back{};
  ASSERT_TRUE(str2uuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", &guid));
  ASSERT_EQ(adapter.SetWriteGuid(guid), 0u);
  OpaqueData key{};
  ParentLocatorAdapter::GetEntryKeyByType(ParentLocatorEntryType::ParentLinkage, key);
  ASSERT_EQ(cache.GetLocatorEntryValueLength(key, length), 0u);
  EXPECT_EQ(length, 76u);
  ASSERT_EQ(adapter.GetWriteGuid(back), 0u);
  EXPECT_EQ(std::memcmp(&guid, &back, sizeof guid), 0);
  std::vector<uint8_t> upper = Utf16(u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  ASSERT_EQ(cache.SetLocatorEntryValue(key, {upper.data(), static_cast<uint32_t>(upper.size())}),
            0u);
  ASSERT_EQ(adapter.GetWriteGuid(back), 0u);
  EXPECT_EQ(std::memcmp(&guid, &back, sizeof guid), 0);
  std::vector<uint8_t> bare = Utf16(u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  ASSERT_EQ(cache.SetLocatorEntryValue(key, {bare.data(), static_cast<uint32_t>(bare.size())}), 0u);
  EXPECT_EQ(adapter.GetWriteGuid(back), static_cast<uint32_t>(VIM_E_BAD_ARGUMENT));
}

}  // namespace

}  // namespace vhdxparent_test
