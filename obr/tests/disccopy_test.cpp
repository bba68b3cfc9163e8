// SPDX-License-Identifier: GPL-2.0-or-later
// A whole raw copy through the library's functions, from a simulated drive
// holding a written CD to a second one holding a blank CD-R: the copy must
// leave a disc whose table of contents, user data and raw sectors read
// back as the source's do, and whose data track outside tools read as the
// image it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "obr/ObrSessionFlags.h"
#include "obr/obr.h"
#include "obr/obrRead.h"
#include "obr/obrRecord.h"
#include "obr/testing/fakedrive.h"
#include "obr/tests/imagetest_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

// Named, not anonymous: the test program compiles its sources in batches.
namespace disccopytest {

using namespace obrtest;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSource = 1;
constexpr uint8_t kDestination = 2;
constexpr uint32_t kRawSize = 2352;
constexpr uint8_t kStartStopUnit = 0x1B;

std::vector<std::string> g_Messages;
std::vector<uint32_t> g_Progress;

int Message(uint32_t, uintptr_t text) {
  // The callback carries its text as a pointer-sized integer.
  g_Messages.push_back(reinterpret_cast<const char*>(text));  // NOLINT(performance-no-int-to-ptr)
  return 0;
}

// Called from the reading and the writing thread alike.
std::mutex g_ProgressLock;
int Progress(uint32_t, uintptr_t percent) {
  std::lock_guard<std::mutex> hold(g_ProgressLock);
  g_Progress.push_back(static_cast<uint32_t>(percent));
  return 0;
}

// Two drives: the source's disc is set by each test, the destination holds
// a blank CD-R.
class DiscCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.Add(0);
    drives.Add(1);
    {
      QuietStdout quiet;
      ASSERT_EQ(obrInit(16, 1, &TraceCapture::Callback), 0);
    }
    uint8_t count = 4;
    uint8_t list[4] = {};
    ASSERT_EQ(obrGetDrives(list, &count), 0);
    ASSERT_EQ(count, 2);
  }
  void TearDown() override { obrDone(); }
  FakeDisc& Source() { return drives.At(0).disc; }
  FakeDisc& Destination() { return drives.At(1).disc; }

  int Copy(uint32_t flags) {
    Destination() = FakeDisc{};
    g_Messages.clear();
    g_Progress.clear();
    drives.sent.clear();
    QuietStdout quiet;
    return obrDiscCopyRaw(kSource, kDestination, flags, &Progress, &Message, 7);
  }

  std::unique_ptr<_OBR_TOC_INFO> Toc(uint8_t device) {
    auto toc = std::make_unique<_OBR_TOC_INFO>();
    EXPECT_EQ(obrGetTOCInfo(device, toc.get()), 0) << int(device);
    return toc;
  }

  // Every raw sector of a track with its formatted Q sub-channel dropped.
  Bytes RawTrack(uint8_t device, _OBR_TOC_INFO* toc, uint8_t track) {
    const _OBR_TOC_ENTRY& e = toc->Entries[track - 1];
    uint32_t count = static_cast<uint32_t>(e.LastLBA - e.StartLBA + 1);
    Bytes raw(size_t{count} * kRawSize);
    int offset = 0;
    EXPECT_EQ(obrReadTrack(device, track, toc, raw.data(), &offset, &count, OBR_READ_RAW_PQ), 0);
    raw.resize(size_t{count} * kRawSize);
    return raw;
  }

  // The destination's table of contents and every sector of every track
  // agree with the source's.
  void ExpectSameDisc() {
    auto source = Toc(kSource);
    auto copy = Toc(kDestination);
    ASSERT_EQ(copy->EntryCount, source->EntryCount);
    EXPECT_EQ(copy->SessionCount, source->SessionCount);
    for (uint8_t t = 1; t <= source->EntryCount; ++t) {
      SCOPED_TRACE(int(t));
      const _OBR_TOC_ENTRY& a = source->Entries[t - 1];
      const _OBR_TOC_ENTRY& b = copy->Entries[t - 1];
      EXPECT_EQ(b.StartLBA, a.StartLBA);
      EXPECT_EQ(b.LastLBA, a.LastLBA);
      EXPECT_EQ(b.IsAudio, a.IsAudio);
      EXPECT_EQ(b.IsData, a.IsData);
      const Bytes want = RawTrack(kSource, source.get(), t);
      const Bytes got = RawTrack(kDestination, copy.get(), t);
      ASSERT_EQ(got.size(), want.size());
      for (size_t s = 0; s < want.size() / kRawSize; ++s)
        ASSERT_TRUE(std::equal(want.begin() + s * kRawSize, want.begin() + (s + 1) * kRawSize,
                               got.begin() + s * kRawSize))
            << "sector " << a.StartLBA + int(s);
    }
  }

  TraceCapture trace;
  FakeDrives drives;
};

std::string IsoinfoOf(const std::string& image, const char* what) {
  std::string out;
  EXPECT_EQ(
      vxtest::RunCommand(std::string("isoinfo ") + what + " -i " + vxtest::ShellQuote(image), &out),
      0)
      << out;
  return out;
}

// A data track made by an outside tool, copied as user data and raw with
// its sub-channel (its sectors scrambled by the copy, as the disc holds
// them): the copy reads back block for block, and isoinfo reads the same
// volume and files from it as from the image.
TEST_F(DiscCopy, DataTrackOfAnOutsideImage) {
  VX_NEED_TOOLS("xorriso", "isoinfo");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  ASSERT_EQ(vxtest::RunCommand("mkdir -p " + vxtest::ShellQuote(tree + "/sub")), 0);
  WriteFile(tree + "/readme.txt", 3000, 1);
  WriteFile(tree + "/sub/data.bin", 70'000, 2);
  const std::string original = dir / "original.iso";
  std::string log;
  ASSERT_EQ(vxtest::RunCommand("xorriso -as mkisofs -quiet -J -R -V COPYME -o " +
                                   vxtest::ShellQuote(original) + " " + vxtest::ShellQuote(tree),
                               &log),
            0)
      << log;
  const Bytes image = vxtest::ReadFileBytes(original);
  const auto blocks = static_cast<uint32_t>(image.size() / OBR_LB_SIZE);
  PutImage(Source(), image, 0);
  Source().closed = true;

  for (uint32_t flags : {0u, OBR_COPY_RAW}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Copy(flags | OBR_COPY_EJECT), 0) << trace.Text();
    // The sheet made one session of one Mode 1 track, closed.
    ASSERT_EQ(Destination().tracks.size(), 1u);
    const FakeTrack& t = Destination().tracks[0];
    EXPECT_EQ(t.start, 0u);
    EXPECT_EQ(t.length, blocks);
    EXPECT_EQ(t.control, 4);
    EXPECT_EQ(t.dataMode, 1);
    EXPECT_TRUE(Destination().closed);
    // Every write lies between the pre-gap and the lead-out.
    for (const Sent& w : drives.SentWith(0x2A)) {
      EXPECT_EQ(w.fd, drives.SentWith(0x2A)[0].fd);
      const auto lba = static_cast<int32_t>(
          uint32_t(w.cdb[2] << 24 | w.cdb[3] << 16 | w.cdb[4] << 8 | w.cdb[5]));
      EXPECT_GE(lba, -150);
      EXPECT_LE(lba + (w.cdb[7] << 8 | w.cdb[8]), int(blocks));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameDisc());
    // A blank CD-R is written at once from the first track's pre-gap.
    EXPECT_EQ(drives.SentWith(0x2A)[0].cdb[2], 0xFF);
    EXPECT_EQ(drives.SentWith(0x2A)[0].cdb[5], 0x6A);  // -150
    Bytes back(image.size());
    for (uint32_t lba = 0; lba < blocks; lba += 16) {
      const uint32_t n = std::min(16u, blocks - lba);
      ASSERT_EQ(obrRead(kDestination, back.data() + size_t{lba} * OBR_LB_SIZE, n * OBR_LB_SIZE,
                        int(lba), n),
                0);
    }
    EXPECT_TRUE(back == image);

    const std::string copied = dir / "copied.iso";
    Save(DiscImage(Destination(), blocks), copied);
    const std::string pvd = IsoinfoOf(copied, "-d");
    EXPECT_NE(pvd.find("Volume id: COPYME"), std::string::npos) << pvd;
    EXPECT_NE(pvd.find("Volume size is: " + std::to_string(blocks)), std::string::npos) << pvd;
    EXPECT_EQ(IsoinfoOf(copied, "-R -l"), IsoinfoOf(original, "-R -l"));

    EXPECT_EQ(g_Messages, (std::vector<std::string>{
                              "Checking drives", "Reading and verifying TOC for source disc",
                              "Starting disc copy process", "Ejecting the disc"}));
    // Percentages, also while the pre-gap before address 0 is queued.
    ASSERT_FALSE(g_Progress.empty());
    EXPECT_EQ(*std::max_element(g_Progress.begin(), g_Progress.end()), 100u);
    // The destination's disc is stopped, then ejected.
    const std::vector<Sent> units = drives.SentWith(kStartStopUnit);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].fd, drives.SentWith(0x2A)[0].fd);
    EXPECT_EQ(units[1].cdb[4], 0x02);
  }
}

// A raw audio sector: a pattern that differs in every sector and byte.
Bytes AudioSector(uint32_t lba) {
  Bytes s(kRawSize);
  for (uint32_t i = 0; i < kRawSize; ++i) s[i] = static_cast<uint8_t>(lba * 7 + i * 13 + i / 256);
  return s;
}

// Two audio tracks, the second behind a pre-gap of silence: the copy puts
// both where the source has them, the audio sectors as they were (raw mode
// neither formats nor scrambles them).
void PutAudioDisc(FakeDisc& disc) {
  for (const auto& [start, length] : {std::pair<uint32_t, uint32_t>{0, 320}, {470, 330}}) {
    FakeTrack t;
    t.start = start;
    t.length = length;
    t.control = 0;
    t.dataMode = 0;
    disc.tracks.push_back(t);
    for (uint32_t lba = start; lba < start + length; ++lba) disc.blocks[lba] = AudioSector(lba);
  }
  disc.closed = true;
}

TEST_F(DiscCopy, TwoAudioTracks) {
  PutAudioDisc(Source());

  for (uint32_t flags : {0u, OBR_COPY_RAW}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Copy(flags), 0) << trace.Text();
    ASSERT_EQ(Destination().tracks.size(), 2u);
    EXPECT_EQ(Destination().tracks[1].start, 470u);
    EXPECT_EQ(Destination().tracks[1].length, 330u);
    for (const FakeTrack& t : Destination().tracks) EXPECT_EQ(t.control, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectSameDisc());
    // The pre-gap between the tracks is silence.
    for (uint32_t lba = 320; lba < 470; ++lba) {
      auto it = Destination().blocks.find(lba);
      ASSERT_NE(it, Destination().blocks.end()) << lba;
      EXPECT_TRUE(std::all_of(it->second.begin(), it->second.begin() + kRawSize, [](uint8_t b) {
        return b == 0;
      })) << lba;
    }
    EXPECT_EQ(drives.SentWith(kStartStopUnit).size(), 0u);
  }
}

// The destination fails after some writes: the copy answers the drive's
// failure, the disc gets no table of contents (the session never reached
// its lead-out), and copying again onto a blank disc, as a user would,
// gives the whole disc.
TEST_F(DiscCopy, AFailedWriteIsReportedAndACopyAgainSucceeds) {
  PutAudioDisc(Source());
  for (int cut : {0, 1, 40, 94}) {  // of 95 writes
    SCOPED_TRACE(cut);
    Destination() = FakeDisc{};
    drives.At(1).failWritesAfter = cut;
    EXPECT_NE(Copy(OBR_COPY_RAW), 0);
    EXPECT_TRUE(Destination().tracks.empty());
    EXPECT_EQ(g_Messages.size(), 3u);  // no eject after a failure
    drives.At(1).failWritesAfter = -1;
    ASSERT_EQ(Copy(OBR_COPY_RAW), 0) << trace.Text();
    ASSERT_NO_FATAL_FAILURE(ExpectSameDisc());
  }
}

// A table whose highest session number is 255 (the largest the table can
// hold): every session up to it is copied in turn and the copy ends, its
// one track written.
TEST_F(DiscCopy, SessionNumber255EndsTheCopy) {
  FakeTrack t;
  t.length = 200;
  t.session = 255;
  Source().tracks.push_back(t);
  for (uint32_t lba = 0; lba < 200; lba += 9) Source().blocks[lba] = Bytes(2048, uint8_t(lba));
  Source().closed = true;
  ASSERT_EQ(Copy(0), 0) << trace.Text();
  EXPECT_EQ(drives.SentWith(0x5D).size(), 255u);  // one cue sheet per session
  EXPECT_TRUE(DiscImage(Destination(), 200) == DiscImage(Source(), 200));
}

// Two sessions: the first is written leaving the disc open, the second
// where the destination says the next session starts (behind the first
// one's lead-out, the next lead-in and pre-gap), closing the disc.
TEST_F(DiscCopy, TwoSessions) {
  constexpr uint32_t kSecond = 200 + 6750 + 4500 + 150;
  for (const auto& [start, session] : {std::pair<uint32_t, uint8_t>{0, 1}, {kSecond, 2}}) {
    FakeTrack t;
    t.start = start;
    t.length = 200;
    t.session = session;
    Source().tracks.push_back(t);
    for (uint32_t lba = start; lba < start + 200; lba += 7)
      Source().blocks[lba] = Bytes(2048, uint8_t(lba + session));
  }
  Source().closed = true;
  ASSERT_EQ(Copy(OBR_COPY_RAW), 0) << trace.Text();
  ASSERT_EQ(Destination().tracks.size(), 2u);
  EXPECT_EQ(Destination().tracks[1].start, kSecond);
  EXPECT_EQ(Destination().tracks[1].session, 2);
  EXPECT_TRUE(Destination().closed);
  // Multisession in the write parameters of the first session only.
  std::vector<int> multisession;
  for (const Sent& m : drives.SentWith(0x55))
    if (m.fd == drives.SentWith(0x2A)[0].fd && m.dataOut.size() > 11 && (m.dataOut[8] & 0x3F) == 5)
      multisession.push_back((m.dataOut[11] & 0xC0) == 0xC0);
  EXPECT_EQ(multisession, (std::vector<int>{1, 0}));
  ASSERT_NO_FATAL_FAILURE(ExpectSameDisc());
}

// An image made by an outside tool for the address it will be read at.
Bytes MadeImage(const vxtest::TempDir& dir, const std::string& name, uint32_t at) {
  const std::string tree = dir / name;
  const std::string image = dir / (name + ".iso");
  std::string out;
  EXPECT_EQ(
      vxtest::RunCommand("mkdir -p " + vxtest::ShellQuote(tree) + " && echo " + name + " > " +
                             vxtest::ShellQuote(tree + "/" + name + ".txt") +
                             " && genisoimage -quiet -R -C 0," + std::to_string(at) + " -o " +
                             vxtest::ShellQuote(image) + " " + vxtest::ShellQuote(tree) + " 2>&1",
                         &out),
      0)
      << out;
  Bytes bytes = vxtest::ReadFileBytes(image);
  // Whole packets of the drive's blocking, so that the track is the image.
  bytes.resize((bytes.size() + 16 * 2048 - 1) / (16 * 2048) * (16 * 2048), 0);
  return bytes;
}

// Two sessions recorded at once each, through the library's functions, the
// first leaving the disc open: the drive takes each track where its data
// went, and a raw copy copies both, its second session an ISO 9660 volume
// that isoinfo reads at its own address.
TEST_F(DiscCopy, TwoSessionsRecordedAtOnceAreCopiedWhole) {
  VX_NEED_TOOLS("genisoimage", "isoinfo");
  vxtest::TempDir dir;
  const Bytes first = MadeImage(dir, "one", 0);
  const auto firstBlocks = static_cast<uint32_t>(first.size() / 2048);
  // Behind the first session's lead-out, the next lead-in and pre-gap.
  const uint32_t second = firstBlocks + 6750 + 4500 + 150;
  const Bytes later = MadeImage(dir, "two", second);
  const struct {
    const Bytes& image;
    uint32_t flags;
  } sessions[] = {{first, OBR_SESSION_SAO | OBR_SESSION_MULTISESSION}, {later, OBR_SESSION_SAO}};
  std::vector<int> statuses;
  {
    QuietStdout quiet;
    for (const auto& one : sessions) {
      const auto blocks = static_cast<int>(one.image.size() / 2048);
      statuses.push_back(obrOpenSession(kSource, one.flags, 1));
      statuses.push_back(obrCreateFile("session", blocks));
      int written = 0;
      for (size_t at = 0; at < one.image.size() && written == 0; at += 30 * 2048) {
        const size_t n = std::min<size_t>(30 * 2048, one.image.size() - at);
        written = obrWrite(one.image.data() + at, static_cast<uint32_t>(n));
      }
      statuses.push_back(written);
      statuses.push_back(obrCloseFile());
      statuses.push_back(obrCloseSession());
    }
  }
  ASSERT_EQ(statuses, std::vector<int>(10, 0)) << trace.Text();
  ASSERT_EQ(Source().tracks.size(), 2u);
  EXPECT_EQ(Source().tracks[0].start, 0u);
  EXPECT_EQ(Source().tracks[1].start, second);
  EXPECT_EQ(Source().tracks[1].session, 2);

  ASSERT_EQ(Copy(OBR_COPY_RAW), 0) << trace.Text();
  ASSERT_EQ(Destination().tracks.size(), 2u);
  EXPECT_EQ(Destination().tracks[1].start, second);
  ASSERT_NO_FATAL_FAILURE(ExpectSameDisc());

  // The copy's second session, its user data from its start.
  const std::string copied = dir / "copied.iso";
  {
    const auto blocks = static_cast<uint32_t>(later.size() / 2048);
    const Bytes disc = DiscImage(Destination(), second + blocks);
    std::ofstream out(copied, std::ios::binary);
    out.write(reinterpret_cast<const char*>(disc.data()) + size_t{second} * 2048,
              static_cast<std::streamsize>(size_t{blocks} * 2048));
  }
  const std::string at = " -N " + std::to_string(second) + " -R";
  const std::string volume = IsoinfoOf(copied, ("-d" + at).c_str());
  EXPECT_NE(volume.find("Rock Ridge signatures"), std::string::npos) << volume;
  EXPECT_NE(IsoinfoOf(copied, ("-l" + at).c_str()).find(" two.txt"), std::string::npos);
  std::string text;
  ASSERT_EQ(vxtest::RunCommand(
                "isoinfo" + at + " -i " + vxtest::ShellQuote(copied) + " -x /two.txt", &text),
            0);
  EXPECT_EQ(text, "two\n");
}

}  // namespace disccopytest
