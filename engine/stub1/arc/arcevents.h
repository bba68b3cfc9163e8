// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the container and optical libraries' dialogue
// about an archive's part files: the container library asks for the name
// and the file object of each part, for a part it cannot find, about a
// block failing its check value and for free space; the optical library
// reports its progress and asks its questions. Whatever needs the user
// goes to the host through the critical-answer callback; status lines go
// to the current progress object.
#pragma once
#include <cstdint>

// The container library's callback; the archive is the context.
int32_t insertDiskCallback(uint8_t event, void* data, void* context, void** out, void* extra);

// The data of the container library's free-space event: the reference of
// the part to be written and the free bytes where it goes.
#pragma pack(push, 1)
struct ArcFreeSpaceQuery {
  const void* ref;  // polder::imgref_
  uint64_t freeBytes;
};
#pragma pack(pop)

// The optical library's events as the engine shows them; the archive is
// not used. The data of most events is an array of pointer-sized words
// (numbers, or the addresses of texts); events 6, 12 and 13 carry a text.
int32_t generalObrCB(uint8_t event, void* archive, void* data, void* object);
