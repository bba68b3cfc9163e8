// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the FAT driver's tests: an image file with its RW block and
// byte device, the outside tools (mkfs.fat, fsck.fat, mtools) run on it,
// and whole-file transfers through the driver.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fat/fat_driver.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace fattest {

// Environment of every mtools call: UTF-8 names and no geometry checks.
inline std::string Mtools(const std::string& tool) {
  return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " ";
}

inline bool HaveFatTools() {
  return omvltest::HaveTool("mkfs.fat") && omvltest::HaveTool("fsck.fat") &&
         omvltest::HaveTool("mcopy") && omvltest::HaveTool("mdir");
}

// The files of a volume as mtools reads them back.
struct MtoolsTree {
  std::map<std::string, std::string> files;  // "/folder/name" to its bytes
  std::string log;                           // mcopy's exit status and remarks

  bool Holds(const std::string& path, const std::string& data) const {
    auto it = files.find(path);
    return it != files.end() && it->second == data;
  }
};

#define FAT_NEED_TOOLS()                                                       \
  do {                                                                         \
    if (!fattest::HaveFatTools()) VX_MISSING() << "dosfstools/mtools missing"; \
  } while (0)

// An image file in a temporary folder, with a block and device over it.
class Image {
 public:
  explicit Image(const std::string& name = "fat.img") : path_(dir_.file(name)) {}

  const std::string& path() const { return path_; }
  const omvltest::TempDir& dir() const { return dir_; }
  // The block size of the RW block over the image (from the next Attach).
  void setSectorSize(uint32_t size) { sectorSize_ = size; }

  // An empty image of `bytes` bytes.
  bool Make(uint64_t bytes) { return omvltest::MakeSparseFile(path_, bytes) && Attach(); }
  // An image made by mkfs.fat with extra arguments.
  bool Mkfs(uint64_t bytes, const std::string& args) {
    if (!omvltest::MakeSparseFile(path_, bytes)) return false;
    std::string out;
    int rc = omvltest::Run("mkfs.fat " + args + " " + omvltest::Quote(path_), &out);
    if (rc != 0) {
      ADD_FAILURE() << out;
      return false;
    }
    return Attach();
  }
  // Reopens the block, e.g. after the file changed size.
  bool Attach() {
    dev_.reset();
    block_ = std::make_unique<omvltest::FileBlock>(path_, 0, 0, sectorSize_);
    if (!block_->ok()) return false;
    dev_ = std::make_unique<omvl::BlockDev>(block_.get());
    return true;
  }
  omvl::BlockDev& dev() { return *dev_; }
  omvltest::FileBlock& block() { return *block_; }

  uint32_t Mount(bool write, std::unique_ptr<omvl::FsVolume>* vol) {
    return omvl::fat::kFatDriver.Mount(*dev_, write, vol);
  }
  std::unique_ptr<omvl::FsVolume> MountOk(bool write = true) {
    std::unique_ptr<omvl::FsVolume> vol;
    uint32_t rc = Mount(write, &vol);
    EXPECT_EQ(rc, 0u) << std::hex << rc;
    return vol;
  }

  // fsck.fat -n: its exit status, with its text.
  int Fsck(std::string* out = nullptr) const {
    std::string text;
    int rc = omvltest::Run("fsck.fat -n " + omvltest::Quote(path_), &text);
    if (out) *out = text;
    return rc;
  }
  // Whether fsck.fat finds nothing, not even what it calls harmless: a
  // clean run prints only its version and the summary line.
  ::testing::AssertionResult Clean() const {
    std::string text;
    int rc = Fsck(&text);
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && i > 0 && text[i - 1] != '\n') ++lines;
    if (rc == 0 && lines <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fsck.fat -n says (" << rc << "):\n" << text;
  }
  int Mtool(const std::string& tool, const std::string& args, std::string* out = nullptr) const {
    return omvltest::Run(Mtools(tool) + "-i " + omvltest::Quote(path_) + " " + args, out);
  }
  // A file's contents as mtools reads them.
  std::string MRead(const std::string& path) const {
    std::string out;
    // Only the file's bytes: mtools' remarks on stderr stay out.
    int rc = omvltest::Run("( " + Mtools("mcopy") + "-n -i " + omvltest::Quote(path_) + " " +
                               omvltest::Quote("::" + path) + " - 2>/dev/null )",
                           &out);
    EXPECT_EQ(rc, 0) << path << ": " << out;
    return out;
  }
  // Every file of the volume as mtools reads it, from one recursive mcopy
  // into a folder of the host: a run of mcopy for each file cost the tests
  // that read back a hundred files most of their time on a busy machine.
  // A file mcopy cannot read is missing from the answer, its remark in the
  // log.
  MtoolsTree MReadAll() const {
    MtoolsTree tree;
    omvltest::TempDir out;
    std::string text;
    int rc = omvltest::Run(Mtools("mcopy") + "-s -n -i " + omvltest::Quote(path_) + " ::/ " +
                               omvltest::Quote(out.path()),
                           &text);
    tree.log = "mcopy -s exit status " + std::to_string(rc) + "\n" + text;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
      if (!entry.is_regular_file()) continue;
      const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(entry.path().string());
      tree.files["/" + fs::relative(entry.path(), out.path()).string()] =
          std::string(bytes.begin(), bytes.end());
    }
    return tree;
  }
  // The recursive bare listing of mdir, one path a line, sorted.
  std::string MList() const {
    std::string out;
    int rc = omvltest::Run(
        Mtools("mdir") + "-/ -b -i " + omvltest::Quote(path_) + " ::/ | LC_ALL=C sort", &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

 private:
  omvltest::TempDir dir_;
  std::string path_;
  uint32_t sectorSize_ = 512;
  std::unique_ptr<omvltest::FileBlock> block_;
  std::unique_ptr<omvl::BlockDev> dev_;
};

inline uint32_t PutFile(omvl::FsVolume& vol, const std::string& path, const std::string& data) {
  std::unique_ptr<omvl::FsFile> f;
  uint32_t rc = vol.Create(path, &f);
  if (rc) return rc;
  uint32_t done = 0;
  if (!data.empty() && (rc = f->Write(0, data.data(), uint32_t(data.size()), &done))) return rc;
  if (done != data.size()) return 1;
  return f->Flush();
}

inline std::string GetFile(omvl::FsVolume& vol, const std::string& path,
                           uint32_t* status = nullptr) {
  std::unique_ptr<omvl::FsFile> f;
  uint32_t rc = vol.Open(path, false, &f);
  if (status) *status = rc;
  if (rc) return std::string();
  std::string data(f->Size(), '\0');
  uint32_t done = 0;
  rc = f->Read(0, data.data(), uint32_t(data.size()), &done);
  if (status) *status = rc;
  data.resize(done);
  return data;
}

// Bytes that differ from file to file and from sector to sector.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 24);
  }
  return s;
}

// Reads and writes little-endian fields of the image file directly, for
// the tests that break a volume on purpose.
inline uint32_t PeekU32(const std::string& path, uint64_t offset) {
  std::vector<uint8_t> b;
  if (!omvltest::ReadFileRange(path, offset, 4, &b) || b.size() < 4) return 0;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
inline uint16_t PeekU16(const std::string& path, uint64_t offset) {
  std::vector<uint8_t> b;
  if (!omvltest::ReadFileRange(path, offset, 2, &b) || b.size() < 2) return 0;
  return uint16_t(b[0] | (b[1] << 8));
}
inline bool PokeU32(const std::string& path, uint64_t offset, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return omvltest::WriteFileRange(path, offset, b, 4);
}
inline bool PokeU16(const std::string& path, uint64_t offset, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return omvltest::WriteFileRange(path, offset, b, 2);
}

// Whether the exhaustive variants run (VX_EXHAUSTIVE set and not "0").
inline bool Exhaustive() {
  const char* v = std::getenv("VX_EXHAUSTIVE");
  return v && *v && std::strcmp(v, "0") != 0;
}

// Whether a resize left its mark on the volume ("RESIZING" in the boot
// sector's OEM name): one is under way, cut or not finished.
inline bool Marked(const std::string& path) {
  std::vector<uint8_t> oem;
  return omvltest::ReadFileRange(path, 3, 8, &oem) &&
         std::string(oem.begin(), oem.end()) == "RESIZING";
}

// Where a crash test cuts an operation of `writes` writes: at every write
// in the exhaustive variants, else after the first `first` and the last
// `last` of them and an even spread of about `spread` between, its step
// no multiple of three so that the cuts do not all fall on one kind of
// write of a repeating pattern.
inline std::vector<uint64_t> SampledCuts(uint64_t writes, uint64_t first, uint64_t last,
                                         uint64_t spread) {
  std::set<uint64_t> cuts;
  if (Exhaustive()) {
    for (uint64_t n = 0; n < writes; ++n) cuts.insert(n);
  } else {
    for (uint64_t n = 0; n < std::min(writes, first); ++n) cuts.insert(n);
    for (uint64_t back = 1; back <= std::min(writes, last); ++back) cuts.insert(writes - back);
    uint64_t step = std::max<uint64_t>(1, writes / spread);
    while (step % 3 == 0) ++step;
    for (uint64_t n = 0; n < writes; n += step) cuts.insert(n);
  }
  return {cuts.begin(), cuts.end()};
}

// A volume cut at its writes again and again from the same bytes: the
// built image's first `bytes`, laid back on a test image before each run.
class CutDisk {
 public:
  CutDisk(const Image& built, uint64_t bytes) : bytes_(bytes) {
    ok_ = omvltest::ReadFileRange(built.path(), 0, bytes, &pristine_);
  }
  bool ok() const { return ok_; }
  const std::vector<uint8_t>& pristine() const { return pristine_; }

  // The kept bytes on `img`, attached.
  void Fresh(Image& img) const {
    ASSERT_TRUE(omvltest::MakeSparseFile(img.path(), bytes_));
    ASSERT_TRUE(omvltest::WriteChangedRange(img.path(), 0, pristine_.data(), pristine_.size()));
    ASSERT_TRUE(img.Attach());
  }

  // How many writes `run` makes on a fresh copy.
  template <class Run>
  uint64_t CountWrites(Image& img, Run run) const {
    Fresh(img);
    omvltest::FaultPlan count;
    img.block().setFaults(&count);
    run();
    img.block().setFaults(nullptr);
    return count.writes;
  }

  // `run` on a fresh copy cut after `cut` writes; then the disk keeps all,
  // none or every other write it was not told to make durable (by the
  // cut's remainder of three), and `img` is attached again. The plan is
  // left for the caller to cut a second run by.
  template <class Run>
  void Cut(Image& img, uint64_t cut, omvltest::FaultPlan* plan, Run run) const {
    Fresh(img);
    *plan = omvltest::FaultPlan();
    plan->writesAllowed = int64_t(cut);
    plan->keepUnflushed = true;
    img.block().setFaults(plan);
    run();
    img.block().setFaults(nullptr);
    plan->LoseUnflushed([&](size_t i) { return cut % 3 == 1 || (cut % 3 == 2 && i % 2 == 1); });
    ASSERT_TRUE(img.Attach());
  }

 private:
  uint64_t bytes_;
  bool ok_ = false;
  std::vector<uint8_t> pristine_;
};

}  // namespace fattest
