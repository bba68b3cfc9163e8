// SPDX-License-Identifier: GPL-2.0-or-later
// What every disc of a partition archive written onto optical discs
// carries besides the archive: the text file INFO.TXT, which tells a person
// who finds the disc what it holds, and the disc's volume labels. The disc
// session asks for both through the archive's session callback.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

// Shared by the disc callbacks of partition and disk archives: a text cut
// to at most `bytes` bytes without splitting a UTF-8 character; the
// session's identifier as the discs print it (its second half first); the
// disc being written, counted from 1.
std::string CutUtf8(std::string text, size_t bytes);
struct SessionHalves {
  uint32_t high = 0;
  uint32_t low = 0;
};
SessionHalves SessionGuid();
uint32_t DiscNumber();

// The file the text goes into on every disc, and its fixed size.
inline constexpr const char* kInfoTxtName = "INFO.TXT";
inline constexpr size_t kInfoTxtBytes = 2048;

// What the labels of one disc say: the disc (counted from 1), the computer,
// the source disk and partition, and the two halves of the session's
// identifier.
struct DiscLabelFields {
  uint32_t disc = 1;
  const char* host = "";
  uint32_t disk = 0;
  uint32_t partition = 0;
  uint32_t sessionHigh = 0;
  uint32_t sessionLow = 0;
};
// Zeroes the record and fills it: "CD<disc>:<host, 10 characters at
// most>:<disk>:<partition> " as the volume identifier, the session's
// identifier (high half first) and the disc as the volume set identifier,
// the product's name as the publisher and "INFO.TXT" as the abstract file.
void FormDiscLabel(const DiscLabelFields& fields, OBR_Label_tag* label);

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
