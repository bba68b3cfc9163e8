// SPDX-License-Identifier: GPL-2.0-or-later
// The list of what a volume copy put on its target, kept as one record of
// the target's index file (omvl_indexfile.h) when the caller of ITE_CopyFs
// gives one. The record is appended whole after the copy has finished and
// flushed, so a reader finds either the whole list or none.
//
// Layout, little-endian: a CopyIndexHead, then `count` entries, each a
// CopyIndexEntry followed by `nameLength` bytes of the entry's path from
// the volume's root in UTF-8 ("/a/b.txt"), without a terminator. Every
// name carries its own length, so no byte of a name can end it or start
// another entry; names holding a zero byte are never written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "prim/byteorder.h"

namespace OMVL {

class CIndexFile;

inline constexpr char kCopyIndexTag[4] = {'C', 'p', 'y', ':'};
inline constexpr uint32_t kCopyIndexVersion = 1;
// A path longer than any of the file systems copied can hold is damage.
inline constexpr uint32_t kCopyIndexMaxName = 64u << 10;

enum : uint32_t { COPY_INDEX_FOLDER = 1 };

#pragma pack(push, 1)
struct CopyIndexHead {
  char tag[4];  // kCopyIndexTag
  le::U32 version;
  le::U32 count;  // entries that follow
  le::U32 reserved;
};

struct CopyIndexEntry {
  le::U64 size;        // bytes of the file's data; 0 for a folder
  le::U64 modifyTime;  // as the file system keeps it (100 ns since 1601)
  le::U32 flags;       // COPY_INDEX_*
  le::U32 nameLength;  // bytes of the path that follows
};
#pragma pack(pop)

static_assert(sizeof(CopyIndexHead) == 16 && offsetof(CopyIndexHead, count) == 8);
static_assert(sizeof(CopyIndexEntry) == 24 && offsetof(CopyIndexEntry, flags) == 16 &&
              offsetof(CopyIndexEntry, nameLength) == 20);

struct CopyIndexItem {
  std::string path;  // from the root, UTF-8
  uint64_t size = 0;
  uint64_t modifyTime = 0;
  bool folder = false;
};

// The items of one record; OMVL_E_DAMAGED_FS for a record that is not a
// whole copy list of this version (anything read is outside input).
uint32_t ParseCopyIndex(const void* record, size_t length, std::vector<CopyIndexItem>* items);
// The record of a list; OMVL_E_INVALID_PATH for a path that is empty,
// holds a zero byte or is longer than kCopyIndexMaxName.
uint32_t BuildCopyIndex(const std::vector<CopyIndexItem>& items, std::vector<uint8_t>* record);
// The last copy list an index file holds; OMVL_E_NOT_FOUND when none.
uint32_t ITE_ReadCopyIndex(CIndexFile* index, std::vector<CopyIndexItem>* items);

}  // namespace OMVL
