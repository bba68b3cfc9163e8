// SPDX-License-Identifier: GPL-2.0-or-later
// What every disc of a partition archive written onto optical discs
// carries besides the archive: the text file INFO.TXT, which tells a person
// who finds the disc what it holds, and the disc's volume labels. The disc
// session asks for both through the archive's session callback.
#pragma once
#include <cstddef>
#include <cstdint>

class CArchive;

// The volume label fields of a disc, as the session hands them to its
// callback (zeroed before): texts, each ended by a zero when shorter than
// its field.
#pragma pack(push, 1)
struct OBR_Label_tag {  // NOLINT(readability-identifier-naming): the record's own name
  char volumeId[32];
  char volumeSetId[128];
  char publisher[128];  // shown, not written into the image
  char abstractFile[37];
};
#pragma pack(pop)
static_assert(sizeof(OBR_Label_tag) == 325);
static_assert(offsetof(OBR_Label_tag, volumeSetId) == 32);
static_assert(offsetof(OBR_Label_tag, publisher) == 160);
static_assert(offsetof(OBR_Label_tag, abstractFile) == 288);

// The file the text goes into on every disc, and its fixed size.
inline constexpr const char* kInfoTxtName = "INFO.TXT";
inline constexpr size_t kInfoTxtBytes = 2048;

// The disc's events of a partition archive's session (`archive` is the
// CArchive): 3 forms the disc information text, 4 and 8 need nothing, 5
// fills the label record `data` points to; every other event goes to the
// engine's general handler, whose answer is returned.
int32_t PartArchiveObrCB(uint8_t event, void* archive, void* data, void* extra);

// The disc information text of `arc` for the disc being written, in
// `buffer` of kInfoTxtBytes (zeroed first, always ended by a zero): the
// session's identifier and disc number, the source partition, the archive
// file, the computer, the time and the disc number again, one line each
// with CR LF. Gives the buffer.
char* PartArchiveFormInfoTXT(CArchive* arc, char* buffer);
