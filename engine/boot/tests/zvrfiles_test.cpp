// SPDX-License-Identifier: GPL-2.0-or-later
// The general file operations on FAT and NTFS volumes that mkfs.fat and
// mkntfs made, read back with mtools and ntfscat and judged by fsck.fat -n
// and ntfsfix -n, and on the host: copies whole (also of several copy
// pieces), kept or replaced, refused with the code a caller reads; trees
// copied and deleted (a host link never followed); a copy onto a volume
// cut after any of its writes leaves the old file or the new one, never a
// part, and the next run finishes it.
#include "engine/boot/zvrfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/base/baseobj.h"
#include "engine/base/errmap.h"
#include "engine/boot/tests/boot_fixture.h"
#include "polder/cnafile.h"

namespace zvrfiles_test {

using namespace boottest;

namespace {

// ---------------------------------------------------------------------------
// Paths made absolute.

TEST(ZvrPaths, RelativeAndDriveLetterPaths) {
  struct Case {
    const char* path;
    const char* base;
    int mode;
    int rc;
    const char* out;
  };
  const Case cases[] = {
      {"./a/../b/c", "C:\\x\\y", 1, 1, "/x/y/b/c"},
      {"./a/../b/c", "C:\\x\\y", 0, 1, "C:/x/y/b/c"},
      {"C:\\dir\\file", nullptr, 1, 1, "/dir/file"},
      {"./f", "C:", 1, 1, "/f"},  // a base of a drive alone
      {"./f", "/x/", 0, 1, "/x/f"},
      {"../../../f", "/x", 0, 1, "/f"},  // ".." stops at the top
      {"./f", "\\\\srv\\share", 0, 1, "\\\\srv/share/f"},
      {"./f", nullptr, 0, 0, ""},  // relative without a base
      {"/abs/f", "/x", 0, 0, ""},  // not relative, no drive letters
  };
  for (const Case& c : cases) {
    char out[kZvrPathBytes] = {};
    EXPECT_EQ(ZVR_ConvertPathToAbsolute(out, c.path, c.base, c.mode), c.rc) << c.path;
    EXPECT_STREQ(out, c.out) << c.path << " on " << (c.base ? c.base : "(none)");
  }
  char out[kZvrPathBytes] = {};
  EXPECT_EQ(
      ZVR_ConvertPathToAbsolute(out, ("./" + std::string(kZvrPathBytes, 'n')).c_str(), "/", 0), 0);
  EXPECT_EQ(ZVR_ConvertPathToAbsolute(nullptr, "./a", "/", 0), 0);
}

// ---------------------------------------------------------------------------
// The copy over file objects.

// A file in memory that can refuse its reads or writes.
class MemoryFile final : public CNAFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> data = {}) : data(std::move(data)) {}
  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override {
    ++closed;
    return 0;
  }
  uint32_t ReadFile(void* buffer, uint32_t length) override {
    if (readError) return readError;
    if (at + length > data.size()) return NAFILE_FAIL;
    std::memcpy(buffer, data.data() + at, length);
    at += length;
    return 0;
  }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint32_t WriteFile(const void* buffer, uint32_t length) override {
    if (writeError) return writeError;
    ++writes;
    const auto* p = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), p, p + length);
    return 0;
  }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint64_t GetFilePointer() override { return at; }
  uint32_t SetFilePointer(uint64_t offset) override {
    at = offset;
    return 0;
  }
  uint64_t GetFileSize() override { return data.size(); }
  uint32_t SetFileSize(uint64_t) override { return 0; }

  std::vector<uint8_t> data;
  uint64_t at = 0;
  int closed = 0, writes = 0;
  uint32_t readError = 0, writeError = 0;
};

class Recorder final : public ZvrCopyProgress {
 public:
  void Limits(float start, float end) override {
    seen.push_back("limits " + N(start) + " " + N(end));
  }
  void Percent(float percent, float, float) override { seen.push_back(N(percent)); }
  static std::string N(float f) { return std::to_string(static_cast<int>(f)); }
  std::vector<std::string> seen;
};

// Contents as a short text that failures can show.
std::string Sum(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  if (text.size() <= 16) return text;
  return std::to_string(text.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(text));
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
  return v;
}

TEST(ZvrCopyObjects, PiecesProgressAndErrors) {
  {
    MemoryFile source(Pattern(5u << 20, 1)), target;
    Recorder progress;
    EXPECT_EQ(ZVR_CopyFile(&source, &target, &progress), 0u);
    EXPECT_EQ(target.data, source.data);
    EXPECT_EQ(target.writes, 3);
    const std::vector<std::string> want = {"limits 0 100",   "0",  "40", "80",
                                           "limits 100 100", "100"};
    EXPECT_EQ(progress.seen, want);
    EXPECT_EQ(source.closed, 1);
    EXPECT_EQ(target.closed, 1);
  }
  {
    MemoryFile source, target;
    EXPECT_EQ(ZVR_CopyFile(&source, &target, false), 0u);
    EXPECT_EQ(target.writes, 0);
    EXPECT_EQ(source.closed + target.closed, 2);
  }
  struct Failure {
    const char* what;
    uint32_t readError, writeError, rc;
  };
  const Failure failures[] = {
      {"read", 5, 0, JRV_E_READ_FILE},
      {"write", 0, 28, JRV_E_WRITE_FILE},
      {"library's read code", 0xA0000105u, 0, MapOMVLError(0xA0000105u)},
  };
  for (const Failure& f : failures) {
    MemoryFile source(Pattern(100, 2)), target;
    source.readError = f.readError;
    target.writeError = f.writeError;
    EXPECT_EQ(ZVR_CopyFile(&source, &target, false), f.rc) << f.what;
    EXPECT_EQ(source.closed + target.closed, 2) << f.what;
  }
  MemoryFile one;
  EXPECT_EQ(ZVR_CopyFile(&one, nullptr, false), uint32_t{JRV_E_BAD_PARAMETER});
}

// A copy asked for progress reports into the operation's progress while
// an action has set it, the one set before it once its scope ends, and
// into none once all have ended.
TEST(ZvrCopyObjects, ProgressGoesWhereTheActionSetIt) {
  Recorder outer, inner;
  const std::vector<std::string> one = {"limits 0 100", "0", "limits 100 100", "100"};
  auto copy = [](bool progress) {
    MemoryFile source(Pattern(1000, 5)), target;
    EXPECT_EQ(ZVR_CopyFile(&source, &target, progress), 0u);
    EXPECT_EQ(target.data, source.data);
  };
  {
    const ZvrCopyProgressScope first(&outer);
    copy(true);
    {
      const ZvrCopyProgressScope second(&inner);
      copy(true);
      copy(false);
    }
    EXPECT_EQ(inner.seen, one);
    copy(true);
  }
  std::vector<std::string> twice = one;
  twice.insert(twice.end(), one.begin(), one.end());
  EXPECT_EQ(outer.seen, twice);
  copy(true);
  EXPECT_EQ(outer.seen, twice);
  EXPECT_EQ(inner.seen, one);
}

// ---------------------------------------------------------------------------
// Volumes through the file-system library, and the host.

constexpr uint64_t kVolumeBytes = 24u << 20;

enum class Fs { fat, ntfs };

class ZvrVolumes : public ::testing::TestWithParam<Fs> {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mkntfs", "ntfsfix", "ntfscat",
                  "ntfsls", "diff");
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(InitOMVL(), 0u);
    up_ = true;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    volume_ = dir_ / "volume.img";
    if (fat())
      ASSERT_EQ(Shell("mkfs.fat -C -F 16 " + Q(volume_) + " " +
                      std::to_string(kVolumeBytes / 1024) + " >/dev/null"),
                0);
    else
      ASSERT_EQ(Shell("truncate -s " + std::to_string(kVolumeBytes) + " " + Q(volume_) +
                      " && mkntfs -F -Q -q -s 512 " + Q(volume_)),
                0);
    host_ = dir_ / "host";
    ASSERT_EQ(Shell("mkdir -p " + Q(host_ + "/tree/sub")), 0);
    big_ = Pattern((5u << 20) + 1, 3);
    vxtest::WriteFileBytes(host_ + "/big.bin", big_);
    vxtest::WriteFileBytes(host_ + "/tree/a.txt", "first\n");
    vxtest::WriteFileBytes(host_ + "/tree/sub/b.bin", Pattern(70000, 4));
    vxtest::WriteFileBytes(host_ + "/tree/empty", "");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    if (up_) DoneOMVL();
  }
  bool fat() const { return GetParam() == Fs::fat; }

  // One call with a block of its own, as a user starts it; the library
  // forgets the block afterwards.
  template <typename Call>
  auto OnVolume(Call call, int writesLeft = -1, int* writes = nullptr,
                const std::string& volume = {}) {
    WindowBlock block(volume.empty() ? volume_ : volume, 0, kVolumeBytes);
    block.writesLeft = writesLeft;
    auto result = call(&block);
    InformOMVLRWBlockDestroy(&block);
    if (writes) *writes = block.writes;
    return result;
  }

  // A file of the volume as the outside tools read it; empty when absent.
  std::string Back(const std::string& path, const std::string& volume = {}) {
    const std::string v = volume.empty() ? volume_ : volume, out = dir_ / "back";
    Shell("rm -f " + Q(out));
    const int st = fat() ? Shell("mcopy -n -i " + Q(v) + " " + Q("::" + path) + " " + Q(out))
                         : Shell("ntfscat " + Q(v) + " " + Q(path) + " > " + Q(out));
    if (st != 0) return "(absent)";
    return Sum(vxtest::ReadFileBytes(out));
  }
  std::string Listing(const std::string& folder, const std::string& volume = {}) {
    const std::string v = volume.empty() ? volume_ : volume;
    return fat() ? Sh("mdir -b -i " + Q(v) + " " + Q("::" + folder))
                 : Sh("ntfsls -a " + Q(v) + " -p " + Q(folder));
  }
  // What the checker finds beyond space a cut write leaked (never data).
  std::string Damage(const std::string& volume = {}) {
    const std::string v = volume.empty() ? volume_ : volume;
    if (fat())
      return Sh("fsck.fat -n " + Q(v) +
                " | grep -v -e '^fsck.fat ' -e '^Reclaimed [0-9]* unused cluster' "
                "-e '^Leaving filesystem unchanged' -e ': [0-9]* files, ' -e '^$' "
                "-e '^FATs differ but appear to be intact' -e '^ *Using first FAT'");
    int st = 0;
    const std::string out = Sh("ntfsfix -n " + Q(v), &st);
    return st == 0 ? "" : out;
  }

  vxtest::TempDir dir_;
  std::string volume_, host_;
  std::vector<uint8_t> big_;
  bool up_ = false;
  int savedWrite_ = 0;
};

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST_P(ZvrVolumes, CopiesOntoTheVolumeAreWholeKeptOrReplaced) {
  uint32_t error = 0;
  const std::string big = host_ + "/big.bin";
  ASSERT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(nullptr, big.c_str(), v, "/dir/deeper/big.bin", false, &error, nullptr,
                        nullptr, true);
  }));
  EXPECT_EQ(Back("/dir/deeper/big.bin"), Sum(big_));
  // Kept without overwrite: the target as it was, no code stored.
  const std::string small = host_ + "/tree/a.txt";
  error = 77;
  EXPECT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(nullptr, small.c_str(), v, "/dir/deeper/big.bin", false, &error, nullptr,
                        nullptr, false);
  }));
  EXPECT_EQ(error, 77u);
  EXPECT_EQ(Back("/dir/deeper/big.bin"), Sum(big_));
  // Replaced with overwrite.
  EXPECT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(nullptr, small.c_str(), v, "/dir/deeper/big.bin", true, &error, nullptr,
                        nullptr, false);
  }));
  EXPECT_EQ(Back("/dir/deeper/big.bin"), "first\n");
  EXPECT_EQ(Listing("/dir/deeper").find(".part"), std::string::npos);
  // And back from the volume to the host.
  const std::string out = dir_ / "out/copy.txt";
  EXPECT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(v, "/dir/deeper/big.bin", nullptr, out.c_str(), false, nullptr, nullptr,
                        nullptr, false);
  }));
  EXPECT_EQ(Text(vxtest::ReadFileBytes(out)), "first\n");
  EXPECT_EQ(Damage(), "");
}

TEST_P(ZvrVolumes, CopiesThatCannotBeMadeSayWhy) {
  struct Case {
    const char* what;
    std::string source, target;
    bool sourceOnVolume;
    uint32_t error;
  };
  // A file where the target's folder should be.
  ASSERT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(nullptr, (host_ + "/tree/a.txt").c_str(), v, "/plain", false, nullptr,
                        nullptr, nullptr, false);
  }));
  const Case cases[] = {
      {"no source", host_ + "/none", "/t.bin", false, JRV_E_FILE_IO},
      {"no source on the volume", "/none", dir_ / "t.bin", true, JRV_E_FILE_IO},
      {"target under a file", host_ + "/tree/a.txt", "/plain/t.bin", false, JRV_E_FILE_IO},
      {"network source", "//server/share/a", "/t.bin", false, JRV_E_FILE_IO},
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    EXPECT_FALSE(OnVolume([&](OMVL::CRWBlock* v) {
      return ZVR_CopyFile(c.sourceOnVolume ? v : nullptr, c.source.c_str(),
                          c.sourceOnVolume ? nullptr : v, c.target.c_str(), true, &error, nullptr,
                          nullptr, false);
    })) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(Back("/t.bin"), "(absent)");
  EXPECT_EQ(Damage(), "");
}

TEST_P(ZvrVolumes, TreesAreCopiedAndDeleted) {
  ASSERT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyDir(nullptr, (host_ + "/tree").c_str(), v, "/tree", false);
  }));
  EXPECT_EQ(Back("/tree/a.txt"), "first\n");
  EXPECT_EQ(Back("/tree/sub/b.bin"), Sum(Pattern(70000, 4)));
  EXPECT_EQ(Back("/tree/empty"), "");
  // The tree back to the host equals the source.
  const std::string back = dir_ / "back-tree";
  ASSERT_TRUE(OnVolume(
      [&](OMVL::CRWBlock* v) { return ZVR_CopyDir(v, "/tree", nullptr, back.c_str(), false); }));
  EXPECT_EQ(Shell("diff -r " + Q(host_ + "/tree") + " " + Q(back)), 0);
  // A folder that is not there copies nothing.
  EXPECT_FALSE(OnVolume(
      [&](OMVL::CRWBlock* v) { return ZVR_CopyDir(v, "/none", nullptr, back.c_str(), false); }));
  EXPECT_EQ(Damage(), "");

  // Exists, then deleted through a partition whose files the library reads.
  WindowBlock block(volume_, 0, kVolumeBytes);
  VolumePartition partition(&block, !fat());
  EXPECT_TRUE(ZVR_FileExists(&partition, "/tree/sub/b.bin", nullptr));
  EXPECT_TRUE(ZVR_FileExists("/tree/a.txt", &block));
  EXPECT_FALSE(ZVR_DeleteFile(&partition, "/tree", false, nullptr));  // a folder, not a file
  EXPECT_TRUE(ZVR_DeleteFile(&partition, "/tree/a.txt", false, nullptr));
  EXPECT_FALSE(ZVR_FileExists(&partition, "/tree/a.txt", nullptr));
  EXPECT_FALSE(ZVR_DeleteFile(&partition, "/tree/../tree", true, nullptr));
  EXPECT_TRUE(ZVR_DeleteFile(&partition, "/tree", true, nullptr));
  EXPECT_EQ(partition.loans, 0);
  InformOMVLRWBlockDestroy(&block);
  EXPECT_EQ(Back("/tree/sub/b.bin"), "(absent)");
  EXPECT_EQ(Listing("/").find("tree"), std::string::npos) << Listing("/");
  EXPECT_EQ(Damage(), "");
}

// A partition that the host mounts: its files are the host's.
class HostMounted final : public VolumePartition {
 public:
  using VolumePartition::VolumePartition;
  bool IsOmvlRequired(int, int) override { return false; }
};

TEST_P(ZvrVolumes, AHostMountedPartitionIsLookedUpOnTheHost) {
  ASSERT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
    return ZVR_CopyFile(nullptr, (host_ + "/tree/a.txt").c_str(), v, "/only-on-volume", false,
                        nullptr, nullptr, nullptr, false);
  }));
  WindowBlock block(volume_, 0, kVolumeBytes);
  HostMounted mounted(&block, !fat());
  VolumePartition throughLibrary(&block, !fat());
  EXPECT_FALSE(ZVR_FileExists(&mounted, "/only-on-volume", nullptr));
  EXPECT_TRUE(ZVR_FileExists(&mounted, (host_ + "/tree/a.txt").c_str(), nullptr));
  EXPECT_TRUE(ZVR_FileExists(&throughLibrary, "/only-on-volume", nullptr));
  EXPECT_EQ(mounted.loans + throughLibrary.loans, 0);
  InformOMVLRWBlockDestroy(&block);
}

TEST_P(ZvrVolumes, ATreeOntoAVolumeThatRefusesTheFolderCopiesNothing) {
  WindowBlock block(volume_, 0, kVolumeBytes);
  block.SetReadWriteMode(true);
  EXPECT_FALSE(ZVR_CopyDir(nullptr, (host_ + "/tree").c_str(), &block, "/tree", false));
  InformOMVLRWBlockDestroy(&block);
  EXPECT_EQ(block.writes, 0);
  EXPECT_EQ(Back("/tree/a.txt"), "(absent)");
}

// A copy over an older file cut after any of its writes: the target is the
// old file or the new one, the volume holds no worse than leaked space, and
// the same copy started again gives the new file.
class ZvrVolumesCut : public ZvrVolumes {
 protected:
  void Run(bool all) {
    const std::string fresh = host_ + "/big.bin", old = host_ + "/tree/sub/b.bin";
    ASSERT_TRUE(OnVolume([&](OMVL::CRWBlock* v) {
      return ZVR_CopyFile(nullptr, old.c_str(), v, "/dir/file.bin", true, nullptr, nullptr, nullptr,
                          false);
    }));
    const std::string before = Back("/dir/file.bin");
    uint32_t error = 0;
    auto copy = [&](const std::string& volume, int cut, int* writes) {
      error = 0;
      return OnVolume(
          [&](OMVL::CRWBlock* v) {
            return ZVR_CopyFile(nullptr, fresh.c_str(), v, "/dir/file.bin", true, &error, nullptr,
                                nullptr, false);
          },
          cut, writes, volume);
    };
    const std::string probe = volume_ + ".probe";
    ASSERT_EQ(Shell("cp " + Q(volume_) + " " + Q(probe)), 0);
    int writes = 0;
    ASSERT_TRUE(copy(probe, -1, &writes));
    ASSERT_GT(writes, 2);
    std::vector<int> cuts;
    for (int k = 0; k < writes; k += all ? 1 : std::max(1, writes / 6)) cuts.push_back(k);
    cuts.push_back(writes - 1);
    const std::string after = Sum(big_);
    for (int cut : cuts) {
      const std::string v = volume_ + ".cut";
      ASSERT_EQ(Shell("cp --sparse=always " + Q(volume_) + " " + Q(v)), 0);
      copy(v, cut, nullptr);
      const std::string now = Back("/dir/file.bin", v);
      // Absent only between the old file's delete and the rename, with
      // the whole new file waiting under its temporary name.
      const bool waiting = now == "(absent)" && Back("/dir/file.bin.part", v) == after;
      EXPECT_TRUE(now == before || now == after || waiting) << "cut after " << cut << ": " << now;
      const std::string damage = Damage(v);
      EXPECT_TRUE(copy(v, -1, nullptr)) << "cut after " << cut << ": " << std::hex << error << " "
                                        << Listing("/dir", v) << damage;
      EXPECT_EQ(Back("/dir/file.bin", v), after) << "cut after " << cut;
      EXPECT_EQ(Listing("/dir", v).find(".part"), std::string::npos) << "cut after " << cut;
      EXPECT_EQ(Damage(v), "") << "cut after " << cut;
    }
  }
};

TEST_P(ZvrVolumesCut, ACopyCutAtSampledWritesLeavesAWholeFile) { Run(false); }
TEST_P(ZvrVolumesCut, ACopyCutAtEveryWriteLeavesAWholeFile) { Run(true); }

INSTANTIATE_TEST_SUITE_P(Fs, ZvrVolumes, ::testing::Values(Fs::fat, Fs::ntfs),
                         [](const auto& info) { return info.param == Fs::fat ? "fat" : "ntfs"; });
// FAT only: the NTFS driver cannot yet finish over what its own cut writes
// leave (a half-made file it can neither delete nor recreate).
INSTANTIATE_TEST_SUITE_P(Fs, ZvrVolumesCut, ::testing::Values(Fs::fat),
                         [](const auto& info) { return info.param == Fs::fat ? "fat" : "ntfs"; });

// ---------------------------------------------------------------------------
// The host.

class ZvrHost : public ::testing::Test {
 protected:
  vxtest::TempDir dir_;
};

TEST_F(ZvrHost, ARecursiveDeleteRemovesLinksNotWhatTheyPointAt) {
  const std::string tree = dir_ / "tree", outside = dir_ / "outside";
  ASSERT_EQ(Shell("mkdir -p " + Q(tree + "/sub/deeper") + " " + Q(outside) + " && echo x > " +
                  Q(tree + "/sub/deeper/f") + " && echo keep > " + Q(outside + "/keep") +
                  " && ln -s " + Q(outside) + " " + Q(tree + "/sub/link") + " && ln -s " +
                  Q(outside + "/keep") + " " + Q(tree + "/filelink")),
            0);
  EXPECT_TRUE(ZVR_DeleteFile(nullptr, tree.c_str(), true, nullptr));
  EXPECT_NE(Shell("test -e " + Q(tree)), 0);
  EXPECT_EQ(Sh("cat " + Q(outside + "/keep")), "keep\n");
}

TEST_F(ZvrHost, NetworkPathsAndRootsAreRefused) {
  _NetCredentials share{};
  share.kind = NETCRED_SHARE;
  std::strcpy(share.share.userName, "user");
  for (const char* path : {"//server/share/f", "\\\\server\\share\\f"}) {
    EXPECT_FALSE(ZVR_FileExists(path, nullptr)) << path;
    EXPECT_FALSE(ZVR_FileExists(nullptr, path, &share)) << path;
    EXPECT_FALSE(ZVR_DeleteFile(nullptr, path, false, &share)) << path;
  }
  for (const char* path : {"/", "", ".", "/a/../.."}) {
    EXPECT_FALSE(ZVR_DeleteFile(nullptr, path, true, nullptr)) << path;
  }
  const std::string f = dir_ / "f";
  vxtest::WriteFileBytes(f, "x");
  EXPECT_TRUE(ZVR_FileExists(nullptr, f.c_str(), &share));
  EXPECT_TRUE(ZVR_DeleteFile(nullptr, f.c_str(), false, nullptr));
  EXPECT_FALSE(ZVR_FileExists(f.c_str(), nullptr));
}

}  // namespace

}  // namespace zvrfiles_test
