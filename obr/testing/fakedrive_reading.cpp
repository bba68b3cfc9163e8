// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated drive's commands that read the disc: the table of
// contents, raw sectors with their sub-channel, plain blocks, the capacity,
// the disc and track information, and the disc structure (a CD has none).
// A blank disc answers as a blank disc in a real drive does: the disc and
// track information describe it and its invisible track, while the table
// of contents and the sectors cannot be read. An appendable disc adds an
// empty session with its invisible track behind the recorded ones.
#include <algorithm>
#include <set>

#include "obr/testing/fakedrive.h"

namespace obrtest {
namespace {

constexpr uint32_t kUserSize = 2048;
constexpr uint32_t kRawSize = 2352;
constexpr uint32_t kRawFrameSize = 2448;  // a raw sector and its P-W sub-channel
constexpr uint32_t kSyncSize = 12;
constexpr uint32_t kQSize = 16;
constexpr uint32_t kPWSize = 96;
constexpr uint8_t kBcdLeadOut = 0xAA;
constexpr int64_t kFirstPregap = -150;  // the first track's pre-gap, readable by READ CD
constexpr uint16_t kFirstDvdProfile = 0x10;
// The ATIP times of a blank 80-minute CD-R: where the lead-in starts and
// the last place a lead-out may start.
constexpr uint8_t kBlankLeadIn[3] = {97, 26, 66};
constexpr uint8_t kLastLeadOut[3] = {79, 59, 74};
// Between one session's last track and the next session's first track of
// a CD: the lead-out (6750 blocks after the first session, 2250 after a
// later one), the next lead-in (4500) and the pre-gap (150).
constexpr uint32_t kFirstSessionGap = 6750 + 4500 + 150;
constexpr uint32_t kLaterSessionGap = 2250 + 4500 + 150;
constexpr uint32_t kDvdEccBlock = 16;

uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

void PutBE(std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * (bytes - 1 - i)));
}

uint32_t GetBE(const std::vector<uint8_t>& v, size_t at, int bytes) {
  uint32_t x = 0;
  for (int i = 0; i < bytes; ++i) x = (x << 8) | v[at + i];
  return x;
}

void Msf(int64_t lba, uint8_t* out, bool bcd) {
  const int64_t t = lba + 150;
  const uint32_t m = static_cast<uint32_t>(t / 4500), s = static_cast<uint32_t>(t % 4500 / 75),
                 f = static_cast<uint32_t>(t % 75);
  out[0] = bcd ? Bcd(m) : static_cast<uint8_t>(m);
  out[1] = bcd ? Bcd(s) : static_cast<uint8_t>(s);
  out[2] = bcd ? Bcd(f) : static_cast<uint8_t>(f);
}

uint32_t DiscEnd(const FakeDisc& disc) {
  uint32_t end = 0;
  for (const FakeTrack& t : disc.tracks) end = std::max(end, t.start + t.length);
  return end;
}

// The track an address belongs to: its own, or the next one for a gap
// before it; 0 past the last track (the lead-out).
size_t TrackAt(const FakeDisc& disc, int64_t lba, bool* inPregap) {
  *inPregap = false;
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const FakeTrack& t = disc.tracks[i];
    if (lba >= t.start && lba < int64_t{t.start} + t.length) return i + 1;
    if (lba < t.start) {
      *inPregap = true;
      return i + 1;
    }
  }
  return 0;
}

// The block stored at an address; none before the first track.
const std::vector<uint8_t>* Stored(const FakeDisc& disc, int64_t lba) {
  if (lba < 0) return nullptr;
  auto it = disc.blocks.find(static_cast<uint32_t>(lba));
  return it == disc.blocks.end() ? nullptr : &it->second;
}

// The raw sector of an address into `s` (2352 bytes): as stored when the
// drive took it raw (a data sector of a frame written with its
// sub-channel is descrambled, as the drive reads it from the surface),
// else sync, header and the stored (or zero) user data in the track's
// mode. Error codes stay zero.
void RawSectorInto(const FakeDisc& disc, int64_t lba, uint8_t mode, uint8_t* s) {
  const std::vector<uint8_t>* stored = Stored(disc, lba);
  std::fill_n(s, kRawSize, 0);
  if (stored && (stored->size() == kRawSize || stored->size() == kRawFrameSize)) {
    std::copy_n(stored->begin(), kRawSize, s);
    if (stored->size() == kRawFrameSize && mode) Scramble(s);
    return;
  }
  if (mode == 0) {
    if (stored) std::copy_n(stored->begin(), std::min<size_t>(stored->size(), kRawSize), s);
    return;
  }
  std::fill(s + 1, s + 11, 0xFF);
  Msf(lba, s + 12, true);
  s[15] = mode;
  size_t data = 16;
  if (mode == 2) {
    s[18] = s[22] = 0x08;  // form 1 data
    data = 24;
  }
  if (stored) std::copy_n(stored->begin(), std::min<size_t>(stored->size(), kUserSize), s + data);
}

// The user data of an address into `d` (2048 bytes).
void UserDataInto(const FakeDisc& disc, int64_t lba, uint8_t mode, uint8_t* d) {
  const std::vector<uint8_t>* stored = Stored(disc, lba);
  std::fill_n(d, kUserSize, 0);
  if (!stored) return;
  if (stored->size() != kRawSize && stored->size() != kRawFrameSize) {
    std::copy_n(stored->begin(), std::min<size_t>(stored->size(), kUserSize), d);
    return;
  }
  uint8_t raw[kRawSize];
  RawSectorInto(disc, lba, mode, raw);
  std::copy_n(raw + (mode == 2 ? 24 : 16), kUserSize, d);
}

// The formatted Q sub-channel of an address (ADR 1: track and index) into
// `q` (16 bytes).
void SubQInto(const FakeDisc& disc, int64_t lba, uint8_t* q) {
  std::fill_n(q, kQSize, 0);
  bool pregap = false;
  const size_t track = TrackAt(disc, lba, &pregap);
  const uint8_t control = track ? disc.tracks[track - 1].control : 4;
  q[0] = static_cast<uint8_t>((control << 4) | 1);
  q[1] = track ? Bcd(static_cast<uint32_t>(track)) : kBcdLeadOut;
  q[2] = pregap ? 0 : 1;
  Msf(lba, q + 7, true);
}

// The Q channel spread over bit 6 of 96 raw sub-channel symbols, into
// `pw`.
void RawPWInto(const uint8_t* q, uint8_t* pw) {
  std::fill_n(pw, kPWSize, 0);
  for (uint32_t b = 0; b < kPWSize; ++b)
    if ((q[b / 8] >> (7 - b % 8)) & 1) pw[b] |= 0x40;
}

uint8_t ModeAt(const FakeDisc& disc, int64_t lba) {
  bool pregap = false;
  const size_t track = TrackAt(disc, lba, &pregap);
  if (!track) return 1;
  const FakeTrack& t = disc.tracks[track - 1];
  return t.control & 4 ? t.dataMode : 0;
}

Answer OutOfRange() { return CheckCondition(0x05, 0x21, 0x00); }

Answer FullToc(const FakeDisc& disc) {
  std::vector<uint8_t> v(4, 0);
  std::set<uint8_t> sessions;
  for (const FakeTrack& t : disc.tracks) sessions.insert(t.session);
  auto add = [&](uint8_t session, uint8_t control, uint8_t point, int64_t pmsfLba, uint8_t pmin) {
    std::vector<uint8_t> d(11, 0);
    d[0] = session;
    d[1] = static_cast<uint8_t>(0x10 | control);
    d[3] = point;
    if (pmsfLba >= 0) {
      Msf(pmsfLba, d.data() + 8, false);
    } else {
      d[8] = pmin;
    }
    v.insert(v.end(), d.begin(), d.end());
  };
  for (uint8_t s : sessions) {
    uint8_t first = 0, last = 0;
    uint32_t end = 0;
    uint8_t control = 4;
    for (size_t i = 0; i < disc.tracks.size(); ++i) {
      const FakeTrack& t = disc.tracks[i];
      if (t.session != s) continue;
      if (!first) first = static_cast<uint8_t>(i + 1);
      last = static_cast<uint8_t>(i + 1);
      end = t.start + t.length;
      control = t.control;
    }
    add(s, control, 0xA0, -1, first);
    add(s, control, 0xA1, -1, last);
    add(s, control, 0xA2, end, 0);
    for (size_t i = 0; i < disc.tracks.size(); ++i)
      if (disc.tracks[i].session == s)
        add(s, disc.tracks[i].control, static_cast<uint8_t>(i + 1), disc.tracks[i].start, 0);
  }
  PutBE(v, 0, static_cast<uint32_t>(v.size() - 2), 2);
  v[2] = 1;
  v[3] = sessions.empty() ? 1 : *sessions.rbegin();
  return Data(v);
}

Answer ReadCd(const FakeDisc& disc, const Sent& command) {
  const auto lba = static_cast<int32_t>(GetBE(command.cdb, 2, 4));
  const uint32_t count = GetBE(command.cdb, 6, 3);
  const uint8_t main = command.cdb[9];
  const uint8_t sub = command.cdb[10] & 7;
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(count, 64) * (kRawSize + kPWSize));
  // Sectors are made in place: a READ CD is the command asked most often.
  auto grow = [&out](size_t n) {
    out.resize(out.size() + n);
    return out.data() + out.size() - n;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t at = int64_t{lba} + i;
    if (at < kFirstPregap || at >= disc.capacity) return OutOfRange();
    const uint8_t mode = ModeAt(disc, at);
    if (main & 0x80)
      RawSectorInto(disc, at, mode, grow(kRawSize));
    else if ((main & 0x10) && mode)
      UserDataInto(disc, at, mode, grow(kUserSize));
    else if (main & 0x10)
      RawSectorInto(disc, at, 0, grow(kRawSize));
    uint8_t q[kQSize];
    if (sub == 2) {
      SubQInto(disc, at, grow(kQSize));
    } else if (sub == 1) {
      SubQInto(disc, at, q);
      RawPWInto(q, grow(kPWSize));
    }
  }
  return Data(std::move(out));
}

Answer Read10(const FakeDisc& disc, const Sent& command) {
  const uint32_t lba = GetBE(command.cdb, 2, 4);
  const uint32_t count = GetBE(command.cdb, 7, 2);
  if (int64_t{lba} + count > disc.capacity) return OutOfRange();
  std::vector<uint8_t> out(size_t{count} * kUserSize);
  for (uint32_t i = 0; i < count; ++i)
    UserDataInto(disc, lba + i, ModeAt(disc, lba + i), out.data() + size_t{i} * kUserSize);
  return Data(std::move(out));
}

uint8_t SessionCount(const FakeDisc& disc) {
  uint8_t last = 0;
  for (const FakeTrack& t : disc.tracks) last = std::max(last, t.session);
  return last;
}

// Where the invisible track of an open disc starts.
uint32_t NextTrackStart(const FakeDrive& drive) {
  const FakeDisc& disc = drive.disc;
  const uint32_t end = DiscEnd(disc);
  if (disc.tracks.empty()) return 0;
  if (drive.profile >= kFirstDvdProfile)
    return (end + kDvdEccBlock - 1) / kDvdEccBlock * kDvdEccBlock;
  return end + (SessionCount(disc) == 1 ? kFirstSessionGap : kLaterSessionGap);
}

Answer DiscInformation(const FakeDrive& drive) {
  const FakeDisc& disc = drive.disc;
  const auto tracks = static_cast<uint8_t>(disc.tracks.size());
  const bool blank = disc.tracks.empty();
  std::vector<uint8_t> v(34, 0);
  PutBE(v, 0, 32, 2);
  // Disc status in bits 1-0 (0 empty, 1 appendable, 2 complete), the
  // state of the last session in bits 3-2 (0 empty, 3 complete): every
  // recorded session here is complete, and an open disc ends with an
  // empty one.
  v[2] = blank ? 0x00 : disc.closed ? 0x0E : 0x01;
  v[3] = 1;
  v[4] = static_cast<uint8_t>(SessionCount(disc) + (disc.closed ? 0 : 1));
  if (disc.closed) {
    uint8_t first = tracks;
    while (first > 1 && disc.tracks[first - 2].session == disc.tracks[tracks - 1].session) --first;
    v[5] = first;
    v[6] = tracks;
  } else {
    v[5] = v[6] = static_cast<uint8_t>(tracks + 1);
  }
  v[7] = 0x20;  // unrestricted use
  if (drive.profile < kFirstDvdProfile && !disc.closed) {
    // The next lead-in: from the ATIP on a blank disc, after the gap of
    // the last session on an appendable one.
    if (blank)
      std::copy_n(kBlankLeadIn, 3, v.begin() + 17);
    else
      Msf(int64_t{NextTrackStart(drive)} - 150 - 4500, v.data() + 17, false);
    std::copy_n(kLastLeadOut, 3, v.begin() + 21);
  } else {
    std::fill(v.begin() + 16, v.begin() + 24, 0xFF);
  }
  return Data(v);
}

// A written track, or the invisible track of an open disc (asked for by
// its number or as 0xFF): blank, its next writable address valid, as
// large as the free space.
Answer TrackInformation(const FakeDrive& drive, const Sent& command) {
  const FakeDisc& disc = drive.disc;
  uint32_t number = GetBE(command.cdb, 2, 4);
  const uint32_t invisible = disc.closed ? 0 : static_cast<uint32_t>(disc.tracks.size() + 1);
  if (number == 0xFF) number = invisible;
  if ((command.cdb[1] & 3) != 1 || number < 1 || number > disc.tracks.size() + (invisible ? 1 : 0))
    return CheckCondition(0x05, 0x24, 0x00);
  std::vector<uint8_t> v(40, 0);
  PutBE(v, 0, 38, 2);
  v[2] = static_cast<uint8_t>(number);
  if (number == invisible) {
    const uint32_t start = NextTrackStart(drive);
    const uint32_t free = start < disc.capacity ? disc.capacity - start : 0;
    v[3] = static_cast<uint8_t>(SessionCount(disc) + 1);
    v[5] = 0x04;
    v[6] = 0x4F;  // blank, no data block type yet
    v[7] = 0x01;  // next writable address valid
    PutBE(v, 8, start, 4);
    PutBE(v, 12, start, 4);
    PutBE(v, 16, free, 4);
    PutBE(v, 24, free, 4);
    return Data(v);
  }
  const FakeTrack& t = disc.tracks[number - 1];
  v[3] = t.session;
  v[5] = t.control;
  v[6] = static_cast<uint8_t>(t.length ? (t.dataMode & 0x0F) : 0x40);
  PutBE(v, 8, t.start, 4);
  PutBE(v, 24, t.length, 4);
  PutBE(v, 28, t.length ? t.start + t.length - 1 : 0, 4);
  return Data(v);
}

}  // namespace

void PutImage(FakeDisc& disc, const std::vector<uint8_t>& image, uint32_t start, uint8_t session) {
  const uint32_t blocks = static_cast<uint32_t>((image.size() + kUserSize - 1) / kUserSize);
  for (uint32_t b = 0; b < blocks; ++b) {
    std::vector<uint8_t> block(kUserSize, 0);
    const size_t at = size_t{b} * kUserSize;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at),
                std::min<size_t>(kUserSize, image.size() - at), block.begin());
    disc.blocks[start + b] = std::move(block);
  }
  FakeTrack track;
  track.start = start;
  track.length = blocks;
  track.session = session;
  disc.tracks.push_back(track);
}

std::vector<uint8_t> DiscImage(const FakeDisc& disc, uint32_t blocks) {
  std::vector<uint8_t> image(size_t{blocks} * kUserSize);
  for (uint32_t b = 0; b < blocks; ++b)
    UserDataInto(disc, b, ModeAt(disc, b), image.data() + size_t{b} * kUserSize);
  return image;
}

std::optional<Answer> FakeDrives::ReadingAnswer(FakeDrive& drive, const Sent& command) {
  const FakeDisc& disc = drive.disc;
  const bool blank = disc.tracks.empty();
  switch (command.cdb[0]) {
    case 0x43:  // READ TOC/PMA/ATIP: a blank disc has no table of contents
      if (blank) return CheckCondition(0x05, 0x24, 0x00);
      if ((command.cdb[2] & 0x0F) == 2) return FullToc(disc);
      return std::nullopt;
    case 0xBE:  // READ CD
      if (blank) return OutOfRange();
      return ReadCd(disc, command);
    case 0x28:  // READ(10)
      if (blank) return OutOfRange();
      return Read10(disc, command);
    case 0x25: {  // READ CAPACITY: the last block of the recorded area
      std::vector<uint8_t> v(8, 0);
      PutBE(v, 0, blank ? 0 : DiscEnd(disc) - 1, 4);
      PutBE(v, 4, kUserSize, 4);
      return Data(v);
    }
    case 0x51:  // READ DISC INFORMATION
      return DiscInformation(drive);
    case 0x52:  // READ TRACK INFORMATION
      return TrackInformation(drive, command);
    case 0xAD:  // READ DISC STRUCTURE: only a DVD has one
      if (drive.profile < kFirstDvdProfile) return CheckCondition(0x05, 0x30, 0x02);
      return Data(std::vector<uint8_t>{0, 2, 0, 0});
    default:
      return std::nullopt;
  }
}

void Scramble(uint8_t* sector) {
  // ECMA-130 annex B: x^15 + x + 1, preset to 1 at byte 12, least
  // significant bit first.
  uint32_t reg = 1;
  for (uint32_t i = kSyncSize; i < kRawSize; ++i) {
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      byte = static_cast<uint8_t>(byte | ((reg & 1) << bit));
      const uint32_t feedback = (reg ^ (reg >> 1)) & 1;
      reg = (reg >> 1) | (feedback << 14);
    }
    sector[i] ^= byte;
  }
}

}  // namespace obrtest
