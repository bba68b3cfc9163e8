// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO 9660 image patcher on bootable images that xorriso makes: the
// patched image, served sector by sector with the added files' data put in
// by the test as a disc writer would, is judged by isoinfo and xorriso:
// the added files are listed in the root with their contents, every
// original file and the boot record are kept, and a root grown past its
// sector is found where the descriptor, the path tables and every ".."
// say. Damaged and foreign images are refused before anything is served.
#include "engine/boot/isopatcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/boot/isorecord.h"
#include "engine/boot/tests/boot_fixture.h"
#include "prim/byteorder.h"

namespace isopatcher_test {

using namespace boottest;

namespace {

// Reads, limits and file offsets count in these 2048-byte sectors, while places inside the image
// (start, extent, volumeBlocks) count in logical blocks, which can be smaller. Convert with
// blocksPerSector or blockSize before mixing the two.
constexpr uint32_t kSector = kIsoSectorBytes;

// Picks the winpe_add_ call that Add makes. The archive call takes its size by pointer and may
// grant less than was asked; the other two take a size as given or fail.
enum class Place { memory, archive, onClose };

// One file to add. Add fills in start and may shorten data, so Serve and the comparisons must use
// the same object, or a copy taken after Add.
struct Added {
  std::string name;
  Place place;
  std::vector<uint8_t> data;
  uint32_t start = 0;  // logical block
};

// The i / 251 term makes sectors differ. With i * 7 alone the bytes repeat every 256, so each
// sector would look the same and a misplaced one would pass. With it, byte 2048 is seed + 8 (2048
// * 7 is 0 modulo 256, 2048 / 251 is 8), not seed again.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// size: the file's size when its data is not held (~0: as the data).
int Add(winpe_iso& iso, Added& a, uint64_t held = ~0ull) {
  // held lets a test ask for gigabytes without allocating them. It is meant for additions that
  // must fail, as Serve would have no such data to put in.
  uint32_t size = static_cast<uint32_t>(held == ~0ull ? a.data.size() : held);
  switch (a.place) {
    case Place::memory:
      return winpe_add_memory_file(&iso, a.name.c_str(), size, &a.start);
    case Place::onClose:
      return winpe_add_onclose_file(&iso, a.name.c_str(), size, &a.start);
    case Place::archive: {
      // size comes back as what was granted. Cutting data to it keeps the later comparison with
      // the extracted file exact.
      const int rc = winpe_add_archive_file(&iso, a.name.c_str(), &size, &a.start);
      a.data.resize(size);
      return rc;
    }
  }
  return -1;
}

class IsoPatch : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("xorriso", "isoinfo", "cmp", "diff");
    tree_ = dir_ / "tree";
    ASSERT_EQ(Shell("mkdir -p " + Q(tree_ + "/dir1") + " " + Q(tree_ + "/dir2/sub")), 0);
    vxtest::WriteFileBytes(tree_ + "/boot.img", Pattern(8192, 3));
    vxtest::WriteFileBytes(tree_ + "/dir1/a.txt", "first\n");
    vxtest::WriteFileBytes(tree_ + "/dir2/sub/b.txt", "second\n");
    vxtest::WriteFileBytes(tree_ + "/readme.txt", Pattern(5000, 9));
    src_ = dir_ / "src.iso";
    // The boot options matter: winpe_open refuses an image without a boot record, as the "plain"
    // case in the refusal test shows.
    ASSERT_EQ(Make(src_, "-b boot.img -no-emul-boot -boot-load-size 4"), 0);
    sourceSectors_ = static_cast<uint32_t>(vxtest::ReadFileBytes(src_).size() / kSector);
  }

  // options is left unquoted so that the shell splits it into words, while the paths are quoted.
  // -R keeps the lower-case names, by which the extracted files are compared with the tree.
  int Make(const std::string& out, const std::string& options) {
    return Shell("xorriso -as mkisofs -R -quiet " + options + " -o " + Q(out) + " " + Q(tree_));
  }

  // The whole patched image as a disc writer makes it: the added files'
  // data where the patcher placed them, every other sector from winpe_read.
  std::vector<uint8_t> Serve(winpe_iso& iso, const std::vector<Added>& added) {
    // Everything up to the sector limit is built, not just the source's part, because onClose
    // files lie at the top. iso must still be open and must already hold the additions.
    std::vector<uint8_t> image(uint64_t{iso.maxSectors} * kSector, 0);
    // Marks the sectors that hold added data. winpe_read is not asked for these.
    std::vector<bool> data(iso.maxSectors, false);
    const uint32_t per = iso.blocksPerSector;
    for (const Added& a : added) {
      const uint64_t at = uint64_t{a.start} * iso.blockSize;
      std::memcpy(image.data() + at, a.data.data(), a.data.size());
      // Marks each sector the data touches, the last one even if partly filled. With 512-byte
      // blocks, start 2400 and 3000 bytes give at = 1228800 and sectors 600 and 601. The rest of
      // 601 stays zero, and an empty file marks nothing.
      for (uint64_t s = a.start / per; s * kSector < at + a.data.size(); ++s) data[s] = true;
    }
    for (uint32_t s = 0; s < iso.maxSectors; ++s) {
      if (!data[s]) {
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value. A failed read therefore leaves its sector as it is and the loop goes on.
        EXPECT_EQ(winpe_read(&iso, image.data() + uint64_t{s} * kSector, s, 1), 0);
      }
    }
    return image;
  }

  // A second call with the same name overwrites the first image, so a test that needs two at once
  // names one of them.
  std::string Write(const std::vector<uint8_t>& image, const std::string& name = "out.iso") {
    std::string path = dir_ / name;
    vxtest::WriteFileBytes(path, image);
    return path;
  }

  vxtest::TempDir dir_;
  std::string tree_, src_;
  // Size of the source in sectors. Tests add their spare room to it to get the limit for
  // winpe_open; a limit of exactly this value leaves no room for additions.
  uint32_t sourceSectors_ = 0;
};

// Gives the boot lines of xorriso's report as text. The test compares the text of source and
// result, so it needs no knowledge of the boot catalogue's layout.
std::string ElTorito(const std::string& image) {
  return Sh("xorriso -indev " + Q(image) + " -report_el_torito plain 2>/dev/null | grep -i boot");
}

TEST_F(IsoPatch, AddedFilesAreListedWithTheirContentsAndTheSourceIsKept) {
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 100), 0);
  // The data needs 3 + 2 + 49 = 54 sectors of the 100 spare ones, so the archive file is not
  // shortened here. The names are deliberately not in sorted order.
  std::vector<Added> added = {
      {"ZLAST.DAT;1", Place::onClose, Pattern(5000, 1)},
      {"MEMORY.BIN;1", Place::memory, Pattern(3000, 2)},
      {"ARCHIVE.TIB;1", Place::archive, Pattern(100000, 4)},
      {"EMPTY.TXT;1", Place::memory, {}},
  };
  for (Added& a : added) ASSERT_EQ(Add(iso, a), 0) << a.name;
  // Every file starts on a whole sector after the source.
  for (const Added& a : added) {
    EXPECT_EQ(a.start % iso.blocksPerSector, 0u) << a.name;
    EXPECT_GE(a.start, iso.volumeBlocks) << a.name;
  }
  // Serve reads through iso, so it has to run before winpe_close. The outside tools then work on
  // the written copy alone.
  const std::string out = Write(Serve(iso, added));
  winpe_close(&iso);

  const std::string listing = Sh("isoinfo -l -i " + Q(out));
  for (const Added& a : added) {
    EXPECT_NE(listing.find(a.name), std::string::npos) << listing;
    const std::string back = dir_ / "back.bin";
    // The exit status is not looked at: the redirection empties back.bin first, so a file that
    // isoinfo can't find shows up as a difference in the bytes below.
    Shell("isoinfo -i " + Q(out) + " -x " + Q("/" + a.name) + " > " + Q(back));
    EXPECT_EQ(vxtest::ReadFileBytes(back), a.data) << a.name;
  }
  // Every original file, through the Rock Ridge names.
  const std::string x = dir_ / "x";
  ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Q(out) + " -extract / " + Q(x) + " >/dev/null"),
            0);
  for (const char* f : {"boot.img", "dir1/a.txt", "dir2/sub/b.txt", "readme.txt"})
    EXPECT_EQ(Shell("cmp " + Q(tree_ + "/" + f) + " " + Q(x + "/" + f)), 0) << f;
  EXPECT_EQ(ElTorito(out), ElTorito(src_));
  // Sectors 17 and 18 hold the boot record and the terminator and must match byte for byte. Sector
  // 16 is left out because its volume size and time do change.
  const std::vector<uint8_t> s = vxtest::ReadFileBytes(src_), o = vxtest::ReadFileBytes(out);
  EXPECT_TRUE(
      std::equal(s.begin() + 17 * kSector, s.begin() + 19 * kSector, o.begin() + 17 * kSector));
  // The volume reaches the files placed at the top.
  EXPECT_NE(
      Sh("isoinfo -d -i " + Q(out)).find("Volume size is: " + std::to_string(sourceSectors_ + 100)),
      std::string::npos);
}

// On a Rock Ridge image the added files have a mode as the image's own
// files do: xorriso and isoinfo show regular files readable by all, with
// their Rock Ridge attributes in the source's form; the source's files keep
// theirs.
TEST_F(IsoPatch, AddedFilesOfARockRidgeImageHaveAMode) {
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 100), 0);
  std::vector<Added> added = {
      {"MEMORY.BIN;1", Place::memory, Pattern(3000, 2)},
      {"ARCHIVE.TIB;1", Place::archive, Pattern(10000, 4)},
      {"ZLAST.DAT;1", Place::onClose, Pattern(500, 1)},
  };
  for (Added& a : added) ASSERT_EQ(Add(iso, a), 0) << a.name;
  const std::string out = Write(Serve(iso, added));
  winpe_close(&iso);
  const std::string xorriso = Sh("xorriso -indev " + Q(out) + " -lsl / 2>/dev/null");
  const std::string isoinfo = Sh("isoinfo -R -l -i " + Q(out));
  for (const Added& a : added) {
    // The Rock Ridge listings show the name without the ";1" version, so it is cut off before the
    // search.
    const std::string name = a.name.substr(0, a.name.find(';'));
    const size_t at = xorriso.find("'" + name);
    ASSERT_NE(at, std::string::npos) << xorriso;
    // For a name on the first line rfind gives npos, and npos + 1 wraps to 0, which is that line's
    // start.
    const size_t line = xorriso.rfind('\n', at) + 1;
    // The first ten characters of a line are the type and mode: "-" for a regular file, then read
    // permission for owner, group and others.
    EXPECT_EQ(xorriso.substr(line, 10), "-r--r--r--") << xorriso;
    const size_t i = isoinfo.find(name);
    ASSERT_NE(i, std::string::npos) << isoinfo;
    EXPECT_EQ(isoinfo.substr(isoinfo.rfind('\n', i) + 1, 10), "-r--r--r--") << isoinfo;
  }
  EXPECT_NE(xorriso.find("'readme.txt'"), std::string::npos) << xorriso;
  // The image stays whole for a reader of every file.
  const std::string x = dir_ / "x";
  EXPECT_EQ(Shell("xorriso -osirrox on -indev " + Q(out) + " -extract / " + Q(x) + " >/dev/null"),
            0);
}

TEST_F(IsoPatch, ReadsOfManySectorsAtOnceGiveTheSameImage) {
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 8), 0);
  Added a{"A.BIN;1", Place::memory, Pattern(2048, 5)};
  ASSERT_EQ(Add(iso, a), 0);
  // No files are passed in, so even the sectors of A.BIN come from winpe_read. This makes the
  // image a pure record of what one-sector reads return.
  const std::vector<uint8_t> one = Serve(iso, {});
  for (uint32_t chunk : {2u, 7u, 16u, iso.maxSectors}) {
    std::vector<uint8_t> all(one.size(), 0);
    for (uint32_t s = 0; s < iso.maxSectors; s += chunk) {
      // The last read is shortened to end at the limit: with 200 sectors and chunks of 7, 28 full
      // reads cover 196 and the last one takes 4.
      const uint32_t n = std::min(chunk, iso.maxSectors - s);
      ASSERT_EQ(winpe_read(&iso, all.data() + uint64_t{s} * kSector, s, n), 0);
    }
    // The time of the descriptor may have moved on a second.
    for (size_t i = 16 * kSector + 830; i < 16 * kSector + 847; ++i) all[i] = one[i];
    EXPECT_EQ(all, one) << "chunk " << chunk;
  }
  winpe_close(&iso);
}

struct AddCase {
  const char* what;
  std::string name;
  Place place;
  uint64_t size;  // ~0: as large as the free space, plus one sector
  int rc;
};

TEST_F(IsoPatch, AdditionsThatCannotBeMadeChangeNothing) {
  // The longest name must be accepted at the end of this test, and the same name with one more
  // byte refused in the table, which pins the limit from both sides.
  const std::string longest(kIsoMaxNameBytes, 'N');
  // Bad names give EINVAL, lack of room ENOMEM. README.TXT;1 is the image's own name for
  // readme.txt, and ADDED.BIN is added in every round before the case runs. For HUGE.BIN, rounding
  // up to sectors in 32 bits would wrap: 0xFFFFFFFF + 2047 becomes 2046, which is 0 sectors and
  // would seem to fit.
  const AddCase cases[] = {
      {"name of the source", "README.TXT;1", Place::memory, 10, EINVAL},
      {"name added before", "ADDED.BIN", Place::onClose, 10, EINVAL},
      {"name too long for a record", longest + "N", Place::memory, 10, EINVAL},
      {"empty name", "", Place::memory, 10, EINVAL},
      {"separator", "A/B", Place::memory, 10, EINVAL},
      {"the id of ..", "\x01", Place::memory, 10, EINVAL},
      {"memory file too large", "BIG.BIN", Place::memory, ~0ull, ENOMEM},
      {"file at close too large", "BIG.BIN", Place::onClose, ~0ull, ENOMEM},
      {"near 4 GiB", "HUGE.BIN", Place::onClose, 0xFFFFFFFFull, ENOMEM},
  };
  for (const AddCase& c : cases) {
    // Each case gets a freshly opened image, so no case depends on what an earlier one did.
    winpe_iso iso;
    ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 20), 0);
    Added before{"ADDED.BIN", Place::memory, Pattern(100, 1)};
    ASSERT_EQ(Add(iso, before), 0);
    const uint32_t freeBefore = winpe_get_free_ls_count(&iso);
    const std::vector<uint8_t> imageBefore = Serve(iso, {before});
    // One sector more than is free: 20 spare sectors less one for ADDED.BIN leave 19, so 20 * 2048
    // = 40960 bytes are asked for.
    const uint64_t size = c.size == ~0ull ? uint64_t{freeBefore + 1} * kSector : c.size;
    Added a{c.name, c.place, {}};
    EXPECT_EQ(Add(iso, a, size), c.rc) << c.what;
    // A refused addition must leave both the free count and every served sector as they were, so
    // that the caller can go on with the same open image.
    EXPECT_EQ(winpe_get_free_ls_count(&iso), freeBefore) << c.what;
    std::vector<uint8_t> imageAfter = Serve(iso, {before});
    // These 17 bytes are the descriptor's modification time, which winpe_read sets at the time of
    // reading. They may differ between the two passes without anything having changed.
    for (size_t i = 16 * kSector + 830; i < 16 * kSector + 847; ++i) imageAfter[i] = imageBefore[i];
    EXPECT_EQ(imageAfter, imageBefore) << c.what;
    winpe_close(&iso);
  }
  // The longest name that fits a record is listed as given.
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 20), 0);
  Added a{longest, Place::memory, Pattern(10, 1)};
  ASSERT_EQ(Add(iso, a), 0);
  const std::string out = Write(Serve(iso, {a}));
  winpe_close(&iso);
  EXPECT_NE(Sh("isoinfo -l -i " + Q(out)).find(longest), std::string::npos);
}

TEST_F(IsoPatch, AnArchiveFileIsShortenedToTheFreeSpace) {
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 10), 0);
  Added top{"TOP.BIN", Place::onClose, Pattern(3 * kSector, 1)};
  ASSERT_EQ(Add(iso, top), 0);
  ASSERT_EQ(winpe_get_free_ls_count(&iso), 7u);
  Added a{"ARCHIVE.TIB", Place::archive, Pattern(20 * kSector, 2)};
  // Shortening is not an error: the call returns 0 although only 7 of the 20 sectors are granted.
  // Add cuts a.data to 7 * 2048 = 14336 bytes, which the next check sees.
  ASSERT_EQ(Add(iso, a), 0);
  EXPECT_EQ(a.data.size(), 7u * kSector);
  EXPECT_EQ(winpe_get_free_ls_count(&iso), 0u);
  // Both are copied into the list only now, after Add has set start and cut the data.
  const std::string out = Write(Serve(iso, {top, a}));
  winpe_close(&iso);
  for (const Added& f : {top, a}) {
    const std::string back = dir_ / "back.bin";
    Shell("isoinfo -i " + Q(out) + " -x " + Q("/" + f.name) + " > " + Q(back));
    EXPECT_EQ(vxtest::ReadFileBytes(back), f.data) << f.name;
  }
}

TEST_F(IsoPatch, ARootGrownPastItsSectorMovesAndEveryPointerFollows) {
  winpe_iso iso;
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_ + 200), 0);
  // Kept now because iso.rootSector changes once the root moves, and the old place is checked at
  // the end.
  const uint32_t oldRoot = iso.rootSector;
  std::vector<Added> added;
  // Names of 40 bytes: 74-byte records, so that one falls across the
  // sector's end and must start the next.
  for (int i = 0; iso.rootSectors < 2; ++i) {
    char name[64];
    // "FILE_000_" is 9 bytes and the X's are 31, which makes 40. The number keeps the names
    // distinct, as a repeated name would be refused.
    std::snprintf(name, sizeof name, "FILE_%03d_%s", i, std::string(31, 'X').c_str());
    added.push_back({name, i % 3 == 0 ? Place::onClose : Place::memory, Pattern(100 + i, 1)});
    // The element inside the vector is passed, not a copy, so that its start is there for Serve.
    ASSERT_EQ(Add(iso, added.back()), 0) << name;
    // Ends the test if the root never grows; otherwise the loop would run on until an addition
    // fails.
    ASSERT_LT(i, 60);
  }
  // More files from the bottom after the move: the root follows them.
  added.push_back({"AFTER.BIN", Place::memory, Pattern(3 * kSector, 6)});
  ASSERT_EQ(Add(iso, added.back()), 0);
  const std::string out = Write(Serve(iso, added));
  // AFTER.BIN fills three whole sectors and the root comes right behind it. With one block per
  // sector and a start of 700, the root is expected at block 703. This needs blocksPerSector, so
  // it is worked out before iso is closed.
  const uint32_t newRootBlock =
      (added.back().start / iso.blocksPerSector + 3) * iso.blocksPerSector;
  winpe_close(&iso);

  const std::string listing = Sh("isoinfo -l -i " + Q(out));
  for (const Added& a : added) EXPECT_NE(listing.find(a.name), std::string::npos) << a.name;
  // The root's "." and every ".." below it name the new place.
  char where[32];
  std::snprintf(where, sizeof where, "[%7u 02]  . ", newRootBlock);
  EXPECT_NE(listing.find(where), std::string::npos) << listing;
  std::snprintf(where, sizeof where, "[%7u 02]  .. ", newRootBlock);
  // Cut to begin at DIR1, since the root's own ".." also names the new place and would be found
  // first.
  const std::string dir1 = listing.substr(listing.find("Directory listing of /DIR1/"));
  // The "[" stands 11 characters before the "]": one bracket, seven digits and " 02". Equality
  // thus means that the first ".." line under DIR1 is the one with the new block. If neither text
  // is found, npos and npos - 11 still differ and the check fails.
  EXPECT_EQ(dir1.find(where), dir1.find("]  .. ") - 11) << dir1;
  // Path tables: read by xorriso's check of the tree and by isoinfo -f.
  const std::string found = Sh("isoinfo -f -i " + Q(out));
  EXPECT_NE(found.find("/DIR2/SUB"), std::string::npos) << found;
  const std::string x = dir_ / "x";
  ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Q(out) + " -extract / " + Q(x) + " >/dev/null"),
            0);
  EXPECT_EQ(Shell("cmp " + Q(tree_ + "/dir2/sub/b.txt") + " " + Q(x + "/dir2/sub/b.txt")), 0);
  for (const Added& a : added) {
    const std::string back = dir_ / "back.bin";
    Shell("isoinfo -i " + Q(out) + " -x " + Q("/" + a.name) + " > " + Q(back));
    EXPECT_EQ(vxtest::ReadFileBytes(back), a.data) << a.name;
  }
  // The source's root sectors are served as they were.
  const std::vector<uint8_t> s = vxtest::ReadFileBytes(src_), o = vxtest::ReadFileBytes(out);
  EXPECT_TRUE(std::equal(s.begin() + oldRoot * kSector, s.begin() + (oldRoot + 1) * kSector,
                         o.begin() + oldRoot * kSector));
  // The path tables name the new place (isoinfo reads the type-L table).
  for (uint32_t at :
       {le::get<uint32_t>(&o[16 * kSector + 140]), be::get<uint32_t>(&o[16 * kSector + 148])}) {
    // The root is the first entry of a path table. Its extent follows two single bytes, the name
    // length and the attribute length, hence entry + 2.
    const uint8_t* entry = &o[uint64_t{at} * kSector];
    // Both byte orders are accepted because the loop does not carry along which of the two tables
    // it is reading.
    EXPECT_TRUE(le::get<uint32_t>(entry + 2) == newRootBlock ||
                be::get<uint32_t>(entry + 2) == newRootBlock);
  }
}

TEST_F(IsoPatch, ForeignAndDamagedImagesAreRefused) {
  const std::string joliet = dir_ / "joliet.iso", plain = dir_ / "plain.iso";
  ASSERT_EQ(Make(joliet, "-J"), 0);
  ASSERT_EQ(Make(plain, ""), 0);
  const std::vector<uint8_t> good = vxtest::ReadFileBytes(src_);
  struct Damage {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  };
  // The descriptor holds a copy of the root's record at offset 156, and a record's extent begins 2
  // bytes in, so 158 is the root's block.
  const size_t root = le::get<uint32_t>(&good[16 * kSector + 158]) * size_t{kSector};
  // A record's first byte is its own length, so adding the length of "." leads to the record after
  // it.
  const size_t second = root + good[root];  // ".."
  // Each entry overwrites a few bytes of the good image. Multi-byte numbers are given low byte
  // first: {0xB8, 0x0B} is 0x0BB8 = 3000 and {0, 1} is 256. Only the little-endian half of a
  // number is changed; its big-endian copy keeps the old value.
  const Damage damages[] = {
      {"descriptor type", 16 * kSector, {2}},
      {"standard id", 16 * kSector + 1, {'C', 'D', '0', '0', '2'}},
      {"volume set of two", 16 * kSector + 120, {2, 0}},
      {"block size 3000", 16 * kSector + 128, {0xB8, 0x0B}},
      {"block size 256", 16 * kSector + 128, {0, 1}},
      {"root past the volume", 16 * kSector + 158, {0xFF, 0xFF, 0, 0}},
      {"root over the descriptors", 16 * kSector + 158, {17, 0, 0, 0}},
      {"path table over the descriptors", 16 * kSector + 140, {16, 0, 0, 0}},
      {"no terminator", 18 * kSector, {3}},
      {"root shorter than its sector's records", 16 * kSector + 166, {100, 0, 0, 0}},
      {"a record shorter than 33 bytes", second, {20}},
      {"a name longer than its record", second + 32, {200}},
      {"no . record first", root + 33, {'A'}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = good;
    std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(d.at));
    const std::string path = Write(bad, "bad.iso");
    winpe_iso iso;
    EXPECT_EQ(winpe_open(path.c_str(), &iso, sourceSectors_ + 10), EINVAL) << d.what;
    // A refused open must leave no file descriptor behind, which is why this loop does not call
    // winpe_close.
    EXPECT_EQ(iso.imageFile, -1) << d.what;
  }
  struct Refused {
    const char* what;
    std::string path;
    uint32_t limit;
    int rc;
  };
  const Refused refused[] = {
      {"Joliet descriptor at 17", joliet, 1000, EINVAL},
      {"no boot record", plain, 1000, EINVAL},
      {"limit below the source", src_, sourceSectors_ - 1, EINVAL},
      {"no such file", dir_ / "none.iso", 1000, ENOENT},
      {"a short file", dir_ / "short.iso", 1000, EIO},
  };
  // Seventeen sectors are numbers 0 to 16: the primary descriptor is complete, but sector 17 can't
  // be read. That gives EIO, where damaged content gives EINVAL.
  vxtest::WriteFileBytes(dir_ / "short.iso",
                         std::vector<uint8_t>(good.begin(), good.begin() + 17 * kSector));
  for (const Refused& r : refused) {
    winpe_iso iso;
    EXPECT_EQ(winpe_open(r.path.c_str(), &iso, r.limit), r.rc) << r.what;
    // Called here even though the open failed, so winpe_close has to accept the state a refused
    // winpe_open leaves.
    winpe_close(&iso);
  }
}

TEST_F(IsoPatch, TheDescriptorTimeIsTheTimeOfReading) {
  winpe_iso iso;
  // A limit equal to the source's size is still accepted; one sector less is refused in the test
  // above.
  ASSERT_EQ(winpe_open(src_.c_str(), &iso, sourceSectors_), 0);
  std::vector<uint8_t> a(kSector), b(kSector);
  ASSERT_EQ(winpe_read(&iso, a.data(), 16, 1), 0);
  ::usleep(1100 * 1000);
  // The pause before this read is longer than a second, so the time's seconds must have changed
  // whatever its hundredths hold.
  ASSERT_EQ(winpe_read(&iso, b.data(), 16, 1), 0);
  winpe_close(&iso);
  // Sixteen digits, from year to hundredths. The 17th byte, the offset from Greenwich, is not text
  // and is left out.
  EXPECT_NE(std::string(a.begin() + 830, a.begin() + 846),
            std::string(b.begin() + 830, b.begin() + 846));
  // Nothing added: the volume's size stays the source's.
  EXPECT_EQ(le::get<uint32_t>(&a[80]), sourceSectors_);
  EXPECT_EQ(be::get<uint32_t>(&a[84]), sourceSectors_);
}

// The same image told in other logical blocks: every extent of the
// folders' records and path tables and the descriptor's sizes and places
// recounted (the boot record counts in 2048-byte sectors and stays). An
// extent that falls inside a larger block fails the test.
struct Rescale {
  // Edited in place through the reference, so the vector must outlive the Rescale.
  std::vector<uint8_t>& image;
  // Block sizes in bytes, before and after.
  uint32_t from, to;
  // Folders already done, by their old extent. Converting a record twice would scale its extent
  // twice.
  std::set<uint32_t> seen;

  // Goes through bytes, so it works in both directions. From 2048 to 512, extent 20 is byte 40960
  // and becomes 80. Back again, 80 gives 20, but 81 is byte 41472, which is no multiple of 2048,
  // and the test fails.
  uint32_t Map(uint32_t extent) {
    const uint64_t bytes = uint64_t{extent} * from;
    EXPECT_EQ(bytes % to, 0u) << "extent " << extent;
    return static_cast<uint32_t>(bytes / to);
  }
  // Takes the extent in old blocks and the length in bytes, and walks the folder sector by sector,
  // because a record never crosses a sector's end.
  void Folder(uint32_t extent, uint32_t length) {
    if (!seen.insert(extent).second) return;
    for (uint32_t s = 0; s * kSector < length; ++s) {
      uint8_t* block = &image[uint64_t{extent} * from + uint64_t{s} * kSector];
      // A length byte of 0 means that the rest of this sector is unused; more records may follow
      // in the next one. 34 bytes is the smallest record, so anything closer to the end can't be
      // one.
      for (size_t at = 0; at + 34 <= kSector && block[at] != 0; at += block[at]) {
        isorecord::Record r;
        // Parsed before the two writes below, so r keeps the old extent. Both halves and the
        // descent into a subfolder need that one.
        ASSERT_TRUE(isorecord::ParseRecord(block, at, r));
        le::put<uint32_t>(block + at + 2, Map(r.extent));
        be::put<uint32_t>(block + at + 6, Map(r.extent));
        // "." and ".." get their new extents like all records but are not entered: they lead back
        // to folders that are reached from above.
        if (r.isFolder() && !r.isSelfOrParent()) Folder(r.extent, r.length);
      }
    }
  }
  void PathTable(uint32_t place, uint32_t size, bool bigEndian) {
    uint8_t* table = &image[uint64_t{place} * from];
    // An entry is 8 bytes plus its name, padded to an even length: the root's one-byte name makes
    // 10, "DIR1" 12 and "SUB" also 12.
    for (uint32_t at = 0; at + 8 <= size && table[at] != 0; at += 8 + table[at] + table[at] % 2) {
      uint8_t* extent = table + at + 2;
      if (bigEndian)
        be::put<uint32_t>(extent, Map(be::get<uint32_t>(extent)));
      else
        le::put<uint32_t>(extent, Map(le::get<uint32_t>(extent)));
    }
  }
  void Run() {
    uint8_t* pvd = &image[16 * kSector];
    // The tables and folders are found through the descriptor's old numbers, so they are converted
    // first and the descriptor itself last.
    const uint32_t size = le::get<uint32_t>(pvd + 132);
    PathTable(le::get<uint32_t>(pvd + 140), size, false);
    PathTable(be::get<uint32_t>(pvd + 148), size, true);
    Folder(le::get<uint32_t>(pvd + 158), le::get<uint32_t>(pvd + 166));
    // The little-endian halves of the volume size, the two type-L path table places and the root's
    // extent. An optional table's place of 0 stays 0.
    for (size_t at : {size_t{80}, size_t{140}, size_t{144}, size_t{158}})
      le::put<uint32_t>(pvd + at, Map(le::get<uint32_t>(pvd + at)));
    // The big-endian halves: volume size, the two type-M path table places and the root's extent.
    // Both halves must be converted or they would contradict each other.
    for (size_t at : {size_t{84}, size_t{148}, size_t{152}, size_t{162}})
      be::put<uint32_t>(pvd + at, Map(be::get<uint32_t>(pvd + at)));
    le::put<uint16_t>(pvd + 128, static_cast<uint16_t>(to));
    be::put<uint16_t>(pvd + 130, static_cast<uint16_t>(to));
  }
};

// image is taken by value, so the caller's bytes stay as they were and the converted copy is
// returned.
std::vector<uint8_t> Rescaled(std::vector<uint8_t> image, uint32_t from, uint32_t to) {
  Rescale{image, from, to, {}}.Run();
  return image;
}

TEST_F(IsoPatch, AnImageOfSmallBlocksGetsFilesOnWholeSectors) {
  // Has its own name because the patched result is written to out.iso while iso still refers to
  // this source.
  const std::string small = Write(Rescaled(vxtest::ReadFileBytes(src_), 2048, 512), "small.iso");
  winpe_iso iso;
  ASSERT_EQ(winpe_open(small.c_str(), &iso, sourceSectors_ + 20), 0);
  EXPECT_EQ(iso.blocksPerSector, 4);
  std::vector<Added> added = {
      {"ONE.BIN;1", Place::memory, Pattern(100, 1)},  // ends inside its sector
      {"TWO.BIN;1", Place::archive, Pattern(3000, 2)},
      {"TOP.BIN;1", Place::onClose, Pattern(600, 3)},
  };
  for (Added& a : added) {
    ASSERT_EQ(Add(iso, a), 0) << a.name;
    EXPECT_EQ(a.start % 4, 0u) << a.name;
  }
  // ONE.BIN needs just one 512-byte block, yet the next file starts four blocks on, since the
  // whole sector belongs to ONE.BIN.
  EXPECT_EQ(added[1].start, added[0].start + 4);
  // 3000 bytes take two sectors and the two smaller files one each, which leaves 16 of 20.
  EXPECT_EQ(winpe_get_free_ls_count(&iso), 20u - 2u - 1u - 1u);
  // The outside readers know 2048-byte blocks only: the patched image is
  // told in those again, which holds only when every added file starts on
  // a whole sector.
  std::vector<uint8_t> served = Serve(iso, added);
  winpe_close(&iso);
  const std::string out = Write(Rescaled(served, 512, 2048));
  const std::string listing = Sh("isoinfo -l -i " + Q(out));
  for (const Added& a : added) {
    char where[48];
    // start counts 512-byte blocks, so a quarter of it is the 2048-byte block that isoinfo prints.
    // The flags 00 mark a plain file, where folders show 02.
    std::snprintf(where, sizeof where, "[%7u 00]  %s", a.start / 4, a.name.c_str());
    EXPECT_NE(listing.find(where), std::string::npos) << where << "\n" << listing;
  }
  const std::string x = dir_ / "x";
  ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Q(out) + " -extract / " + Q(x) + " >/dev/null"),
            0);
  for (const Added& a : added)
    EXPECT_EQ(vxtest::ReadFileBytes(x + "/" + a.name.substr(0, a.name.find(';'))), a.data)
        << a.name;
  EXPECT_EQ(Shell("cmp " + Q(tree_ + "/dir2/sub/b.txt") + " " + Q(x + "/dir2/sub/b.txt")), 0);
}

TEST(IsoPatchTime, TheOffsetFromGreenwichCountsDaylightSaving) {
  struct Zone {
    const char* tz;
    int month;  // 0-based
    // The expected offset in quarter hours, positive east of Greenwich.
    int quarters;
  };
  // Berlin is listed for January and July: one hour gives 4, with daylight saving two hours give
  // 8. Kathmandu's 5:45 is 23 quarters and can't be told in whole or half hours. New York in July
  // is four hours behind, -16.
  const Zone zones[] = {{"UTC", 6, 0},
                        {"Europe/Berlin", 0, 4},
                        {"Europe/Berlin", 6, 8},
                        {"Asia/Kathmandu", 6, 23},
                        {"America/New_York", 6, -16}};
  const char* saved = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string keep = saved ? saved : "";
  // tzset follows each change of TZ because localtime_r is not required to look at the variable
  // again by itself.
  for (const Zone& z : zones) {
    ::setenv("TZ", z.tz, 1);
    ::tzset();
    std::tm t{};
    // Years count from 1900, so this is 2026. Noon on the 15th is far from any clock change.
    t.tm_year = 126;
    t.tm_mon = z.month;
    t.tm_mday = 15;
    t.tm_hour = 12;
    // A negative value lets mktime find out whether daylight saving applies on that day.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::tm local{};
    localtime_r(&when, &local);
    EXPECT_EQ(isopatcher::GmtOffsetQuarters(local), z.quarters) << z.tz << " " << z.month;
  }
  // The variable belongs to the whole process, so later tests would see the last zone. If TZ was
  // not set before, it is removed again rather than left with a value.
  if (saved)
    ::setenv("TZ", keep.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace

}  // namespace isopatcher_test
