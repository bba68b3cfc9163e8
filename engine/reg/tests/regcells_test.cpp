// SPDX-License-Identifier: GPL-2.0-or-later
// Cells laid out by hand, to see where the allocator puts what it takes
// (best fit, the rest split off, a new bin when nothing fits), what a free
// merges, and what the deep check says of records that bend the rules.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/reg/tests/hivetest.h"

using namespace hivetest;

namespace {

// Builds small hives byte by byte, runs registry calls on them through an in-memory host, and
// compares cell sizes, header fields and return codes with values worked out by hand. Layout
// collects the cells, Hive() wraps a copy of them in a header with its checksum, and RegInit reads
// the result through a MemHost. The allocator tests change values and then read raw sizes out of
// the image, which is current only after a flush. The table tests hand CheckReg a hive bent in one
// respect. Any patch to bin_ has to come before Hive() is called.
constexpr uint32_t kRoot = 0x20;
// Cell offsets count from the start of the first bin, not of the file. The bin header takes 0x20
// bytes, so the root's cell starts at 0x20. That cell is 0x58 bytes long, which puts the security
// record at 0x20 + 0x58 = 0x78. The constructor has to add the two in this order and with these
// sizes.
constexpr uint32_t kSk = 0x78;

// One bin of cells after the root key and its security record; hive
// offsets of the cells are kept by name.
class Layout {
 public:
  // The 32 zero bytes are the bin header. Its own offset, at 4, stays 0 because this is the first
  // bin; its size, at 8, is filled in by Hive().
  Layout() : bin_(32, 0) {
    std::memcpy(bin_.data(), "hbin", 4);
    PutCell(bin_, -0x58, RootKey(kSk));
    PutCell(bin_, -0x30, SecurityRecord(kSk));
  }
  // Appends a cell and returns its hive offset, that of the size field; the data start 4 bytes
  // later. A positive size makes a free cell, a negative one a cell in use. Later records can name
  // only cells already added, so data come before their value record and that before its list.
  uint32_t Add(int32_t size, const std::vector<uint8_t>& data = {}) {
    const auto at = static_cast<uint32_t>(bin_.size());
    PutCell(bin_, size, data);
    return at;
  }
  // The root's values: count and list cell.
  void RootValues(uint32_t count, uint32_t list) {
    // The 4 skips the cell's size field, so 0x24 is an offset within the key record itself. Every
    // patch of a record in these tests is written this way.
    le::put<uint32_t>(&bin_[kRoot + 4 + 0x24], count);
    le::put<uint32_t>(&bin_[kRoot + 4 + 0x28], list);
  }
  // Records the longest value name and the largest value data of the root. CheckReg only traces
  // when these are too small, so the tests that look at nothing but its return code can leave them
  // unset.
  void RootMaxima(uint32_t name, uint32_t data) {
    le::put<uint32_t>(&bin_[kRoot + 4 + 0x3C], name);
    le::put<uint32_t>(&bin_[kRoot + 4 + 0x40], data);
  }
  // The bin filled to 4 KiB with one used cell, so that no free space is
  // left but what the test put there.
  std::vector<uint8_t> Hive(uint32_t minor = 5) {
    // Works on a copy, so the filler never ends up in bin_.
    std::vector<uint8_t> bin = bin_;
    // A bin filled to exactly 4096 bytes gets no filler, since that would be a cell of size 0. The
    // cells of a test must fit in the one 4 KiB bin; nothing here rounds a larger one up.
    if (bin.size() < 4096) PutCell(bin, -static_cast<int32_t>(4096 - bin.size()), {});
    le::put<uint32_t>(&bin[8], static_cast<uint32_t>(bin.size()));
    std::vector<uint8_t> hive = EmptyHive(minor);
    // The header block is the first 4096 bytes, and the bin replaces whatever EmptyHive put behind
    // it.
    hive.resize(4096 + bin.size());
    std::memcpy(hive.data() + 4096, bin.data(), bin.size());
    le::put<uint32_t>(&hive[0x28], static_cast<uint32_t>(bin.size()));
    // This has to be the last step: the checksum covers the header, including the bins' total size
    // just written at 0x28.
    PutChecksum(hive);
    return hive;
  }

  std::vector<uint8_t> bin_;
};

// Makes a value record without its cell size field. With the top bit of `size` set, `data` holds
// the bytes themselves: 0x80000004 means four bytes in the record. Otherwise `data` is the offset
// of a data cell.
std::vector<uint8_t> Value(const std::string& name, uint32_t size, uint32_t data, uint32_t type) {
  std::vector<uint8_t> vk(0x14 + name.size(), 0);
  vk[0] = 'v';
  vk[1] = 'k';
  le::put<uint16_t>(&vk[2], static_cast<uint16_t>(name.size()));
  le::put<uint32_t>(&vk[4], size);
  le::put<uint32_t>(&vk[8], data);
  le::put<uint32_t>(&vk[12], type);
  // Flag 1 marks a name stored in single bytes, which is why the length above is simply the byte
  // count.
  le::put<uint16_t>(&vk[0x10], 1);
  std::memcpy(&vk[0x14], name.data(), name.size());
  return vk;
}

// A value list is bare 4-byte offsets with no count of its own; the key record holds the count.
// One entry and the size field make the 8-byte cells used below.
std::vector<uint8_t> List(std::initializer_list<uint32_t> offsets) {
  std::vector<uint8_t> l;
  for (uint32_t o : offsets) {
    l.resize(l.size() + 4);
    le::put<uint32_t>(&l[l.size() - 4], o);
  }
  return l;
}

class RegCells : public ::testing::Test {
 protected:
  // The host is kept in the fixture because the hive goes on using it until RegClose. An ASSERT
  // that fails here leaves only this helper, not the test that called it.
  void Open(std::vector<uint8_t> bytes) {
    host_ = std::make_unique<MemHost>(std::move(bytes));
    ASSERT_EQ(RegInit(host_.get(), &hive_, false), 0u);
  }
  // Runs before the members are destroyed, so the host is still there if closing writes back.
  void TearDown() override {
    if (hive_) RegClose(hive_);
  }
  // Flushes first, because changes reach the image only then. The flush is not neutral: it also
  // drops empty bins at the end of the hive.
  int32_t SizeAt(uint32_t offset) {
    EXPECT_EQ(FlushReg(hive_), 0u);
    return le::get<int32_t>(&host_->image[4096 + offset]);
  }
  std::unique_ptr<MemHost> host_;
  HREG hive_ = nullptr;
};

}  // namespace

TEST_F(RegCells, BestFitSplitsOffTheRestAndTakesAnAlmostExactCellWhole) {
  Layout l;
  const uint32_t a = l.Add(24);  // free
  // The 8-byte cells in use keep the free ones from touching, so each free size stays as laid out.
  l.Add(-8);
  const uint32_t b = l.Add(40);  // free
  l.Add(-8);
  const uint32_t c = l.Add(8);  // free
  Open(l.Hive());
  // A new value "v" of 12 bytes: its record (0x14 + 1 bytes: a 32-byte
  // cell) takes the 40 and leaves 8; its data (16) the 24, leaving 8; its
  // list (8) the first 8 in bin order, whole.
  const std::vector<uint8_t> data(12, 0xAB);
  // A null key stands for the root.
  ASSERT_EQ(SetValue(hive_, nullptr, "v", false, 1, REG_BINARY, data.data(), 12), 0u);
  // The record needs 4 + 0x14 + 1 = 25 bytes, rounded up to 32. Of the free cells of 24, 40 and 8
  // bytes only the 40 can hold it.
  EXPECT_EQ(SizeAt(b), -32);
  EXPECT_EQ(SizeAt(b + 32), 8);
  EXPECT_EQ(SizeAt(a), -16);
  // Three free cells of 8 bytes are left by now: this rest at a + 16, the one at b + 32, and c.
  // All fit the list equally well, so the lowest offset decides.
  EXPECT_EQ(SizeAt(a + 16), -8) << "the list";
  EXPECT_EQ(SizeAt(c), 8);
  EXPECT_EQ(CheckReg(hive_, nullptr), 0u);
}

TEST_F(RegCells, AFreeCellUnder5BytesLargerIsTakenWholeAndANewBinFitsWhatNothingElseDoes) {
  Layout l;
  // The value starts with its four bytes in the record, so it has no data cell yet and the first
  // SetValue must allocate one.
  const uint32_t vk = l.Add(-32, Value("w", 0x80000004, 0x01020304, REG_DWORD));
  const uint32_t list = l.Add(-8, List({vk}));
  const uint32_t odd = l.Add(20);  // free, 4 bytes more than 16
  l.RootValues(1, list);
  Open(l.Hive());
  std::vector<uint8_t> twelve(12, 1);
  // Twelve bytes and the size field need 16. The cell of 20 is the only free one, and its rest of
  // 4 bytes is too small to split off, unlike the rests of 8 in the test above.
  ASSERT_EQ(SetValue(hive_, nullptr, "w", false, 1, REG_BINARY, twelve.data(), 12), 0u);
  EXPECT_EQ(SizeAt(odd), -20) << "taken whole";
  // 5,000 bytes fit no cell: a new bin of 8 KiB (5,000 + 4 + 32, to 4 KiB).
  std::vector<uint8_t> big(5000, 2);
  ASSERT_EQ(SetValue(hive_, nullptr, "w", false, 1, REG_BINARY, big.data(), 5000), 0u);
  ASSERT_EQ(FlushReg(hive_), 0u);
  // The total at 0x28 counts the bins alone, without the 4096-byte header block.
  EXPECT_EQ(le::u32(&host_->image[0x28]), 4096u + 8192u);
  EXPECT_EQ(le::u32(&host_->image[4096 + 4096 + 8]), 8192u);
  EXPECT_EQ(le::u32(&host_->image[4096 + 4096 + 0x1C]), 8192u) << "the size again";
  // The size is back to the full 20, so the 4 extra bytes taken with the cell are not lost when it
  // is freed.
  EXPECT_EQ(SizeAt(odd), 20) << "the old data cell freed";
  EXPECT_EQ(CheckReg(hive_, nullptr), 0u);
}

TEST_F(RegCells, FreeingBetweenTwoFreeCellsLeavesOne) {
  Layout l;
  const uint32_t before = l.Add(16);  // free
  const uint32_t data = l.Add(-16, std::vector<uint8_t>(12, 7));
  l.Add(24);  // free
  l.Add(-8);  // keeps the value's own cells apart
  const uint32_t vk = l.Add(-32, Value("w", 12, data, REG_BINARY));
  const uint32_t list = l.Add(-8, List({vk}));
  l.RootValues(1, list);
  Open(l.Hive());
  // Frees the data cell, the value record and the list. The last two lie beyond the 8-byte cell in
  // use, so they cannot add to the size checked next.
  ASSERT_EQ(DelRegValue(hive_, nullptr, "w", false, 1), 0u);
  // The freed 16 bytes join the 16 before them and the 24 after them, 56 in all, under the offset
  // of the lowest cell. Merging in one direction only would give 32 here, or leave 16.
  EXPECT_EQ(SizeAt(before), 16 + 16 + 24);
  EXPECT_EQ(CheckReg(hive_, nullptr), 0u);
}

TEST_F(RegCells, EmptyBinsAtTheEndAreDroppedAtFlush) {
  Open(EmptyHive());
  std::vector<uint8_t> big(6000, 3);
  HREGKEY key = nullptr;
  ASSERT_EQ(AddRegKey(hive_, nullptr, "K", false, 1, &key), 0u);
  ASSERT_EQ(SetValue(hive_, key, "big", false, 3, REG_BINARY, big.data(), 6000), 0u);
  ASSERT_EQ(FlushReg(hive_), 0u);
  // The header block, the first bin, and a new bin for 6,000 bytes of data, which with cell and
  // bin headers round up to 8 KiB.
  EXPECT_EQ(host_->image.size(), 4096u + 4096u + 8192u);
  ASSERT_EQ(DelRegValue(hive_, key, "big", false, 3), 0u);
  ASSERT_EQ(FlushReg(hive_), 0u);
  EXPECT_EQ(host_->image.size(), 8192u) << "the file cut to the kept bins";
  // The total in the header has to shrink along with the file, or it would promise bins that are
  // no longer there.
  EXPECT_EQ(le::u32(&host_->image[0x28]), 4096u);
  // A bin added later takes its place after the kept ones.
  ASSERT_EQ(SetValue(hive_, key, "again", false, 5, REG_BINARY, big.data(), 6000), 0u);
  ASSERT_EQ(FlushReg(hive_), 0u);
  // A bin header holds its own offset at 4, counted from the first bin. It is 4096 again, so the
  // dropped bin left no gap.
  EXPECT_EQ(le::u32(&host_->image[4096 + 4096 + 4]), 4096u);
  // Opening the written image afresh shows that it is complete without anything the first hive
  // still holds in memory.
  MemHost again(host_->image);
  HREG reopened = nullptr;
  ASSERT_EQ(RegInit(&again, &reopened, false), 0u);
  EXPECT_EQ(CheckReg(reopened, nullptr), 0u);
  RegClose(reopened);
}

// The deep check: what only traces and what fails.
struct CheckCase {
  const char* what;
  // Adds cells to a fresh Layout and may patch records already in it; the test calls Hive()
  // afterwards.
  std::function<void(Layout&)> build;
  uint32_t code;
  const char* trace;  // must appear, or null
};

// Cases print as what they are.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class RegCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RegCheck, TracesOrFailsAsTheRulesSay) {
  const CheckCase& c = GetParam();
  Layout l;
  c.build(l);
  MemHost host(l.Hive());
  HREG hive = nullptr;
  // Even the hives that break a rule must open. Their faults are for CheckReg to find, not for
  // RegInit.
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  RegStatus status{};
  EXPECT_EQ(CheckReg(hive, &status), c.code) << c.what;
  // With a null trace only the return code is compared; messages that do appear are not looked at.
  if (c.trace) {
    EXPECT_TRUE(host.Traced(c.trace)) << c.what;
  }
  RegClose(hive);
}

namespace {

// A subkey "s" of the root listed in an "lh" leaf (`listings` times); its
// parent field as given.
void Subkey(Layout& l, uint32_t parent, uint8_t listings = 1) {
  // RootKey serves as a template. The flags written next replace those of a root, leaving only the
  // mark of a single-byte name.
  std::vector<uint8_t> nk = RootKey(kSk, "s");
  le::put<uint16_t>(&nk[2], 0x20);
  le::put<uint32_t>(&nk[0x10], parent);
  const uint32_t key = l.Add(-0x58, nk);
  std::vector<uint8_t> leaf = {'l', 'h', listings, 0};
  leaf.resize(4 + 8 * size_t{listings});
  for (size_t i = 0; i < listings; ++i) {
    // Every entry names the same key, so two listings give a leaf that meets one record twice.
    le::put<uint32_t>(&leaf[4 + 8 * i], key);
    le::put<uint32_t>(&leaf[8 + 8 * i],
                      ComputeHashKey(NameRef{reinterpret_cast<const uint8_t*>("s"), false, 1}));
  }
  // Adds the 4-byte size field and rounds up to 8. One listing is 12 bytes of leaf and takes a
  // cell of 16; two are 20 bytes and take 24.
  const uint32_t at = l.Add(-static_cast<int32_t>((leaf.size() + 4 + 7) & ~size_t{7}), leaf);
  // The root gets its subkey count, the offset of the leaf and, at 0x34, the length of its longest
  // subkey name.
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x14], listings);
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x1C], at);
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x34], 1);
  le::put<uint32_t>(&l.bin_[kSk + 4 + 12], 2);  // the root and "s" use the record
}

// Subkeys of the root in an "lf" leaf whose hints are given.
void HintedSubkeys(Layout& l, const char* first, const char* second) {
  std::vector<uint8_t> leaf = {'l', 'f', 2, 0};
  leaf.resize(20);
  uint32_t keys[2];
  const char* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> nk = RootKey(kSk, names[i]);
    le::put<uint16_t>(&nk[2], 0x20);
    le::put<uint32_t>(&nk[0x10], kRoot);
    keys[i] = l.Add(-0x58, nk);
    // Entries keep the order of the arguments and are never sorted, so a caller can file names the
    // wrong way round.
    le::put<uint32_t>(&leaf[4 + 8 * i], keys[i]);
    // An "lf" hint is the first four characters of the name. These names have one, and the other
    // three bytes stay zero.
    std::memcpy(&leaf[8 + 8 * i], names[i], 1);
  }
  const uint32_t at = l.Add(-24, leaf);
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x14], 2);
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x1C], at);
  le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x34], 1);
  // The root and both subkeys use the one record; a lower count would fail the check for a reason
  // of its own.
  le::put<uint32_t>(&l.bin_[kSk + 4 + 12], 3);
}

// One value of the root, its data in a cell of their own.
void RootValue(Layout& l, const std::string& name, uint32_t type,
               const std::vector<uint8_t>& data) {
  const uint32_t cell = l.Add(-static_cast<int32_t>((data.size() + 4 + 7) & ~size_t{7}), data);
  const uint32_t vk = l.Add(-0x20, Value(name, static_cast<uint32_t>(data.size()), cell, type));
  l.RootValues(1, l.Add(-8, List({vk})));
  // Sets maxima that match the value, so a case that wants them wrong has to call RootMaxima after
  // this.
  l.RootMaxima(static_cast<uint32_t>(name.size()), static_cast<uint32_t>(data.size()));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, RegCheck,
    ::testing::Values(
        CheckCase{"sound", [](Layout&) {}, 0, nullptr},
        CheckCase{"value name longer than recorded",
                  [](Layout& l) {
                    RootValue(l, "long", REG_BINARY, {1, 2, 3, 4, 5});
                    // Only the name maximum is too small, 2 against the 4 letters of "long"; the
                    // data maximum of 5 is right.
                    l.RootMaxima(2, 5);
                  },
                  0, "max value name length is incorrect\n"},
        CheckCase{"data larger than recorded",
                  [](Layout& l) {
                    RootValue(l, "d", REG_BINARY, {1, 2, 3, 4, 5, 6});
                    l.RootMaxima(1, 5);
                  },
                  0, "max value length is incorrect\n"},
        CheckCase{"string without its zero",
                  [](Layout& l) {
                    RootValue(l, "s", REG_SZ, {'a', 0, 'b', 0, 'c', 0});
                  },
                  0, "String are not zero terminated\n"},
        CheckCase{"string list without its double zero",
                  [](Layout& l) {
                    // Two strings, each with its own zero, but without the further zero that ends
                    // the list.
                    RootValue(l, "m", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0});
                  },
                  0, "REG_MULTI_SZ is not double zero terminated\n"},
        CheckCase{"dword of 5 bytes",
                  [](Layout& l) {
                    RootValue(l, "d", REG_DWORD, {1, 2, 3, 4, 5});
                  },
                  0, "Size of DWORD value is not 32 bit!\n"},
        CheckCase{"qword of 5 bytes",
                  [](Layout& l) {
                    RootValue(l, "q", REG_QWORD, {1, 2, 3, 4, 5});
                  },
                  0, "Size of QWORD value is not 64 bit!\n"},
        CheckCase{"big data of one segment",
                  [](Layout& l) {
                    // 16,400 bytes "in" one segment of 16: the segment is
                    // short too.
                    const uint32_t seg = l.Add(-24, std::vector<uint8_t>(16, 9));
                    const uint32_t list = l.Add(-8, List({seg}));
                    std::vector<uint8_t> db = {'d', 'b', 1, 0, 0, 0, 0, 0};
                    le::put<uint32_t>(&db[4], list);
                    const uint32_t at = l.Add(-16, db);
                    // A size above 16,344 bytes makes the data offset name a "db" record instead
                    // of plain data. 16,400 bytes would need two segments, and the record lists
                    // one.
                    const uint32_t vk = l.Add(-0x20, Value("b", 16400, at, REG_BINARY));
                    l.RootValues(1, l.Add(-8, List({vk})));
                    l.RootMaxima(1, 16400);
                  },
                  0, "Big data contains only one chunk. Error?\n"},
        CheckCase{"lf hints A then C", [](Layout& l) { HintedSubkeys(l, "A", "C"); }, 0, nullptr},
        CheckCase{"lf hints D then A", [](Layout& l) { HintedSubkeys(l, "D", "A"); }, 0,
                  "\"lf\" index is not sorted!\n"},
        CheckCase{"subkey whose parent is another key", [](Layout& l) { Subkey(l, kSk); },
                  REG_E_CORRUPTED, nullptr},
        // Met twice on the walk, as a key in a loop would be (its security
        // record counts every listing, so that only the second meeting fails).
        CheckCase{"subkey listed twice",
                  [](Layout& l) {
                    Subkey(l, kRoot, 2);
                    // Replaces the 2 that Subkey wrote: the root and two listings make 3.
                    le::put<uint32_t>(&l.bin_[kSk + 4 + 12], 3);
                  },
                  REG_E_CORRUPTED, nullptr},
        CheckCase{"subkey count off by one",
                  [](Layout& l) {
                    Subkey(l, kRoot);
                    // The root claims two subkeys while its leaf lists one. This is traced but
                    // does not fail the check.
                    le::put<uint32_t>(&l.bin_[kRoot + 4 + 0x14], 2);
                  },
                  0, "Incorrect subkeys count"},
        CheckCase{"inline data claiming 8 bytes",
                  [](Layout& l) {
                    // The top bit says the data are in the record, but the field there has room
                    // for four bytes, not eight.
                    const uint32_t vk = l.Add(-0x20, Value("i", 0x80000008, 0, REG_BINARY));
                    l.RootValues(1, l.Add(-8, List({vk})));
                  },
                  REG_E_CORRUPTED, nullptr},
        // A record inside another cell: the walk of the bin does not find
        // it, and the allocator would hand its bytes out.
        CheckCase{"value inside another cell",
                  [](Layout& l) {
                    std::vector<uint8_t> outer(4, 0);
                    outer.resize(8);
                    // Makes bytes inside the outer cell look like a cell of their own. The outer
                    // data start at `at` + 4, so this size field lies at `at` + 8, the offset the
                    // list names. Its 0x20 bytes end well within the outer 0x40, so only the walk
                    // over the real cells can tell the difference.
                    le::put<int32_t>(&outer[4], -0x20);
                    const std::vector<uint8_t> vk = Value("i", 0x80000004, 0, REG_DWORD);
                    outer.insert(outer.end(), vk.begin(), vk.end());
                    const uint32_t at = l.Add(-0x40, outer);
                    l.RootValues(1, l.Add(-8, List({at + 8})));
                    l.RootMaxima(1, 4);
                  },
                  REG_E_CORRUPTED, nullptr},
        // A deletion would free the record while the root still names it.
        CheckCase{"security record counting fewer keys than use it",
                  [](Layout& l) {
                    Subkey(l, kRoot);
                    le::put<uint32_t>(&l.bin_[kSk + 4 + 12], 1);
                  },
                  REG_E_CORRUPTED, "Security record 0x78 is used by 2 keys but counts 1\n"},
        CheckCase{"value list shorter than its count",
                  [](Layout& l) {
                    const uint32_t vk = l.Add(-0x20, Value("i", 0x80000004, 0, REG_DWORD));
                    // An 8-byte cell has room for one offset after its size field, so a count of 3
                    // would read into the next cell.
                    l.RootValues(3, l.Add(-8, List({vk})));
                  },
                  REG_E_CORRUPTED, nullptr}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names and wants each one
      // unique, so two descriptions must not differ in punctuation alone.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(RegCheckHints, BThenAIsWithinTheTolerance) {
  Layout l;
  HintedSubkeys(l, "B", "A");
  MemHost host(l.Hive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  // B before A is one letter out of order and passes without a trace, whereas D before A in the
  // table, three letters apart, is traced.
  EXPECT_EQ(CheckReg(hive, nullptr), 0u);
  EXPECT_FALSE(host.Traced("not sorted"));
  RegClose(hive);
}

TEST(RegCellsDelete, AKeyWithoutValuesWhoseListOffsetIs0IsDeleted) {
  Layout l;
  Subkey(l, kRoot);
  // The subkey's value list offset as some writers leave it.
  const uint32_t key = le::u32(&l.bin_[le::u32(&l.bin_[kRoot + 4 + 0x1C]) + 4 + 4]);
  // Hive offset 0 is the bin header, not a cell. With no values counted, the deletion must not try
  // to free a list there.
  le::put<uint32_t>(&l.bin_[key + 4 + 0x28], 0);
  MemHost host(l.Hive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY s = nullptr;
  ASSERT_EQ(OpenRegKey(hive, nullptr, "s", false, 1, &s), 0u);
  EXPECT_EQ(DelRegKey(hive, s), 0u);
  // The handle from before the deletion is not used again; the key is looked up by name.
  EXPECT_EQ(OpenRegKey(hive, nullptr, "s", false, 1, &s), REG_E_NOT_FOUND);
  EXPECT_EQ(CheckReg(hive, nullptr), 0u);
  RegClose(hive);
}

TEST(RegCellsSecurity, ACountAtItsTopStaysThere) {
  Layout l;
  // One more user would wrap this count to 0, and the record would then seem unused.
  le::put<uint32_t>(&l.bin_[kSk + 4 + 12], 0xFFFFFFFF);
  MemHost host(l.Hive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY a = nullptr, b = nullptr;
  ASSERT_EQ(AddRegKey(hive, nullptr, "a", false, 1, &a), 0u);
  ASSERT_EQ(AddRegKey(hive, nullptr, "b", false, 1, &b), 0u);
  ASSERT_EQ(DelRegKey(hive, b), 0u);
  // Two keys use the record while it counts far more. CheckReg accepts a count that is too high
  // and rejects one that is too low.
  EXPECT_EQ(CheckReg(hive, nullptr), 0u) << "the record the root and a use is still there";
  ASSERT_EQ(FlushReg(hive), 0u);
  // Both additions left the count at 0xFFFFFFFF, and the one deletion took 1 off.
  EXPECT_EQ(le::u32(&host.image[4096 + kSk + 4 + 12]), 0xFFFFFFFEu);
  RegClose(hive);
}

TEST(RegCellsDelete, AKeyWithAPredefinedHandleKeepsItsValuesAndGivesUpItsSecurity) {
  Layout l;
  Subkey(l, kRoot);
  const uint32_t key = le::u32(&l.bin_[le::u32(&l.bin_[kRoot + 4 + 0x1C]) + 4 + 4]);
  // Its value count holds a handle, its list offset nothing.
  le::put<uint16_t>(&l.bin_[key + 4 + 2], 0x20 | 0x40);
  le::put<uint32_t>(&l.bin_[key + 4 + 0x24], 0x80000002);
  // This offset lies far outside the single 4 KiB bin, so following it as a value list could not
  // work. The deletion has to go by the 0x40 flag and leave both value fields alone.
  le::put<uint32_t>(&l.bin_[key + 4 + 0x28], 0x12345);
  MemHost host(l.Hive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY s = nullptr;
  ASSERT_EQ(OpenRegKey(hive, nullptr, "s", false, 1, &s), 0u);
  EXPECT_EQ(DelRegKey(hive, s), 0u);
  ASSERT_EQ(FlushReg(hive), 0u);
  // The count fell from 2 to 1: passing over the values must not pass over the security record as
  // well.
  EXPECT_EQ(le::u32(&host.image[4096 + kSk + 4 + 12]), 1u) << "the root alone uses the record";
  EXPECT_EQ(CheckReg(hive, nullptr), 0u);
  RegClose(hive);
}

TEST(RegCellsDelete, OfTwoKeysOfOneNameTheOneAskedForGoes) {
  MemHost host(EmptyHive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY first = nullptr, second = nullptr;
  ASSERT_EQ(AddRegKey(hive, nullptr, "twin", false, 4, &first), 0u);
  ASSERT_EQ(SetValue(hive, first, "mark", false, 4, REG_DWORD, "\1\0\0\0", 4), 0u);
  // AddRegKey accepts a name that is already there, so the index now lists two keys that only
  // their offsets tell apart.
  ASSERT_EQ(AddRegKey(hive, nullptr, "twin", false, 4, &second), 0u);
  ASSERT_EQ(DelRegKey(hive, second), 0u);
  const void* name = nullptr;
  bool wide = false;
  uint32_t length = 0;
  HREGKEY left = nullptr;
  ASSERT_EQ(EnumRegKey(hive, nullptr, 0, &name, &wide, &length, &left), 0u);
  // A deletion that searched the index by name alone could take out the first twin's entry;
  // comparing handles shows which one is left.
  EXPECT_EQ(left, first);
  EXPECT_EQ(EnumRegKey(hive, nullptr, 1, &name, &wide, &length, &left), REG_E_NO_MORE_ITEMS);
  EXPECT_EQ(CheckReg(hive, nullptr), 0u);
  RegClose(hive);
}

TEST(RegCellsClose, ClosingSaysWhenTheWriteBackFailed) {
  MemHost host(EmptyHive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY key = nullptr;
  ASSERT_EQ(AddRegKey(hive, nullptr, "k", false, 1, &key), 0u);
  // Set only after the key was added, so the hive has a change to write and closing it has to try.
  host.failWrites = true;
  // The host's own error code comes back through RegClose, so a caller that ignores the result
  // would not learn that the change was lost.
  EXPECT_EQ(RegClose(hive), MemHost::kWriteFailed);
}
