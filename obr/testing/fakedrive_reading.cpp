// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated drive's commands that read the disc: the table of
// contents, raw sectors with their sub-channel, plain blocks, the capacity,
// the disc and track information, and the disc structure (a CD has none).
// They answer only while the disc has tracks, so that tests of an empty
// drive keep its bare answers.
#include <algorithm>
#include <set>

#include "obr/testing/fakedrive.h"

namespace obrtest {
namespace {

constexpr uint32_t kUserSize = 2048;
constexpr uint32_t kRawSize = 2352;
constexpr uint32_t kQSize = 16;
constexpr uint32_t kPWSize = 96;
constexpr uint8_t kBcdLeadOut = 0xAA;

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
size_t TrackAt(const FakeDisc& disc, uint32_t lba, bool* inPregap) {
  *inPregap = false;
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const FakeTrack& t = disc.tracks[i];
    if (lba >= t.start && lba < t.start + t.length) return i + 1;
    if (lba < t.start) {
      *inPregap = true;
      return i + 1;
    }
  }
  return 0;
}

// The raw sector of an address: as stored when the drive took it raw,
// else sync, header and the stored (or zero) user data in the track's
// mode. Error codes stay zero.
std::vector<uint8_t> RawSector(const FakeDisc& disc, uint32_t lba, uint8_t mode) {
  auto it = disc.blocks.find(lba);
  if (it != disc.blocks.end() && it->second.size() == kRawSize) return it->second;
  std::vector<uint8_t> s(kRawSize, 0);
  if (mode == 0) {
    if (it != disc.blocks.end())
      std::copy_n(it->second.begin(), std::min<size_t>(it->second.size(), kRawSize), s.begin());
    return s;
  }
  std::fill(s.begin() + 1, s.begin() + 11, 0xFF);
  Msf(lba, s.data() + 12, true);
  s[15] = mode;
  size_t data = 16;
  if (mode == 2) {
    s[18] = s[22] = 0x08;  // form 1 data
    data = 24;
  }
  if (it != disc.blocks.end())
    std::copy_n(it->second.begin(), std::min<size_t>(it->second.size(), kUserSize),
                s.begin() + static_cast<std::ptrdiff_t>(data));
  return s;
}

std::vector<uint8_t> UserData(const FakeDisc& disc, uint32_t lba, uint8_t mode) {
  auto it = disc.blocks.find(lba);
  if (it == disc.blocks.end()) return std::vector<uint8_t>(kUserSize, 0);
  if (it->second.size() != kRawSize) {
    std::vector<uint8_t> v = it->second;
    v.resize(kUserSize, 0);
    return v;
  }
  const size_t at = mode == 2 ? 24 : 16;
  return std::vector<uint8_t>(it->second.begin() + static_cast<std::ptrdiff_t>(at),
                              it->second.begin() + static_cast<std::ptrdiff_t>(at + kUserSize));
}

// The formatted Q sub-channel of an address (ADR 1: track and index).
std::vector<uint8_t> SubQ(const FakeDisc& disc, uint32_t lba) {
  std::vector<uint8_t> q(kQSize, 0);
  bool pregap = false;
  const size_t track = TrackAt(disc, lba, &pregap);
  const uint8_t control = track ? disc.tracks[track - 1].control : 4;
  q[0] = static_cast<uint8_t>((control << 4) | 1);
  q[1] = track ? Bcd(static_cast<uint32_t>(track)) : kBcdLeadOut;
  q[2] = pregap ? 0 : 1;
  Msf(lba, q.data() + 7, true);
  return q;
}

// The Q channel spread over bit 6 of 96 raw sub-channel symbols.
std::vector<uint8_t> RawPW(const std::vector<uint8_t>& q) {
  std::vector<uint8_t> pw(kPWSize, 0);
  for (uint32_t b = 0; b < kPWSize; ++b)
    if ((q[b / 8] >> (7 - b % 8)) & 1) pw[b] |= 0x40;
  return pw;
}

uint8_t ModeAt(const FakeDisc& disc, uint32_t lba) {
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
  const uint32_t lba = GetBE(command.cdb, 2, 4);
  const uint32_t count = GetBE(command.cdb, 6, 3);
  const uint8_t main = command.cdb[9];
  const uint8_t sub = command.cdb[10] & 7;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = lba + i;
    if (at >= disc.capacity) return OutOfRange();
    const uint8_t mode = ModeAt(disc, at);
    if (main & 0x80) {
      const std::vector<uint8_t> s = RawSector(disc, at, mode);
      out.insert(out.end(), s.begin(), s.end());
    } else if (main & 0x10) {
      const std::vector<uint8_t> s = mode ? UserData(disc, at, mode) : RawSector(disc, at, 0);
      out.insert(out.end(), s.begin(), s.end());
    }
    if (sub == 2) {
      const std::vector<uint8_t> q = SubQ(disc, at);
      out.insert(out.end(), q.begin(), q.end());
    } else if (sub == 1) {
      const std::vector<uint8_t> pw = RawPW(SubQ(disc, at));
      out.insert(out.end(), pw.begin(), pw.end());
    }
  }
  return Data(out);
}

Answer Read10(const FakeDisc& disc, const Sent& command) {
  const uint32_t lba = GetBE(command.cdb, 2, 4);
  const uint32_t count = GetBE(command.cdb, 7, 2);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    if (lba + i >= disc.capacity) return OutOfRange();
    const std::vector<uint8_t> s = UserData(disc, lba + i, ModeAt(disc, lba + i));
    out.insert(out.end(), s.begin(), s.end());
  }
  return Data(out);
}

Answer TrackInformation(const FakeDisc& disc, const Sent& command) {
  const uint32_t number = GetBE(command.cdb, 2, 4);
  if ((command.cdb[1] & 3) != 1 || number < 1 || number > disc.tracks.size())
    return CheckCondition(0x05, 0x24, 0x00);
  const FakeTrack& t = disc.tracks[number - 1];
  std::vector<uint8_t> v(40, 0);
  PutBE(v, 0, 38, 2);
  v[2] = static_cast<uint8_t>(number);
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
  std::vector<uint8_t> image;
  image.reserve(size_t{blocks} * kUserSize);
  for (uint32_t b = 0; b < blocks; ++b) {
    const std::vector<uint8_t> s = UserData(disc, b, ModeAt(disc, b));
    image.insert(image.end(), s.begin(), s.end());
  }
  return image;
}

std::optional<Answer> FakeDrives::ReadingAnswer(FakeDrive& drive, const Sent& command) {
  const FakeDisc& disc = drive.disc;
  if (disc.tracks.empty()) return std::nullopt;
  switch (command.cdb[0]) {
    case 0x43:  // READ TOC/PMA/ATIP
      if ((command.cdb[2] & 0x0F) == 2) return FullToc(disc);
      return std::nullopt;
    case 0xBE:  // READ CD
      return ReadCd(disc, command);
    case 0x28:  // READ(10)
      return Read10(disc, command);
    case 0x25: {  // READ CAPACITY
      std::vector<uint8_t> v(8, 0);
      PutBE(v, 0, DiscEnd(disc) - 1, 4);
      PutBE(v, 4, kUserSize, 4);
      return Data(v);
    }
    case 0x51: {  // READ DISC INFORMATION
      std::set<uint8_t> sessions;
      for (const FakeTrack& t : disc.tracks) sessions.insert(t.session);
      std::vector<uint8_t> v(34, 0);
      PutBE(v, 0, 32, 2);
      v[2] = disc.closed ? 0x02 : 0x01;
      v[3] = 1;
      v[4] = static_cast<uint8_t>(sessions.size());
      v[5] = v[6] = static_cast<uint8_t>(disc.tracks.size());
      return Data(v);
    }
    case 0x52:  // READ TRACK INFORMATION
      return TrackInformation(disc, command);
    case 0xAD:  // READ DISC STRUCTURE: only a DVD has one
      if (drive.profile < 0x10) return CheckCondition(0x05, 0x30, 0x02);
      return Data(std::vector<uint8_t>{0, 2, 0, 0});
    default:
      return std::nullopt;
  }
}

}  // namespace obrtest
