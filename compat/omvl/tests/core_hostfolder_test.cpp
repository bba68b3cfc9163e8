// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a volume's files into a folder of the host (LIVEFS::CreateLiveFs
// and ITE_CopyFilesFs): FAT and NTFS volumes filled by the outside tools
// (mtools, ntfscp) are copied into a temporary folder, and every file there
// must hold the bytes mtype or ntfscat reads from the source, with its
// modification time and read-only mark where the host keeps them. Folders
// named by a relative path, a network name, a ".." part, a link on the way
// or nothing are
// refused before anything is written, and a link inside the target is never
// followed out of it. Cut after any change it makes in the folder, the copy
// leaves no partial file under a final name, and run again it finishes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_hostfolder_testhooks.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/files.h"

namespace core_hostfolder_test {
namespace {

using omvltest::FileBlock;
using omvltest::Mm;
using omvltest::Strings;
using omvltest::Time;

constexpr uint64_t MiB = 1ull << 20;
constexpr const char* kPartial = ".vx-partial-copy";

// The source's files: a large one, an empty one, a read-only one, names
// outside ASCII, nested folders.
std::map<std::string, std::string> SourceFiles() {
  return {{"/big.bin", fattest::Pattern(700000, 1)},
          {"/empty.txt", ""},
          {"/ro.txt", "read only\n"},
          {"/docs/report.doc", fattest::Pattern(90001, 2)},
          {"/docs/deep/er/note.txt", "deep\n"},
          {"/Donn\u00e9es/\u00c9t\u00e9.txt", "summer\n"}};
}
const char* const kSourceFolders[] = {"/docs", "/docs/deep", "/docs/deep/er", "/Donn\u00e9es"};

// Every regular file below `root` (paths from it) and its bytes; links
// and other kinds are listed with a mark of their own.
std::map<std::string, std::string> HostTree(const std::string& root) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = "/" + e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "<link>";
    } else if (e.is_regular_file()) {
      const std::vector<uint8_t> data = vxtest::ReadFileBytes(e.path().string());
      out[rel] = std::string(data.begin(), data.end());
    }
  }
  return out;
}

bool Partial(const std::map<std::string, std::string>& tree) {
  for (const auto& entry : tree)
    if (entry.first.find(kPartial) != std::string::npos) return true;
  return false;
}

// A source volume and how the outside tools read a file of it.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Make() = 0;
  virtual std::string Read(const std::string& path) = 0;
  virtual std::set<std::string> Files() = 0;
  const std::string& path() const { return path_; }

 protected:
  omvltest::TempDir dir_;
  std::string path_ = dir_.file("source.img");
};

std::string HostCopyOf(const omvltest::TempDir& dir, const std::string& data) {
  std::string file = dir.file("put");
  EXPECT_TRUE(vxtest::WriteFileBytes(file, data.data(), data.size()));
  return file;
}

class FatSource : public Source {
 public:
  bool Make() override {
    std::string out;
    if (omvltest::Run("mkfs.fat -F 32 -C " + omvltest::Quote(path_) + " " +
                          std::to_string(40 * MiB / 1024) + " >/dev/null",
                      &out) != 0)
      return false;
    const std::string img = "-i " + omvltest::Quote(path_) + " ";
    for (const char* folder : kSourceFolders)
      if (omvltest::Run(fattest::Mtools("mmd") + img + omvltest::Quote(std::string("::") + folder),
                        &out) != 0)
        return false;
    for (const auto& [name, data] : SourceFiles()) {
      const std::string file = HostCopyOf(dir_, data);
      // A time of the past, carried by mcopy -m: the copy must keep it.
      if (omvltest::Run("touch -d '2001-02-03 12:00:00' " + omvltest::Quote(file) + " && " +
                            fattest::Mtools("mcopy") + "-m " + img + omvltest::Quote(file) + " " +
                            omvltest::Quote("::" + name),
                        &out) != 0)
        return false;
    }
    return omvltest::Run(fattest::Mtools("mattrib") + img + "+r ::/ro.txt", &out) == 0;
  }
  std::string Read(const std::string& path) override {
    std::string out;
    omvltest::Run(fattest::Mtools("mtype") + "-i " + omvltest::Quote(path_) + " " +
                      omvltest::Quote("::" + path),
                  &out);
    return out;
  }
  std::set<std::string> Files() override {
    std::string out;
    omvltest::Run(fattest::Mtools("mdir") + "-/ -b -i " + omvltest::Quote(path_) + " ::/", &out);
    std::set<std::string> files;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      const std::string line = out.substr(at, nl - at);
      if (line.size() > 3 && line.back() != '/') files.insert(line.substr(2));
      at = nl + 1;
    }
    return files;
  }
};

class NtfsSource : public Source {
 public:
  bool Make() override {
    if (!ntfstest::MakeVolume(path_, 40 * MiB)) return false;
    {
      // ntfscp makes no folders: the driver makes them, the files go in
      // by ntfscp.
      ntfstest::Mounted m;
      if (ntfstest::Mount(path_, true, &m) != 0) return false;
      for (const char* folder : kSourceFolders)
        if (m.vol->MkDir(folder) != 0) return false;
      if (m.vol->Flush() != 0) return false;
    }
    for (const auto& [name, data] : SourceFiles())
      if (!ntfstest::Put(path_, HostCopyOf(dir_, data), name)) return false;
    return true;
  }
  std::string Read(const std::string& path) override {
    std::string data;
    ntfstest::Cat(path_, path, &data);
    return data;
  }
  std::set<std::string> Files() override {
    std::set<std::string> files;
    for (const std::string& p : ntfstest::List(path_))
      if (p.find('$') == std::string::npos && p.back() != '/') files.insert(p);
    return files;
  }
};

uint32_t CopyInto(const std::string& image, const std::string& folder, uint32_t flags) {
  FileBlock block(image, 0, 0, 512, true);
  OMVL::CFileSystem* fs = nullptr;
  uint32_t rc = LIVEFS::CreateLiveFs(Mm(), Strings(), Time(), nullptr, 1, folder.c_str(), 0, &fs,
                                     nullptr, nullptr);
  if (rc) return rc;
  rc = OMVL::ITE_CopyFilesFs(&block, Mm(), Strings(), Time(), fs, nullptr, flags, nullptr, nullptr,
                             2, nullptr, nullptr, nullptr, nullptr);
  LIVEFS::FreeLiveFs(fs);
  return rc;
}

struct Kind {
  const char* name;
  bool ntfs;
};

class HostFolderCopy : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam().ntfs ? !ntfstest::HaveNtfsTools() : !fattest::HaveFatTools())
      VX_MISSING() << "the tools of " << GetParam().name << " missing";
    if (GetParam().ntfs)
      source_ = std::make_unique<NtfsSource>();
    else
      source_ = std::make_unique<FatSource>();
    ASSERT_TRUE(source_->Make());
  }
  void TearDown() override { omvl::testhooks::ObserveHostChanges(nullptr); }

  std::unique_ptr<Source> source_;
  omvltest::TempDir host_;
};

// Every file of the source lands with the bytes the outside tool reads,
// and nothing else does; the source stays as it was.
TEST_P(HostFolderCopy, EveryFileLandsWithTheBytesTheOutsideToolReads) {
  const uint64_t before = omvltest::HashFileRange(source_->path(), 0, 40 * MiB);
  const std::string into = host_.file("into");
  ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
  ASSERT_EQ(CopyInto(source_->path(), into, OMVL::COPYFILES_OVERWRITE), 0u);
  const std::map<std::string, std::string> tree = HostTree(into);
  std::set<std::string> names;
  for (const auto& entry : tree) names.insert(entry.first);
  const std::set<std::string> wanted = source_->Files();
  ASSERT_FALSE(wanted.empty());
  EXPECT_EQ(names, wanted);
  for (const std::string& path : wanted) {
    auto it = tree.find(path);
    ASSERT_NE(it, tree.end()) << path;
    EXPECT_EQ(it->second, source_->Read(path)) << path;
  }
  EXPECT_EQ(omvltest::HashFileRange(source_->path(), 0, 40 * MiB), before) << "source written";
  if (!GetParam().ntfs) {
    // Times and the read-only mark as the host keeps them.
    struct stat st {};
    ASSERT_EQ(::stat((into + "/docs/report.doc").c_str(), &st), 0);
    struct tm t {};
    const time_t when = st.st_mtim.tv_sec;
    gmtime_r(&when, &t);
    EXPECT_EQ(t.tm_year + 1900, 2001);
    ASSERT_EQ(::stat((into + "/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((into + "/big.bin").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
  }
}

// What is there already is kept, or replaced when asked; a link in the
// target is replaced by the file, never written through.
TEST_P(HostFolderCopy, WhatIsThereIsKeptOrReplacedAndNoLinkIsFollowed) {
  const std::string outside = host_.file("outside.txt");
  ASSERT_TRUE(vxtest::WriteFileBytes(outside, "outside\n", 8));
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep");
    const std::string into = host_.file(replace ? "r" : "k");
    ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::WriteFileBytes(into + "/empty.txt", "older\n", 6));
    ASSERT_EQ(::symlink(outside.c_str(), (into + "/big.bin").c_str()), 0);
    ASSERT_EQ(CopyInto(source_->path(), into, replace ? uint32_t{OMVL::COPYFILES_OVERWRITE} : 0u),
              0u);
    const std::map<std::string, std::string> tree = HostTree(into);
    EXPECT_EQ(tree.at("/empty.txt"), replace ? source_->Read("/empty.txt") : "older\n");
    EXPECT_EQ(tree.at("/big.bin"), replace ? source_->Read("/big.bin") : "<link>");
    EXPECT_FALSE(Partial(tree));
  }
  const std::vector<uint8_t> data = vxtest::ReadFileBytes(outside);
  EXPECT_EQ(std::string(data.begin(), data.end()), "outside\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostFolderCopy,
                         ::testing::Values(Kind{"fat32", false}, Kind{"ntfs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Target folders that are refused before anything is written, and a
// folder link inside the target that stops the copy rather than lead out.
TEST(HostFolderRefused, FoldersThatCouldLeadElsewhereAreRefusedAndNothingIsWritten) {
  if (!fattest::HaveFatTools()) VX_MISSING() << "dosfstools/mtools missing";
  FatSource source;
  ASSERT_TRUE(source.Make());
  omvltest::TempDir host;
  const std::string real = host.file("real"), elsewhere = host.file("elsewhere");
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), host.file("link").c_str()), 0);
  ASSERT_TRUE(vxtest::WriteFileBytes(host.file("plain"), "x", 1));
  struct Case {
    const char* what;
    std::string folder;
  };
  const Case cases[] = {
      {"a relative path", "relative/folder"},
      {"a network name", "/" + real},
      {"a .. part", real + "/../elsewhere"},
      {"a link on the way", host.file("link")},
      {"a link on the way, deeper", host.file("link") + "/."},
      {"a file", host.file("plain")},
      {"nothing there", host.file("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OMVL::CFileSystem* fs = nullptr;
    EXPECT_NE(LIVEFS::CreateLiveFs(Mm(), Strings(), Time(), nullptr, 1, c.folder.c_str(), 0, &fs,
                                   nullptr, nullptr),
              0u);
    EXPECT_EQ(fs, nullptr);
    EXPECT_NE(CopyInto(source.path(), c.folder, 0), 0u);
  }
  // A folder of the source's name that is a link in the target.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (real + "/docs").c_str()), 0);
  EXPECT_NE(CopyInto(source.path(), real, OMVL::COPYFILES_OVERWRITE), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_FALSE(std::filesystem::exists(host.file("missing")));
}

// A folder opened read only (the source of a copy out of a mounted
// volume) takes no copy and no change, whatever it holds.
TEST(HostFolderRefused, AFolderOpenedReadOnlyTakesNoWrite) {
  if (!fattest::HaveFatTools()) VX_MISSING() << "dosfstools/mtools missing";
  FatSource source;
  ASSERT_TRUE(source.Make());
  omvltest::TempDir host;
  const std::string folder = host.file("mounted");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(vxtest::WriteFileBytes(folder + "/kept.txt", "kept", 4));
  OMVL::CFileSystem* fs = nullptr;
  ASSERT_EQ(LIVEFS::CreateLiveFs(Mm(), Strings(), Time(), nullptr, 1, folder.c_str(),
                                 LIVEFS::LIVEFS_READ_ONLY, &fs, nullptr, nullptr),
            0u);
  FileBlock block(source.path(), 0, 0, 512, true);
  EXPECT_EQ(
      OMVL::ITE_CopyFilesFs(&block, Mm(), Strings(), Time(), fs, nullptr, OMVL::COPYFILES_OVERWRITE,
                            nullptr, nullptr, 2, nullptr, nullptr, nullptr, nullptr),
      OMVL::OMVL_E_ACCESS_DENIED);
  OMVL::CFsObject* made = nullptr;
  EXPECT_NE(fs->GetCurrentDir()->CreateFile(1, "new.txt", 7, &made), 0u);
  EXPECT_EQ(made, nullptr);
  LIVEFS::FreeLiveFs(fs);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
}

// Cut after each change it makes in the folder (a sample; every one in the
// exhaustive variant), over an older copy of one file and over a whole
// earlier copy (the same copy asked again): every file under its own name
// is whole, the older one or the source's, and the copy run again leaves
// every file as the source holds it and nothing partial.
TEST(HostFolderCopyCut, ACutLeavesNoPartialFileUnderItsNameAndTheRerunFinishes) {
  if (!fattest::HaveFatTools()) VX_MISSING() << "dosfstools/mtools missing";
  FatSource source;
  ASSERT_TRUE(source.Make());
  std::map<std::string, std::string> wanted;
  for (const std::string& path : source.Files()) wanted[path] = source.Read(path);
  omvltest::TempDir host;
  for (const bool overACopy : {false, true}) {
    SCOPED_TRACE(overACopy ? "over a whole earlier copy" : "over an older file");
    const auto fresh = [&](const std::string& name) {
      std::string into = host.file(name);
      std::filesystem::remove_all(into);
      EXPECT_EQ(::mkdir(into.c_str(), 0755), 0);
      if (overACopy)
        EXPECT_EQ(CopyInto(source.path(), into, 0), 0u);
      else
        EXPECT_TRUE(vxtest::WriteFileBytes(into + "/big.bin", "older\n", 6));
      return into;
    };
    const std::string counted = fresh("count");
    uint64_t changes = 0;
    omvl::testhooks::ObserveHostChanges([&] {
      ++changes;
      return true;
    });
    ASSERT_EQ(CopyInto(source.path(), counted, OMVL::COPYFILES_OVERWRITE), 0u);
    omvl::testhooks::ObserveHostChanges(nullptr);
    ASSERT_GT(changes, 10u);
    for (const uint64_t cut : fattest::SampledCuts(changes, 2, 3, 12)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(changes));
      const std::string into = fresh("cut");
      uint64_t left = cut;
      omvl::testhooks::ObserveHostChanges([&] {
        if (left == 0) return false;
        --left;
        return true;
      });
      EXPECT_NE(CopyInto(source.path(), into, OMVL::COPYFILES_OVERWRITE), 0u);
      omvl::testhooks::ObserveHostChanges(nullptr);
      for (const auto& [path, data] : HostTree(into)) {
        if (path.find(kPartial) != std::string::npos) continue;
        auto it = wanted.find(path);
        ASSERT_NE(it, wanted.end()) << path;
        EXPECT_TRUE(data == it->second || (path == "/big.bin" && data == "older\n")) << path;
      }
      ASSERT_EQ(CopyInto(source.path(), into, OMVL::COPYFILES_OVERWRITE), 0u);
      const std::map<std::string, std::string> tree = HostTree(into);
      EXPECT_EQ(tree, wanted);
    }
  }
}

}  // namespace
}  // namespace core_hostfolder_test
