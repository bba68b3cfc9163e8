// SPDX-License-Identifier: GPL-2.0-or-later
// The file map of a container archive over a real split container in a
// temporary folder: built by reading and written beside the archive and
// into the library in the state folder, loaded again without reading the
// archive, damaged or foreign maps ignored and rebuilt, the host's
// answers, and sectors read at random through the map equal to what was
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/progressrwstat.h"
#include "engine/platform/volumes/sysvol.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/errorcodes.h"
#include "polder/hdarchive.h"
#include "polder/naapi.h"
#include "polder/tests/archive_support.h"
#include "prim/byteorder.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace filemaptest {

using archtest::Bytes;
using archtest::SourceBlock;

constexpr uint32_t kSmallParts = 24;  // sectors: the archive spans several parts
constexpr size_t kBlocks = 10;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The host: records the questions and answers question 267 as told.
struct Host {
  struct Asked {
    uint32_t code;
    std::string text;  // 266: the path; 267: the library path
  };
  std::vector<Asked> asked;
  bool cancel = false;
  int32_t choice = QFM_CHOICE_REBUILD;
  std::string path;

  static Host*& Current() {
    static Host* host = nullptr;
    return host;
  }
  static int32_t Ask(uint32_t code, void* data) {
    Host* h = Current();
    if (code == CRITANS_QFM_UNREADABLE) h->asked.push_back({code, static_cast<char*>(data)});
    if (code != CRITANS_QFM_MISSING) return 0;
    auto* q = static_cast<_QFMCritAns*>(data);
    h->asked.push_back({code, q->libraryPath});
    EXPECT_EQ(q->cancel, 0);
    EXPECT_EQ(q->choice, QFM_CHOICE_REBUILD);
    q->cancel = h->cancel ? 1 : 0;
    q->choice = h->choice;
    std::snprintf(q->path, sizeof q->path, "%s", h->path.c_str());
    // Once pointed at, the next question (if any) asks for a rebuild.
    h->choice = QFM_CHOICE_REBUILD;
    return 1;
  }
  size_t Count(uint32_t code) const {
    size_t n = 0;
    for (const Asked& a : asked) n += a.code == code;
    return n;
  }
};

class FileMap : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = g_currentDirectory;
    savedAns_ = CritAns;
    state_ = dir_.file("state") + "/";
    std::filesystem::create_directories(state_);
    g_currentDirectory = state_.data();
    Host::Current() = &host_;
    CritAns = &Host::Ask;
    archive_ = dir_.file("disk.qbf");
    src_ = archtest::SourceBlocks(kBlocks);
    Write(archive_, src_);
  }
  void TearDown() override {
    g_currentDirectory = savedDir_;
    CritAns = savedAns_;
    Host::Current() = nullptr;
    bIsSystemFreezed = 0;
  }

  static std::unique_ptr<CNewArchive> At(const std::string& path) {
    return vxarc::NewArchiveAt(path);
  }
  static void Write(const std::string& path, std::vector<SourceBlock> blocks) {
    auto arc = At(path);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    p.PartSectors = kSmallParts;
    const Bytes header = archtest::MakeHeader({});
    ASSERT_EQ(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                 nullptr, nullptr, nullptr),
              JRV_OK);
    _PROGRESS_RW_STATISTIC stat{};
    for (SourceBlock& b : blocks)
      ASSERT_EQ(arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(),
                                        b.data.data(), &stat, nullptr),
                JRV_OK);
    EXPECT_EQ(arc->Close(0), 0u);
  }
  std::unique_ptr<CNewArchive> Opened() {
    auto arc = At(archive_);
    EXPECT_EQ(arc->Open(0, 0), JRV_OK);
    return arc;
  }
  JRV_STATUS Init(CNewArchive* arc) {
    return arc->DirectAccessInit(arc->GetArchiveHandle(), arc->GetArchiveRef());
  }
  // The library file named independently of the engine: the archive GUID
  // words of the raw header, low + (high << 16).
  std::string LibraryFile(CNewArchive* arc) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(arc->GetArchiveHandle()->GetRawHeader());
    const uint32_t key = le::u32(raw + 216) + (le::u32(raw + 220) << 16);
    char name[16];
    std::snprintf(name, sizeof name, "%08x.qfm", key);
    return state_ + "QfmLibr/" + name;
  }
  std::string Beside() const { return dir_.file("disk.qfm"); }

  // Sector ranges at random positions read through the map equal the
  // written volume.
  void ExpectRandomReads(CNewArchive* arc) {
    Bytes disk(kBlocks * 8 * 512);
    for (const SourceBlock& b : src_) {
      const Bytes want = archtest::Expected(b);
      std::memcpy(disk.data() + b.h.start_sct * 512, want.data(), want.size());
    }
    uint32_t seed = 7;
    const uint32_t sectors = kBlocks * 8;
    for (int i = 0; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t first = (seed >> 8) % sectors;
      const uint32_t count = 1 + (seed >> 20) % std::min<uint32_t>(20, sectors - first);
      Bytes got(count * 512, 0xEE);
      uint32_t done = 0;
      ASSERT_EQ(naArchAbsRW2(0, arc->GetArchiveHandle(), first, 0, count, got.data(), &done), 0u)
          << first << "+" << count;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin() + first * 512))
          << first << "+" << count;
    }
  }

  vxtest::TempDir dir_;
  std::string state_;
  std::string archive_;
  std::vector<SourceBlock> src_;
  Host host_;

 private:
  char* savedDir_ = nullptr;
  CRITANS_PROC savedAns_ = nullptr;
};

// Splits a map file into its name field and the container's stream.
struct MapFile {
  uint32_t n = 0;
  std::string name;
  Bytes stream;
};
MapFile ReadMap(const std::string& path) {
  const Bytes b = vxtest::ReadFileBytes(path);
  MapFile m;
  if (b.size() < 4) return m;
  m.n = le::u32(b.data());
  if (b.size() < 4 + m.n) return m;
  m.name.assign(reinterpret_cast<const char*>(b.data()) + 4, m.n);
  m.stream.assign(b.begin() + 4 + m.n, b.end());
  return m;
}

TEST_F(FileMap, ARebuiltMapGoesBesideAndIntoTheLibraryAndIsLoadedAgainWithoutReading) {
  std::string library;
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
    library = LibraryFile(arc.get());
    ExpectRandomReads(arc.get());
    EXPECT_EQ(arc->Close(0), 0u);
  }
  ASSERT_EQ(host_.Count(CRITANS_QFM_MISSING), 1u) << "no map anywhere: the host is asked once";
  EXPECT_EQ(host_.asked.back().text, state_ + "QfmLibr/" + library.substr(library.rfind('/') + 1));
  EXPECT_EQ(host_.Count(CRITANS_QFM_UNREADABLE), 0u);

  // Both files: N, the archive's name with its zero, the container's map.
  const MapFile beside = ReadMap(Beside());
  const MapFile lib = ReadMap(library);
  EXPECT_EQ(beside.n, archive_.size() + 1);
  EXPECT_EQ(beside.name, archive_ + std::string(1, '\0'));
  ASSERT_GT(beside.stream.size(), 20u);
  EXPECT_EQ(Bytes(beside.stream.begin(), beside.stream.begin() + 4), (Bytes{'Q', 'f', 'm', '0'}));
  EXPECT_EQ(vxtest::ReadFileBytes(library), vxtest::ReadFileBytes(Beside()));
  struct stat st {};
  ASSERT_EQ(::stat((state_ + "QfmLibr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the library is private to the engine's user";

  // The archive's end is damaged: reading it through fails from now on,
  // so only a loaded map can give direct access.
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("disk.0", 0) == 0) parts.push_back(e.path().string());
  std::sort(parts.begin(), parts.end());
  ASSERT_GE(parts.size(), 2u) << "split parts disk.001 and up";
  // The closing block is the last block header of the last part with type
  // 3 in the top bits of its kind byte ("QB" starts every header).
  Bytes last = vxtest::ReadFileBytes(parts.back());
  const std::string text(last.begin(), last.end());
  size_t end = text.size();
  do end = text.rfind("QB", end - 1);
  while (end != std::string::npos && end > 0 && last[end + 2] >> 5 != 3);
  ASSERT_NE(end, std::string::npos) << "the closing block";
  last[end] = 'X';
  ASSERT_TRUE(vxtest::WriteFileBytes(parts.back(), last));
  struct stat before {};
  ASSERT_EQ(::stat(Beside().c_str(), &before), 0);
  const timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Beside().c_str(), old, 0), 0);

  host_.asked.clear();
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
    ExpectRandomReads(arc.get());
  }
  EXPECT_TRUE(host_.asked.empty());
  ASSERT_EQ(::stat(Beside().c_str(), &before), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, 1000) << "a map found beside the archive is not rewritten";

  // Without the maps the damaged archive cannot be read through: the
  // success above came from the map alone.
  std::filesystem::remove(Beside());
  std::filesystem::remove(library);
  auto arc = Opened();
  EXPECT_NE(Init(arc.get()), JRV_OK);
}

// What a damaged or foreign map beside the archive looks like.
enum class Damage {
  kNameLonger,
  kZeroLength,
  kNoTerminator,
  kOtherName,
  kCutStream,
  kOtherArchive
};

TEST_F(FileMap, ADamagedOrForeignMapIsIgnoredAndRebuilt) {
  // A map of a second archive of the same name, for the foreign case.
  vxtest::TempDir other;
  const std::string otherArchive = other.file("disk.qbf");
  Write(otherArchive, archtest::SourceBlocks(4));
  {
    auto arc = At(otherArchive);
    ASSERT_EQ(arc->Open(0, 0), JRV_OK);
    ASSERT_EQ(Init(arc.get()), JRV_OK);
  }
  const Bytes foreign = vxtest::ReadFileBytes(other.file("disk.qfm"));
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
  }
  const Bytes good = vxtest::ReadFileBytes(Beside());
  const uint32_t n = le::u32(good.data());

  struct Case {
    Damage damage;
    bool libraryCopy;        // the library holds a good copy
    size_t unreadableNotes;  // question 266: the container refused the stream
  } cases[] = {
      {Damage::kNameLonger, false, 0}, {Damage::kNameLonger, true, 0},
      {Damage::kZeroLength, false, 0}, {Damage::kNoTerminator, false, 0},
      {Damage::kOtherName, false, 0},  {Damage::kCutStream, false, 1},
      {Damage::kCutStream, true, 1},   {Damage::kOtherArchive, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage) * 10 + c.libraryCopy);
    Bytes bad = good;
    switch (c.damage) {
      case Damage::kNameLonger:
        bad.resize(4 + n - 3);  // the name field stops short of what N says
        break;
      case Damage::kZeroLength:
        le::put<uint32_t>(bad.data(), 0);
        break;
      case Damage::kNoTerminator:
        bad[4 + n - 1] = 'x';
        break;
      case Damage::kOtherName:
        bad[4 + n - 2] ^= 0x20;  // same length, another file
        break;
      case Damage::kCutStream:
        bad.resize(bad.size() - 7);
        break;
      case Damage::kOtherArchive: {
        // The other archive's map under this archive's name field.
        bad.assign(good.begin(), good.begin() + 4 + n);
        const uint32_t on = le::u32(foreign.data());
        bad.insert(bad.end(), foreign.begin() + 4 + on, foreign.end());
        break;
      }
    }
    ASSERT_TRUE(vxtest::WriteFileBytes(Beside(), bad));
    std::string library;
    {
      auto arc = Opened();
      library = LibraryFile(arc.get());
    }
    if (!c.libraryCopy) std::filesystem::remove(library);
    host_.asked.clear();
    {
      auto arc = Opened();
      ASSERT_EQ(Init(arc.get()), JRV_OK);
      ExpectRandomReads(arc.get());
    }
    EXPECT_EQ(host_.Count(CRITANS_QFM_UNREADABLE), c.unreadableNotes);
    if (c.unreadableNotes) {
      EXPECT_EQ(host_.asked.front().text, Beside()) << "the note names the refused file";
    }
    EXPECT_EQ(host_.Count(CRITANS_QFM_MISSING), c.libraryCopy ? 0u : 1u);
    if (c.libraryCopy) {
      EXPECT_EQ(vxtest::ReadFileBytes(Beside()), bad) << "loaded from the library: not rewritten";
    } else {
      EXPECT_EQ(vxtest::ReadFileBytes(Beside()), good) << "rebuilt and written back";
      EXPECT_EQ(vxtest::ReadFileBytes(library), good);
    }
  }
}

TEST_F(FileMap, TheHostCancelsPointsToAMapOrIsAbsent) {
  {  // Cancel: no map, nothing written.
    host_.cancel = true;
    auto arc = Opened();
    EXPECT_EQ(Init(arc.get()), JRV_E_CANCELLED);
    EXPECT_FALSE(Exists(Beside()));
    EXPECT_FALSE(Exists(state_ + "QfmLibr"));
    Bytes sector(512);
    uint32_t done = 0;
    EXPECT_NE(naArchAbsRW2(0, arc->GetArchiveHandle(), 0, 0, 1, sector.data(), &done), 0u)
        << "no direct access after a cancel";
    host_.cancel = false;
  }
  // A map kept elsewhere, to which the host points.
  std::string library;
  const std::string elsewhere = dir_.file("kept.qfm");
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
    library = LibraryFile(arc.get());
  }
  std::filesystem::rename(Beside(), elsewhere);
  std::filesystem::remove(library);
  host_.asked.clear();
  host_.choice = 1;
  host_.path = elsewhere;
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
    ExpectRandomReads(arc.get());
  }
  EXPECT_EQ(host_.Count(CRITANS_QFM_MISSING), 1u);
  EXPECT_EQ(vxtest::ReadFileBytes(library), vxtest::ReadFileBytes(elsewhere))
      << "a map the host chose is copied into the library";
  EXPECT_FALSE(Exists(Beside())) << "and only there";

  // No host at all (a daemon that cannot ask): the map is rebuilt.
  std::filesystem::remove(library);
  CritAns = nullptr;
  {
    auto arc = Opened();
    ASSERT_EQ(Init(arc.get()), JRV_OK);
    ExpectRandomReads(arc.get());
  }
  EXPECT_TRUE(Exists(Beside()));
  EXPECT_TRUE(Exists(library));
}

TEST_F(FileMap, NoLibraryCopyWhileFrozenOrWhereTheLibraryIsNotPrivate) {
  struct Case {
    const char* name;
    bool frozen;
    int libraryKind;  // 0 none yet, 1 a plain file in its place, 2 a folder others can write
  } cases[] = {
      {"frozen", true, 0},
      {"a file in the folder's place", false, 1},
      {"a folder open to all", false, 2},
  };
  const std::string folder = state_ + "QfmLibr";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::remove(Beside());
    if (c.libraryKind == 1) {
      ASSERT_TRUE(vxtest::WriteFileBytes(folder, std::string("x")));
    }
    if (c.libraryKind == 2) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    bIsSystemFreezed = c.frozen ? 1 : 0;
    std::string library;
    {
      auto arc = Opened();
      EXPECT_EQ(Init(arc.get()), JRV_OK) << "a map that cannot be kept is no failure";
      library = LibraryFile(arc.get());
      ExpectRandomReads(arc.get());
    }
    EXPECT_TRUE(Exists(Beside()));
    EXPECT_FALSE(Exists(folder + library.substr(library.rfind('/'))));
    if (c.frozen) {
      EXPECT_FALSE(Exists(folder));
    }
  }
  // A good map planted in the open folder is not read either.
  bIsSystemFreezed = 0;
  std::string library;
  {
    auto arc = Opened();
    library = LibraryFile(arc.get());
  }
  std::filesystem::rename(Beside(), folder + library.substr(library.rfind('/')));
  host_.asked.clear();
  auto arc = Opened();
  ASSERT_EQ(Init(arc.get()), JRV_OK);
  EXPECT_EQ(host_.Count(CRITANS_QFM_MISSING), 1u);
}

TEST_F(FileMap, AMapThatCannotBeWrittenIsNoFailure) {
  auto arc = Opened();
  ASSERT_EQ(Init(arc.get()), JRV_OK);
  // A reference on a medium where nothing can be created.
  polder::imgref_* ref =
      CArchive::CreateEmptyRef3("", "/proc/vx-no-such/disk.qbf", 0, false, nullptr);
  ASSERT_NE(ref, nullptr);
  std::filesystem::remove_all(state_ + "QfmLibr");
  ASSERT_TRUE(vxtest::WriteFileBytes(state_ + "QfmLibr", std::string("x")));
  EXPECT_EQ(arc->SaveQFM(arc->GetArchiveHandle(), ref, true, true), JRV_OK);
  std::free(ref);
  EXPECT_FALSE(Exists("/proc/vx-no-such/disk.qfm"));
  EXPECT_EQ(arc->SaveQFM(nullptr, arc->GetArchiveRef(), true, true), JRV_OK);
  EXPECT_EQ(arc->DirectAccessInit(nullptr, arc->GetArchiveRef()), JRV_E_BAD_PARAMETER);
}

TEST(FileMapNames, TheLibraryFolderAndFileNames) {
  struct Folder {
    const char* current;
    int result;
    const char* folder;
  } folders[] = {
      {"/var/lib/vantryx/", 1, "/var/lib/vantryx/QfmLibr"},
      {"/var/lib/vantryx", 1, "/var/lib/vantryx/QfmLibr"},
      {"/", 1, "/QfmLibr"},
      {"state", 0, ""},
      {"", 0, ""},
      {nullptr, 0, ""},
  };
  char* saved = g_currentDirectory;
  for (const Folder& c : folders) {
    std::string text = c.current ? c.current : "";
    g_currentDirectory = c.current ? text.data() : nullptr;
    char out[64] = "junk";
    EXPECT_EQ(CNewArchive::FormatQFMLibrPath(out, sizeof out), c.result) << text;
    EXPECT_STREQ(out, c.folder) << text;
  }
  g_currentDirectory = saved;

  struct Name {
    uint32_t low, high;
    const char* name;
  } names[] = {
      {1, 2, "/l/00020001.qfm"},
      {0, 0, "/l/00000000.qfm"},
      {0xFFFFFFFFu, 1, "/l/0000ffff.qfm"},            // the sum wraps
      {0x12345678u, 0xFFFF0000u, "/l/12345678.qfm"},  // the high word's top half falls off
      {0xABCD0000u, 0x1234u, "/l/be010000.qfm"},
  };
  for (const Name& c : names) {
    char out[32];
    EXPECT_EQ(CNewArchive::FormatQFMLibrFilePath("/l", c.low, c.high, out, sizeof out), 1);
    EXPECT_STREQ(out, c.name);
  }
  char tiny[8];
  EXPECT_EQ(CNewArchive::FormatQFMLibrFilePath("/l", 1, 2, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

}  // namespace filemaptest
