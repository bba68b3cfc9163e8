// SPDX-License-Identifier: GPL-2.0-or-later
// A disk or volume image as a fuzz target reads it: a compact description
// of the image's sectors, so that a mostly empty volume of megabytes is an
// input of a few kilobytes whose every byte the fuzzer may change.
//
//   byte 0      options: bits that the target gives a meaning
//   bytes 1-4   the device's size in 512-byte sectors (little endian)
//   records, to the end of the input, each
//     bytes 0-3 the first sector (little endian), byte 4 a tag:
//     tag < 0x80   tag + 1 sectors of data follow, 512 bytes each (a
//                  record cut short by the end of the input is zero-filled)
//     0x80-0xBF    a run: two bytes n (little endian) and a byte b follow;
//                  n + 1 sectors every byte of which is b
//     0xC0-0xFF    a count: two bytes n and two bytes v follow (little
//                  endian); n + 1 sectors of 16-bit little-endian words
//                  counting up from v (an NTFS case table is mostly one)
//
// Sectors that no record names read as zero. Data records come before
// runs and counts; among the others the later record wins; runs and counts
// past the 64th are left out. tools/fuzz/sparse_image.py writes this form
// from an image file.
//
// Writes go to an overlay of their own, bounded so that a target that
// writes without end fails its write rather than the machine's memory.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace vxfuzz {

inline constexpr uint32_t kImageSector = 512;
// Every read looks through the runs and counts: few of them keep reads
// quick.
inline constexpr size_t kMaxFills = 64;

class SparseImage {
 public:
  // maxSectors bounds the device size the input may ask for; writeBudget
  // bounds how many distinct sectors may be written.
  SparseImage(const uint8_t* data, size_t size, uint64_t maxSectors, uint64_t writeBudget = 32768)
      : m_writeBudget(writeBudget) {
    if (size >= 1) m_options = data[0];
    if (size >= 5) m_sectors = std::min<uint64_t>(Le32(data + 1), maxSectors);
    size_t at = 5;
    while (at + 5 <= size) {
      const uint64_t first = Le32(data + at);
      const uint8_t tag = data[at + 4];
      at += 5;
      if (tag < 0x80) {
        for (uint32_t i = 0; i <= tag && at < size; ++i) {
          Sector& s = m_data[first + i];
          const size_t n = std::min<size_t>(kImageSector, size - at);
          std::memcpy(s.data(), data + at, n);
          std::memset(s.data() + n, 0, kImageSector - n);
          at += n;
        }
      } else {
        const bool count = tag >= 0xC0;
        const size_t need = count ? 4 : 3;
        if (at + need > size || m_fills.size() == kMaxFills) break;
        Fill f;
        f.first = first;
        f.count = (uint64_t{data[at]} | uint64_t{data[at + 1]} << 8) + 1;
        f.counting = count;
        f.value = count ? static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8) : data[at + 2];
        m_fills.push_back(f);
        at += need;
      }
    }
  }

  uint8_t options() const { return m_options; }
  uint64_t sectors() const { return m_sectors; }
  uint64_t bytes() const { return m_sectors * kImageSector; }

  // Cuts the device to `sectors` (never grows it): a volume shrunk in place
  // then lies on a device of its new size.
  void Truncate(uint64_t sectors) { m_sectors = std::min(m_sectors, sectors); }

  // 512-byte sectors; the caller keeps to sectors().
  void Read(uint64_t first, uint64_t count, uint8_t* out) const {
    for (uint64_t i = 0; i < count; ++i) ReadSector(first + i, out + i * kImageSector);
  }
  // False, with nothing written, when the write budget would be exceeded.
  bool Write(uint64_t first, uint64_t count, const uint8_t* in) {
    uint64_t fresh = 0;
    for (uint64_t i = 0; i < count; ++i) fresh += m_written.count(first + i) ? 0 : 1;
    if (m_written.size() + fresh > m_writeBudget) return false;
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(m_written[first + i].data(), in + i * kImageSector, kImageSector);
    return true;
  }

  // Bytes at any offset and length inside the device.
  void ReadBytes(uint64_t offset, uint64_t length, uint8_t* out) const {
    uint8_t sector[kImageSector];
    while (length) {
      const uint64_t index = offset / kImageSector, within = offset % kImageSector;
      const uint64_t n = std::min<uint64_t>(length, kImageSector - within);
      ReadSector(index, sector);
      std::memcpy(out, sector + within, n);
      out += n;
      offset += n;
      length -= n;
    }
  }
  bool WriteBytes(uint64_t offset, uint64_t length, const uint8_t* in) {
    uint8_t sector[kImageSector];
    while (length) {
      const uint64_t index = offset / kImageSector, within = offset % kImageSector;
      const uint64_t n = std::min<uint64_t>(length, kImageSector - within);
      ReadSector(index, sector);
      std::memcpy(sector + within, in, n);
      if (!Write(index, 1, sector)) return false;
      in += n;
      offset += n;
      length -= n;
    }
    return true;
  }

  // The sectors that hold anything but zeros, in order (for targets that
  // hand the image on as a file).
  std::vector<uint64_t> NonZeroSectors() const {
    std::vector<uint64_t> out;
    for (const auto& [index, s] : m_data)
      if (index < m_sectors) out.push_back(index);
    for (const auto& [index, s] : m_written)
      if (index < m_sectors) out.push_back(index);
    for (const Fill& f : m_fills) {
      if (!f.counting && f.value == 0) continue;
      for (uint64_t i = 0; i < f.count && f.first + i < m_sectors; ++i) out.push_back(f.first + i);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  using Sector = std::array<uint8_t, kImageSector>;
  struct Fill {
    uint64_t first = 0;
    uint64_t count = 0;
    bool counting = false;  // else a run of one byte value
    uint16_t value = 0;     // the byte, or the first word
  };

  static uint64_t Le32(const uint8_t* p) {
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
  }

  void ReadSector(uint64_t index, uint8_t* out) const {
    if (auto w = m_written.find(index); w != m_written.end()) {
      std::memcpy(out, w->second.data(), kImageSector);
      return;
    }
    if (auto d = m_data.find(index); d != m_data.end()) {
      std::memcpy(out, d->second.data(), kImageSector);
      return;
    }
    for (auto f = m_fills.rbegin(); f != m_fills.rend(); ++f) {
      if (index < f->first || index - f->first >= f->count) continue;
      if (!f->counting) {
        std::memset(out, f->value, kImageSector);
        return;
      }
      uint16_t word = static_cast<uint16_t>(f->value + (index - f->first) * (kImageSector / 2));
      for (uint32_t i = 0; i < kImageSector; i += 2, ++word) {
        out[i] = static_cast<uint8_t>(word);
        out[i + 1] = static_cast<uint8_t>(word >> 8);
      }
      return;
    }
    std::memset(out, 0, kImageSector);
  }

  uint8_t m_options = 0;
  uint64_t m_sectors = 0;
  uint64_t m_writeBudget;
  std::map<uint64_t, Sector> m_data;
  std::vector<Fill> m_fills;
  std::map<uint64_t, Sector> m_written;
};

}  // namespace vxfuzz
