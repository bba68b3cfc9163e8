// SPDX-License-Identifier: GPL-2.0-or-later
// Reading discs in simulated drives: tables of contents (canned and
// hostile answers), raw sectors of a track, read modes, the sub-channel
// layouts, the C functions without drive, core or library, and the raw
// copy's checks and cue sheets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/core/Cobr_Core.h"
#include "obr/image/Cobr_DiscDataReader.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/obrProbe.h"
#include "obr/obrRead.h"
#include "obr/testing/fakedrive.h"

using namespace obrtest;
using Bytes = std::vector<uint8_t>;

namespace {

class ReadingCore : public Cobr_Core {
 public:
  using Cobr_Core::Cobr_Core;
  using Cobr_Core::CopySessionData;
  using Cobr_Core::m_AbortRequest;
  using Cobr_Core::m_Busy;
  using Cobr_Core::m_CopyCurrentSession;
  using Cobr_Core::m_CopyDestination;
  using Cobr_Core::m_CopyFlags;
  using Cobr_Core::m_CopyNextWritable;
  using Cobr_Core::m_CopyProgress;
  using Cobr_Core::m_CopySessionCount;
  using Cobr_Core::m_CopySessionEnd;
  using Cobr_Core::m_CopySource;
  using Cobr_Core::PrepareDriveForRawCopy;
};

// One descriptor of a full table of contents.
Bytes Descriptor(uint8_t session, uint8_t adrControl, uint8_t point, uint8_t m, uint8_t s,
                 uint8_t f) {
  return {session, adrControl, 0, point, 0, 0, 0, 0, m, s, f};
}

Bytes FullToc(const std::vector<Bytes>& descriptors, int length = -1) {
  Bytes v(4, 0);
  for (const Bytes& d : descriptors) v.insert(v.end(), d.begin(), d.end());
  const uint32_t n = length < 0 ? static_cast<uint32_t>(v.size() - 2) : uint32_t(length);
  v[0] = static_cast<uint8_t>(n >> 8);
  v[1] = static_cast<uint8_t>(n);
  return v;
}

class DiscReading : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.Add(0);
    core.reset(new ReadingCore(4));
    ASSERT_EQ(core->GetNumberOfDevices(), 1);
    drives.sent.clear();
    trace.pieces.clear();
  }
  FakeDrive& drive() { return drives.At(0); }
  FakeDisc& disc() { return drive().disc; }
  void AddTrack(uint32_t start, uint32_t length, uint8_t session = 1, uint8_t control = 4,
                uint8_t mode = 1) {
    FakeTrack t;
    t.start = start;
    t.length = length;
    t.session = session;
    t.control = control;
    t.dataMode = mode;
    disc().tracks.push_back(t);
  }
  _OBR_TOC_INFO& Toc() { return *toc; }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<ReadingCore> core;
  std::unique_ptr<_OBR_TOC_INFO> toc{new _OBR_TOC_INFO{}};
};

TEST_F(DiscReading, TwoSessionsEachEndedByItsOwnLeadOut) {
  AddTrack(0, 1000, 1, 4);
  AddTrack(1000, 300, 1, 0x0 | 0x8 | 0x1);  // four-channel audio with pre-emphasis
  AddTrack(12000, 500, 2, 4 | 2);           // data, copy permitted
  ASSERT_EQ(core->GetTOCInfo(1, toc.get()), 0);
  const _OBR_TOC_INFO& t = Toc();
  EXPECT_EQ(t.Filled, 1u);
  EXPECT_EQ(t.IsDvd, 0u);
  EXPECT_EQ(t.SessionCount, 2);
  ASSERT_EQ(t.EntryCount, 3);
  struct Want {
    uint8_t track, session;
    int start, last;
    uint8_t startMsf[3], lastMsf[3];
    uint32_t data, audio, four, pre, copy;
  };
  const Want want[] = {
      {1, 1, 0, 999, {0, 2, 0}, {0, 15, 24}, 1, 0, 0, 0, 0},
      {2, 1, 1000, 1299, {0, 15, 25}, {0, 19, 24}, 0, 1, 1, 1, 0},
      {3, 2, 12000, 12499, {2, 42, 0}, {2, 48, 49}, 1, 0, 0, 0, 1},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const _OBR_TOC_ENTRY& e = t.Entries[i];
    EXPECT_EQ(e.Valid, 1u);
    EXPECT_EQ(e.TrackNumber, want[i].track);
    EXPECT_EQ(e.SessionNumber, want[i].session);
    EXPECT_EQ(e.StartLBA, want[i].start);
    EXPECT_EQ(e.LastLBA, want[i].last);
    EXPECT_EQ(e.LastRecordedLBA, want[i].last);
    EXPECT_EQ(Bytes(e.StartMSF, e.StartMSF + 3), Bytes(want[i].startMsf, want[i].startMsf + 3));
    EXPECT_EQ(Bytes(e.LastMSF, e.LastMSF + 3), Bytes(want[i].lastMsf, want[i].lastMsf + 3));
    EXPECT_EQ(e.IsData, want[i].data);
    EXPECT_EQ(e.IsAudio, want[i].audio);
    EXPECT_EQ(e.FourChannel, want[i].four);
    EXPECT_EQ(e.PreEmphasis, want[i].pre);
    EXPECT_EQ(e.CopyPermitted, want[i].copy);
    // Without probing every track reads as mode 0 of full raw sectors.
    EXPECT_EQ(e.DataMode, 0);
    EXPECT_EQ(e.UserBytesPerSector, 2352u);
  }
  EXPECT_TRUE(drives.SentWith(0xBE).empty());
}

// Answers that are short, that claim more than they hold, or that list
// more tracks than the record has room for.
TEST_F(DiscReading, HostileTablesOfContents) {
  AddTrack(0, 100);
  std::vector<Bytes> many;
  for (int p = 1; p <= 99; ++p) many.push_back(Descriptor(1, 0x14, uint8_t(p), 0, 2, 0));
  many.push_back(Descriptor(2, 0x14, 1, 1, 2, 0));
  many.push_back(Descriptor(2, 0x14, 2, 1, 3, 0));
  struct Case {
    const char* name;
    Bytes answer;
    int status;
    int entries;
  };
  const Case cases[] = {
      {"length 5", FullToc({}, 5), OBR_STATUS_INVALID, 0},
      {"101 tracks", FullToc(many), OBR_STATUS_INVALID, 100},
      {"claims 64 KiB, holds one track",
       FullToc({Descriptor(1, 0x14, 0xA2, 0, 10, 0), Descriptor(1, 0x14, 1, 0, 2, 0)}, 0xFFFF), 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive().scripted[0x43].push_back(Data(c.answer));
    trace.pieces.clear();
    EXPECT_EQ(core->ReadTOCForCD(1, toc.get(), 0), c.status);
    EXPECT_EQ(Toc().EntryCount, c.entries);
  }
  drive().scripted[0x43].push_back(Data(FullToc({}, 5)));
  EXPECT_EQ(core->ReadTOCForCD(1, toc.get(), 0), OBR_STATUS_INVALID);
  EXPECT_EQ(trace.Count("TOC size 5 UCHARs, expected at least 6 UCHARs!!!\n"), 1u);
}

TEST_F(DiscReading, DataModeComesFromTheFirstSector) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint8_t subMode;
    bool readFails;
    uint8_t wantMode, wantForm;
    uint32_t wantBytes;
  };
  const Case cases[] = {
      {"mode 1", 1, 0, false, 1, 0, 2048},
      {"mode 2 form 1", 2, 0x08, false, 2, 1, 2048},
      {"mode 2 form 2", 2, 0x20, false, 2, 2, 2324},
      {"unreadable first sector", 1, 0, true, 1, 0, 2048},
  };
  AddTrack(0, 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes raw(2352, 0);
    raw[15] = c.mode;
    raw[18] = c.subMode;
    disc().blocks[0] = raw;
    if (c.readFails) drive().scripted[0xBE].push_back(CheckCondition(0x03, 0x11, 0x00));
    EXPECT_EQ(core->ReadTOCForCD(1, toc.get(), Cobr_Core::kTocProbeDataModes), 0);
    EXPECT_EQ(Toc().Entries[0].DataMode, c.wantMode);
    EXPECT_EQ(Toc().Entries[0].Form, c.wantForm);
    EXPECT_EQ(Toc().Entries[0].UserBytesPerSector, c.wantBytes);
  }
}

// A track followed by the 150-sector pre-gap of the next: the read stops
// in the pre-gap and counts only the track's own sectors, whichever form
// the sub-channel comes in; finding the track's end sees the same.
TEST_F(DiscReading, TrackReadStopsInTheNextTracksPregap) {
  AddTrack(0, 400);
  AddTrack(550, 300);
  ASSERT_EQ(core->GetTOCInfo(1, toc.get()), 0);
  ASSERT_EQ(Toc().Entries[0].LastLBA, 549);
  for (uint32_t mode : {OBR_READ_RAW_PQ, OBR_READ_RAW_PW}) {
    SCOPED_TRACE(mode);
    Bytes buffer(600 * 2352);
    int offset = 0;
    uint32_t count = 600;
    drives.sent.clear();
    ASSERT_EQ(core->ReadTrack(1, 1, toc.get(), buffer.data(), &offset, &count, mode), 0);
    EXPECT_EQ(count, 400u);
    EXPECT_EQ(drives.SentWith(0xBE).size(), 411u);  // the eleventh foreign sector ends it
    // The sectors are raw: sync, then the header of their own address.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12),
              (Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    const uint8_t* last = buffer.data() + 399 * 2352;
    EXPECT_EQ(Bytes(last + 12, last + 16), (Bytes{0x00, 0x07, 0x24, 0x01}));  // 00:07:24, mode 1
  }
  ASSERT_EQ(core->ReadTOCForCD(1, toc.get(), Cobr_Core::kTocRefineTrackEnds), 0);
  EXPECT_EQ(Toc().Entries[0].LastLBA, 549);
  EXPECT_EQ(Toc().Entries[0].LastRecordedLBA, 399);
  EXPECT_EQ(Toc().Entries[1].LastRecordedLBA, 849);
}

TEST_F(DiscReading, TrackReadRefusals) {
  AddTrack(0, 400);
  ASSERT_EQ(core->GetTOCInfo(1, toc.get()), 0);
  Bytes buffer(2352);
  int offset = 0;
  uint32_t count = 1;
  EXPECT_EQ(core->ReadTrack(1, 1, toc.get(), buffer.data(), &offset, &count, OBR_READ_RAW),
            OBR_STATUS_INVALID);
  EXPECT_EQ(trace.Count("Only raw PQ or raw + raw PW read modes supported (not 00000002).\n"), 1u);
  // Entry positions the record does not hold are never read.
  for (uint8_t track : {0, 2, 255})
    EXPECT_EQ(core->ReadTrack(1, track, toc.get(), buffer.data(), &offset, &count, OBR_READ_RAW_PQ),
              OBR_STATUS_INVALID)
        << int(track);
  EXPECT_TRUE(drives.SentWith(0xBE).empty());
  // A failing sector read keeps the count of those read before it.
  count = 5;
  Bytes five(5 * 2352);
  drive().scripted[0xBE] = {Answer{}, Answer{}, CheckCondition(0x03, 0x11, 0x00)};
  EXPECT_NE(core->ReadTrack(1, 1, toc.get(), five.data(), &offset, &count, OBR_READ_RAW_PQ), 0);
  EXPECT_EQ(count, 2u);
}

TEST(SubChannel, DeinterleavedChannelsArePackedMostSignificantBitFirst) {
  struct Case {
    const char* name;
    std::function<void(_OBR_RAW_PW_SUBCHANNEL&)> fill;
    std::function<void(_OBR_PW_SUBCHANNEL&)> want;
  };
  const Case cases[] = {
      {"Q everywhere", [](auto& r) { std::memset(r.Symbols, 0x40, 96); },
       [](auto& w) { std::memset(w.Channels[1], 0xFF, 12); }},
      {"P in the first symbol", [](auto& r) { r.Symbols[0] = 0x80; },
       [](auto& w) { w.Channels[0][0] = 0x80; }},
      {"W in the last symbol", [](auto& r) { r.Symbols[95] = 0x01; },
       [](auto& w) { w.Channels[7][11] = 0x01; }},
      {"R and T in symbol 9", [](auto& r) { r.Symbols[9] = 0x20 | 0x08; },
       [](auto& w) { w.Channels[2][1] = w.Channels[4][1] = 0x40; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _OBR_RAW_PW_SUBCHANNEL raw[2] = {};
    _OBR_PW_SUBCHANNEL out[2];
    _OBR_PW_SUBCHANNEL want[2] = {};
    c.fill(raw[1]);
    c.want(want[1]);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Cobr_Core::DeinterleaveRawPWSubChannel(raw, out, 2), 0);
    EXPECT_EQ(std::memcmp(out, want, sizeof out), 0);
  }
}

TEST_F(DiscReading, DvdWithoutTrackInformationIsOneTrackOfItsCapacity) {
  drive().profile = 0x0010;  // DVD-ROM
  AddTrack(0, 5000);
  drive().scripted[0x52].push_back(CheckCondition(0x05, 0x24, 0x00, -1));
  toc->Reserved[0] = 0x5A;  // not the reader's to set
  EXPECT_NE(core->GetTOCInfo(1, toc.get()), 0);
  EXPECT_EQ(Toc().IsDvd, 1u);
  EXPECT_EQ(Toc().Filled, 1u);
  EXPECT_EQ(Toc().Reserved[0], 0x5A);
  const _OBR_TOC_ENTRY& e = Toc().Entries[0];
  EXPECT_EQ(e.Valid, 1u);
  EXPECT_EQ(e.StartLBA, 0);
  EXPECT_EQ(e.LastLBA, 4999);
  EXPECT_EQ(e.IsData, 1u);
  EXPECT_EQ(e.UserBytesPerSector, 2048u);
  EXPECT_TRUE(drives.SentWith(0xBE).empty());
}

// An appendable DVD-R or DVD+R holds a closed first session and an empty
// second one, whose invisible track is blank and as large as its free
// space: the list keeps the written track and drops the empty one, which
// is traced. A closed disc has no such track to drop.
TEST_F(DiscReading, DvdWithOneWrittenAndOneEmptyTrack) {
  struct Case {
    uint16_t profile;
    bool closed;
    size_t trackQueries;  // READ TRACK INFORMATION: track 1 first, then one per session
    size_t skipped;
  };
  const Case cases[] = {
      {0x0011, false, 3, 1},  // DVD-R
      {0x001B, false, 3, 1},  // DVD+R
      {0x001B, true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << (c.closed ? " closed" : " open"));
    drive().profile = c.profile;
    disc() = FakeDisc{};
    disc().capacity = 2'295'104;
    AddTrack(0, 1000);
    disc().closed = c.closed;
    drives.sent.clear();
    trace.pieces.clear();
    *toc = _OBR_TOC_INFO{};
    toc->Entries[1].TrackNumber = 0x77;  // the dropped track's entry stays as it was
    ASSERT_EQ(core->GetTOCInfo(1, toc.get()), 0);
    EXPECT_EQ(Toc().IsDvd, 1u);
    EXPECT_EQ(Toc().Filled, 1u);
    EXPECT_EQ(Toc().SessionCount, 1);
    EXPECT_EQ(Toc().EntryCount, 1);
    const _OBR_TOC_ENTRY& e = Toc().Entries[0];
    EXPECT_EQ(e.Valid, 1u);
    EXPECT_EQ(e.TrackNumber, 1);
    EXPECT_EQ(e.SessionNumber, 1);
    EXPECT_EQ(e.StartLBA, 0);
    EXPECT_EQ(e.LastLBA, 999);
    EXPECT_EQ(e.UserBytesPerSector, 2048u);
    EXPECT_EQ(Toc().Entries[1].TrackNumber, 0x77);
    EXPECT_EQ(drives.SentWith(0x52).size(), c.trackQueries);
    // The empty track starts at the next 16-block boundary, free to the end.
    EXPECT_EQ(trace.Count("Track 2 is zero sized or empty, skipping it. Total 2294096, free "
                          "2294096, blank 1.\n"),
              c.skipped);
  }
}

TEST_F(DiscReading, ReadModesAreProbedOneByOne) {
  AddTrack(0, 400);
  uint32_t modes = 0;
  ASSERT_EQ(core->GetSupportedReadModes(1, &modes), 0);
  EXPECT_EQ(modes, 0x3Fu);
  // The raw P-W probe and the last probe fail: the last one's status is
  // the answer.
  drive().scripted[0xBE] = {Answer{}, Answer{}, CheckCondition(0x05, 0x24, 0x00), Answer{},
                            CheckCondition(0x05, 0x24, 0x00)};
  EXPECT_NE(core->GetSupportedReadModes(1, &modes), 0);
  EXPECT_EQ(modes, 0x17u);
}

TEST_F(DiscReading, BusyCoreRefusesAllButPlainReads) {
  AddTrack(0, 400);
  disc().blocks[7] = Bytes(2048, 0x77);
  core->m_Busy = 1;
  Bytes buffer(2352);
  int offset = 0;
  uint32_t count = 1, modes = 0;
  EXPECT_EQ(core->GetTOCInfo(1, toc.get()), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->ReadTrack(1, 1, toc.get(), buffer.data(), &offset, &count, OBR_READ_RAW_PQ),
            OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->GetSupportedReadModes(1, &modes), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->ReadDVDStructures(1, buffer.data(), 4, 0, 0, 0, 0), OBR_STATUS_NOT_READY);
  EXPECT_TRUE(drives.sent.empty());
  ASSERT_EQ(core->Read(1, buffer.data(), 2048, 7, 1), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), Bytes(2048, 0x77));
  core->m_Busy = 0;
  // A CD has no disc structure; the CD-Text read keeps nothing.
  EXPECT_NE(core->ReadDVDStructures(1, buffer.data(), 4, 0, 0, 0, 0), 0);
  EXPECT_EQ(trace.Count("ReadDVDStructures() failed.\n"), 1u);
  Cobr_CDText text;
  text.Reserved = 0x1234;
  core->ReadCDText(1, text);
  EXPECT_EQ(text.Reserved, 0x1234u);
}

// ---------------------------------------------------------------------------
// The C functions.

class ReadingFunctions : public ::testing::Test {
 protected:
  void TearDown() override { obrDone(); }
  // Every reading function on device 1; each answer.
  std::vector<int> CallAll() {
    _OBR_TOC_INFO* t = toc.get();
    Bytes buffer(4 * 2352);
    int offset = 0;
    uint32_t count = 1, modes = 0;
    char16_t volume[40] = {};
    int flag = 0;
    return {obrGetTOCInfo(1, t),
            obrRead(1, buffer.data(), 2048, 0, 1),
            obrReadTrack(1, 1, t, buffer.data(), &offset, &count, OBR_READ_RAW_PQ),
            obrGetSupportedReadModes(1, &modes),
            obrReadDVDStructures(1, buffer.data(), 4, 0, 0, 0, 0),
            obrDiscCopyRaw(1, 2, 0, nullptr, nullptr, 0),
            obrGetTrackInfo(1, 1, &flag, &flag, &flag, &flag),
            obrGetVolumeIdentifier(1, 0, volume, 32)};
  }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<_OBR_TOC_INFO> toc{new _OBR_TOC_INFO{}};
};

TEST_F(ReadingFunctions, WithoutADriveEveryNumberIsOutOfRange) {
  ASSERT_EQ(obrInit(16, 1, &TraceCapture::Callback), 0);
  const int n = OBR_STATUS_BAD_DEVICE;
  EXPECT_EQ(CallAll(), (std::vector<int>{n, n, n, n, n, n, n, n}));
  EXPECT_EQ(trace.Count("Source device initialization failed.\n"), 1u);
  EXPECT_EQ(trace.Count("Disc data reader was not initialized successfully."), 2u);
  EXPECT_EQ(obrDiscCopyRaw(2, 2, 0, nullptr, nullptr, 0), OBR_STATUS_INVALID);
  EXPECT_EQ(trace.Count("Source and destination device are the same device.\n"), 1u);
  Bytes buffer(2048);
  EXPECT_EQ(obrRead(1, buffer.data(), 0, 0, 1), OBR_STATUS_INVALID);
  EXPECT_EQ(trace.Count("obrRead(): Buffer size is zero ( 0 ), this is not allowed, status 22 ( "
                        "0x16 )\n"),
            1u);
  EXPECT_TRUE(drives.sent.empty());
}

TEST_F(ReadingFunctions, WithoutACoreOrALibrary) {
  ASSERT_EQ(obrInit(16, 0, &TraceCapture::Callback), 0);
  const int r = OBR_STATUS_NOT_READY;
  EXPECT_EQ(CallAll(), (std::vector<int>{r, r, r, r, r, r, r, r}));
  EXPECT_EQ(trace.Count("obrRead(): g__PCobr_Core was NOT created\n"), 1u);
  EXPECT_GE(trace.Count("obri_GetTOCInfo() "), 2u);
  // Every exit-traced function, and the two that read a disc through
  // them; the raw copy returns at once.
  EXPECT_EQ(trace.Count("Exiting  with failure, error code 9(0x0009).\n"), 6u);
  obrDone();
  EXPECT_EQ(obrDiscCopyRaw(1, 2, 0, nullptr, nullptr, 0), OBR_STATUS_NOT_READY);
  EXPECT_EQ(obrGetTOCInfo(1, toc.get()), OBR_STATUS_NOT_READY);
  EXPECT_TRUE(drives.sent.empty());
}

TEST_F(ReadingFunctions, DiscDataReaderAnswersFromTheTableItRead) {
  FakeDrive& drive = drives.Add(0);
  FakeTrack t;
  t.length = 300;
  drive.disc.tracks.push_back(t);
  t.start = 450;
  t.length = 100;
  t.control = 0;  // audio
  drive.disc.tracks.push_back(t);
  drive.disc.blocks[2] = Bytes(2048, 0x22);
  ASSERT_EQ(obrInit(16, 1, &TraceCapture::Callback), 0);
  auto* reader = new Cobr_DiscDataReader(1);
  ASSERT_EQ(reader->GetInitStatus(), 0);
  uint32_t count = 0;
  ASSERT_EQ(reader->GetTrackCount(&count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(reader->GetTrackCount(nullptr), OBR_STATUS_INVALID);
  // Track 1 ends where track 2 starts: its pre-gap counts as its own.
  EXPECT_EQ(reader->GetTrackSizeInLBs(1), 450u);
  EXPECT_EQ(reader->GetTrackFirstLBA(2), 450u);
  EXPECT_EQ(reader->IsDataTrack(1), 1);
  EXPECT_EQ(reader->IsDataTrack(2), 0);
  trace.pieces.clear();
  for (uint32_t track : {0u, 3u}) {
    EXPECT_EQ(reader->GetTrackSizeInLBs(track), 0u);
    EXPECT_EQ(reader->GetTrackFirstLBA(track), 0u);
    EXPECT_EQ(reader->IsDataTrack(track), 0);
  }
  EXPECT_EQ(trace.Count("Track number 3 is out of range (0-2).\n"), 3u);
  Bytes block(2048);
  ASSERT_EQ(reader->GetData(2, block.data(), nullptr), 0);
  EXPECT_EQ(block, Bytes(2048, 0x22));
  EXPECT_EQ(reader->GetData(2, nullptr, nullptr), OBR_STATUS_BAD_BUFFER);
  EXPECT_EQ(reader->Release(), 0);

  // A drive without a disc: the reader keeps the failure and answers it.
  drive.hasDisc = false;
  reader = new Cobr_DiscDataReader(1);
  EXPECT_EQ(reader->GetInitStatus(), OBR_STATUS_NO_MEDIUM);
  EXPECT_EQ(reader->GetTrackCount(&count), OBR_STATUS_NO_MEDIUM);
  EXPECT_EQ(reader->GetData(0, block.data(), nullptr), OBR_STATUS_NO_MEDIUM);
  EXPECT_EQ(reader->GetTrackSizeInLBs(1), 0u);
  EXPECT_EQ(trace.Count("Failed to get TOC information for the drive 1.\n"), 1u);
  reader->Release();
}

// ---------------------------------------------------------------------------
// Raw copy.

struct CueEntry {
  uint8_t ctlAdr, track, index, form;
  int lba;
};

std::vector<CueEntry> Sheet(ReadingCore& core, const _OBR_TOC_INFO& toc, uint8_t session,
                            int* running) {
  std::vector<_OBR_CUE_SHEET> sheet(Cobr_Core::kCueSheetEntries);
  uint32_t size = 0;
  EXPECT_EQ(core.ConvertTocToCueSheet(&toc, sheet.data(), &size, session, running), 0);
  std::vector<CueEntry> out;
  for (uint32_t i = 0; i < size / 8; ++i) {
    const _OBR_CUE_SHEET& c = sheet[i];
    EXPECT_EQ(c.Scms, 0);
    out.push_back({c.CtlAdr, c.TrackNumber, c.Index, c.DataForm,
                   MSFToLBA(c.AbsoluteMinute, c.AbsoluteSecond, c.AbsoluteFrame, 0)});
  }
  return out;
}

bool operator==(const CueEntry& a, const CueEntry& b) {
  return a.ctlAdr == b.ctlAdr && a.track == b.track && a.index == b.index && a.form == b.form &&
         a.lba == b.lba;
}

std::ostream& operator<<(std::ostream& o, const CueEntry& e) {
  return o << "{" << int(e.ctlAdr) << "," << int(e.track) << "," << int(e.index) << ","
           << int(e.form) << "," << e.lba << "}";
}

void SetEntry(_OBR_TOC_ENTRY& e, uint8_t session, int start, int readableEnd, bool audio,
              uint8_t mode) {
  e.Valid = 1;
  e.SessionNumber = session;
  e.StartLBA = start;
  e.LastLBA = e.LastRecordedLBA = readableEnd - 1;
  e.IsAudio = audio;
  e.IsData = !audio;
  e.DataMode = mode;
}

TEST_F(DiscReading, CueSheetsOfEachSession) {
  _OBR_TOC_INFO& t = Toc();
  t.EntryCount = 4;
  SetEntry(t.Entries[0], 1, 0, 1000, false, 1);
  SetEntry(t.Entries[1], 2, 12000, 12500, true, 0);
  SetEntry(t.Entries[2], 2, 12650, 13000, false, 2);
  SetEntry(t.Entries[3], 3, 20000, 20100, false, 7);  // a mode the sheet has no form for
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t session;
    int running;
    std::vector<CueEntry> want;
    int end;
  };
  const Case cases[] = {
      {"one mode 1 track",
       0,
       1,
       -150,
       {{0x41, 0, 0, 1, -150},
        {0x41, 1, 0, 0x10, -150},
        {0x41, 1, 1, 0x10, 0},
        {0x41, 0xAA, 1, 1, 1000}},
       1000},
      {"audio then mode 2 with a pre-gap",
       0,
       2,
       11850,
       {{0x01, 0, 0, 1, 11850},
        {0x01, 1, 0, 0x00, 11850},
        {0x01, 1, 1, 0x00, 12000},
        {0x41, 2, 0, 0x20, 12500},
        {0x41, 2, 1, 0x20, 12650},
        {0x41, 0xAA, 1, 1, 13000}},
       13000},
      {"raw mode",
       OBR_COPY_RAW,
       2,
       12000,
       {{0x01, 0, 0, 1, 12000},
        {0x01, 1, 1, 0x40, 12000},
        {0x41, 2, 0, 0x40, 12500},
        {0x41, 2, 1, 0x40, 12650},
        {0x41, 0xAA, 1, 1, 13000}},
       13000},
      {"unknown mode",
       0,
       3,
       20000,
       {{0x41, 0, 0, 0, 20000}, {0x41, 1, 1, 0, 20000}, {0x41, 0xAA, 1, 0, 20100}},
       20100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core->m_CopyFlags = c.flags;
    int running = c.running;
    const std::vector<CueEntry> got = Sheet(*core, t, c.session, &running);
    EXPECT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < std::min(got.size(), c.want.size()); ++i)
      EXPECT_EQ(got[i], c.want[i]) << i;
    EXPECT_EQ(running, c.end);
  }
}

std::vector<std::string> g_Messages;
uint32_t g_MessageContext = 0;

int Remember(uint32_t context, uintptr_t text) {
  g_MessageContext = context;
  // The callback carries its text as a pointer-sized integer.
  g_Messages.push_back(reinterpret_cast<const char*>(text));  // NOLINT(performance-no-int-to-ptr)
  return 0;
}

TEST(RawCopy, DrivesAreCheckedBeforeAnythingIsCopied) {
  TraceCapture trace;
  FakeDrives drives;
  // A CD has no disc structure to read; the DVD-R in the destination has.
  drives.Add(0).scripted[0xAD].push_back(CheckCondition(0x05, 0x30, 0x02, -1));
  drives.Add(1).profile = 0x0011;
  ReadingCore core(4);
  ASSERT_EQ(core.GetNumberOfDevices(), 2);
  drives.sent.clear();
  EXPECT_EQ(core.DiscCopyRaw(1, 1, 0, nullptr, nullptr, 0), OBR_STATUS_INVALID);
  EXPECT_TRUE(drives.sent.empty());
  EXPECT_EQ(core.DiscCopyRaw(1, 3, 0, nullptr, nullptr, 0), OBR_STATUS_BAD_DEVICE);
  EXPECT_EQ(trace.Count("Destination device initialization failed.\n"), 1u);
  drives.sent.clear();
  EXPECT_EQ(core.DiscCopyRaw(1, 2, 0, nullptr, nullptr, 0), OBR_STATUS_BAD_DEVICE);
  EXPECT_EQ(trace.Count("Inserted disc is DVD disc, only CD discs should be copied in RAW mode.\n"),
            1u);
  // The source was prepared first: its disc structure was asked for.
  ASSERT_EQ(drives.SentWith(0xAD).size(), 2u);
  EXPECT_EQ(drives.SentWith(0xAD)[0].fd, drives.SentWith(0x00)[0].fd);

  // Two CDs: the source's table is read with each data track's mode and
  // end, before the copy starts.
  drives.At(1).profile = 0x0009;
  drives.At(1).scripted[0xAD].push_back(CheckCondition(0x05, 0x30, 0x02, -1));
  FakeTrack t;
  t.length = 400;
  drives.At(0).disc.tracks.push_back(t);
  g_Messages.clear();
  drives.sent.clear();
  core.DiscCopyRaw(1, 2, 0, nullptr, &Remember, 0xC0FFEE);
  EXPECT_EQ(g_MessageContext, 0xC0FFEEu);
  ASSERT_GE(g_Messages.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(g_Messages.begin(), g_Messages.begin() + 3),
      (std::vector<std::string>{"Checking drives", "Reading and verifying TOC for source disc",
                                "Starting disc copy process"}));
  EXPECT_GE(drives.SentWith(0xBE).size(), 301u);  // the mode probe and the track's end
}

// The data of one session, as the copy moves it once the destination's
// session is open: the pre-gap as zeros, then the track in chunks of ten,
// read from the source and written by the writer thread at the same
// addresses, the running address ending where the cue sheet ends.
class SessionData : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDrive& source = drives.Add(0);
    FakeTrack t;
    t.length = 1000;
    source.disc.tracks.push_back(t);
    for (uint32_t b = 0; b < 1000; b += 7) source.disc.blocks[b] = Bytes(2048, uint8_t(b));
    drives.Add(1);
    for (int d : {0, 1}) drives.At(d).scripted[0xAD].push_back(CheckCondition(5, 0x30, 2, -1));
    core.reset(new ReadingCore(8));
    ASSERT_EQ(core->GetNumberOfDevices(), 2);
    ASSERT_EQ(core->PrepareDriveForRawCopy(1, &core->m_CopySource), 0);
    ASSERT_EQ(core->PrepareDriveForRawCopy(2, &core->m_CopyDestination), 0);
    ASSERT_EQ(core->ReadTOCForCD(1, toc.get(), 3), 0);
    ASSERT_EQ(core->AllocateCacheMemory(), 0);
    core->m_CopyNextWritable = -150;
    core->m_CopySessionEnd = -150;
    core->m_CopySessionCount = core->m_CopyCurrentSession = 1;
    std::vector<_OBR_CUE_SHEET> sheet(Cobr_Core::kCueSheetEntries);
    uint32_t size = 0;
    core->ConvertTocToCueSheet(toc.get(), sheet.data(), &size, 1, &core->m_CopySessionEnd);
    ASSERT_EQ(core->m_CopySessionEnd, 1000);
    drives.sent.clear();
  }
  // The WRITE(10) commands the destination received, as address and
  // blocks, and the user data of the data blocks by address.
  uint32_t Written(std::map<int, Bytes>* data) {
    uint32_t blocks = 0;
    for (const Sent& w : drives.SentWith(0x2A)) {
      EXPECT_EQ(w.fd, drives.SentWith(0x2A)[0].fd);
      const int lba = int((w.cdb[2] << 24) | (w.cdb[3] << 16) | (w.cdb[4] << 8) | w.cdb[5]);
      const uint32_t n = uint32_t(w.cdb[7] << 8 | w.cdb[8]);
      EXPECT_EQ(w.dataOut.size(), n * 2048u);
      for (uint32_t i = 0; i < n; ++i)
        (*data)[lba + int(i)] =
            Bytes(w.dataOut.begin() + i * 2048, w.dataOut.begin() + (i + 1) * 2048);
      blocks += n;
    }
    return blocks;
  }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<ReadingCore> core;
  std::unique_ptr<_OBR_TOC_INFO> toc{new _OBR_TOC_INFO{}};
};

TEST_F(SessionData, PregapThenTrackAreWrittenWhereTheyWereRead) {
  int running = -150;
  ASSERT_EQ(core->CopySessionData(toc.get(), 1, &running), 0);
  EXPECT_EQ(running, 1000);
  std::map<int, Bytes> data;
  EXPECT_EQ(Written(&data), 1150u);
  ASSERT_EQ(data.size(), 1150u);
  EXPECT_EQ(data.begin()->first, -150);
  for (const auto& [lba, bytes] : data) {
    const uint8_t want = lba >= 0 && lba % 7 == 0 ? uint8_t(lba) : 0;
    ASSERT_EQ(bytes, Bytes(2048, want)) << lba;
  }
  // The source was read in chunks of at most ten user-data sectors.
  for (const Sent& r : drives.SentWith(0xBE)) EXPECT_LE(r.cdb[8], 10);
}

int g_ProgressCalls = 0;
int StopAfterTwenty(uint32_t, uintptr_t) { return ++g_ProgressCalls > 20 ? 1 : 0; }

TEST_F(SessionData, StoppedByProgressIsNotAShortCopy) {
  g_ProgressCalls = 0;
  core->m_CopyProgress = &StopAfterTwenty;
  int running = -150;
  EXPECT_EQ(core->CopySessionData(toc.get(), 1, &running), OBR_STATUS_STOPPED);
  EXPECT_LT(running, 1000);
  std::map<int, Bytes> data;
  EXPECT_LT(Written(&data), 1150u);
  // The session's end moved away: what was queued no longer fills it.
  core->m_CopyProgress = nullptr;
  core->m_CopySessionEnd = 1010;
  core->m_AbortRequest = 0;  // as every session's start does
  running = -150;
  EXPECT_EQ(core->CopySessionData(toc.get(), 1, &running), OBR_STATUS_COPY_SHORT);
}

}  // namespace
