// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's answer to the container library's events about an
// archive's part files: the file object of each part, the name of the next
// part to write, and the progress marks of a new part. The archive is the
// context. Events that would need the host's answer (a missing part, a
// block failing its check value, a medium full) are refused here, so that
// the library stops rather than guesses.
#pragma once
#include <cstdint>

int32_t insertDiskCallback(uint8_t event, void* data, void* context, void** out, void* extra);
