// SPDX-License-Identifier: GPL-2.0-or-later
// How the engine interface names an archive kept in virtual disk
// containers: the selector that heads the blocks of most archive actions,
// and the 8-byte identifier of an archive that is already open. The blocks
// cross the engine API unchanged; the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

// The identifier of an open archive: its archive identity as one 64-bit
// value, the low half first in memory. 0 names no archive.
using IMAGE_GUID = uint64_t;

// The longest archive password, without its terminating zero.
inline constexpr size_t kVDArcPasswordChars = 256;

#pragma pack(push, 1)

// An archive, by the identity of an open one or by a file of it (its index
// file or one of its containers), with the password that opens it. The
// identity counts only when the file's path is empty; an empty path with
// identity 0 names nothing. The fields of an action follow from 2,108 on.
struct _VIRTUAL_DRIVES_ARCHIVE_SELECTOR {
  le::U64 arcGuid;
  _STUB_FILE_INFO file;
  char password[kVDArcPasswordChars + 1];  // NUL-terminated; the last byte is always 0
};

#pragma pack(pop)

static_assert(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR) == 2108);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, file) == 8);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, password) == 1851);

#pragma pack(push, 1)

// Action 859: pin (non-zero) or unpin the archive.
struct _VD_ARCHIVE_PIN_INFO {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  le::U32 pin;
};

// Action 860: the archive's new label (its comment text), NUL-terminated
// within its 512 bytes.
struct _VD_ARCHIVE_LABEL_INFO {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  char label[512];
};

#pragma pack(pop)

static_assert(sizeof(_VD_ARCHIVE_PIN_INFO) == 2112);
static_assert(offsetof(_VD_ARCHIVE_PIN_INFO, pin) == 2108);
static_assert(sizeof(_VD_ARCHIVE_LABEL_INFO) == 2620);
static_assert(offsetof(_VD_ARCHIVE_LABEL_INFO, label) == 2108);
