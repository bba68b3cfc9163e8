// SPDX-License-Identifier: GPL-2.0-or-later
// Identifiers: new random ones, the two byte orders of a GUID's first
// three fields, and the 8-4-4-4-12 text form.
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

// Converts identifiers between three forms: the 16 bytes an image stores, a _GUID in memory, and
// hyphenated text. GetOrdered and PutOrdered build and split the first three fields by shifting,
// so the result does not depend on the host's byte order; the last eight bytes are copied in place
// under either flag. new_id fills a _GUID and stores it through uuid2id, and id2uuid undoes
// uuid2id when given the same flag.
uint64_t GetOrdered(const uint8_t* p, int bytes, bool littleEndian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[littleEndian ? i : bytes - 1 - i]} << (8 * i);
  return v;
}

void PutOrdered(uint8_t* p, uint64_t v, int bytes, bool littleEndian) {
  for (int i = 0; i < bytes; ++i)
    p[littleEndian ? i : bytes - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to maxDigits hexadecimal digits at *p; false when there is none.
bool ReadHex(const char*& p, int maxDigits, uint64_t* value) {
  uint64_t v = 0;
  int n = 0;
  // The terminator is no hex digit, so a short string ends the loop before anything behind it is
  // read.
  while (n < maxDigits && HexValue(p[n]) >= 0) {
    v = v << 4 | static_cast<uint64_t>(HexValue(p[n]));
    ++n;
  }
  // On failure both p and *value keep what they had.
  if (n == 0) return false;
  p += n;
  *value = v;
  return true;
}

}  // namespace

bool new_id(uint8_t* id, bool littleEndian) {
  _GUID guid{};
  if (!id || !prim::NewRandomGuid(&guid)) return false;
  uuid2id(&guid, id, littleEndian);
  return true;
}

void id2uuid(const uint8_t* id, _GUID* guid, bool littleEndian) {
  if (!id || !guid) return;
  // Stored bytes 78 56 34 12 become 0x12345678 when read little-endian and 0x78563412 when read
  // big-endian.
  guid->Data1 = static_cast<uint32_t>(GetOrdered(id, 4, littleEndian));
  guid->Data2 = static_cast<uint16_t>(GetOrdered(id + 4, 2, littleEndian));
  guid->Data3 = static_cast<uint16_t>(GetOrdered(id + 6, 2, littleEndian));
  for (int i = 0; i < 8; ++i) guid->Data4[i] = id[8 + i];
}

void uuid2id(const _GUID* guid, uint8_t* id, bool littleEndian) {
  if (!id || !guid) return;
  PutOrdered(id, static_cast<uint32_t>(guid->Data1), 4, littleEndian);
  PutOrdered(id + 4, static_cast<uint16_t>(guid->Data2), 2, littleEndian);
  PutOrdered(id + 6, static_cast<uint16_t>(guid->Data3), 2, littleEndian);
  for (int i = 0; i < 8; ++i) id[8 + i] = guid->Data4[i];
}

uint32_t uuid2str(const _GUID* guid, char* out) {
  if (!guid || !out) return 0;
  uint32_t n = 0;
  // Minimum width equals capacity in these calls, so leading zeros stay (0x1F prints as 0000001f)
  // and the text has a fixed length that out must have room for.
  n += num2str(static_cast<uint32_t>(guid->Data1), out + n, 8, 8, 16, false);
  out[n++] = '-';
  n += num2str(static_cast<uint16_t>(guid->Data2), out + n, 4, 4, 16, false);
  out[n++] = '-';
  n += num2str(static_cast<uint16_t>(guid->Data3), out + n, 4, 4, 16, false);
  out[n++] = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out[n++] = '-';
    n += num2str(guid->Data4[i], out + n, 2, 2, 16, false);
  }
  return n;
}

bool str2uuid(const char* text, _GUID* guid) {
  if (!text || !guid) return false;
  const char* p = text;
  uint64_t v = 0;
  // Fields are stored as they are parsed, so a false return can leave guid partly overwritten.
  if (!ReadHex(p, 8, &v)) return false;
  guid->Data1 = static_cast<uint32_t>(v);
  // This hyphen may be absent because ReadHex stops after eight digits: 12345678ABCD splits into
  // 0x12345678 and 0xABCD.
  if (*p == '-') ++p;
  if (!ReadHex(p, 4, &v)) return false;
  guid->Data2 = static_cast<uint16_t>(v);
  // At the end of the text the comparison fails first, so ReadHex is not called with p beyond the
  // terminator.
  if (*p++ != '-' || !ReadHex(p, 4, &v)) return false;
  guid->Data3 = static_cast<uint16_t>(v);
  if (*p++ != '-') return false;
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(p, 2, &v)) return false;
    guid->Data4[i] = static_cast<uint8_t>(v);
  }
  if (*p++ != '-') return false;
  for (int i = 2; i < 8; ++i) {
    if (!ReadHex(p, 2, &v)) return false;
    guid->Data4[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace VIM
