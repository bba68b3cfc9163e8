// SPDX-License-Identifier: GPL-2.0-or-later
// The split data file of a QVHD extent: part names, transfers that never
// cross a part's end, appends that start a new part, space reserved without
// writing, stale parts removed on create, every file removed by delete on
// exit, and the parts-info record that reopens the file without opening its
// parts (a damaged one refused).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/qvhd/extentfile.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;

std::string Name(const char* path, uint32_t n) {
  std::string s(create_next_qvhd_name(path, n, nullptr), '?');
  std::vector<char> out(s.size() + 1);
  create_next_qvhd_name(path, n, out.data());
  return {out.data()};
}

TEST(QvhdPartName, FollowsTheNumberingOfTheParts) {
  struct Case {
    const char* path;
    uint32_t number;
    const char* name;
  };
  for (const Case& c : {Case{"/d/disk_e00.qbe", 0, "/d/disk_e00.qbe"},
                        Case{"/d/disk_e00.qbe", 1, "/d/disk_e00.q01"},
                        Case{"/d/disk_e00.qbe", 99, "/d/disk_e00.q99"},
                        Case{"/d/disk_e00.qbe", 100, "/d/disk_e00.100"},
                        Case{"/d/disk_e00.qbe", 1000, "/d/disk_e00.1000"},
                        Case{"/d/disk_e00.qbe", 1234567, "/d/disk_e00.1234567"},
                        Case{"/a.b/noext", 2, "/a.b/noext.q02"}}) {
    EXPECT_EQ(Name(c.path, c.number), c.name);
    EXPECT_EQ(create_next_qvhd_name(c.path, c.number, nullptr), std::strlen(c.name));
  }
  EXPECT_EQ(create_next_qvhd_name(nullptr, 1, nullptr), 0u);
}

class QvhdExtentFile : public VimTest {
 protected:
  ImFile* Create(uint64_t maxPart) {
    ImFile* f = nullptr;
    EXPECT_EQ(CreateExtentFile(HeapMemory(), &log, PosixFiles(), path.c_str(), 0, &f), 0u);
    if (f) f->SetMaxPartSize(maxPart);
    return f;
  }
  std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
  }
  std::string path = Path("x.qbe");
};

TEST_F(QvhdExtentFile, AnAppendThatWouldCrossTheMaximumStartsANewPart) {
  constexpr uint64_t kMax = 64 * 1024;
  ImFile* f = Create(kMax);
  ASSERT_NE(f, nullptr);
  const auto a = Bytes(kMax - 2048, 1), b = Bytes(4096, 2);
  ASSERT_EQ(f->WriteBytes(0, a.data(), static_cast<uint32_t>(a.size())), 0u);
  ASSERT_EQ(f->WriteBytes(a.size(), b.data(), 4096), 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 2u);
  EXPECT_EQ(FileSize(path), kMax - 2048);
  EXPECT_EQ(FileSize(Path("x.q01")), 4096u);
  std::vector<uint8_t> back(4096);
  ASSERT_EQ(f->ReadBytes(a.size(), back.data(), 4096), 0u);
  EXPECT_EQ(back, b);
  // A read crossing the first part's end fails though the next part holds the rest.
  EXPECT_EQ(f->ReadBytes(a.size() - 512, back.data(), 1024), VIM_E_BAD_ARGUMENT);
  // A write that would cross the maximum elsewhere than at the end is refused.
  EXPECT_EQ(f->WriteBytes(a.size() - 512, b.data(), 4096), VIM_E_BAD_ARGUMENT);
  // Beyond the end of the last part.
  EXPECT_EQ(f->WriteBytes(a.size() + 8192, b.data(), 512), VIM_E_BAD_ARGUMENT);
  // No buffer: space reserved, nothing written.
  ASSERT_EQ(f->WriteBytes(a.size() + 4096, nullptr, 8192), 0u);
  EXPECT_EQ(FileSize(Path("x.q01")), 4096u + 8192);
  uint64_t size = 0;
  f->GetSize(&size);
  EXPECT_EQ(size, a.size() + 4096 + 8192);
  f->Close();
}

TEST_F(QvhdExtentFile, ManyPartsReadBackInAnyOrder) {
  constexpr uint64_t kMax = 8192;
  ImFile* f = Create(kMax);
  ASSERT_NE(f, nullptr);
  for (uint32_t i = 0; i < 6; ++i) {
    const auto b = Bytes(kMax, static_cast<uint8_t>(i));
    ASSERT_EQ(f->WriteBytes(i * kMax, b.data(), kMax), 0u);
  }
  EXPECT_EQ(f->GetNumberOfParts(), 6u);
  for (uint32_t i : {0u, 5u, 2u, 4u, 1u, 3u}) {
    std::vector<uint8_t> back(kMax);
    ASSERT_EQ(f->ReadBytes(i * kMax, back.data(), kMax), 0u) << i;
    EXPECT_EQ(back, Bytes(kMax, static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(static_cast<ExtentFile*>(f)->GetPartPath(i), i ? Name(path.c_str(), i) : path);
  }
  f->Close();
}

TEST_F(QvhdExtentFile, CreateRemovesStalePartsAndDeleteOnExitRemovesEveryFile) {
  for (const char* stale : {"x.q01", "x.q02", "x.q04"})
    vxtest::WriteFileBytes(Path(stale), std::string_view("old"));
  ImFile* f = Create(4096);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(FileExists(Path("x.q01")));
  EXPECT_FALSE(FileExists(Path("x.q02")));
  EXPECT_TRUE(FileExists(Path("x.q04")));  // after the first missing one
  const auto b = Bytes(4096, 3);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(f->WriteBytes(i * 4096, b.data(), 4096), 0u);
  ASSERT_TRUE(FileExists(Path("x.q02")));
  f->SetDeleteOnExit(true);
  f->Close();
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(Path("x.q01")));
  EXPECT_FALSE(FileExists(Path("x.q02")));
}

TEST_F(QvhdExtentFile, ThePartsInfoRecordReopensTheFileAndIsChecked) {
  MemFile main(size_t{8192});
  uint64_t end = 8192;
  {
    ImFile* f = Create(4096);
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      const auto b = Bytes(4096 - 512 * i, static_cast<uint8_t>(i));
      uint64_t size = 0;
      f->GetSize(&size);
      ASSERT_EQ(f->WriteBytes(size, b.data(), static_cast<uint32_t>(b.size())), 0u);
    }
    ASSERT_EQ(static_cast<ExtentFile*>(f)->WritePartsInfo(&main, 7, &end), 0u);
    f->Close();
  }
  EXPECT_EQ(end, 8192u + 4096);
  EXPECT_TRUE(CheckBlockCrc(main.data.data() + 8192, 4096, true));

  auto reopen = [&](uint32_t extent, uint32_t* rc) {
    ImFile* f = nullptr;
    EXPECT_EQ(OpenExtentFile(HeapMemory(), &log, PosixFiles(), path.c_str(), 3, true, &f), 0u);
    f->SetMaxPartSize(4096);
    *rc = static_cast<ExtentFile*>(f)->ReadPartsInfo(&main, extent, 8192);
    return f;
  };
  uint32_t rc = 0;
  ImFile* f = reopen(7, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 3u);
  uint64_t size = 0;
  f->GetSize(&size);
  EXPECT_EQ(size, 4096u + 3584 + 3072);
  std::vector<uint8_t> back(3072);
  ASSERT_EQ(f->ReadBytes(4096 + 3584, back.data(), 3072), 0u);
  EXPECT_EQ(back, Bytes(3072, 2));
  f->Close();

  // Another extent's record, and damaged ones, are refused.
  f = reopen(6, &rc);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  f->Close();
  struct Damage {
    size_t offset;
    uint32_t value;  // written little-endian as u32
    bool fixCrc;
  };
  for (const Damage& d : {Damage{0, 0x3A697051, false},   // still "Qpi:": no change
                          Damage{40, 2, true},            // fewer parts than entries
                          Damage{16, 0x7FFFFFF0, false},  // length beyond the file
                          Damage{60, 1, false}}) {        // an entry, checksum stale
    const std::vector<uint8_t> good = main.data;
    std::memcpy(main.data.data() + 8192 + d.offset, &d.value, 4);
    if (d.fixCrc) CalcBlockCrc(main.data.data() + 8192, true);
    f = reopen(7, &rc);
    if (d.offset == 0)
      EXPECT_EQ(rc, 0u);
    else
      EXPECT_EQ(rc, VIM_E_INVALID_IMAGE) << d.offset;
    f->Close();
    main.data = good;
  }
}

}  // namespace
