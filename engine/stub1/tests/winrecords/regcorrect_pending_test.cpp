// SPDX-License-Identifier: GPL-2.0-or-later
// The note of a correction under way in the engine's working folder: kept
// once, taken out, replaced whole, and a damaged note left as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/base/enginestate.h"
#include "engine/stub1/winrecords/regcorrect_pending.h"
#include "testsupport/tempdir.h"

namespace {

// Points the engine's working folder at a temporary one for the length of a test, so each test
// starts without a note.
class PendingCorrections : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_currentDirectory;
    folder_ = dir_.path() + "/";
    // The global points into folder_'s own storage, so folder_ must not be changed while it is in
    // use; TearDown() puts the old pointer back before the string is destroyed.
    g_currentDirectory = folder_.data();
  }
  void TearDown() override { g_currentDirectory = saved_; }

  static PendingCorrection Entry(uint64_t start) {
    PendingCorrection e;
    // Clears padding and unused fields too, so two entries with the same start are equal byte for
    // byte.
    std::memset(&e, 0, sizeof e);
    e.kind = static_cast<uint32_t>(PendingCorrectionKind::kMoveOrResize);
    e.diskSignature = 0x2C8F1A37;
    e.record.Src.partStartBytes = 0x7400000;
    // The only field that differs between the entries of these tests, and so what tells them
    // apart.
    e.record.Dst.partStartBytes = start;
    return e;
  }
  std::string Note() const { return folder_ + kPendingCorrectionsName; }

  vxtest::TempDir dir_;
  std::string folder_;
  char* saved_ = nullptr;
};

TEST_F(PendingCorrections, AreKeptOnceAndTakenOut) {
  std::vector<PendingCorrection> list;
  // No note exists yet: that counts as an empty list, not as a failure.
  ASSERT_TRUE(LoadPendingCorrections(&list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(AddPendingCorrection(Entry(0x6200000)));
  // Adding an entry that is already there succeeds without storing it again, so three adds leave
  // two entries.
  ASSERT_TRUE(AddPendingCorrection(Entry(0x6200000)));
  ASSERT_TRUE(AddPendingCorrection(Entry(0x5000000)));
  ASSERT_TRUE(LoadPendingCorrections(&list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].record.Dst.partStartBytes, 0x6200000u);
  ASSERT_TRUE(RemovePendingCorrection(Entry(0x6200000)));
  ASSERT_TRUE(LoadPendingCorrections(&list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].record.Dst.partStartBytes, 0x5000000u);
  ASSERT_TRUE(RemovePendingCorrection(Entry(0x5000000)));
  EXPECT_NE(::access(Note().c_str(), F_OK), 0) << "an empty list leaves no file";
}

TEST_F(PendingCorrections, ADamagedNoteIsLeftAsItIs) {
  ASSERT_TRUE(AddPendingCorrection(Entry(0x6200000)));
  {
    // Opened for reading and writing so the file is not truncated: one byte in the middle changes
    // and the length stays. The scope closes the stream, which writes the byte out before the note
    // is loaded.
    std::fstream f(Note(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5A');
  }
  std::vector<PendingCorrection> list;
  // Unlike a missing note, a damaged one is a failure, so adding and removing refuse too and do
  // not write over it.
  EXPECT_FALSE(LoadPendingCorrections(&list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(AddPendingCorrection(Entry(0x5000000))) << "a damaged note was replaced";
  EXPECT_FALSE(RemovePendingCorrection(Entry(0x6200000)));
  EXPECT_EQ(::access(Note().c_str(), F_OK), 0);
}

TEST_F(PendingCorrections, WithoutAWorkingFolderNothingIsKept) {
  // TearDown() restores the pointer, so the test need not.
  g_currentDirectory = nullptr;
  EXPECT_FALSE(AddPendingCorrection(Entry(0x6200000)));
}

}  // namespace
