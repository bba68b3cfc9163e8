// SPDX-License-Identifier: GPL-2.0-or-later
// The record of a disk the scan does not offer: the reason spread over the
// two label fields, each cut between UTF-8 characters so that each holds
// valid text of its own.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "helper/stub/stub.h"

namespace {

// The longest head of text that fits a field of `size` bytes with its NUL,
// ending between two characters.
size_t HeadFitting(std::string_view text, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  // A continuation byte starts no character: step back to one that does.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

template <size_t N>
std::string_view PutHead(char (&field)[N], std::string_view text) {
  const size_t n = HeadFitting(text, N);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return text.substr(n);
}

}  // namespace

DiskRecord RefusedDiskRecord(const StubScannedDisk& disk) {
  DiskRecord r{};
  r.flags = DISK_FLAG_REFUSED;
  r.number = disk.number;
  r.size = disk.size;
  PutHead(r.name, disk.name);
  std::string rest(PutHead(r.leftLabel, disk.refusal));
  if (rest.size() > sizeof r.rightLabel - 1) {
    // The rest does not fit: as much as does, and an ellipsis that says so.
    static constexpr char kEllipsis[] = "\xE2\x80\xA6";
    rest.resize(HeadFitting(rest, sizeof r.rightLabel - (sizeof kEllipsis - 1)));
    rest += kEllipsis;
  }
  PutHead(r.rightLabel, rest);
  return r;
}
