// SPDX-License-Identifier: GPL-2.0-or-later
// The rules a piece of script text obeys before it reaches the file. A
// script is run later with every right on the disks, and most of what it
// quotes (paths, labels, folders, list texts, the comment) came from
// outside: a value that brought its own double quote or line break would
// close the quoted text and add a statement of its choosing. So a value
// may add no double quote, no control byte and no broken UTF-8 to the
// text its format gives; a piece that breaks this is refused whole.
#pragma once
#include <cstddef>
#include <string>

namespace ScriptText {

// The longest piece written in one go; longer text is cut there (at a
// character boundary, so that the cut leaves valid UTF-8).
constexpr size_t kMaxPiece = 4095;

// Bytes that end or leave a quoted text or a line: '"', the C0 controls
// (tab, CR and LF among them) and DEL.
bool IsBreaking(unsigned char c);
size_t CountBreaking(const char* text, size_t length);
bool IsValidUtf8(const char* text, size_t length);

// True when `piece`, made from `format` and its values, holds no more
// breaking bytes than the format itself and is valid UTF-8.
bool ValuesAreInert(const char* format, const std::string& piece);

// Cuts `piece` to at most kMaxPiece bytes without splitting a character.
void CutToPiece(std::string* piece);

// A quoted path that ends in a backslash right before its closing quote
// gets a slash there: only the last quote of the piece is looked at and
// only the byte before it changes.
void ApplySlashRule(std::string* piece);

// `path` with "_$(YEAR)_$(MONTH)$(DAY)" before the last dot of its file
// name, or at its end when the file name has no dot; a dot in a folder
// name is never taken.
std::string WithDateSuffix(const std::string& path);

}  // namespace ScriptText
