// SPDX-License-Identifier: GPL-2.0-or-later
// ISO 9660 extraction: images made by xorriso and genisoimage (Rock Ridge
// names, deep folders, files of 0, 2 MiB and 2 MiB + 1 bytes, non-ASCII
// names) give back the source tree byte for byte (cmp, diff -r) on the host
// and on a FAT volume that fsck.fat and mtools judge; a write cut at any
// point of an extraction to a volume is finished by the next run. Images
// built here record by record carry the damage an outside image may have:
// short records, identifiers longer than their record, loops, extents past
// the image, names that would leave the target folder; each is refused and
// nothing lands outside the target.
#include "engine/boot/isoextract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/boot/tests/boot_fixture.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "prim/byteorder.h"

namespace isoextract_test {

using namespace boottest;

namespace {

// ---------------------------------------------------------------------------
// Pattern matching.

struct MatchCase {
  const char* pattern;
  const char* candidate;  // folder + name, "/" appended for a folder
  bool isFolder;
  bool matches;
};

// The folder and name of a candidate path.
void Split(const std::string& candidate, std::string& folder, std::string& name) {
  std::string c = candidate;
  if (c.size() > 1 && c.back() == '/') c.pop_back();
  const size_t cut = c.rfind('/');
  folder = c.substr(0, cut + 1);
  name = c.substr(cut + 1);
}

TEST(IsoMatch, PatternsAgainstImagePaths) {
  // clang-format off
  const MatchCase cases[] = {
      {"/BOOT/BCD", "/BOOT/BCD", false, true},
      {"/BOOT/BCD", "/boot/bcd", false, true},            // case ignored
      {"/BOOT/BCD", "/BOOT/", true, true},                // a folder on the way down
      {"/BOOT/BCD", "/EFI/", true, false},
      {"/BOOT/BCD", "/BOOT/BCD.LOG", false, false},       // a longer name is another file
      {"/BOOT/BCD", "/BOOT/BC", false, true},             // a truncated name in the image
      {"/Program Files/app.exe", "/PROGRAM_/APP.EXE", false, true},
      {"/Program Files/app.exe", "/PROGRAM_/", true, true},
      {"/Program Files/app.exe", "/PROGRAM_/APP.EXF", false, false},
      {"/BOOT/*", "/BOOT/", true, true},
      {"/BOOT/*", "/", true, true},
      {"/BOOT/*", "/BOOT/FONTS/", true, true},            // inside the tree
      {"/BOOT/*", "/BOOTX/", true, false},                // only shares the first letters
      {"/BOOT/*", "/BOOT/FONTS/X.TTF", false, true},
      {"/BOOT/*", "/BOOTX/A.TXT", false, false},
      {"/BOOT/*", "/A.TXT", false, false},
      {"/*", "/A.TXT", false, true},
      {"/*", "/ANY/", true, true},
      {"/A/B\\*", "/A/B/C.TXT", false, true},             // a backslash as the last separator
  };
  // clang-format on
  for (const MatchCase& c : cases) {
    std::string folder, name;
    Split(c.candidate, folder, name);
    EXPECT_EQ(isoextract::Matches(c.pattern, c.candidate, folder, name, c.isFolder), c.matches)
        << c.pattern << " against " << c.candidate;
  }
}

// ---------------------------------------------------------------------------
// Images built record by record.

constexpr uint32_t kBlock = 2048;

struct Rec {
  Rec(std::string id_, uint32_t extent_, uint32_t length_, bool folder_ = false,
      std::string nm_ = "", uint8_t moreFlags_ = 0)
      : id(std::move(id_)),
        extent(extent_),
        length(length_),
        folder(folder_),
        nm(std::move(nm_)),
        moreFlags(moreFlags_) {}
  std::string id;
  uint32_t extent;
  uint32_t length;
  bool folder;
  std::string nm;     // a Rock Ridge name, none when empty
  uint8_t moreFlags;  // ORed into the file flags
};

std::vector<uint8_t> RecordBytes(const Rec& r) {
  std::vector<uint8_t> su;
  if (!r.nm.empty()) {
    su = {'N', 'M', static_cast<uint8_t>(5 + r.nm.size()), 1, 0};
    su.insert(su.end(), r.nm.begin(), r.nm.end());
  }
  size_t len = 33 + r.id.size();
  const size_t suAt = len + (len % 2);
  len = suAt + su.size();
  len += len % 2;
  std::vector<uint8_t> b(len, 0);
  b[0] = static_cast<uint8_t>(len);
  le::put<uint32_t>(b.data() + 2, r.extent);
  be::put<uint32_t>(b.data() + 6, r.extent);
  le::put<uint32_t>(b.data() + 10, r.length);
  be::put<uint32_t>(b.data() + 14, r.length);
  b[25] = static_cast<uint8_t>((r.folder ? 2 : 0) | r.moreFlags);
  b[28] = 1;
  b[32] = static_cast<uint8_t>(r.id.size());
  std::memcpy(b.data() + 33, r.id.data(), r.id.size());
  if (!su.empty()) std::memcpy(b.data() + suAt, su.data(), su.size());
  return b;
}

// An image in a sparse file: the primary volume descriptor, folders and
// file data placed at the blocks the test names.
class MiniIso {
 public:
  explicit MiniIso(uint32_t rootBlock = 20) : root_(rootBlock) {
    std::vector<uint8_t> pvd(kBlock, 0);
    pvd[0] = 1;
    std::memcpy(pvd.data() + 1, "CD001", 5);
    pvd[6] = 1;
    const std::vector<uint8_t> rootRecord =
        RecordBytes({std::string(1, '\0'), root_, kBlock, true});
    std::memcpy(pvd.data() + 156, rootRecord.data(), rootRecord.size());
    Put(16, pvd);
    std::vector<uint8_t> end(kBlock, 0);
    end[0] = 255;
    std::memcpy(end.data() + 1, "CD001", 5);
    Put(17, end);
  }
  uint32_t root() const { return root_; }

  // A folder of one block at `at`: ".", ".." and the records, or raw
  // record bytes as given.
  void Folder(uint32_t at, uint32_t parent, const std::vector<Rec>& records) {
    std::vector<std::vector<uint8_t>> raw;
    raw.reserve(records.size());
    for (const Rec& r : records) raw.push_back(RecordBytes(r));
    FolderBytes(at, parent, raw);
  }
  void FolderBytes(uint32_t at, uint32_t parent, const std::vector<std::vector<uint8_t>>& raw) {
    std::vector<uint8_t> block;
    for (const auto& r : {RecordBytes({std::string(1, '\0'), at, kBlock, true}),
                          RecordBytes({std::string(1, '\1'), parent, kBlock, true})})
      block.insert(block.end(), r.begin(), r.end());
    for (const auto& r : raw) block.insert(block.end(), r.begin(), r.end());
    block.resize(kBlock, 0);
    Put(at, block);
  }
  void Data(uint32_t at, const std::string& text) {
    Put(at, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void Put(uint64_t block, const std::vector<uint8_t>& bytes) {
    const uint64_t end = block * kBlock + bytes.size();
    if (bytes_.size() < end && block * kBlock < (1u << 24)) bytes_.resize(end, 0);
    if (block * kBlock >= (1u << 24)) {
      far_.emplace_back(block * kBlock, bytes);
      return;
    }
    std::memcpy(bytes_.data() + block * kBlock, bytes.data(), bytes.size());
  }
  // The image file, every block written whole (a file ends at a block's
  // end); far blocks go to their place in a sparse file.
  void Save(const std::string& path) const {
    std::vector<uint8_t> near = bytes_;
    near.resize((near.size() + kBlock - 1) / kBlock * kBlock, 0);
    vxtest::WriteFileBytes(path, near);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : far_) {
      std::vector<uint8_t> whole = bytes;
      whole.resize((whole.size() + kBlock - 1) / kBlock * kBlock, 0);
      ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(whole.size()));
    }
    ::close(fd);
  }

 private:
  uint32_t root_;
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> far_;
};

class IsoBuilt : public ::testing::Test {
 protected:
  std::string Save(const MiniIso& iso) {
    std::string path = dir_ / ("i" + std::to_string(++made_) + ".iso");
    iso.Save(path);
    return path;
  }
  // Extraction to a target below out/ of a folder of its own: nothing may
  // appear beside it.
  JRV_STATUS Extract(const std::string& image, const std::string& pattern,
                     const std::string& target, int* found = nullptr, int hide = 0) {
    std::filesystem::create_directories(dir_ / "out/in");
    return ExtractFileFromIso(nullptr, image.c_str(), nullptr,
                              target.empty() ? "" : (dir_ / ("out/in/" + target)).c_str(),
                              pattern.c_str(), found, hide);
  }
  // Files below the test's folder but outside out/in.
  std::vector<std::string> Outside() {
    std::vector<std::string> found;
    const std::string in = dir_ / "out/in";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (!e.is_directory() && e.path().string().rfind(in, 0) != 0 &&
          e.path().extension() != ".iso")
        found.push_back(e.path().string());
    return found;
  }
  std::string Read(const std::string& inTarget) {
    const std::vector<uint8_t> b = vxtest::ReadFileBytes(dir_ / ("out/in/" + inTarget));
    return std::string(b.begin(), b.end());
  }

  vxtest::TempDir dir_;
  int made_ = 0;
};

// The ISO names: version and one final dot go, a Rock Ridge name wins,
// "." and ".." are the folder itself and its parent, never files.
TEST_F(IsoBuilt, NamesComeFromIdentifiersAndRockRidge) {
  MiniIso iso;
  iso.Folder(
      iso.root(), iso.root(),
      {{"BOOT", 21, kBlock, true}, {"README.;1", 30, 6}, {"NOTES.;1", 31, 5, false, "Notes.md"}});
  iso.Folder(21, iso.root(), {{"BCD;1", 32, 3, false, "bcd"}, {"BCD.LOG;1", 33, 4}});
  iso.Data(30, "readme");
  iso.Data(31, "notes");
  iso.Data(32, "bcd");
  iso.Data(33, "log!");
  const std::string image = Save(iso);
  EXPECT_EQ(Extract(image, "/README", "r"), JRV_OK);
  EXPECT_EQ(Read("r"), "readme");
  EXPECT_EQ(Extract(image, "/notes.md", "n"), JRV_OK);
  EXPECT_EQ(Read("n"), "notes");
  EXPECT_EQ(Extract(image, "/NOTES", "x"), JRV_E_READ_FILE);  // the ISO name gave way
  // The file asked for, not a longer name that begins the same way.
  EXPECT_EQ(Extract(image, "/BOOT/BCD", "b"), JRV_OK);
  EXPECT_EQ(Read("b"), "bcd");
  EXPECT_EQ(Extract(image, "/BOOT/..", "p"), JRV_E_READ_FILE);
  EXPECT_EQ(Extract(image, "/BOOT/.", "p"), JRV_E_READ_FILE);
  // A tree needs a folder to go into: a bare name would put it at the root.
  EXPECT_EQ(ExtractFileFromIso(nullptr, image.c_str(), nullptr, "t*", "/BOOT/*", nullptr, 0),
            JRV_E_WRITE_FILE);
}

// A damaged image is refused, quickly, and nothing is written outside
// the target folder.
struct DamageCase {
  const char* what;
  void (*build)(MiniIso&);
  const char* pattern;
};

void TwoFolderLoop(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"A", 21, kBlock, true}});
  iso.Folder(21, iso.root(), {{"B", iso.root(), kBlock, true}});
}
void SelfLoop(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"A", iso.root(), kBlock, true}});
}
void ShortRecord(MiniIso& iso) {
  std::vector<uint8_t> r = RecordBytes({"F;1", 30, 4});
  r[0] = 20;
  r.resize(20);
  iso.FolderBytes(iso.root(), iso.root(), {r});
}
void IdentifierPastRecord(MiniIso& iso) {
  std::vector<uint8_t> r = RecordBytes({"F;1", 30, 4});
  r[32] = 200;
  iso.FolderBytes(iso.root(), iso.root(), {r});
}
void RecordPastBlock(MiniIso& iso) {
  std::vector<uint8_t> big = RecordBytes({std::string(200, 'F'), 30, 4});
  const std::vector<std::vector<uint8_t>> raw(10, big);  // the tenth runs past the block
  std::vector<uint8_t> block;
  for (const auto& r : raw) block.insert(block.end(), r.begin(), r.end());
  block.resize(kBlock);
  iso.Put(iso.root(), block);
}
void NameEntryPastRecord(MiniIso& iso) {
  std::vector<uint8_t> r = RecordBytes({"F;1", 30, 4, false, "abc"});
  r[r.size() - 8 + 2] = 250;  // the NM entry's length
  iso.FolderBytes(iso.root(), iso.root(), {r});
}
void ParentName(MiniIso& iso) { iso.Folder(iso.root(), iso.root(), {{"F;1", 30, 4, false, ".."}}); }
void ClimbingName(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"F;1", 30, 4, false, "../escaped"}});
}
void AbsoluteName(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"F;1", 30, 4, false, "/tmp/escaped"}});
}
void BackslashName(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"F;1", 30, 4, false, "..\\escaped"}});
}
void FilePastImage(MiniIso& iso) { iso.Folder(iso.root(), iso.root(), {{"F;1", 5000, 4}}); }
void FolderPastImage(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"A", 5000, kBlock, true}});
}
void DeepChain(MiniIso& iso) {
  uint32_t at = iso.root();
  for (uint32_t level = 0; level < 140; ++level) {
    const uint32_t next = 100 + level;
    iso.Folder(at, at == iso.root() ? at : at - 1, {{"A", next, kBlock, true}});
    at = next;
  }
  iso.Folder(at, at - 1, {});
}
void SplitFile(MiniIso& iso) {
  iso.Folder(iso.root(), iso.root(), {{"F;1", 30, 4, false, "", 0x80}, {"F;1", 31, 4}});
}

TEST_F(IsoBuilt, DamagedImagesAreRefused) {
  // clang-format off
  const DamageCase cases[] = {
      {"a folder holding its parent", TwoFolderLoop, "/A/B/A/B/F"},
      {"a folder holding itself", SelfLoop, "/A/A/A/F"},
      {"a record shorter than its fields", ShortRecord, "/F"},
      {"an identifier longer than its record", IdentifierPastRecord, "/F"},
      {"a record running past its block", RecordPastBlock, "/*"},
      {"a Rock Ridge entry running past its record", NameEntryPastRecord, "/F"},
      {"a Rock Ridge name \"..\"", ParentName, "/*"},
      {"a Rock Ridge name climbing out", ClimbingName, "/*"},
      {"an absolute Rock Ridge name", AbsoluteName, "/*"},
      {"a Rock Ridge name with a backslash", BackslashName, "/*"},
      {"a file past the image's end", FilePastImage, "/F"},
      {"a folder past the image's end", FolderPastImage, "/A/F"},
      {"folders deeper than any path", DeepChain, "/*"},
      {"a file in two extents", SplitFile, "/F"},
  };
  // clang-format on
  for (const DamageCase& c : cases) {
    MiniIso iso;
    iso.Data(30, "data");
    iso.Data(31, "more");
    c.build(iso);
    const std::string image = Save(iso);
    EXPECT_EQ(Extract(image, c.pattern, std::string(c.pattern).back() == '*' ? "t/*" : "t"),
              JRV_E_READ_FILE)
        << c.what;
    EXPECT_EQ(Outside(), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped")) << c.what;
    std::filesystem::remove_all(dir_ / "out");
  }
}

// A file beyond the first 4 GiB of the image is read from its own place,
// not from where a 32-bit offset would wrap to.
TEST_F(IsoBuilt, AnExtentBeyondFourGibIsReadWhereItLies) {
  MiniIso iso;
  const uint32_t far = (1u << 21) + 30;  // 4 GiB + 30 blocks
  iso.Folder(iso.root(), iso.root(), {{"FAR;1", far, 9}});
  iso.Data(30, "wrapped!!");
  iso.Put(far, {'f', 'a', 'r', ' ', 'a', 'w', 'a', 'y'});
  const std::string image = Save(iso);
  ASSERT_EQ(Extract(image, "/FAR", "far"), JRV_OK);
  EXPECT_EQ(Read("far"), std::string("far away") + '\0');
}

// ---------------------------------------------------------------------------
// Images made by the outside tools.

constexpr uint32_t kTwoMiB = 2u << 20;

// The source tree and its images, made once for the suite: deep folders
// (more than ISO 9660's eight levels), long, mixed-case and non-ASCII
// names, a name with a final dot, files of 0, 2 MiB and 2 MiB + 1 bytes.
struct ToolImages {
  vxtest::TempDir dir;
  std::string src = dir / "src";
  std::map<std::string, std::string> images;  // by maker

  bool MakeTree() {
    std::string deep = src + "/Deep";
    for (int i = 1; i <= 10; ++i) deep += "/level " + std::to_string(i);
    if (Shell("mkdir -p " + Q(deep) + " " + Q(src + "/boot/fonts") + " " + Q(src + "/big") + " " +
              Q(src + "/Dossier été")) != 0)
      return false;
    vxtest::WriteFileBytes(deep + "/a rather long file name, deep down.txt", "deep\n");
    vxtest::WriteFileBytes(src + "/boot/bcd", "the store\n");
    vxtest::WriteFileBytes(src + "/boot/bcd.log", "the log of the store\n");
    vxtest::WriteFileBytes(src + "/boot/fonts/x.ttf", std::string(5000, 'x'));
    vxtest::WriteFileBytes(src + "/Dossier été/Größe.txt", "non-ASCII\n");
    vxtest::WriteFileBytes(src + "/README.", "final dot\n");
    return Shell("head -c " + std::to_string(kTwoMiB) + " /dev/urandom > " + Q(src + "/big/two") +
                 " && head -c " + std::to_string(kTwoMiB + 1) + " /dev/urandom > " +
                 Q(src + "/big/twoplus") + " && : > " + Q(src + "/big/empty")) == 0;
  }
  // The image of the maker, made on first use; empty when it cannot be.
  std::string Image(const std::string& maker) {
    if (images.empty() && !MakeTree()) return {};
    if (!images.count(maker)) {
      const std::string image = dir / (maker + ".iso");
      const std::string command = maker == "xorriso" ? "xorriso -as mkisofs" : "genisoimage";
      images[maker] =
          Shell(command + " -R -D -input-charset utf-8 -quiet -o " + Q(image) + " " + Q(src)) == 0
              ? image
              : std::string();
    }
    return images[maker];
  }
};

class IsoTools : public ::testing::TestWithParam<const char*> {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override {
    VX_NEED_TOOLS("xorriso", "genisoimage", "cmp", "diff");
    if (!shared_) shared_ = std::make_unique<ToolImages>();
    src_ = shared_->src;
    image_ = shared_->Image(GetParam());
    ASSERT_FALSE(image_.empty());
  }
  JRV_STATUS Extract(const std::string& pattern, const std::string& target, int* found = nullptr) {
    return ExtractFileFromIso(nullptr, image_.c_str(), nullptr, target.c_str(), pattern.c_str(),
                              found, 0);
  }
  int Diff(const std::string& a, const std::string& b) {
    return Shell("diff -r " + Q(a) + " " + Q(b));
  }

  static std::unique_ptr<ToolImages> shared_;
  vxtest::TempDir dir_;
  std::string src_, image_;
};
std::unique_ptr<ToolImages> IsoTools::shared_;

TEST_P(IsoTools, OneFileComesOutByteForByte) {
  const std::string out = dir_ / "out";
  for (const char* file : {"/boot/bcd", "/big/two", "/big/twoplus", "/big/empty", "/README."}) {
    const std::string target = out + "/one" + file;
    ASSERT_EQ(Extract(file, target), JRV_OK) << file;
    EXPECT_EQ(Shell("cmp " + Q(src_ + file) + " " + Q(target)), 0) << file;
  }
  // Upper case asks for the same file.
  ASSERT_EQ(Extract("/BOOT/BCD", out + "/upper"), JRV_OK);
  EXPECT_EQ(Shell("cmp " + Q(src_ + "/boot/bcd") + " " + Q(out + "/upper")), 0);
}

TEST_P(IsoTools, AFolderTreeComesOutEqual) {
  const std::string out = dir_ / "out";
  ASSERT_EQ(Extract("/Deep/*", out + "/deep/*"), JRV_OK);
  EXPECT_EQ(Diff(src_ + "/Deep", out + "/deep"), 0);
  ASSERT_EQ(Extract("/*", out + "/all/*"), JRV_OK);
  EXPECT_EQ(Diff(src_, out + "/all"), 0);
}

TEST_P(IsoTools, CountingWritesNothing) {
  const std::string out = dir_ / "out";
  ASSERT_EQ(Shell("mkdir " + Q(out)), 0);
  int found = -1;
  EXPECT_EQ(Extract("/Deep/*", "", &found), JRV_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Extract("/boot/fonts/x.ttf", "", &found), JRV_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Extract("/boot/none", "", &found), JRV_E_READ_FILE);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Extract("/boot/none", out + "/none", &found), JRV_E_READ_FILE);
  EXPECT_EQ(Sh("find " + Q(out) + " -mindepth 1"), "");
  EXPECT_EQ(ExtractFileFromIso(nullptr, (dir_ / "missing.iso").c_str(), nullptr, "", "/boot/bcd",
                               nullptr, 0),
            JRV_E_FILE_IO);
}

INSTANTIATE_TEST_SUITE_P(Makers, IsoTools, ::testing::Values("xorriso", "genisoimage"));

// ---------------------------------------------------------------------------
// Volumes through the file-system library.

constexpr uint64_t kFatBytes = 16u << 20;

class IsoVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("xorriso", "mkfs.fat", "fsck.fat", "mcopy", "mattrib", "diff");
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(InitOMVL(), 0u);
    up_ = true;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    src_ = dir_ / "src";
    ASSERT_EQ(Shell("mkdir -p " + Q(src_ + "/boot/fonts")), 0);
    vxtest::WriteFileBytes(src_ + "/boot/bcd", "the store\n");
    vxtest::WriteFileBytes(src_ + "/boot/fonts/x.ttf", std::string(70000, 'x'));
    image_ = dir_ / "image.iso";
    ASSERT_EQ(Shell("xorriso -as mkisofs -R -quiet -o " + Q(image_) + " " + Q(src_)), 0);
    fat_ = dir_ / "fat.img";
    ASSERT_EQ(Shell("mkfs.fat -C -F 16 " + Q(fat_) + " " + std::to_string(kFatBytes / 1024) +
                    " >/dev/null"),
              0);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    if (up_) DoneOMVL();
  }
  // One run over a volume, as a user starts it: a block of its own,
  // forgotten by the library afterwards.
  JRV_STATUS OnVolume(const std::string& volume, bool imageThere, const std::string& imagePath,
                      const std::string& target, const std::string& pattern, int hide = 0,
                      int writesLeft = -1, int* writes = nullptr) {
    WindowBlock block(volume, 0, kFatBytes);
    block.writesLeft = writesLeft;
    const JRV_STATUS rc = ExtractFileFromIso(imageThere ? &block : nullptr, imagePath.c_str(),
                                             imageThere ? nullptr : &block, target.c_str(),
                                             pattern.c_str(), nullptr, hide);
    InformOMVLRWBlockDestroy(&block);
    if (writes) *writes = block.writes;
    return rc;
  }
  bool FatClean(const std::string& volume) {
    return Shell("fsck.fat -n " + Q(volume) + " >/dev/null") == 0;
  }

  vxtest::TempDir dir_;
  std::string src_, image_, fat_;
  bool up_ = false;
  int savedWrite_ = 0;
};

TEST_F(IsoVolumes, ATreeGoesOntoAFatVolumeHidden) {
  ASSERT_EQ(OnVolume(fat_, false, image_, "/t/*", "/boot/*", 1), JRV_OK);
  EXPECT_TRUE(FatClean(fat_));
  const std::string back = dir_ / "back";
  ASSERT_EQ(Shell("mcopy -s -n -i " + Q(fat_) + " ::/t " + Q(back)), 0);
  EXPECT_EQ(Shell("diff -r " + Q(src_ + "/boot") + " " + Q(back)), 0);
  // The file and the folders above it: hidden and system.
  for (const char* path : {"::/t/fonts/x.ttf", "::/t/fonts", "::/t"}) {
    const std::string attributes = Sh("mattrib -i " + Q(fat_) + " " + path);
    const std::string flags = attributes.substr(0, attributes.find("::"));
    EXPECT_NE(flags.find('H'), std::string::npos) << attributes;
    EXPECT_NE(flags.find('S'), std::string::npos) << attributes;
  }
}

TEST_F(IsoVolumes, AnImageOnAFatVolumeIsRead) {
  ASSERT_EQ(Shell("mcopy -i " + Q(fat_) + " " + Q(image_) + " ::/image.iso"), 0);
  const std::string out = dir_ / "out/bcd";
  ASSERT_EQ(OnVolume(fat_, true, "/image.iso", out, "/boot/bcd"), JRV_OK);
  EXPECT_EQ(Shell("cmp " + Q(src_ + "/boot/bcd") + " " + Q(out)), 0);
}

// What fsck.fat finds on a volume beyond clusters that are marked used
// and belong to no file: those the FAT driver leaks when its own writes of
// one file operation are cut between them (the space is lost, never data;
// fsck.fat -a gives it back).
std::string FatDamage(const std::string& volume) {
  return Sh("fsck.fat -n " + Q(volume) +
            " | grep -v -e '^fsck.fat ' -e '^Reclaimed [0-9]* unused cluster' "
            "-e '^Leaving filesystem unchanged' -e ': [0-9]* files, ' -e '^$'");
}

// Extraction to a volume cut after its k-th write, then run again: the
// volume holds the file and nothing worse than leaked clusters.
void CutAndRerun(IsoVolumes& t, const std::string& fat, const std::string& src,
                 const std::function<JRV_STATUS(const std::string&, int, int*)>& run,
                 const std::vector<int>& cuts) {
  for (int cut : cuts) {
    const std::string copy = fat + ".cut";
    ASSERT_EQ(Shell("cp --sparse=always " + Q(fat) + " " + Q(copy)), 0);
    EXPECT_NE(run(copy, cut, nullptr), JRV_OK) << "cut after " << cut;
    ASSERT_EQ(run(copy, -1, nullptr), JRV_OK) << "cut after " << cut;
    EXPECT_EQ(FatDamage(copy), "") << "cut after " << cut;
    const std::string back = copy + ".x";
    Shell("rm -f " + Q(back));
    ASSERT_EQ(Shell("mcopy -n -i " + Q(copy) + " ::/t/x.ttf " + Q(back)), 0);
    EXPECT_EQ(Shell("cmp " + Q(src + "/boot/fonts/x.ttf") + " " + Q(back)), 0)
        << "cut after " << cut;
  }
  (void)t;
}

std::vector<int> Points(int writes, bool all) {
  std::vector<int> cuts;
  if (all) {
    for (int k = 0; k < writes; ++k) cuts.push_back(k);
  } else {
    cuts = {0, writes / 2, writes - 1};
  }
  return cuts;
}

class IsoVolumesCut : public IsoVolumes {
 protected:
  void Run(bool all) {
    auto run = [&](const std::string& volume, int cut, int* writes) {
      return OnVolume(volume, false, image_, "/t/x.ttf", "/boot/fonts/x.ttf", 0, cut, writes);
    };
    const std::string probe = fat_ + ".probe";
    ASSERT_EQ(Shell("cp " + Q(fat_) + " " + Q(probe)), 0);
    int writes = 0;
    ASSERT_EQ(run(probe, -1, &writes), JRV_OK);
    ASSERT_GT(writes, 1);
    CutAndRerun(*this, fat_, src_, run, Points(writes, all));
  }
};

TEST_F(IsoVolumesCut, ACutAtSampledWritesIsFinishedByTheNextRun) { Run(false); }
TEST_F(IsoVolumesCut, ACutAtEveryWriteIsFinishedByTheNextRun) { Run(true); }

}  // namespace

}  // namespace isoextract_test
