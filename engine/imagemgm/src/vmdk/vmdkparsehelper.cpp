// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vmdk/vmdkparsehelper.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkwords.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkparsehelper"
constexpr uint32_t kUuidChars = 36;
constexpr uint32_t kEsxUuidChars = 47;

// A term equals a word: same length, same characters.
bool HelperTermIs(const char* term, uint32_t len, const char* word) {
  return safe_strlen(word) == len && std::memcmp(term, word, len) == 0;
}

template <size_t N>
bool HelperLookUp(const VmdkWord (&table)[N], const char* term, uint32_t len, uint32_t* value) {
  for (const VmdkWord& w : table) {
    if (HelperTermIs(term, len, w.name)) {
      *value = w.value;
      return true;
    }
  }
  return false;
}

}  // namespace

ParseHelper::ParseHelper(OMVL::CMemoryManager* mm, OMVL::CLog* log, ImFileStream* stream,
                         uint32_t lineEnds, bool report)
    : ImBase(mm, log),
      m_stream(stream),
      m_lineEnd(static_cast<char>(lineEnds & 0xFF)),
      m_blank(static_cast<char>(lineEnds >> 8 & 0xFF)),
      m_crlf1(static_cast<char>(lineEnds >> 16 & 0xFF)),
      m_crlf2(static_cast<char>(lineEnds >> 24 & 0xFF)),
      m_report(report),
      m_value{} {}

uint32_t ParseHelper::Next(char& c) {
  const bool passedLineEnd = m_started && AtLineEnd(c);
  char ch = 0;
  const uint32_t rc = m_stream->Read(&ch, 1);
  m_havePrev = m_started && !m_eos;
  m_prev = c;
  m_started = true;
  if (rc == VIM_E_END_OF_REGION) {
    m_eos = true;
    return 0;
  }
  if (rc != 0) return VIM_FAIL(m_log, rc);
  c = ch;
  if (passedLineEnd) m_lineChars = 0;
  // Padding NULs after the text are one long skipped line; they do not
  // count toward the bound on a line's length.
  if (c != 0 && ++m_lineChars > kVmdkMaxLine) {
    if (m_report) VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    return VIM_E_INVALID_IMAGE;
  }
  return 0;
}

uint32_t ParseHelper::SkipSpaces(char& c, uint32_t& count) {
  count = 0;
  while (IsBlank(c)) {
    ++count;
    if (uint32_t rc = Next(c)) return rc;
  }
  return 0;
}

uint32_t ParseHelper::ReadTerm(char& c, char* buffer, uint32_t size, uint32_t& length) {
  length = 0;
  while (length < size && !m_eos && !AtLineEnd(c) && !IsBlank(c) && c != '=') {
    buffer[length++] = c;
    if (uint32_t rc = Next(c)) return rc;
  }
  return 0;
}

uint32_t ParseHelper::SkipJunction(char& c, uint32_t& before, uint32_t& after, bool& equals) {
  after = 0;
  if (uint32_t rc = SkipSpaces(c, before)) return rc;
  equals = Is(c, '=');
  // Passed over whether or not it is '='.
  if (!m_eos) {
    if (uint32_t rc = Next(c)) return rc;
  }
  return SkipSpaces(c, after);
}

uint32_t ParseHelper::ReadVal(char& c, char* buffer, uint32_t size, bool& open, bool& close,
                              uint32_t& length) {
  open = close = false;
  length = 0;
  if (Is(c, '"')) {
    open = true;
    if (uint32_t rc = Next(c)) return rc;
  }
  while (!m_eos && !AtLineEnd(c)) {
    if (open ? c == '"' : (c == '"' && length >= 1)) {
      close = true;
      if (uint32_t rc = Next(c)) return rc;
      break;
    }
    if (!open && IsBlank(c)) break;
    if (length == size) break;  // the rest of the line is left
    buffer[length++] = c;
    if (uint32_t rc = Next(c)) return rc;
  }
  // The first character of a two-character line end is not part of it.
  if (length > 0 && buffer[length - 1] == m_crlf1 && !m_eos && c == m_crlf2 && m_havePrev &&
      m_prev == m_crlf1)
    --length;
  return 0;
}

uint32_t ParseHelper::SkipLast(char& c, uint32_t& passed, uint64_t stopAt) {
  passed = 0;
  while (!m_eos && !AtLineEnd(c)) {
    if (m_stream->GetPos() >= stopAt) return 0;
    ++passed;
    if (uint32_t rc = Next(c)) return rc;
  }
  if (m_eos) return 0;
  ++passed;
  return Next(c);
}

uint32_t ParseHelper::KeyValue(char& c, char* buffer, uint32_t size, bool& equals, bool& open,
                               bool& close, uint32_t& length) {
  open = close = false;
  length = 0;
  uint32_t before = 0, after = 0;
  if (uint32_t rc = SkipJunction(c, before, after, equals)) return rc;
  if (!equals) return 0;  // a value without '=' is not read
  return ReadVal(c, buffer, size, open, close, length);
}

uint32_t ParseHelper::ReadVersion(char& c, uint32_t& version, bool& valid) {
  version = 0xFFFF;  // could not be read
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  valid = eq && !open && !close && len > 0;
  if (eq && len > 0) {
    const bool negative = m_value[0] == '-';
    const uint32_t skip = negative ? 1 : 0;
    uint64_t v = 0;
    if (str2num(m_value + skip, len - skip, &v, 10, 4) > 0)
      version = negative ? 0 : static_cast<uint32_t>(v);
    else
      valid = false;
  }
  return 0;
}

uint32_t ParseHelper::ReadCID(char& c, uint32_t& cid, bool& valid) {
  cid = 0xFFFFFFFF;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  uint64_t v = 0;
  valid = eq && open == close && len >= 1 && len <= 8 && str2num(m_value, len, &v, 16, 4) == len;
  if (valid) cid = static_cast<uint32_t>(v);
  return 0;
}

uint32_t ParseHelper::ReadFileName(char& c, char* name, uint32_t& length, bool& valid) {
  bool eq, open, close;
  const uint32_t rc = KeyValue(c, name, kVmdkNameSize, eq, open, close, length);
  name[length] = 0;
  valid = eq && open && close;
  return rc;
}

uint32_t ParseHelper::ReadCreateType(char& c, uint32_t& type, bool& valid) {
  type = VMDK_CT_NONE;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  uint32_t value = 0;
  const bool known = eq && HelperLookUp(kCreateTypeWords, m_value, len, &value);
  if (known) type = value;
  valid = known && open == close;
  return 0;
}

uint32_t ParseHelper::ReadAdapterType(char& c, uint32_t& type, bool& valid) {
  type = VMDK_ADAPTER_NONE;
  valid = false;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  if (!eq || open != close) return 0;
  // Compared over the word's length only: a value that goes on after a
  // word reads as that word.
  for (const VmdkWord& w : kAdapterWords) {
    const uint32_t n = safe_strlen(w.name);
    if (len >= n && std::memcmp(m_value, w.name, n) == 0) {
      type = w.value;
      valid = true;
      break;
    }
  }
  return 0;
}

uint32_t ParseHelper::ReadDecimalDword(char& c, uint32_t& value, bool& valid) {
  value = 0;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  uint64_t v = 0;
  valid = eq && open == close && (len == 0 || str2num(m_value, len, &v, 10, 4) == len);
  if (valid) value = static_cast<uint32_t>(v);
  return 0;
}

uint32_t ParseHelper::ReadUuid(char& c, _GUID& uuid, bool& valid) {
  std::memset(&uuid, 0, sizeof uuid);
  valid = false;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  if (!eq || len < kUuidChars) return 0;
  // 8-4-4-4-12 over the first 36 characters.
  static constexpr uint32_t kGroups[5] = {8, 4, 4, 4, 12};
  uint64_t g[5] = {};
  uint32_t pos = 0;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const uint32_t room = kUuidChars - pos;
    const uint32_t want = kGroups[i] < room ? kGroups[i] : room;
    const uint32_t n = str2num(m_value + pos, want, &g[i], 16, 8);
    if (n != kGroups[i]) ok = false;
    pos += n;
    if (i < 4) {
      if (pos < kUuidChars && m_value[pos] == '-')
        ++pos;
      else
        ok = false;
    }
  }
  uuid.Data1 = static_cast<uint32_t>(g[0]);
  uuid.Data2 = static_cast<uint16_t>(g[1]);
  uuid.Data3 = static_cast<uint16_t>(g[2]);
  uuid.Data4[0] = static_cast<uint8_t>(g[3] >> 8);
  uuid.Data4[1] = static_cast<uint8_t>(g[3]);
  for (int k = 0; k < 6; ++k) uuid.Data4[2 + k] = static_cast<uint8_t>(g[4] >> (8 * (5 - k)));
  valid = ok && open == close && len == kUuidChars;
  return 0;
}

uint32_t ParseHelper::ReadEsxUuid(char& c, _GUID& uuid, bool& valid) {
  std::memset(&uuid, 0, sizeof uuid);
  valid = false;
  bool eq, open, close;
  uint32_t len;
  if (uint32_t rc = KeyValue(c, m_value, kVmdkTermSize, eq, open, close, len)) return rc;
  if (!eq || len < kUuidChars) return 0;
  // Sixteen bytes in storage order, one every third character.
  uint8_t bytes[16] = {};
  for (uint32_t i = 0; i < 16 && 3 * i < len; ++i) {
    const uint32_t room = len - 3 * i;
    uint64_t v = 0;
    str2num(m_value + 3 * i, room < 2 ? room : 2, &v, 16, 1);
    bytes[i] = static_cast<uint8_t>(v);
  }
  std::memcpy(&uuid, bytes, sizeof bytes);
  valid = open == close && len == kEsxUuidChars;
  return 0;
}

bool ParseHelper::CheckExtentAccess(const char* term, uint32_t length, uint32_t& access) {
  return HelperLookUp(kAccessWords, term, length, &access);
}

}  // namespace VIM

#undef VIM_SOURCE
