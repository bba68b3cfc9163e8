// SPDX-License-Identifier: GPL-2.0-or-later
// How large a container archive is and of how many files it consists,
// judged by the file system (stat) over real containers; and the walk over
// part headers that finds the parts, over headers the test writes, with a
// part that names itself and parts that name each other in a loop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/stub1/arc/arcsplitcount.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "polder/cnafile.h"
#include "polder/hdrstate.h"
#include "polder/refarea.h"
#include "testsupport/tempdir.h"

namespace newarchive_size_test {
namespace {

uint64_t SizeOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The sizes of every file of the folder whose name starts with `stem`.
std::vector<uint64_t> PartSizes(const std::string& folder, const std::string& stem) {
  std::vector<uint64_t> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(stem, 0) == 0)
      sizes.push_back(SizeOnDisk(entry.path().string()));
  return sizes;
}

TEST(NewArchiveSize, TheSizeIsThePartFilesOnDiskAndTheFilesTheirNumber) {
  struct Case {
    const char* name;
    uint32_t partSectors;
  } cases[] = {
      {"whole", polder::kNoPartLimit},
      {"split", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir, work;
    // Naming split parts reads the engine's settings file in the working
    // folder.
    vxtest::InFolder here(work.path());
    const std::string path = dir.file("disk.qbf");
    ASSERT_EQ(vxarc::WriteContainerAt(path, 10, c.partSectors), JRV_OK);
    const std::vector<uint64_t> parts = PartSizes(dir.path(), "disk.");
    ASSERT_EQ(parts.size() > 1, c.partSectors != polder::kNoPartLimit);
    uint64_t sum = 0;
    for (uint64_t size : parts) sum += size;

    auto arc = vxarc::NewArchiveAt(path);
    EXPECT_EQ(arc->GetOverallSize(0), 0u) << "nothing open";
    EXPECT_EQ(arc->GetOverallFiles(), 0u);
    ASSERT_EQ(arc->Open(0, 0), JRV_OK);
    EXPECT_EQ(arc->GetOverallSize(0), sum);
    EXPECT_EQ(arc->GetOverallFiles(), parts.size());
    _GET_ARCHIVE_INFO info{};
    ASSERT_EQ(arc->GetInfo(&info, 0), JRV_OK);
    EXPECT_EQ(uint32_t{info.files}, parts.size());
    arc->Close(0);
  }
}

// A disk or compound archive counts itself and the references of its
// children's files (roles 5, 6 and 7); a part reference is no such file.
// A disk archive with a primary partition's and an extended partition's
// archives, the extended one holding a logical partition's: the disk's
// size is every file of the tree, each counted once.
TEST(NewArchiveSize, ATreesSizeIsEveryArchiveOnce) {
  vxtest::TempDir dir;
  struct Member {
    const char* name;
    uint8_t type;
    size_t blocks;
  };
  const Member members[] = {{"disk.qbf", IMGHDR_KIND_DISK_IMAGE, 1},
                            {"prim.qbf", IMGHDR_KIND_PARTITION, 3},
                            {"ext.qbf", IMGHDR_KIND_EXTENDED, 2},
                            {"log.qbf", IMGHDR_KIND_PARTITION, 5}};
  uint64_t total = 0;
  for (const Member& m : members) {
    ASSERT_EQ(vxarc::WriteContainerAt(dir.file(m.name), m.blocks, polder::kNoPartLimit, m.type),
              JRV_OK);
    total += SizeOnDisk(dir.file(m.name));
  }
  vxarc::ContainerNode disk(dir.file("disk.qbf")), prim(dir.file("prim.qbf")),
      ext(dir.file("ext.qbf")), log(dir.file("log.qbf"));
  ASSERT_EQ(disk.AddChild(&prim), JRV_OK);
  ASSERT_EQ(disk.AddChild(&ext), JRV_OK);
  ASSERT_EQ(ext.AddChild(&log), JRV_OK);
  ASSERT_EQ(disk.Open(1, 1), JRV_OK);
  EXPECT_EQ(disk.GetOverallSize(1), total);
  disk.Close(0);
  for (CNewArchive* a : std::initializer_list<CNewArchive*>{&disk, &prim, &ext, &log})
    EXPECT_EQ(a->GetOpenCount(), 0u);

  // Members that name each other in a loop are still measured once each.
  vxarc::ContainerNode top(dir.file("disk.qbf")), middle(dir.file("ext.qbf"));
  ASSERT_EQ(top.AddChild(&middle), JRV_OK);
  ASSERT_EQ(middle.AddChild(&top), JRV_OK);
  ASSERT_EQ(top.Open(1, 1), JRV_OK);
  EXPECT_EQ(top.GetOverallSize(1),
            SizeOnDisk(dir.file("disk.qbf")) + SizeOnDisk(dir.file("ext.qbf")));
  top.Close(0);
}

TEST(NewArchiveSize, TheFilesOfADiskOrCompoundArchiveAreItsChildReferences) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> roles;
    uint32_t files;
  } cases[] = {
      {IMGHDR_KIND_DISK_IMAGE, {5, 6, 7, 1, 10}, 4},
      {IMGHDR_KIND_SET, {5, 5}, 3},
      {IMGHDR_KIND_SET, {}, 1},
      {IMGHDR_KIND_VIRTUAL_FIRST, {5}, 1},  // its children are counted instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.type});
    vxtest::TempDir dir;
    const std::string path = dir.file("d.qbf");
    archtest::HeaderShape shape;
    shape.refBytes = 16384;
    ASSERT_EQ(vxarc::WriteContainerAt(path, 1, polder::kNoPartLimit, c.type, shape), JRV_OK);
    {
      auto writer = vxarc::NewArchiveAt(path);
      ASSERT_EQ(writer->Open(0, 0), JRV_OK);
      for (uint8_t role : c.roles) {
        vxarc::OwnedRefPtr ref = vxarc::OwnedRef(dir.file("child.qbf").c_str());
        ref->role = role;
        ASSERT_EQ(writer->AddReference(ref.get()), JRV_OK);
      }
      writer->Close(0);
    }
    auto arc = vxarc::NewArchiveAt(path);
    ASSERT_EQ(arc->Open(0, 0), JRV_OK);
    EXPECT_EQ(arc->GetOverallFiles(), c.files);
    arc->Close(0);
  }
}

// ---- The walk over part headers ---------------------------------------------

// A part file: a header naming `next` (when given) as the next part, then
// `padding` bytes, so that each part has a size of its own.
void WritePart(const std::string& path, const std::string& next, size_t padding) {
  archtest::HeaderShape shape;
  shape.refBytes = 8192;
  archtest::Bytes header = archtest::MakeHeader(shape);
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  std::memcpy(h->magic, "QImg", 4);
  h->version = polder::kArchiveVersion;
  if (!next.empty()) {
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(next.c_str());
    ref->role = 1;
    ASSERT_NE(naInsertRef(h, ref.get(), nullptr), nullptr);
    h->state = h->state | polder::kStateHasNextPartRef;
  }
  header.resize(header.size() + padding, 0xAB);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(header.data()),
             static_cast<std::streamsize>(header.size()));
}

archtest::Bytes ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return archtest::Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(CountArchiveSplits, FollowsTheChainOnceAndStopsAtALoopOrAGap) {
  struct Part {
    const char* name;
    const char* next;  // "" for the last part, null for a file that is no part
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;  // the first is where the walk starts
    std::vector<const char*> counted;
  } cases[] = {
      {"a chain", {{"a", "b"}, {"b", "c"}, {"c", ""}}, {"b", "c"}},
      {"a part naming itself", {{"a", "b"}, {"b", "b"}}, {"b"}},
      {"two parts naming each other", {{"a", "b"}, {"b", "c"}, {"c", "b"}}, {"b", "c"}},
      {"a loop back to the first", {{"a", "b"}, {"b", "a"}}, {"b"}},
      {"the first naming itself", {{"a", "a"}}, {}},
      {"a missing part", {{"a", "x"}}, {}},
      {"an unreadable header", {{"a", "b"}, {"b", nullptr}}, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::TempDir dir;
    size_t padding = 100;
    for (const Part& p : c.parts) {
      if (p.next) {
        WritePart(dir.file(p.name), *p.next ? dir.file(p.next) : "", padding);
      } else {
        std::ofstream(dir.file(p.name)) << "QImg but no header";
      }
      padding += 1000;
    }
    uint64_t want = 0;
    for (const char* name : c.counted) want += SizeOnDisk(dir.file(name));

    archtest::Bytes header = ReadWhole(dir.file(c.parts[0].name));
    uint32_t files = 7;
    CNAFile* file = CreateArcFile();
    ASSERT_NE(file, nullptr);
    const std::string first = dir.file(c.parts[0].name);
    EXPECT_EQ(CountArchiveSplits(header, files, file, first.c_str()), want);
    EXPECT_EQ(files, 7 + c.counted.size()) << "added to the caller's count";
    EXPECT_TRUE(header.empty()) << "the buffer is released";
    delete file;
  }
}

}  // namespace
}  // namespace newarchive_size_test
