// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/scripttext/scripttext.h"

#include <cstring>

namespace ScriptText {

bool IsBreaking(unsigned char c) { return c == '"' || c < 0x20 || c == 0x7F; }

size_t CountBreaking(const char* text, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i)
    if (IsBreaking(static_cast<unsigned char>(text[i]))) ++n;
  return n;
}

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that
// cannot start one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Overlong forms, surrogates and code points above U+10FFFF are refused by
// the ranges of the second byte.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second <= 0x8F;
  return true;
}

}  // namespace

bool IsValidUtf8(const char* text, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    const size_t n = SequenceLength(s[i]);
    if (n == 0 || i + n > length) return false;
    for (size_t k = 1; k < n; ++k)
      if (!IsContinuation(s[i + k])) return false;
    if (n > 1 && !SecondByteFits(s[i], s[i + 1])) return false;
    i += n;
  }
  return true;
}

bool ValuesAreInert(const char* format, const std::string& piece) {
  return CountBreaking(piece.data(), piece.size()) <= CountBreaking(format, std::strlen(format)) &&
         IsValidUtf8(piece.data(), piece.size());
}

void CutToPiece(std::string* piece) {
  if (piece->size() <= kMaxPiece) return;
  size_t end = kMaxPiece;
  // Back to the start of the character the cut falls into, when it falls
  // inside one.
  while (end > 0 && IsContinuation(static_cast<unsigned char>((*piece)[end]))) --end;
  piece->resize(end);
}

void ApplySlashRule(std::string* piece) {
  const size_t quote = piece->rfind('"');
  if (quote == std::string::npos || quote == 0) return;
  if ((*piece)[quote - 1] == '\\') (*piece)[quote - 1] = '/';
}

std::string WithDateSuffix(const std::string& path) {
  static const char kSuffix[] = "_$(YEAR)_$(MONTH)$(DAY)";
  if (path.empty()) return path;
  // The extension is the file name's: a dot in a folder's name is none.
  const size_t slash = path.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameAt) return path + kSuffix;
  return path.substr(0, dot) + kSuffix + path.substr(dot);
}

}  // namespace ScriptText
