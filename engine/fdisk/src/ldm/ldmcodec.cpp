// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/ldm/ldmcodec.h"

#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/string2guid.h"

namespace FDISK {

namespace {

// Wide strings are at most 255 characters (the count is one byte).
constexpr uint32_t kWideMax = 255;

// Goes through memcpy because an offset from the table need not be aligned for T. T must have the
// width of the host field, since nothing here checks it.
template <class T>
void Put(void* host, int32_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(host) + offset, &value, sizeof value);
}

template <class T>
T Get(const void* host, int32_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(host) + offset, sizeof value);
  return value;
}

// The count byte and its n bytes: n within capacity and within the input.
bool TakeCounted(const uint8_t*& p, const uint8_t* end, uint32_t capacity, uint32_t* n) {
  if (p >= end) return false;
  *n = *p++;
  // The count byte is already consumed when this fails; callers give up the whole record then, so
  // the moved pointer does not matter.
  return *n <= capacity && *n <= static_cast<size_t>(end - p);
}

// Reads a count and one byte per character, or, after a leading 0xFF, a count and two bytes per
// character, high byte first. 02 41 42 gives "AB"; FF 01 01 42 gives the single unit 0x0142. The
// text is allocated from mm and belongs to the caller, who releases it with FreeWideText.
bool DecodeWide(const uint8_t*& p, const uint8_t* end, char16_t** out, OMVL::CMemoryManager* mm) {
  *out = nullptr;
  bool wide = false;
  if (p >= end) return false;
  if (*p == 0xFF) {
    wide = true;
    ++p;
    if (p >= end) return false;
  }
  const uint32_t n = *p++;
  const size_t bytes = wide ? 2u * n : n;
  if (bytes > static_cast<size_t>(end - p)) return false;
  // An empty text succeeds with a null pointer and no allocation, so null in the host means empty
  // and not failure.
  if (n == 0) return true;
  auto* text = static_cast<char16_t*>(mm->Malloc((n + 1) * sizeof(char16_t)));
  if (!text) return false;
  for (uint32_t i = 0; i < n; ++i)
    text[i] = wide ? static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]) : p[i];
  text[n] = 0;
  p += bytes;
  *out = text;
  return true;
}

// Writes the form DecodeWide reads and returns the position after it, or null when it does not
// fit. Null and zero-length texts both become a single 0 byte and read back as null.
uint8_t* EncodeWide(uint8_t* p, const uint8_t* end, const char16_t* text) {
  if (!text) {
    if (p >= end) return nullptr;
    *p++ = 0;
    return p;
  }
  uint32_t n = WideLength(text);
  if (n > kWideMax) n = kWideMax;
  // A narrow count of 255 would be the byte 0xFF, which the reader takes for the wide marker.
  // Texts of that length, or longer ones cut to it, therefore use the wide form even for plain
  // ASCII: FF FF and 510 bytes.
  bool wide = n == kWideMax;
  for (uint32_t i = 0; i < n && !wide; ++i) wide = text[i] > 0xFF;
  const size_t need = (wide ? 2 : 1) + (wide ? 2u * n : n);
  if (need > static_cast<size_t>(end - p)) return nullptr;
  if (wide) *p++ = 0xFF;
  *p++ = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (wide) {
      *p++ = static_cast<uint8_t>(text[i] >> 8);
      *p++ = static_cast<uint8_t>(text[i]);
    } else {
      *p++ = static_cast<uint8_t>(text[i]);
    }
  }
  return p;
}

// Bytes needed without leading zeros: 255 takes 1, 256 takes 2, and 0 takes none, so a zero value
// is stored as its count byte alone.
uint32_t MinimalLength(uint64_t v) {
  uint32_t n = 0;
  while (v) {
    ++n;
    v >>= 8;
  }
  return n;
}

}  // namespace

// With n = 0 the result is 0, which matches how MinimalLength stores zero. More than 8 bytes would
// push the first ones out, so callers limit n.
uint64_t ReadBe(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Keeps the low n bytes of the value, highest first: 0x1234 with n = 2 gives 12 34. Higher bytes
// are dropped silently, and n must not exceed 8.
void WriteBe(uint8_t* p, uint64_t value, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}

uint32_t WideLength(const char16_t* text) {
  uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

void FreeWideText(OMVL::CMemoryManager* mm, char16_t* text) {
  if (text) mm->Free(text);
}

// The record stores the three numeric fields high byte first, so they are converted: 01 02 03 04
// becomes Data1 = 0x01020304. Data4 is a plain byte array and keeps its order.
void GuidFromRecord(const uint8_t* p, GUID* guid) {
  guid->Data1 = static_cast<uint32_t>(ReadBe(p, 4));
  guid->Data2 = static_cast<uint16_t>(ReadBe(p + 4, 2));
  guid->Data3 = static_cast<uint16_t>(ReadBe(p + 6, 2));
  std::memcpy(guid->Data4, p + 8, 8);
}

void GuidToRecord(const GUID& guid, uint8_t* p) {
  WriteBe(p, guid.Data1, 4);
  WriteBe(p + 4, guid.Data2, 2);
  WriteBe(p + 6, guid.Data3, 2);
  std::memcpy(p + 8, guid.Data4, 8);
}

// The buffer must hold 37 bytes, the zero included.
void GuidToText(const GUID& guid, char* text) { Guid2String(&guid, text, 37, 0); }

// Only the first 36 characters are parsed, so a longer, padded field is accepted. Parsing into a
// local leaves *guid untouched on failure.
bool GuidFromText(const char* text, uint32_t length, GUID* guid) {
  if (length < 36) return false;
  GUID parsed;
  std::memset(&parsed, 0, sizeof parsed);
  if (!String2GuidEx(&parsed, text, 36)) return false;
  *guid = parsed;
  return true;
}

// Bytes 8 to 11 are left out, so a value stored there does not change the sum. For a 512-byte
// sector 508 bytes are added, at most 129540, far from overflowing.
uint32_t GetLdmCheckSum(const uint8_t* sector, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length && i < 8; ++i) sum += sector[i];
  for (uint32_t i = 12; i < length; ++i) sum += sector[i];
  return sum;
}

// Walks the table in order, reading each item at the current input position and storing it at its
// host offset; returns the position after the last item, or null on failure. A failure leaves the
// host partly filled, possibly with allocated wide texts, so the host should be zeroed beforehand
// for the caller to tell which ones to free.
const uint8_t* UnPackValuesEx(const PackStruct* table, uint32_t count, void* host,
                              const uint8_t* begin, const uint8_t* end, OMVL::CMemoryManager* mm) {
  const uint8_t* p = begin;
  if (!p || !end || p > end) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const PackStruct& t = table[i];
    const size_t left = static_cast<size_t>(end - p);
    // DiskSize 0 marks an item of variable length, which needs at least its count byte; a fixed
    // item must be there in full.
    if (t.DiskSize == 0 ? left < 1 : left < t.DiskSize) return nullptr;
    // A kind beyond the known range is passed over without consuming input, and its host field
    // stays as it was.
    if (t.Kind > LDM_KIND_LAST) continue;
    const int32_t at = t.HostOffset;
    uint32_t n = 0;
    switch (t.Kind) {
      case LDM_U8:
        Put<uint8_t>(host, at, *p++);
        break;
      case LDM_U16:
        if (left < 2) return nullptr;
        Put<uint16_t>(host, at, static_cast<uint16_t>(ReadBe(p, 2)));
        p += 2;
        break;
      case LDM_U32:
        if (left < 4) return nullptr;
        Put<uint32_t>(host, at, static_cast<uint32_t>(ReadBe(p, 4)));
        p += 4;
        break;
      case LDM_VAR_U32:
        // The count is held to 4 even if the table allows more, as the host field is 32 bits wide.
        if (!TakeCounted(p, end, t.Capacity < 4 ? t.Capacity : 4, &n)) return nullptr;
        Put<uint32_t>(host, at, static_cast<uint32_t>(ReadBe(p, n)));
        p += n;
        break;
      case LDM_U64:
      case LDM_STAMP:
      case LDM_U64_B:
        // Always eight bytes, also where a table says fewer; checked here
        // so that such an item never reads past its input.
        if (left < 8) return nullptr;
        Put<uint64_t>(host, at, ReadBe(p, 8));
        p += 8;
        break;
      case LDM_VAR_I64: {
        if (p >= end) return nullptr;
        const uint8_t c = *p++;
        // The low seven bits give the length and the top bit the sign: 82 01 00 is a two-byte
        // magnitude of 256, negative, so -256.
        n = c & 0x7F;
        if (n > t.Capacity || n > 8 || n > static_cast<size_t>(end - p)) return nullptr;
        const uint64_t magnitude = ReadBe(p, n);
        p += n;
        const int64_t value =
            (c & 0x80) ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        Put<int64_t>(host, at, value);
        break;
      }
      case LDM_BYTES:
        std::memset(static_cast<uint8_t*>(host) + at, 0, t.Capacity);
        std::memcpy(static_cast<uint8_t*>(host) + at, p, t.DiskSize);
        p += t.DiskSize;
        break;
      case LDM_TEXT:
        if (!TakeCounted(p, end, t.Capacity, &n)) return nullptr;
        // A text that fills the whole capacity has no zero after it, so readers of the field must
        // stop at its size.
        std::memset(static_cast<uint8_t*>(host) + at, 0, t.Capacity);
        std::memcpy(static_cast<uint8_t*>(host) + at, p, n);
        p += n;
        break;
      case LDM_WIDE_TEXT: {
        char16_t* text = nullptr;
        const bool ok = DecodeWide(p, end, &text, mm);
        // Stored before the result is checked, so after a failure the field holds null and not a
        // stale pointer.
        Put<char16_t*>(host, at, text);
        if (!ok) return nullptr;
        break;
      }
      case LDM_VAR_U64:
        if (!TakeCounted(p, end, t.Capacity < 8 ? t.Capacity : 8, &n)) return nullptr;
        Put<uint64_t>(host, at, ReadBe(p, n));
        p += n;
        break;
      case LDM_GUID: {
        if (left < 16) return nullptr;
        GUID g;
        GuidFromRecord(p, &g);
        std::memcpy(static_cast<uint8_t*>(host) + at, &g, sizeof g);
        p += 16;
        break;
      }
      case LDM_GUID_TEXT: {
        GUID g;
        if (!GuidFromText(reinterpret_cast<const char*>(p), t.DiskSize, &g)) return nullptr;
        std::memcpy(static_cast<uint8_t*>(host) + at, &g, sizeof g);
        // The whole field is consumed, including padding after the 36 characters.
        p += t.DiskSize;
        break;
      }
      case LDM_GUID_VAR: {
        if (!TakeCounted(p, end, 64, &n)) return nullptr;
        GUID g;
        if (!GuidFromText(reinterpret_cast<const char*>(p), n, &g)) return nullptr;
        std::memcpy(static_cast<uint8_t*>(host) + at, &g, sizeof g);
        p += n;
        break;
      }
      default:
        break;
    }
  }
  return p;
}

// The reverse of UnPackValuesEx over the same table; returns the end of the written bytes, or null
// when the room runs out, with the output then partly written. Variable items take their shortest
// form, so a record may change length when it is read and written back.
uint8_t* PackValuesEx(const PackStruct* table, uint32_t count, const void* host, uint8_t* out,
                      const uint8_t* outEnd, OMVL::CMemoryManager* /*mm*/) {
  uint8_t* p = out;
  // A null output pointer counts as no room, so it fails at the first item written.
  auto room = [&](size_t n) { return p && n <= static_cast<size_t>(outEnd - p); };
  for (uint32_t i = 0; i < count; ++i) {
    const PackStruct& t = table[i];
    if (t.Kind > LDM_KIND_LAST) continue;
    const int32_t at = t.HostOffset;
    switch (t.Kind) {
      case LDM_U8:
        if (!room(1)) return nullptr;
        *p++ = Get<uint8_t>(host, at);
        break;
      case LDM_U16:
        if (!room(2)) return nullptr;
        WriteBe(p, Get<uint16_t>(host, at), 2);
        p += 2;
        break;
      case LDM_U32:
        if (!room(4)) return nullptr;
        WriteBe(p, Get<uint32_t>(host, at), 4);
        p += 4;
        break;
      case LDM_VAR_U32:
      case LDM_VAR_U64: {
        const uint64_t v =
            t.Kind == LDM_VAR_U32 ? Get<uint32_t>(host, at) : Get<uint64_t>(host, at);
        // 300 needs two bytes and is written as 02 01 2C.
        const uint32_t n = MinimalLength(v);
        if (!room(1 + n)) return nullptr;
        *p++ = static_cast<uint8_t>(n);
        WriteBe(p, v, n);
        p += n;
        break;
      }
      case LDM_U64:
      case LDM_STAMP:
      case LDM_U64_B:
        if (!room(8)) return nullptr;
        WriteBe(p, Get<uint64_t>(host, at), 8);
        p += 8;
        break;
      case LDM_VAR_I64: {
        const int64_t v = Get<int64_t>(host, at);
        // Computed unsigned so that the lowest int64_t works as well: its magnitude 2^63 takes 8
        // bytes and the count byte becomes 0x88.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        const uint32_t n = MinimalLength(magnitude);
        if (!room(1 + n)) return nullptr;
        *p++ = static_cast<uint8_t>(n | (v < 0 ? 0x80 : 0));
        WriteBe(p, magnitude, n);
        p += n;
        break;
      }
      case LDM_BYTES:
        if (!room(t.DiskSize)) return nullptr;
        std::memcpy(p, static_cast<const uint8_t*>(host) + at, t.DiskSize);
        p += t.DiskSize;
        break;
      case LDM_TEXT: {
        const char* s = reinterpret_cast<const char*>(static_cast<const uint8_t*>(host) + at);
        uint32_t n = 0;
        while (n < t.Capacity && s[n]) ++n;
        if (!room(1 + n)) return nullptr;
        *p++ = static_cast<uint8_t>(n);
        std::memcpy(p, s, n);
        p += n;
        break;
      }
      case LDM_WIDE_TEXT:
        p = p ? EncodeWide(p, outEnd, Get<char16_t*>(host, at)) : nullptr;
        if (!p) return nullptr;
        break;
      case LDM_GUID: {
        if (!room(16)) return nullptr;
        GUID g;
        std::memcpy(&g, static_cast<const uint8_t*>(host) + at, sizeof g);
        GuidToRecord(g, p);
        p += 16;
        break;
      }
      case LDM_GUID_TEXT: {
        if (!room(t.DiskSize) || t.DiskSize < 36) return nullptr;
        GUID g;
        std::memcpy(&g, static_cast<const uint8_t*>(host) + at, sizeof g);
        char text[37];
        GuidToText(g, text);
        // Clears the tail first, so a field longer than 36 bytes ends in zeros and not in old
        // buffer contents.
        std::memset(p, 0, t.DiskSize);
        std::memcpy(p, text, 36);
        p += t.DiskSize;
        break;
      }
      case LDM_GUID_VAR: {
        // One count byte and 36 characters; the terminating zero is not stored.
        if (!room(37)) return nullptr;
        GUID g;
        std::memcpy(&g, static_cast<const uint8_t*>(host) + at, sizeof g);
        char text[37];
        GuidToText(g, text);
        *p++ = 36;
        std::memcpy(p, text, 36);
        p += 36;
        break;
      }
      default:
        break;
    }
  }
  return p;
}

}  // namespace FDISK
