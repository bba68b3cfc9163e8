// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated drive's commands that write the disc. Written blocks are
// kept by address and the disc's last track grows to cover them, so that
// a test can read the disc back or hand it to outside tools; blanking
// empties the disc, and closing a session without multisession closes
// the disc.
#include <algorithm>

#include "obr/testing/fakedrive.h"

namespace obrtest {
namespace {

constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kBlank = 0xA1;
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
  if (end <= 0) return Answer{};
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

}  // namespace

std::optional<Answer> FakeDrives::RecordingAnswer(FakeDrive& drive, const Sent& command) {
  switch (command.cdb[0]) {
    case kWrite10:
      return WriteBlocks(drive, command);
    case kModeSelect10:
      KeepWriteParameters(drive, command);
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
      drive.disc.closed = false;
      return Answer{};
    default:
      return std::nullopt;
  }
}

}  // namespace obrtest
