// SPDX-License-Identifier: GPL-2.0-or-later
// The records a backup keeps in its index file, and how the engine reaches
// that file. A partition record ("Prt:") ties a partition inside a backup
// to the partition on the computer it was copied from; a signature record
// ("Sig:") stamps the file so that a later increment can check it
// continues the right chain. The index file itself and its record storage
// belong to the file-system library (compat/omvl/omvl_indexfile.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

class CFileRWBlock;
class CPartition;
class CStubMan;
struct _NetCredentials;
struct _STUB_FILE_INFO;
struct _MAKE_INCREMENT_INFO;
namespace OMVL {
class CIndexFile;
}

namespace IF_Stub {

// The dates that order record generations: older records are skipped.
inline constexpr uint32_t kPartRecordDate = 0x20110201;
inline constexpr uint32_t kSignRecordDate = 0x20160216;

#pragma pack(push, 1)
// A partition on a computer, with its extent pinned.
struct _IB_Reg {
  ObjID_tag id;
  le::U64 start;  // first sector
  le::U64 size;   // sectors: the volume's size for a dynamic volume
  le::U32 sectorSize;
};

// The head every record of an index file begins with.
struct IB_Head {
  char tag[4];
  uint8_t zero4[4];
  le::U32 version;  // 1
  uint8_t zero12[4];
  le::U32 payload;  // the record's length less this head
  uint8_t zero20[12];
};

struct IB_Part {
  IB_Head head;  // "Prt:"
  le::U32 date;  // kPartRecordDate
  uint8_t zero36[124];
  uint8_t fsType;
  uint8_t partType;
  le::U64 stateFlags;  // of the partition's description
  le::U32 windowsWord;
  _IB_Reg own;  // the partition this record describes
  uint8_t zero350[256];
  le::U32 guidLow;  // the backup's archive GUID, or 0
  le::U32 guidHigh;
  uint8_t zero614[128];
  _IB_Reg source;  // the partition on the computer it came from
  uint8_t zero918[4352];
};

struct IB_Sign {
  IB_Head head;  // "Sig:"
  le::U32 date;  // kSignRecordDate
  uint8_t zero36[128];
  le::U64 signature;
  uint8_t zero172[128];
};
#pragma pack(pop)

static_assert(sizeof(_IB_Reg) == 176);
static_assert(offsetof(_IB_Reg, start) == 156 && offsetof(_IB_Reg, sectorSize) == 172);
static_assert(sizeof(IB_Head) == 32 && offsetof(IB_Head, payload) == 16);
static_assert(sizeof(IB_Part) == 5270);
static_assert(offsetof(IB_Part, date) == 0x20 && offsetof(IB_Part, fsType) == 160);
static_assert(offsetof(IB_Part, stateFlags) == 162 && offsetof(IB_Part, own) == 174);
static_assert(offsetof(IB_Part, own) + offsetof(_IB_Reg, start) == 0x14A);
static_assert(offsetof(IB_Part, guidLow) == 0x25E && offsetof(IB_Part, guidHigh) == 0x262);
static_assert(offsetof(IB_Part, source) == 0x2E6);
static_assert(offsetof(IB_Part, source) + offsetof(_IB_Reg, start) == 0x382);
static_assert(sizeof(IB_Sign) == 300 && offsetof(IB_Sign, signature) == 164);

// How an index file is opened: reading, writing records, or reading and
// rewriting them. Any mode but IF_READ creates a missing file.
enum IF_FMODE : uint32_t {
  IF_READ = 0,
  IF_WRITE = 1,
  IF_UPDATE = 2,
};

struct IndexOpen {
  bool writable = false;   // for writing, made when missing
  bool createNew = false;  // a new file in place of the one there
};

// The block device of an index file at path (on pathPartition, else a host
// path). An empty path asks for the index of the virtual container that
// holds partition. The caller owns *block.
JRV_STATUS IF_GetRWBlock(CPartition* partition, const char* path, CPartition* pathPartition,
                         const _NetCredentials* credentials, CFileRWBlock** block,
                         const IndexOpen& open);

// The index file a file record names. The caller owns both objects:
// it releases the index file first, then destroys the block. A file that
// opens but is no index file gives JRV_E_NOT_AN_ARCHIVE.
JRV_STATUS IF_GetFile(CStubMan* manager, CPartition* partition, _STUB_FILE_INFO* file,
                      IF_FMODE mode, CFileRWBlock** block, OMVL::CIndexFile** index);

// Appends the partition record of partition; source names the partition
// it was copied from (null: the partition itself). The GUID halves are
// stored only when both are non-zero.
JRV_STATUS IF_WritePart(OMVL::CIndexFile* index, CPartition* partition, const _IB_Reg* source,
                        uint32_t guidLow, uint32_t guidHigh);

// save: appends a signature record; else checks that the file holds one
// with this signature (records too short to hold one are passed over). A
// signature of 0 names no chain: it is neither written nor checked.
JRV_STATUS IF_SaveLoadIndexSign(bool save, OMVL::CIndexFile* index, uint64_t signature);

// Which partition record a reader looks for: by the backup's archive GUID
// when both halves are known (or always, with guidAlways: a record
// without GUID then matches a zero GUID), else by the start of the
// partition in the backup.
struct PartRecordMatch {
  uint32_t guidLow = 0, guidHigh = 0;
  uint64_t start = 0;
  bool guidAlways = false;
};
// The first partition record that matches, into *found. Records too
// short to hold their source block are passed over unread; a longer
// one's first sizeof(IB_Part) bytes are taken, a shorter one's missing
// bytes read as 0. No match: JRV_E_INDEX_TOO_OLD when an older record was
// met, else JRV_E_INDEX_NO_BLOCK.
JRV_STATUS IF_FindPart(OMVL::CIndexFile* index, const PartRecordMatch& match, IB_Part* found);

// The partition on the computer that a backup partition (`target`) was
// copied from, as the source index file of an increment request records
// it: the request must name that index (INC_BASE_INDEX), and the target's
// record is found as IF_FindPart finds it (by the container's archive
// GUID for an increment into an image, else by the target's start). With
// `source` null only the record is looked for. The index is closed again
// on every path.
JRV_STATUS IF_GetSrcPart(CStubMan* manager, CPartition** source, CPartition* target,
                         const _MAKE_INCREMENT_INFO* request);

}  // namespace IF_Stub
