// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's entry writer: what the per-code writers of
// actionlog_*.cpp share. A parameter block reaches the log as the host
// passed it (or as a step stored it), so every field is read through
// EntryBlock, which never reads past the length the action had: a field
// that lies outside reads as zero or empty and marks the block as cut.
// Objects named in a block are resolved here without touching the block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/api/actcodes.h"
#include "mirel/errorcodes.h"

class CBaseObj;
class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
class CStubManBase;
struct _VIRTUAL_DRIVE_INFO;

namespace actlog {

class EntryBlock {
 public:
  EntryBlock(const void* data, uint32_t length)
      : m_data(static_cast<const uint8_t*>(data)), m_length(data ? length : 0) {}

  uint32_t Length() const { return m_length; }
  // [at, at + size) lies inside the block.
  bool Has(uint64_t at, uint64_t size) const { return at <= m_length && size <= m_length - at; }
  bool Cut() const { return m_cut; }

  template <class T>
  T Get(uint64_t at) const {
    T v{};
    if (!Has(at, sizeof v)) {
      m_cut = true;
      return v;
    }
    __builtin_memcpy(&v, m_data + at, sizeof v);
    return v;
  }
  uint32_t U8(uint64_t at) const { return Get<uint8_t>(at); }
  uint32_t U16(uint64_t at) const { return Get<uint16_t>(at); }
  uint32_t U32(uint64_t at) const { return Get<uint32_t>(at); }
  uint64_t U64(uint64_t at) const { return Get<uint64_t>(at); }
  // A text field of `size` bytes: up to its first zero, the field's end or
  // the block's end, whichever comes first.
  std::string Text(uint64_t at, uint64_t size) const;
  // `size` bytes of zero-ended texts from `at`, as a list ended by an
  // empty text (cut at the block's end).
  std::string Masks(uint64_t at, uint64_t size) const;
  const uint8_t* Data() const { return m_data; }

 private:
  const uint8_t* m_data;
  uint32_t m_length;
  mutable bool m_cut = false;
};

// One entry being written: the log, the manager that resolves the block's
// objects and the block. The helpers write the shared line groups.
class Entry {
 public:
  Entry(CStubMan* owner, CStubManBase* man, CLogFile* log, const void* block, uint32_t length)
      : owner(owner), man(man), log(log), block(block, length) {}

  // The manager as the archive code knows it (it finds archives through
  // the manager's list of open archives), and as the model knows it.
  CStubMan* owner;
  CStubManBase* man;
  CLogFile* log;
  EntryBlock block;
  // Set by the codes whose short block ends the call at once: no result
  // section follows.
  bool endsCall = false;
  // The entry of an action recorded into a step (not run on the disks).
  bool isVirtual = false;

  // Objects. Checked form: a zero handle or one that names no live
  // partition is looked up by the identifier. Plain form: only a zero
  // handle is looked up. Null when nothing (valid) is found or the
  // reference lies outside the block.
  CPartition* PartChecked(uint32_t handleAt, uint32_t idAt);
  CPartition* PartPlain(uint32_t handleAt, uint32_t idAt);
  CDisk* DiskPlain(uint32_t handleAt, uint32_t idAt);
  CBaseObj* ObjectPlain(uint32_t handleAt, uint32_t idAt);
  // A live partition (or dynamic volume) or disk, else null.
  static CPartition* PartOf(CBaseObj* o);
  static CDisk* DiskOf(CBaseObj* o);

  // The object kinds that actions on any object show by their type: a
  // partition or the extended partition, a dynamic volume, a disk; none
  // for any other type, or one that fails its type's own test.
  enum class Shown { none, partition, volume, disk };
  static Shown ShownAs(CBaseObj* o);
  // The lines of such an object: partition lines, volume lines or disk
  // lines.
  void ObjectLines(CBaseObj* o, Shown kind);

  // Line groups.
  void Title(const char* text);
  void Blank() { Title(nullptr); }
  void Num(const char* key, uint32_t value);
  void Num64(const char* key, uint64_t value);
  void Flag(const char* key, bool on);
  void Text(const char* key, const std::string& value);
  void TextAt(const char* key, uint64_t at, uint64_t size) { Text(key, block.Text(at, size)); }
  void PartBlock(CPartition* part, bool source);
  void PartLines(CPartition* part);
  void DiskLines(CDisk* disk);
  // "VolumeName" of a dynamic volume, its file-system type and mount point.
  void VolumeLines(CPartition* volume);
  // A file location (_STUB_FILE_INFO) at `at`: the partition lines when it
  // names a partition that resolves (a blank line after them when asked),
  // then the path under pathKey. The credentials are never read.
  void FileLocation(uint32_t at, const char* pathKey = "Filename", bool blankAfterPart = false);
  // A mask list registered under the identifier at `at`.
  void MasksById(const char* title, uint32_t at);
  // An inline mask list of `size` bytes at `at`, when size is non-zero and
  // its first text is not empty.
  void MasksInline(const char* title, uint64_t at, uint32_t size);
  // A virtual-drive location (_VIRTUAL_DRIVE_LOCATOR) at `at`, under its
  // free-text title when one is given; false (nothing written, the block
  // marked cut) when it does not lie inside the block.
  bool DriveLocation(const char* title, uint64_t at);
  // The description of a virtual drive at `at`: its format, attributes
  // and, for VMDK images, the adapter.
  void DriveDescription(uint64_t at);

  // Sections.
  // The partition's block, then `title`; false (nothing written) when the
  // partition did not resolve.
  bool PartThenTitle(CPartition* part, bool source, const char* title = "[Parameters]");
  // A titled disk, with a blank line after it when asked.
  void DiskSection(const char* title, CDisk* disk, bool blankAfter = true);
  // A file location under its own title, after a blank line.
  void FileSection(const char* title, uint32_t at);

  // A flag line for each bit of `flags` that is set; nothing for the others.
  struct FlagBit {
    uint32_t bit;
    const char* key;
  };
  void FlagsWhenSet(uint32_t flags, std::span<const FlagBit> bits);
  // The copy options the disk and partition copies share, from the copy
  // block's flags and its boot handling options at `hbOptionsAt`.
  void CopyFlags(uint32_t flags, uint32_t hbOptionsAt);
};

// The sections of one code; JRV_OK, or the code's status when its block is
// too short or an object it needs does not resolve.
using CodeWriter = JRV_STATUS (*)(Entry&);

// One code of a range and its writer; the writer of `code` in a range's
// table, null when the table lacks it.
struct CodeRow {
  ActCode code;
  CodeWriter writer;
};
template <size_t N>
CodeWriter FindInRows(const CodeRow (&rows)[N], int32_t code) {
  for (const CodeRow& r : rows)
    if (static_cast<int32_t>(r.code) == code) return r.writer;
  return nullptr;
}

// The writers of each range (actionlog_disk.cpp, actionlog_part.cpp,
// actionlog_updated.cpp, actionlog_layout.cpp); null for codes they do not
// write.
CodeWriter FindDiskCode(int32_t code);
CodeWriter FindPartCode(int32_t code);
CodeWriter FindUpdatedCode(int32_t code);
CodeWriter FindLayoutCode(int32_t code);
CodeWriter FindWipeCode(int32_t code);    // actionlog_wipe.cpp
CodeWriter FindBackupCode(int32_t code);  // actionlog_backup.cpp
CodeWriter FindBootCode(int32_t code);    // actionlog_boot.cpp
CodeWriter FindP2vCode(int32_t code);     // actionlog_p2v.cpp
CodeWriter FindVDArcCode(int32_t code);   // actionlog_vdarc.cpp

// Shared by several ranges: the disk lines of a _DISK_INFO block (or only
// its length rule), no lines at all, and the lines of a _PARTITION_INFO
// block of the partition-flag codes.
JRV_STATUS WriteDiskInfo(Entry& e);
JRV_STATUS WriteDiskInfoNoLines(Entry& e);
JRV_STATUS WriteNothing(Entry& e);
JRV_STATUS WritePartInfoParams(Entry& e);

// The word of a process-priority byte ("Low" to "High"); null for 0 and
// values above 4, which write no line.
const char* ProcessPriorityWord(uint32_t priority);

// The status of a block too short for its code.
inline constexpr JRV_STATUS kShortBlock = JRV_E_NOT_SUPPORTED;

// The whole entry of an action that changes disks, written just before it
// runs: environment, operation and the code's sections, the block's
// objects resolved through `man`. A step's entries (`isVirtual`) carry the
// ">> " prefix. JRV_OK, or the code's status when its block is too short.
JRV_STATUS WriteEntry(CStubMan* man, CLogFile* log, int32_t code, const void* block,
                      uint32_t length, uint32_t result, bool isVirtual);
// The result section written just after the action.
void WriteResultAfter(CLogFile* log, uint32_t result, bool isVirtual);
// After a failed connection or creation of a virtual drive (action 350):
// the error record an outside plug-in left in the block, when it left
// one, with a step's prefix (actionlog_external.cpp).
void WriteExternalError(CLogFile* log, const _VIRTUAL_DRIVE_INFO& info, bool isVirtual);

}  // namespace actlog
