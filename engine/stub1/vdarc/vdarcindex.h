// SPDX-License-Identifier: GPL-2.0-or-later
// The records the virtual-container backups keep in an archive's index
// file, and the one way they reach it. Every record begins with the same
// 32-byte head as the backups' other index records; the archive ("VDa:")
// and machine ("VDh:") payloads then give their total length, format
// version and the engine's packed version, the reference ("VDr:") only the
// last two. A format version keeps its major number in bits 4-23: readers
// take a record by its major alone.
//
// What a reader gets from the file is outside input: a record is looked
// at only after its length was checked against the fixed part of its kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/api/stubfileinfo.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcref.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CFileRWBlock;
class CLogFile;
class CPartition;
class CStubMan;

namespace VD_Arc {

// The head is the one of every engine record in an index file.
using VDIndexHead = IF_Stub::IB_Head;

inline constexpr char kVDArcTag[4] = {'V', 'D', 'a', ':'};
inline constexpr char kVDArcRefTag[4] = {'V', 'D', 'r', ':'};
inline constexpr char kVDArcHvTag[4] = {'V', 'D', 'h', ':'};
inline constexpr uint32_t kVDIndexHeadVersion = 1;

// Format versions written; readers take the majors of vdarc.h's helpers.
inline constexpr uint32_t kVDArcRefVersion = VD_ArcMakeVersion(6, 5);
inline constexpr uint32_t kVDArcRefVersionMajor = 6;
inline constexpr uint32_t kVDArcHvVersion = VD_ArcMakeVersion(2, 2);
inline constexpr uint32_t kVDArcHvVersionMajor = 2;
// The engine's own version, packed as the records keep it.
inline constexpr uint32_t kVDEngineVersion = JRV_VERSION_CODE;

// Stamps the head of a record about to be written: tag, head version and
// the length of what follows the head. The other head bytes stay as the
// zeroed record has them.
void FillIndexHead(void* record, const char (&tag)[4], uint32_t totalLength);

// Records of variable length handed to a caller (archive and machine
// records) are C heap blocks: the caller frees them with std::free.
struct RecordFree {
  void operator()(void* p) const { std::free(p); }
};
using RecordBytes = std::unique_ptr<uint8_t[], RecordFree>;
// n bytes, zeroed; null when memory runs out.
RecordBytes AllocRecord(size_t n);

// One index file, open for one call: the file block and the library's
// object over it, released in that order whatever path the call takes.
// The credentials copied into the file record are wiped on release.
class VDIndexFile {
 public:
  VDIndexFile() = default;
  ~VDIndexFile();
  VDIndexFile(const VDIndexFile&) = delete;
  VDIndexFile& operator=(const VDIndexFile&) = delete;

  // The file at path inside partition (null: a host or network path,
  // with the credentials, which may be null).
  JRV_STATUS Open(CStubMan* manager, CPartition* partition, const char* path,
                  const _NetCredentials* credentials, IF_Stub::IF_FMODE mode);
  void Close();

  // The path of the file record, for the log lines.
  const char* Path() const { return m_info ? m_info->path : ""; }
  OMVL::CIndexFile* File() const { return m_index; }

  // Appends a whole record; the library's code mapped to the engine's.
  JRV_STATUS Append(const void* record, uint32_t length);
  // Writes the current record anew at its own length.
  JRV_STATUS Rewrite(const void* record, uint32_t length);

  void Rewind();
  // The next record of tag, from the current position, read whole into
  // *record (length bytes). JRV_E_INDEX_NO_BLOCK when none is left;
  // JRV_E_INVALID_ARCHIVE when one cannot be read or is shorter than
  // minLength, the bytes that give its format version (nothing of it is
  // looked at then); JRV_E_NO_MEMORY.
  JRV_STATUS Next(const char (&tag)[4], uint32_t minLength, RecordBytes* record, uint32_t* length);

 private:
  std::unique_ptr<_STUB_FILE_INFO> m_info;
  CFileRWBlock* m_block = nullptr;
  OMVL::CIndexFile* m_index = nullptr;
};

// A stored record written anew from a caller's copy keeps its own head and
// format and engine versions, whatever the copy holds there: a copy made
// in memory has them zero, and the record must still be found by its tag
// and read by its version. `made` is the new record, `stored` the old one.
void KeepStoredHead(uint8_t* made, const uint8_t* stored, size_t versionAt);

// One line of a record function into the log, when there is a log: the
// format takes the path and then the result.
void LogIndexLine(CLogFile* log, const char* format, const char* path, JRV_STATUS rc);

// Common arguments: the manager, the partition that holds the index file
// (null: a host or network path), its path, the credentials of a network
// path (may be null) and a log (null: nothing is logged).

// Appends the archive as a "VDa:" record, stamping its head and versions.
JRV_STATUS VD_Arc_WriteVDArc(CStubMan* manager, VDArc* arc, CPartition* partition, const char* path,
                             const _NetCredentials* credentials, CLogFile* log);
// The first "VDa:" record of the archive format: read, a new block into
// *arc (freed by the caller with std::free); update, the stored record
// written anew from *arc at its own length. A null arc only opens the file.
JRV_STATUS VD_Arc_ReadUpdateVDArc(CStubMan* manager, VDArc** arc, CPartition* partition,
                                  const char* path, const _NetCredentials* credentials, bool update,
                                  CLogFile* log);

// Appends the reference as a "VDr:" record.
JRV_STATUS VD_Arc_WriteVDArcRef(CStubMan* manager, VDArcRef* ref, CPartition* partition,
                                const char* path, const _NetCredentials* credentials,
                                CLogFile* log);
// Makes the reference of the archive and appends it.
JRV_STATUS VD_Arc_CreateWriteVDArcRef(CStubMan* manager, const VDArc* arc, bool pinned,
                                      CPartition* partition, const char* path,
                                      const _NetCredentials* credentials, CLogFile* log);
// The reference of increment incrNumber that is not deleted: read, a new
// one into *ref (freed by the caller with delete); update, the stored one
// written anew from *ref. A null ref only opens the file.
JRV_STATUS VD_Arc_ReadUpdateVDArcRef(CStubMan* manager, VDArcRef** ref, uint32_t incrNumber,
                                     CPartition* partition, const char* path,
                                     const _NetCredentials* credentials, bool update,
                                     CLogFile* log);
// Every reference that is not deleted, into the list in increment order
// (the list owns them). 0 when any reference of the format was met, even
// if all of them were deleted.
JRV_STATUS VD_Arc_ReadVDArcRefs(CStubMan* manager, PtrsList<VDArcRef>* list, CPartition* partition,
                                const char* path, const _NetCredentials* credentials,
                                CLogFile* log);

}  // namespace VD_Arc

namespace VD_ArcCoreBackup {

// The reference of an archive in memory, head left zero (the writer fills
// it); *out is the caller's, freed with delete.
JRV_STATUS VD_ArcCoreBackup_CreateVDArcRef(const VD_Arc::VDArc* arc, VD_Arc::VDArcRef** out,
                                           bool pinned);

}  // namespace VD_ArcCoreBackup
