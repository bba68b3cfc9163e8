// SPDX-License-Identifier: GPL-2.0-or-later
// Small text helpers of the engine: trimming and case, mask lists, and the
// volume groups' UUIDs, which the engine keeps as 40-byte texts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace EngineTexts {

// Cuts trailing blanks, tabs and line ends in place; 1 when it cut.
int CutStrEndSpaces(char* text);
// Upper-cases in place; the length.
size_t UpCaseStr(char* text);
// Mask lists: zero-separated texts ended by an empty text. first with
// the texts of second it lacks (only second's first text with onlyFirst)
// in a new buffer the caller frees; first itself when second is null.
char* ConcatMaskLists(uint32_t* size, const char* first, const char* second, bool onlyFirst);
bool IsMaskInLists(const char* list, const char* mask);
// Text UUIDs: all 40 bytes zero; the same 40 bytes. Null is neither.
bool IsEmptyUUID(const char* uuid);
bool AreUUIDsEqual(const char* a, const char* b);

}  // namespace EngineTexts
