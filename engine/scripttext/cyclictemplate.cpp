// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/scripttext/cyclictemplate.h"

#include <cstring>
#include <string_view>

#include "engine/scripttext/scripttext.h"

namespace CyclicTemplate {

bool IsNewLine(char c) { return c == '\r' || c == '\n'; }
bool IsWhiteSpace(char c) { return c == '\t' || c == ' '; }
bool IsAlphabetic(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

size_t SkipChars(const std::string& text, size_t at, bool (*test)(char)) {
  while (at < text.size() && test(text[at])) ++at;
  return at < text.size() ? at : text.size();
}

size_t SkipCharsNot(const std::string& text, size_t at, bool (*test)(char)) {
  while (at < text.size() && !test(text[at])) ++at;
  return at < text.size() ? at : text.size();
}

namespace {

bool IsCommentOrLineEnd(char c) { return c == '/' || IsNewLine(c); }

// The end of the line that starts at `at`, its line-end bytes included.
size_t LineEnd(const std::string& text, size_t at) {
  return SkipChars(text, SkipCharsNot(text, at, IsNewLine), IsNewLine);
}

// True when only blanks and tabs stand between the line's start and `at`.
bool IsFirstWord(const std::string& text, size_t at) {
  while (at > 0 && IsWhiteSpace(text[at - 1])) --at;
  return at == 0 || IsNewLine(text[at - 1]);
}

// The first `word` at or after `from` (and before `limit`) that is its
// line's first word; npos when there is none.
size_t FindFirstWord(const std::string& text, std::string_view word, size_t from, size_t limit) {
  for (size_t at = text.find(word, from); at != std::string::npos && at + word.size() <= limit;
       at = text.find(word, at + 1))
    if (IsFirstWord(text, at)) return at;
  return std::string::npos;
}

// The last such `word` in [from, limit).
size_t FindLastWord(const std::string& text, std::string_view word, size_t from, size_t limit) {
  size_t found = std::string::npos;
  for (size_t at = FindFirstWord(text, word, from, limit); at != std::string::npos;
       at = FindFirstWord(text, word, at + 1, limit))
    found = at;
  return found;
}

bool LineIsInert(std::string_view line) {
  size_t quotes = 0;
  for (const char c : line) {
    if (c == '"')
      ++quotes;
    else if (ScriptText::IsBreaking(static_cast<unsigned char>(c)) && c != '\t')
      return false;
  }
  return quotes % 2 == 0 && ScriptText::IsValidUtf8(line.data(), line.size());
}

// The words an options block of the writer's own says; a section line
// that begins with one of them is the writer's to write.
constexpr const char* kStandardWords[] = {
    "options",     "cmp",   "mfs",       "pwd",       "hddrawprocess", "cas",    "notempfiles",
    "nosignature", "label", "autonames", "hotbackup", "tempdrive",     "usevss", "store",
    "OPTIONS",     "CMP",   "MFS",       "PWD",       "HDDRAWPROCESS", "CAS",    "NOTEMPFILES",
    "NOSIGNATURE", "LABEL", "AUTONAMES", "HOTBACKUP", "TEMPDRIVE",     "USEVSS", "STORE"};

bool IsStandard(std::string_view word) {
  for (const char* standard : kStandardWords)
    if (word.substr(0, std::strlen(standard)) == standard) return true;
  return false;
}

}  // namespace

void FillSpaceUntilCommentOrEnd(std::string* text, size_t at) {
  const size_t end = SkipCharsNot(*text, at, IsCommentOrLineEnd);
  for (size_t i = at; i < end; ++i) (*text)[i] = ' ';
}

bool IsInertTemplate(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = SkipCharsNot(text, at, IsNewLine);
    if (!LineIsInert(std::string_view(text).substr(at, end - at))) return false;
    at = SkipChars(text, end, IsNewLine);
  }
  return true;
}

bool FillNumber(std::string* text, const char* marker, uint32_t value) {
  const size_t at = text->find(marker);
  if (at == std::string::npos) return false;
  const std::string number = std::to_string(value) + " ";
  // Every marker is longer than the longest number.
  text->replace(at, number.size(), number);
  FillSpaceUntilCommentOrEnd(text, at + number.size());
  return true;
}

bool FillFolder(std::string* text, const std::string& quoted) {
  static constexpr char kMarker[] = "STRINGPARAMETER(dir)";
  constexpr size_t kMarkerLength = sizeof kMarker - 1;
  const size_t at = text->find(kMarker);
  if (at == std::string::npos) return false;
  size_t room = kMarkerLength;
  // The marker's own spacing: one blank or tab after it is the value's,
  // never a line end, which would leave half a CR LF behind.
  if (at + room < text->size() && IsWhiteSpace((*text)[at + room])) ++room;
  if (quoted.size() <= room) {
    text->replace(at, quoted.size(), quoted);
    FillSpaceUntilCommentOrEnd(text, at + quoted.size());
  } else {
    text->replace(at, room, quoted);
  }
  return true;
}

bool InsertBefore(std::string* text, const char* before, const std::string& insert) {
  const size_t at = text->find(before);
  if (at == std::string::npos) return false;
  text->insert(at, insert);
  return true;
}

bool FindOptionsSection(const std::string& text, size_t from, size_t* start, size_t* end) {
  struct Pair {
    std::string_view end, start;
  };
  static constexpr Pair kPairs[] = {{"STORE\n", "OPTIONS\n"},
                                    {"store\n", "options\n"},
                                    {"STORE\r\n", "OPTIONS\r\n"},
                                    {"store\r\n", "options\r\n"}};
  // The earliest end keyword of any spelling closes the next section, so
  // that a template mixing cases has every section of it replaced.
  const Pair* found = nullptr;
  size_t close = std::string::npos;
  for (const Pair& pair : kPairs) {
    const size_t at = FindFirstWord(text, pair.end, from, text.size());
    if (at < close) {
      close = at;
      found = &pair;
    }
  }
  if (!found) return false;
  size_t open = FindLastWord(text, found->start, from, close);
  if (open == std::string::npos) return false;
  while (open > from && IsWhiteSpace(text[open - 1])) --open;
  *start = open;
  *end = close + found->end.size();
  return true;
}

std::string ExtractNonStandardOptions(const std::string& section) {
  std::string kept;
  for (size_t at = 0; at < section.size();) {
    const size_t next = LineEnd(section, at);
    const size_t word = SkipChars(section, at, IsWhiteSpace);
    const size_t wordEnd = std::min(SkipChars(section, word, IsAlphabetic), next);
    const std::string_view first = std::string_view(section).substr(word, wordEnd - word);
    // A line is kept whole: a cut one could end inside a quoted text.
    if (!first.empty() && !IsStandard(first)) {
      kept.append(section, at, next - at);
      if (!IsNewLine(kept.back())) kept += "\r\n";
    }
    at = next;
  }
  return kept;
}

}  // namespace CyclicTemplate
