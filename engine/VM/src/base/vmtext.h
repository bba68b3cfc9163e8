// SPDX-License-Identifier: GPL-2.0-or-later
// Bounded text routines that accept null pointers and answer each with a
// defined value; characters are bytes compared as unsigned values.
#pragma once
#include <cstdint>

namespace OMVL {
class CMemoryManager;
}

namespace VM {

// Bytes before the NUL; 0 for null.
uint32_t Strlen(const char* text);
// Copies with the terminator; nothing for a null pointer.
void Strcpy(char* dst, const char* src);
// At most `count` characters, never a terminator.
void Strncpy(char* dst, const char* src, uint32_t count);
// 0 equal, -1 before, 1 after; -1 when either is null.
int32_t Strcmp(const char* a, const char* b);
// As Strcmp over at most `count` characters; 0 when either is null.
int32_t Strncmp(const char* a, const char* b, uint32_t count);
// Equal names; with `ignorePrefix` also "p:wanted" matches "wanted".
bool CompareXMLNames(const char* name, const char* wanted, bool ignorePrefix);
// False when some byte is 0x80 or above.
bool IsASCII(const char* text);
// Whether a name or a path may go into a configuration: valid UTF-8 (every
// file format here stores it as such, or converts it from it) and no
// control character. True for null (the writer's default). A text that is
// not is refused where it enters a machine, before anything is written.
bool IsWritableText(const char* text);
// Replaces `from` by `to` among the first `length` bytes, up to a NUL.
void ReplaceChars(char* buffer, uint32_t length, char from, char to);
// prefix + text + suffix in a new allocation the caller frees with `mem`.
// A null part, or three empty ones, gives a shared empty text that must not
// be freed; a failed allocation gives null.
const char* AppendString(OMVL::CMemoryManager* mem, const char* text, const char* prefix,
                         const char* suffix);
// Whether `text` is the shared empty text of AppendString.
bool IsSharedEmpty(const char* text);

}  // namespace VM
