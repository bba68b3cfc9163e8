// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated drive's commands that write the disc. Written blocks are
// kept by address and the disc's last track grows to cover them, so that
// a test can read the disc back or hand it to outside tools; blanking
// empties the disc, and closing a session without multisession closes
// the disc. A session written at once takes its tracks from its cue
// sheet: they appear, and the session is closed, when the cache is
// synchronised after the block before the lead-out was written.
#include <algorithm>

#include "obr/testing/fakedrive.h"

namespace obrtest {
namespace {

constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr size_t kCueEntry = 8;
constexpr uint8_t kLeadOutTrack = 0xAA;
constexpr uint8_t kRawWithSubChannel = 0x40;
constexpr uint32_t kFrameSize = 2448;
constexpr uint8_t kPageWriteParameters = 0x05;
constexpr size_t kModeHeader = 8;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Answer WriteBlocks(FakeDrive& drive, const Sent& command) {
  FakeDisc& disc = drive.disc;
  if (drive.failWritesAfter == 0) return CheckCondition(0x03, 0x0C, 0x00);  // write error
  if (drive.failWritesAfter > 0) --drive.failWritesAfter;
  const auto lba = static_cast<int32_t>(Be32(&command.cdb[2]));
  const uint32_t blocks = (uint32_t{command.cdb[7]} << 8) | command.cdb[8];
  if (blocks == 0) return Answer{};
  if (disc.closed) return CheckCondition(0x05, 0x21, 0x00);
  if (command.dataOut.size() % blocks) return CheckCondition(0x05, 0x24, 0x00);
  const size_t size = command.dataOut.size() / blocks;
  // Lead-in and pregap lie before address 0: they hold no user data.
  for (uint32_t i = 0; i < blocks; ++i) {
    const int64_t at = int64_t{lba} + i;
    if (at < 0) continue;
    if (at >= disc.capacity) return CheckCondition(0x05, 0x21, 0x00);
    const auto from = command.dataOut.begin() + static_cast<std::ptrdiff_t>(i * size);
    disc.blocks[static_cast<uint32_t>(at)].assign(from, from + static_cast<std::ptrdiff_t>(size));
  }
  const int64_t end = int64_t{lba} + blocks;
  if (end <= 0 || !disc.cueSheet.empty()) return Answer{};
  if (disc.tracks.empty()) {
    FakeTrack track;
    track.start = static_cast<uint32_t>(std::max<int32_t>(lba, 0));
    disc.tracks.push_back(track);
  }
  FakeTrack& last = disc.tracks.back();
  last.length = std::max<uint32_t>(last.length, static_cast<uint32_t>(end - last.start));
  return Answer{};
}

void KeepWriteParameters(FakeDrive& drive, const Sent& command) {
  if (command.dataOut.size() > kModeHeader &&
      (command.dataOut[kModeHeader] & 0x3F) == kPageWriteParameters)
    drive.writeParameters = command.dataOut;
}

bool Multisession(const FakeDrive& drive) {
  const size_t trackMode = kModeHeader + 3;
  return drive.writeParameters.size() > trackMode &&
         (drive.writeParameters[trackMode] & 0xC0) == 0xC0;
}

int CueAddress(const uint8_t* entry) { return (entry[5] * 60 + entry[6]) * 75 + entry[7] - 150; }

// The mode of a data track by its cue sheet's data form; a raw frame
// carries it in its own (scrambled) header.
uint8_t DataModeOf(const FakeDisc& disc, uint8_t form, uint32_t start) {
  if ((form & 0xF0) == 0x10) return 1;
  if ((form & 0xF0) == 0x20) return 2;
  auto it = disc.blocks.find(start);
  if (form == kRawWithSubChannel && it != disc.blocks.end() && it->second.size() == kFrameSize) {
    std::vector<uint8_t> sector = it->second;
    Scramble(sector.data());
    return sector[15] & 3;
  }
  return 1;
}

// The tracks of the cue sheet, once its session has been written up to
// the lead-out; a session cut short leaves the disc without them.
void FinishSessionAtOnce(FakeDrive& drive) {
  FakeDisc& disc = drive.disc;
  const std::vector<uint8_t>& sheet = disc.cueSheet;
  const size_t entries = sheet.size() / kCueEntry;
  int leadOut = -1;
  for (size_t i = 0; i < entries; ++i)
    if (sheet[i * kCueEntry + 1] == kLeadOutTrack) leadOut = CueAddress(&sheet[i * kCueEntry]);
  if (leadOut <= 0 || !disc.blocks.count(static_cast<uint32_t>(leadOut - 1))) return;
  uint8_t session = 1;
  for (const FakeTrack& t : disc.tracks) session = std::max<uint8_t>(session, t.session + 1);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = &sheet[i * kCueEntry];
    if (e[1] == 0 || e[1] == kLeadOutTrack || e[2] != 1) continue;
    FakeTrack track;
    track.start = static_cast<uint32_t>(std::max(CueAddress(e), 0));
    // The track runs up to the next entry: the next track's pre-gap or
    // start, or the lead-out.
    const int next = i + 1 < entries ? CueAddress(e + kCueEntry) : leadOut;
    track.length = static_cast<uint32_t>(std::max<int64_t>(next - int64_t{track.start}, 0));
    track.session = session;
    track.control = static_cast<uint8_t>(e[0] >> 4);
    track.dataMode = track.control & 4 ? DataModeOf(disc, e[3], track.start) : 0;
    disc.tracks.push_back(track);
  }
  disc.cueSheet.clear();
  if (!Multisession(drive)) disc.closed = true;
}

}  // namespace

std::optional<Answer> FakeDrives::RecordingAnswer(FakeDrive& drive, const Sent& command) {
  switch (command.cdb[0]) {
    case kWrite10:
      return WriteBlocks(drive, command);
    case kModeSelect10:
      KeepWriteParameters(drive, command);
      return Answer{};
    case kSendCueSheet:
      if (drive.disc.closed) return CheckCondition(0x05, 0x21, 0x00);
      drive.disc.cueSheet = command.dataOut;
      return Answer{};
    case kSynchronizeCache:
      if (!drive.disc.cueSheet.empty()) FinishSessionAtOnce(drive);
      return Answer{};
    case kCloseTrackSession:
      // Closing a session (not only a track) without multisession ends
      // the disc.
      if ((command.cdb[2] & 0x02) && !Multisession(drive)) drive.disc.closed = true;
      return Answer{};
    case kBlank:
    case kFormatUnit:
      drive.disc.blocks.clear();
      drive.disc.tracks.clear();
      drive.disc.cueSheet.clear();
      drive.disc.closed = false;
      return Answer{};
    default:
      return std::nullopt;
  }
}

}  // namespace obrtest
