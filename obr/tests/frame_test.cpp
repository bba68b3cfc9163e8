// SPDX-License-Identifier: GPL-2.0-or-later
// Starting and stopping the library, handles, the version and tracing.
#include <gtest/gtest.h>

#include <string>

#include "obr/core/Cobr_Core.h"
#include "obr/obr.h"
#include "obr/obrProbe.h"
#include "obr/os/obri_Trace.h"
#include "obr/testing/fakedrive.h"

using namespace obrtest;

namespace {

// Where SecondCallback puts its pieces. While it is null they are dropped, so a test points it at
// a local vector and sets it back to null before that vector goes away.
std::vector<std::string>* g_Second = nullptr;
int SecondCallback(const void* text) {
  if (g_Second) g_Second->emplace_back(static_cast<const char*>(text));
  return 0;
}

// The engine's start and stop, a hundred times, on a machine without
// drives: every pair answers 0 and leaves nothing behind (the suite runs
// this under valgrind as well).
TEST(ObrInitDone, HundredStartsAndStopsWithoutDrives) {
  FakeDrives drives;  // no drive at any number
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(obrInit(OBR_MAX_CACHE_OBJECTS, 1, &TraceCapture::Callback), 0);
    ASSERT_NE(g__PCobr_Core, nullptr);
    EXPECT_EQ(g__PCobr_Core->GetNumberOfDevices(), 0);
    EXPECT_EQ(g__INT__IsInitialized, 1);
    ASSERT_EQ(obrDone(), 0);
    EXPECT_EQ(g__PCobr_Core, nullptr);
    EXPECT_EQ(g__INT__IsInitialized, 0);
    EXPECT_EQ(g__PLogMessageCall, nullptr);
  }
  // Counted over all hundred rounds: no round opened a drive or sent one a command.
  EXPECT_EQ(drives.opened, 0);
  EXPECT_TRUE(drives.sent.empty());
}

TEST(ObrInitDone, SecondInitKeepsTheCoreAndTakesTheNewCallback) {
  FakeDrives drives;
  TraceCapture first;
  ASSERT_EQ(obrInit(1024, 1, &TraceCapture::Callback), 0);
  Cobr_Core* core = g__PCobr_Core;
  std::vector<std::string> second;
  g_Second = &second;
  // As a first call 1025 is refused (see TooManyCacheObjects); here it answers 0 because the
  // library is already running.
  ASSERT_EQ(obrInit(1025, 1, &SecondCallback), 0);  // the count is not applied again
  EXPECT_EQ(g__PCobr_Core, core);
  obri_DebugPrintf("after %d", 2);
  // The whole vector is compared, so the second start itself must print nothing to the new
  // callback.
  EXPECT_EQ(second, std::vector<std::string>{"after 2"});
  EXPECT_EQ(first.Count("after"), 0u);
  EXPECT_EQ(obrDone(), 0);
  // Reset after obrDone, so that a piece printed while stopping would still land in a living
  // vector.
  g_Second = nullptr;
}

// A count of 1024 starts the library and 1025 does not. The callback is in place early enough to
// receive the failure lines and is dropped again before obrInit returns.
TEST(ObrInitDone, TooManyCacheObjects) {
  FakeDrives drives;
  std::vector<std::string> lines;
  g_Second = &lines;
  EXPECT_EQ(obrInit(1025, 1, &SecondCallback), OBR_STATUS_INVALID);
  g_Second = nullptr;
  EXPECT_EQ(g__PCobr_Core, nullptr);
  EXPECT_EQ(g__INT__IsInitialized, 0);
  EXPECT_EQ(g__PLogMessageCall, nullptr);
  std::string all;
  // One line can arrive as several pieces, so they are joined before searching.
  for (const auto& l : lines) all += l;
  EXPECT_NE(all.find("cache objects out of range ( 1025 > 1024 ), status 22 ( 0x16 )"),
            std::string::npos);
  EXPECT_NE(all.find("obrInit(): EXITing with failure, was not initialized properly, status 22 "
                     "( 0x16 )\n"),
            std::string::npos);
  EXPECT_EQ(obrDone(), 0);
}

// With 0 as its second argument obrInit makes no core: the library counts as initialized although
// g__PCobr_Core stays null.
TEST(ObrInitDone, WithoutCore) {
  FakeDrives drives;
  EXPECT_EQ(obrInit(1024, 0, nullptr), 0);
  EXPECT_EQ(g__PCobr_Core, nullptr);
  EXPECT_EQ(g__INT__IsInitialized, 1);
  EXPECT_EQ(obrDone(), 0);
}

TEST(ObrInitDone, DoneWithoutInit) {
  EXPECT_EQ(obrDone(), 0);
  EXPECT_EQ(obrDone(), 0);
}

TEST(ObrInitDone, DrivesFoundAtStartAreFreedAtStop) {
  FakeDrives drives;
  drives.Add(2);
  drives.Add(5).peripheralType = 0;  // not a recorder
  ASSERT_EQ(obrInit(1024, 1, nullptr), 0);
  EXPECT_EQ(g__PCobr_Core->GetNumberOfDevices(), 1);
  EXPECT_EQ(obrDone(), 0);
  // Both drives were opened at start, also the one that is not counted, and each open has its
  // close.
  EXPECT_EQ(drives.opened, 2);
  EXPECT_EQ(drives.closed, 2);
}

// Handles are addresses to the library: the test makes some from plain
// numbers on purpose.
// NOLINTBEGIN(performance-no-int-to-ptr)
TEST(ObrHandle, MangleIsItsOwnInverse) {
  int objects[3];
  for (void* p : {static_cast<void*>(&objects[0]), static_cast<void*>(&objects[2]),
                  reinterpret_cast<void*>(uintptr_t{0x1000})}) {
    void* h = obri_MangleHandle(p);
    EXPECT_NE(h, p);
    EXPECT_EQ(obri_MangleHandle(h), p);
  }
  // A plain XOR would turn null into the mask; null is kept as null instead.
  EXPECT_EQ(obri_MangleHandle(nullptr), nullptr);
  // The handle that equals the mask itself names no object.
  void* mask = obri_MangleHandle(reinterpret_cast<void*>(uintptr_t{1}));
  // Mangling 1 gives mask ^ 1, so a second XOR with 1 leaves the mask.
  void* maskItself = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(mask) ^ 1);
  EXPECT_EQ(obri_MangleHandle(maskItself), nullptr);
}
// NOLINTEND(performance-no-int-to-ptr)

TEST(ObrVersion, Number) {
  EXPECT_EQ(obrGetVersion(), 0x20050607);
  // 0x20000000 is 536870912 and 0x50607 is 329223, which add up to this decimal value.
  EXPECT_EQ(obrGetVersion(), 537200135);
}

TEST(ObrTrace, WideStringDumpPieces) {
  TraceCapture trace;
  FakeDrives clock;  // pauses are counted, not slept
  obri_SetSleep(50);
  obri_DebugWideStringPrint("label", nullptr);
  EXPECT_EQ(trace.pieces, (std::vector<std::string>{"label ", "NULL\n"}));
  trace.pieces.clear();
  obri_DebugWideStringPrint("name", u"AB");
  // Each UTF-16 unit becomes a piece of four hex digits and a blank; an empty piece closes the
  // dump.
  EXPECT_EQ(trace.pieces, (std::vector<std::string>{"name ", "0041 ", "0042 ", ""}));
  EXPECT_EQ(clock.sleeps, 0u);  // no pause inside a dump
  EXPECT_EQ(g__INT__SleepTimeInMs, 50);
  obri_DebugPrintf("x");
  EXPECT_EQ(clock.sleptMs, 50u);
  // The pause is global state and would carry over into later tests.
  obri_SetSleep(0);
}

TEST(ObrTrace, FailureLineIsTwoPieces) {
  TraceCapture trace;
  obri_TraceLine("Cobr_X::Y(): EXITing with failure, status %ld ( 0x%X )\n", OBR_STATUS_ARGS(22));
  ASSERT_EQ(trace.pieces.size(), 2u);
  EXPECT_EQ(trace.pieces[0], "ERROR(" + std::to_string(OsWrap_CurrentThreadId()) + "): ");
  EXPECT_EQ(trace.pieces[1], "Cobr_X::Y(): EXITing with failure, status 22 ( 0x16 )\n");
  trace.pieces.clear();
  obri_TraceLineAt("obr/obr.cpp", 12, "obrReadTrack",
                   "Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(9));
  ASSERT_EQ(trace.pieces.size(), 2u);
  // The variant with a place puts file, line and function into the first piece; the second stays
  // the bare message.
  EXPECT_EQ(trace.pieces[0], "ERROR(" + std::to_string(OsWrap_CurrentThreadId()) +
                                 "): obr/obr.cpp:12 obrReadTrack() ");
  EXPECT_EQ(trace.pieces[1], "Exiting  with failure, error code 9(0x0009).\n");
}

TEST(ObrTrace, LongPiecesAreCut) {
  TraceCapture trace;
  const std::string longText(3000, 'w');
  obri_DebugPrintf("%s", longText.c_str());
  ASSERT_EQ(trace.pieces.size(), 1u);
  // Of 3000 characters 1023 remain; the rest is dropped, not sent as another piece.
  EXPECT_EQ(trace.pieces[0].size(), 1023u);
}

TEST(ObrProbe, TrackQueryNeedsTheLibrary) {
  // Asked before obrInit, the query gives the same status as in a library running without its
  // core; the null result pointers are accepted in both calls.
  EXPECT_EQ(obrGetTrackInfo(1, 1, nullptr, nullptr, nullptr, nullptr), OBR_STATUS_NOT_READY);
  FakeDrives drives;
  ASSERT_EQ(obrInit(16, 0, nullptr), 0);
  // Without the recording core there is no recorder to read.
  EXPECT_EQ(obrGetTrackInfo(1, 1, nullptr, nullptr, nullptr, nullptr), OBR_STATUS_NOT_READY);
  obrDone();
}

}  // namespace
