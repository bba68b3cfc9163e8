// SPDX-License-Identifier: GPL-2.0-or-later
// The text work on the cyclic-backup template, a script kept beside the
// script being written ("CYCLBCKP.QSL"): its markers are filled with the
// request's numbers and folder, and its options sections are found so that
// the writer can put its own options block in their place, keeping the
// section's lines that are not standard options.
//
// The template is outside input: anyone who can write beside the script
// may have put it there, and its text reaches a script that runs later
// with every right on the disks. So nothing here trusts it: every index
// stays inside the text, and IsInertTemplate tells whether its lines keep
// to what a script line may hold before any of it is copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace CyclicTemplate {

bool IsNewLine(char c);
bool IsWhiteSpace(char c);
bool IsAlphabetic(char c);

// The first position from `at` whose character fails (SkipChars) or
// passes (SkipCharsNot) the test; the text's size when there is none.
size_t SkipChars(const std::string& text, size_t at, bool (*test)(char));
size_t SkipCharsNot(const std::string& text, size_t at, bool (*test)(char));

// Blanks from `at` up to the next slash or line end (or the text's end).
void FillSpaceUntilCommentOrEnd(std::string* text, size_t at);

// True when every line is valid UTF-8, holds no control byte but tab (the
// line ends aside) and closes every double quote it opens: a quoted text
// of the template then cannot run on into the lines the writer adds.
bool IsInertTemplate(const std::string& text);

// The first `marker` overwritten by "<value> " and blanked after it as far
// as FillSpaceUntilCommentOrEnd goes; the text keeps its length. False
// when the marker is not there.
bool FillNumber(std::string* text, const char* marker, uint32_t value);

// The first "STRINGPARAMETER(dir)" given the quoted folder `quoted`: over
// the marker when it fits there, in the marker's place (with one blank or
// tab after it) when it is longer. A line end after the marker stays.
bool FillFolder(std::string* text, const std::string& quoted);

// `insert` right before the first `before`; false when that is not there.
bool InsertBefore(std::string* text, const char* before, const std::string& insert);

// The next options section at or after `from`: from the start keyword's
// line ("options" or "OPTIONS", with the blanks before it) to the end of
// the store keyword's line. A keyword counts only as the line's first word,
// so that "restore" or "copyoptions" is never taken for one.
bool FindOptionsSection(const std::string& text, size_t from, size_t* start, size_t* end);

// The lines of a section whose first word is not a standard option of the
// options block the writer puts in its place, each ended by a line end.
std::string ExtractNonStandardOptions(const std::string& section);

}  // namespace CyclicTemplate
