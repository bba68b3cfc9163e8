// SPDX-License-Identifier: GPL-2.0-or-later
// The backup info block ("BKP:") of an archive's index file: one archive's
// GUIDs, its place in a chain of increments, the paths of the index files
// of that chain, its can-increment flags and its comment strings. It is
// stored in one of three layouts behind one interface; the common header
// below is the same in all of them.
//
// A block read from an index file is outside input: every getter stays
// inside the block whatever its bytes say.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/stubfileinfo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace StubBackupInfoIndex {

class CBackupIndexBlock;

// Every block the engine makes or reads.
inline constexpr uint32_t kInfoBlockLength = 0x4000;

// What kind of archive the index belongs to (ArchiveType of the block).
enum ARCTYPE : uint32_t {
  ARCTYPE_CONTAINER_OLD = 0,
  ARCTYPE_PARTITION = 1,      // a partition archive in the container format
  ARCTYPE_VHD_INCREMENT = 2,  // an increment of a partition into a virtual disk
  ARCTYPE_DISK = 4,           // a disk archive or a merged archive
  ARCTYPE_VHDX = 8,
};

#pragma pack(push, 1)
// The head every record of the engine in an index file begins with.
struct IndexRecordHead {
  char tag[4];
  le::U32 length;   // of the whole record
  le::U32 one;      // 1
  le::U32 fixed;    // what the record kind puts here
  le::U32 payload;  // length - 32
  uint8_t zero20[12];
};

struct InfoBlockHeader {
  IndexRecordHead head;  // "BKP:"; fixed: the layout's constant
  le::U32 version;
  le::U32 archGuidLo, archGuidHi;
  le::U32 baseGuidLo, baseGuidHi;
  le::U32 partGuidLo, partGuidHi;
  le::U32 children;
  le::U32 generation;
  uint8_t canBeIncremented;      // bit 0
  uint8_t canIncrementChildren;  // bit 0
  le::U32 archiveType;           // ARCTYPE
};
#pragma pack(pop)
static_assert(sizeof(IndexRecordHead) == 32 && offsetof(IndexRecordHead, payload) == 16);
static_assert(sizeof(InfoBlockHeader) == 74);
static_assert(offsetof(InfoBlockHeader, version) == 32 &&
              offsetof(InfoBlockHeader, archGuidLo) == 36);
static_assert(offsetof(InfoBlockHeader, children) == 60 &&
              offsetof(InfoBlockHeader, generation) == 64);
static_assert(offsetof(InfoBlockHeader, canBeIncremented) == 68);
static_assert(offsetof(InfoBlockHeader, archiveType) == 70);

inline constexpr char kInfoBlockTag[4] = {'B', 'K', 'P', ':'};
// Block versions: the super layout, and the full and short ones before it.
inline constexpr uint32_t kSuperVersion = 0x20121212;
inline constexpr uint32_t kOldLayoutVersion = 0x20111118;
// The marker words of the layouts: four '*' then four '+'.
inline constexpr uint8_t kMarkerStar = 0x2A, kMarkerPlus = 0x2B;

class IBackupInfoBlock {
 public:
  // A zeroed block of `length` bytes with its record head; with
  // `defaults` also the layout's version, flags and markers.
  virtual JRV_STATUS Initialize(uint32_t length, bool defaults) = 0;
  // The raw block, its length from the head.
  virtual uint8_t* QueryBuffer(uint32_t* length) = 0;
  // 0 when the buffer holds a block of this layout, else
  // JRV_E_INFO_LAYOUT_OLDER / JRV_E_LAYOUT_MISMATCH (try another
  // layout) or JRV_E_INDEX_TOO_OLD.
  virtual JRV_STATUS Validate() = 0;
  virtual uint32_t BlockVersion() = 0;
  virtual uint32_t ArchGuidLo() = 0;
  virtual uint32_t ArchGuidHi() = 0;
  virtual uint32_t BaseGuidLo() = 0;
  virtual uint32_t BaseGuidHi() = 0;
  virtual uint32_t PartGuidLo() = 0;
  virtual uint32_t PartGuidHi() = 0;
  virtual uint32_t Children() = 0;
  virtual uint32_t Generation() = 0;
  virtual uint32_t ArchiveType() = 0;
  virtual bool CanBeIncremented() = 0;
  virtual bool CanIncrementChildren() = 0;
  virtual void SetCanIncrementChildren(bool on) = 0;
  virtual void SetArchiveGuid(uint32_t low, uint32_t high) = 0;
  virtual void SetArchiveBaseGuid(uint32_t low, uint32_t high) = 0;
  virtual void SetArchivePartGuid(uint32_t low, uint32_t high) = 0;
  virtual void SetArcType(uint32_t type) = 0;
  virtual void SetChildren(uint32_t count) = 0;
  virtual void SetGeneration(uint32_t generation) = 0;
  virtual void SetCanIncremented(bool on) = 0;
  // Stored paths inside the block; null when none is stored (or, in the
  // older layouts, a path field that holds no terminated text).
  virtual const char* ArchivePath() = 0;
  virtual const char* BaseIndexPath() = 0;
  virtual const char* ParentIndexPath() = 0;
  // A path too long for its room is not stored (the older layouts cut it
  // to their field).
  virtual void SetArchivePath(const char* path) = 0;
  virtual void SetBaseIndexPath(const char* path) = 0;
  virtual void SetParentIndexPath(const char* path) = 0;
  virtual void SetIncrementIndexPath(const char* path) = 0;
  // New zeroed file records whose path is the parent's, or child i's
  // (index 0 first); empty when there is none. The caller owns them;
  // null without memory.
  virtual _STUB_FILE_INFO* GetPrevIndexFileInfo() = 0;
  virtual _STUB_FILE_INFO* GetChildIndexFileInfo(uint32_t index) = 0;
  virtual void AddChildIndexFileInfo(const char* path) = 0;
  // Removes every child with this path.
  virtual void DeleteChildIndexFileInfo(const char* path) = 0;
  // The comment, excludes and writer list of a backup parameter block;
  // its own first word is its length, which the action checked.
  virtual void AddInfoStrings(const _BACKUP_INFO* info) = 0;
  virtual void AddCommentStrings(const char* comment, CBackupIndexBlock* other) = 0;
  // Bytes inside the block and their length; null when there are none.
  virtual const uint8_t* GetExcludes(uint32_t* length) = 0;
  virtual const uint8_t* GetVssWriters(uint32_t* length) = 0;
  virtual const uint8_t* GetAdditionalData(uint32_t* length) = 0;
  virtual ~IBackupInfoBlock() = default;
};

// A new, empty block object of each layout (null without memory).
IBackupInfoBlock* NewSuperInfoBlock();
IBackupInfoBlock* NewFullInfoBlock();
IBackupInfoBlock* NewShortInfoBlock();

}  // namespace StubBackupInfoIndex
