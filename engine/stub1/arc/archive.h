// SPDX-License-Identifier: GPL-2.0-or-later
// CArchive: the engine's handle on one backup archive, whatever keeps its
// data (the container library's format, or virtual disk containers). It
// holds what every kind shares: where the archive lies (its reference
// record), its password and network credentials, copies of the caller's
// backup or restore block, the container header last read, the archive
// kind, its place inside a compound archive, and the count of opens; and it
// answers the small questions callers ask before they choose a path.
//
// Secrets: the password and the credentials are never logged, and they are
// wiped from memory (the object's own fields and the parameter copies)
// when they are replaced and when the object dies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

class CNAFile;
class CDisk;
class CPartition;
struct _PROGRESS_RW_STATISTIC;
namespace polder {
struct imgblk_;
}
struct _BACKUP_INFO;
struct _RESTORE_INFO;
struct _PATH_PARAMS;
namespace StubBackupInfoIndex {
class CBackupIndexBlock;
}
struct ArcRefMaker;
namespace childwalk {
class ChildWalker;
}

// Container types of the header (`arc_kind`) that the engine tells apart.
enum : uint8_t {
  IMGHDR_KIND_PARTITION = 0,
  IMGHDR_KIND_EXTENDED = 1,
  IMGHDR_KIND_DISK_IMAGE = 3,
  IMGHDR_KIND_SET = 5,  // a compound set, or an increment of one
  IMGHDR_KIND_MBR = 6,
  IMGHDR_KIND_FIRST_TRACK = 7,
  IMGHDR_KIND_MBR_LAYOUT = 10,
  IMGHDR_KIND_VIRTUAL_FIRST = 11,      // a virtual disk container holding a disk
  IMGHDR_KIND_VIRTUAL_CONTAINER = 12,  // a virtual disk container holding one partition
  IMGHDR_KIND_VIRTUAL_LAST = 13,       // a set of virtual disk containers
};

// Archive kinds (GetArchType); -1 until the information was read once.
enum : int32_t {
  ARC_KIND_UNREAD = -1,
  ARC_KIND_COMPOUND = 0,
  ARC_KIND_PARTITION = 1,
  ARC_KIND_EXTENDED = 2,
  ARC_KIND_DISK = 3,
  ARC_KIND_MBR = 4,
  ARC_KIND_FIRST_TRACK = 5,
};

// Reference types of a reference record (`imgref_::kind`).
enum : uint8_t {
  ARCREF_HOST_FILE = 0,
  ARCREF_REMOVABLE = 1,
  ARCREF_REMOVABLE2 = 2,
  ARCREF_VOLUME_FILE = 3,
  ARCREF_NULL_TARGET = 4,
  ARCREF_OPTICAL_PART = 5,
  ARCREF_HIDDEN_AREA = 6,
};
// Bit of `imgref_::role`: match the archive by its names; also marks a
// reference whose archive name came from its index name.
inline constexpr uint8_t ARCREF_MATCH_BY_NAME = 0x80;
// The same bit read as: the archive has no index file of its own. The
// engine sets it when an archive's index file could not be opened, so that
// the archive database stops looking for one.
inline constexpr uint8_t ARCREF_NO_INDEX = ARCREF_MATCH_BY_NAME;

// Bit of the archived partition's state flags that says its cluster bitmap
// was stored (a formatted partition's file system was read).
inline constexpr uint64_t ARC_PART_HAS_BITMAP = PINFO_FORMATTED;

// Where the archived partition's description keeps the cluster area of its
// file system. An archive is on no disk, so the move limits of the record
// mean nothing there and carry the first sector of cluster 0 and the first
// sector after the last cluster; one place for that reading.
inline uint64_t ArcPartFirstClusterSector(const _PARTITION_INFO& p) { return p.lowestStart; }
inline uint64_t ArcPartClustersEnd(const _PARTITION_INFO& p) { return p.lowestEnd; }

class CArchive : public CBaseObj {
 public:
  static constexpr size_t kPasswordChars = 256;
  static constexpr size_t kSourcePartBytes = 176;
  // The stand-in header that carries only an archive identifier.
  static constexpr size_t kStubHeaderBytes = 1241;

  // Takes over the archive's backup index block (may be null).
  explicit CArchive(uint32_t type, CStubMan* man = nullptr,
                    StubBackupInfoIndex::CBackupIndexBlock* index = nullptr);
  ~CArchive() override;

  // A live archive of any kind; the static form also accepts null.
  bool Valid() const { return CBaseObj::Valid() && IsArchiveType(GetObjType()); }
  static bool Valid(const CBaseObj* obj) {
    return obj && obj->Valid() && IsArchiveType(obj->GetObjType());
  }
  // The live archive a handle-table id names; null for 0, a dead id and a
  // live object of another kind.
  static CArchive* FromHandle(uint64_t handle) {
    CBaseObj* obj = ObjectFromHandle(handle);
    return Valid(obj) ? static_cast<CArchive*>(obj) : nullptr;
  }
  static bool IsArchiveType(uint32_t type) {
    return type == OBJ_TYPE_ARCHIVE || type == OBJ_TYPE_VHD_ARCHIVE ||
           type == OBJ_TYPE_NEW_ARCHIVE || type == OBJ_TYPE_VHDX_ARCHIVE;
  }

  // Binds the object to an archive location without touching the file:
  // the reference is copied; with a partition the archive file lies in
  // that partition's volume. JRV_E_BAD_PARAMETER without a reference (or
  // one shorter than its fixed part), JRV_E_NO_MEMORY.
  virtual JRV_STATUS Create(CPartition* part, const polder::imgref_* ref, const char* password,
                            const _NetCredentials* credentials);

  // --- What each archive kind answers; this class's defaults ---
  // The container header, or null when the archive holds none.
  virtual const polder::IMGHDR* GetHeader() { return m_header; }
  // Fills the information record (null: only builds it). It is built
  // once from the container header and the backup index file, opening the
  // archive with `mode`; later calls copy the kept record and open
  // nothing. A failed build keeps nothing.
  virtual JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode);
  // The information record of a child archive, from its parent's record
  // and its own stored source record, without opening a container; an
  // archive that is no such child answers GetInfo with mode 1.
  virtual JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info);
  // The record for a virtual-container archive, brought up to date from
  // the partition its index file names.
  virtual JRV_STATUS GetInfoFromIndexFile(_GET_ARCHIVE_INFO* info);
  // The archive's own reference, else its parent's, else null.
  virtual const polder::imgref_* GetArchiveRef();
  virtual JRV_STATUS ReadHeader() { return JRV_E_NOT_IMPLEMENTED; }
  virtual const polder::IMGHDR* GetRawHeader() { return nullptr; }
  // Opens the archive (the opens nest); `libraryFlag` goes to the
  // container library.
  virtual JRV_STATUS Open(uint32_t /*mode*/, uint32_t /*libraryFlag*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  // Closes one open, or every open with `all` 1.
  virtual JRV_STATUS Close(uint32_t /*all*/) { return JRV_E_NOT_IMPLEMENTED; }
  // Closes the archive completely together with its children; the objects
  // stay. The answer is that of asking for the children.
  virtual JRV_STATUS CloseFiles();
  // A new block device over the archived volume; the caller destroys it.
  virtual JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) {
    if (block) *block = nullptr;
    return JRV_E_NOT_IMPLEMENTED;
  }
  virtual JRV_STATUS ResetSequenceReadWrite() { return JRV_E_NOT_SUPPORTED; }
  // Writes one block of the archive (its header, its data and the second
  // data part), adding to the statistic when one is given.
  virtual JRV_STATUS SequenceWriteBlock(polder::imgblk_* /*block*/, const void* /*data*/,
                                        const void* /*data2*/,
                                        _PROGRESS_RW_STATISTIC* /*statistic*/,
                                        uint32_t* /*clustersWritten*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  // Reads the next block: its header, where its data lies (in `buffer` or
  // inside the archive's own), and how much was read.
  virtual JRV_STATUS SequenceReadBlock(polder::imgblk_* /*block*/, void** /*data*/,
                                       void* /*buffer*/, _PROGRESS_RW_STATISTIC* /*statistic*/,
                                       uint32_t* /*count*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  virtual JRV_STATUS CheckIntegrity() { return JRV_E_NOT_IMPLEMENTED; }
  // What a read of the archive's blocks ends with once it has seen blocks
  // that fail their check value: JRV_E_ARCHIVE_DAMAGED whatever the
  // read's own result (a read the host let go on, or stopped at the
  // damage), logged with where the damage lies; `rc` otherwise.
  virtual JRV_STATUS DamageVerdict(JRV_STATUS rc) { return rc; }
  // The child archives (one per archived partition of a disk archive, one
  // per member of a compound one) as handle-table ids in a new table the
  // caller frees with delete[] (none asked when `table` is null). They are
  // found once and kept while `keep` is 1, which also records each child's
  // parent in the archive database; with 0 they are found afresh next
  // time. `keep` is also the open mode of the look-ups.
  virtual JRV_STATUS GetChildren(uint64_t** table, uint32_t* count, uint32_t keep);
  // The partitions the archived one depends on; null: none known.
  virtual void* GetArcPartDependences() { return nullptr; }
  virtual JRV_STATUS DeleteArchive(uint32_t /*flags*/) { return JRV_E_NOT_IMPLEMENTED; }
  virtual uint64_t GetOverallSize(uint32_t /*flags*/) { return 0; }
  virtual uint32_t GetOverallFiles() { return 0; }
  // The old excludes file of the archive, as a mask list when one is given,
  // else as a raw text block; 0 when there is none.
  virtual uint32_t OldExcludesCompatibility_LoadExcludesFile(void* /*masks*/) { return 0; }
  virtual const polder::imgref_* GetBaseArchiveRef() { return nullptr; }
  // Fills only the object type and the original id.
  JRV_STATUS GetID(ObjID_tag* id) override;

  // --- Validation (the list of open archives asks before handing out) ---
  // Opens the archive once, reads its information and records it in the
  // archive database; 0 or the reason it cannot be used.
  JRV_STATUS ValidateArchive();
  // 0 when the credentials fit the stored ones, else the refusal's code.
  JRV_STATUS ValidateNetCredentials(const _NetCredentials* credentials) const;
  // 1 when the password opens the archive, else 0.
  int IsValidArcPassword(const char* password) const;
  // Inserts or updates the archive's row in the archive database (and
  // its children's for a disk or compound archive); 0 or the reason.
  JRV_STATUS RecordInArchiveTable();

  // --- Child archives ---
  // The archive object of one of this archive's children, found through
  // the list of open archives (asking the user where it is when needed).
  JRV_STATUS GetChildArchHandle(const polder::imgref_* childRef, CArchive** out, uint32_t check);
  // Opens a child archive again: the child itself when it opens, else the
  // child looked up afresh through this (parent) archive.
  JRV_STATUS ReloadChildren(CArchive* child, CArchive** out, uint32_t openMode);

  // --- Finding an archive file with the user's help (arcfiletoread.cpp) ---
  // Finds and opens the archive a reference names, asking for its disc or
  // file while opening it fails as a missing file or as no archive; the
  // reference is changed to the user's choice. `archive` (may be null)
  // supplies the password and credentials before the given ones.
  static JRV_STATUS GetArcFileToRead(CStubMan* man, polder::imgref_* ref, uint8_t refType,
                                     CArchive** out, CArchive* archive, const char* password,
                                     _NetCredentials* credentials);
  // Ejects the optical disc a path lies on; nothing for other paths.
  static void ArcStub1EjectCD(const char* path);
  // Whether the optical disc a path lies on is mounted; 1 for a path on no
  // optical drive.
  static int ArcStub1IsCDMounted(const char* path);

  // --- The backup index block (the engine's records in the index file) ---
  // Opens the index block of the archive a reference names: its UID block
  // checked and, unless `skipLoad`, the info block of the reference's
  // GUID loaded (with `fallback`, a reference without GUID loads the last
  // merge entry's). Null on failure, the reason in *error.
  static StubBackupInfoIndex::CBackupIndexBlock* CreateIndexBlock(
      CStubMan* man, CPartition* part, const polder::imgref_* ref, bool fallback,
      const _NetCredentials* credentials, JRV_STATUS* error, bool skipLoad);
  // Takes over a block (null drops the one held).
  void SetIndexBlock(StubBackupInfoIndex::CBackupIndexBlock* index);
  StubBackupInfoIndex::CBackupIndexBlock* GetIndexBlock() const { return m_index.get(); }
  // Completes the reference from the index block before the container is
  // looked for; see the free function of arcrefindex.h.
  JRV_STATUS UpdateArcRefFromIndexFile(uint32_t typeMask);
  // Finds the archive's source partition through the "Prt:" records of
  // the index file; *partition (when asked) is the live partition when it
  // still lies where the record says, else null.
  JRV_STATUS GetPartFromIndexFile(CPartition** partition);
  // The partition the index file names, as GetInfo found it; null once
  // that partition is gone.
  CPartition* GetIndexPartition() const;
  // The lists the information record only measures: the additional data
  // (comment), the exclusion list and the snapshot writer list. They live
  // as long as the archive; null while empty.
  enum class InfoList : uint8_t { AdditionalData, Excludes, Writers };
  const uint8_t* GetInfoList(InfoList which, uint32_t* length) const;
  // Stores the archive GUID in the header, making a stand-in header that
  // carries only it when there is none.
  JRV_STATUS SetImageGUID(uint32_t guidLow, uint32_t guidHigh);

  // --- The source records of the header's handle area ---
  static JRV_STATUS FillPartHandle(CPartition* part, uint8_t* record, size_t size);
  static JRV_STATUS FillDiskHandle(CDisk* disk, uint8_t* record, size_t size);
  // `archive` measures the minimum size of its partition when given.
  static JRV_STATUS FillPartInfoFromHandle(const uint8_t* record, size_t length,
                                           _PARTITION_INFO* out, SourceRecords::RecordForm form,
                                           CArchive* archive);
  static JRV_STATUS FillDiskInfoFromHandle(const uint8_t* record, size_t length, _DISK_INFO* out,
                                           SourceRecords::RecordForm form, bool gptDisk);

  // --- Parameter copies ---
  // Keeps a copy of the block by its declared length, which must lie
  // between the block's fixed part and `bufferLength` (else
  // JRV_E_PARAM_TOO_SMALL or JRV_E_BAD_PARAMETER, nothing changed). A
  // password in the block replaces the archive's; its credentials always
  // replace the stored ones.
  JRV_STATUS SetBackupInfo(const _BACKUP_INFO* block, uint32_t bufferLength);
  const _BACKUP_INFO* GetBackupInfo() const { return m_backup; }
  JRV_STATUS SetRestoreInfo(const _RESTORE_INFO* block, uint32_t bufferLength);
  const _RESTORE_INFO* GetRestoreInfo() const { return m_restore; }
  // The planning fills in the requested start and size of a restore as is.
  _RESTORE_INFO* GetRestoreInfo() { return m_restore; }
  void SetNetCredentials(const _NetCredentials* credentials);
  const _NetCredentials* GetNetCredentials() const { return &m_credentials; }
  // The password, or null when there is none.
  const char* GetArcPassword() const { return m_password[0] ? m_password : nullptr; }
  // Replaces the reference by a copy and returns it (null: no memory, or a
  // record shorter than its fixed part).
  polder::imgref_* SetArchiveRef(const polder::imgref_* ref);
  // Keeps a copy of `length` bytes of a container header (at least its
  // fixed part); JRV_E_BAD_PARAMETER or JRV_E_NO_MEMORY.
  JRV_STATUS SetHeader(const void* header, size_t length);
  size_t GetHeaderBytes() const { return m_headerBytes; }

  // --- The stored object record of the header's handle area ---
  void SetObjHandle(const void* data, uint32_t length);
  // Reads it from the archive when none is kept (open, information,
  // close); null when there is none.
  const uint8_t* GetObjHandle(uint32_t mode);
  uint32_t GetObjHandleLength() const { return m_objHandleLength; }

  // --- A member's identity in its parent ---
  // The partition record that the parent's header pairs with this member
  // (in the parent's record form). Kept apart from the object record,
  // which the member's own header replaces once it is read.
  void SetMemberRecord(const uint8_t* record, size_t length, SourceRecords::RecordForm form);
  // Whether `opened`, the file this member was opened as, is the member
  // the parent names: JRV_E_INVALID_ARCHIVE when its own header describes
  // another partition than the parent's record (another member's file in
  // this one's place); JRV_OK when they agree, or when either side cannot
  // say (no record kept, no header held, a record that does not read).
  JRV_STATUS CheckMemberIdentity(CArchive* opened) const;

  // --- Getters ---
  const polder::imgref_* GetParentRef() const;
  const char* GetArchiveName();
  const char* GetIndexName();
  CStubMan* GetMan() const { return m_stubMan; }
  CArchive* GetParentArchive() const { return m_parent; }
  void SetParentArchive(CArchive* parent) { m_parent = parent; }
  int32_t GetArchType() const { return m_kind; }
  uint64_t GetSizeBytes() const { return m_sizeBytes; }
  void SetSizeBytes(uint64_t bytes) { m_sizeBytes = bytes; }
  CPartition* GetOMVLPart() const { return m_volumePart; }
  bool IsArcInfoLoaded() const { return m_info != nullptr; }
  uint32_t IsArcVirtualExtended() const { return m_isVirtualExtended; }
  CBaseObj* GetOwnerObj() const { return m_owner; }
  // Notes the object the archive was made from or for; the archive.
  CArchive* SetOwnerObj(CBaseObj* owner) {
    m_owner = owner;
    return this;
  }
  uint32_t IsBurnDisk() const { return m_burnDisk; }
  void SetBurnDisk(uint32_t on) { m_burnDisk = on; }
  uint32_t GetCompressLevel() const;
  uint8_t GetProcessPriority() const;
  uint8_t GetOBRDrive() const;
  uint32_t GetOBRSpeed() const;
  // A text inside the backup copy, or null (no copy, no offset, an empty
  // text, or one that does not end inside the copy).
  const char* GetExcludeFileList() const;
  const char* GetExcludeWritersList() const;
  JRV_STATUS GetChildrenNum(uint32_t* count);
  const char* GetPartCounter() const { return m_partCounter; }
  const uint8_t* GetSourcePartRecord() const { return m_sourcePart; }

  // --- Kind predicates (read the information first while the kind is unknown) ---
  bool IsArcComplex(uint32_t mode) { return KindIs(ARC_KIND_COMPOUND, mode); }
  bool IsArcPart(uint32_t mode) { return KindIs(ARC_KIND_PARTITION, mode); }
  bool IsArcExtended(uint32_t mode) { return KindIs(ARC_KIND_EXTENDED, mode); }
  bool IsArcDisk(uint32_t mode) { return KindIs(ARC_KIND_DISK, mode); }
  bool IsArcMbr(uint32_t mode) { return KindIs(ARC_KIND_MBR, mode); }
  bool IsArcFirstTrack(uint32_t mode) { return KindIs(ARC_KIND_FIRST_TRACK, mode); }
  // 0 when the archive can be restored onto an object of that type, else
  // JRV_E_ARCHIVE_NOT_FIT.
  JRV_STATUS CheckType(uint32_t objectType);
  // polder::SplitState of the header held.
  uint32_t IsSplit() const;

  // --- Flag predicates ---
  bool IsBurnToCD() const;
  bool IsSignature() const;
  bool IsOneToOne() const;
  void SetOneToOne(bool on);
  bool IsCompressed() const;
  bool IsNULL() const;
  bool IsBackupArchiveLibraryFiles() const;
  bool IsArcMedia() const;
  bool IsArcHdrTypeVHD() const;
  bool IsArcHdrTypeHDD() const;

  // --- Where the archive file lies ---
  bool UseSmbFile() { return UseSmbRef(GetArchiveRef()); }
  bool UseFtpFile() { return UseFtpRef(GetArchiveRef()); }
  bool UseSFtpFile() { return UseSFtpRef(GetArchiveRef()); }
  bool UsePipeFile() { return UsePipeRef(GetArchiveRef()); }
  bool UseNetStoredFile() { return UseNetStoredRef(GetArchiveRef()); }
  bool UseNetCredentialsFile() { return UseNetCredentialsRef(GetArchiveRef()); }
  bool UseNoRWBlockAllowFile() { return UseNoRWBlockAllowRef(GetArchiveRef()); }
  bool UseNoDirectAccessFile() { return UseNoDirectAccessRef(GetArchiveRef()); }
  bool UseNoSeekFile() { return UseNoSeekRef(GetArchiveRef()); }
  bool UseNoAccessFile() { return UsePipeRef(GetArchiveRef()); }
  bool UseOmvlFile() const { return m_volumePart != nullptr; }
  static bool UseSmbRef(const polder::imgref_* ref);
  static bool UseFtpRef(const polder::imgref_* ref);
  static bool UseSFtpRef(const polder::imgref_* ref);
  static bool UsePipeRef(const polder::imgref_* ref);
  static bool UseNetStoredRef(const polder::imgref_* ref);
  static bool UseNetCredentialsRef(const polder::imgref_* ref);
  static bool UseNoRWBlockAllowRef(const polder::imgref_* ref);
  static bool UseNoDirectAccessRef(const polder::imgref_* ref);
  static bool UseNetSlowAccessRef(const polder::imgref_* ref);
  static bool UseNoSeekRef(const polder::imgref_* ref);

  // The smallest size, in sectors, to which the archived partition's file
  // system could be restored (and the second size the file system
  // reports); 1 when measured (or kept from before), else 0.
  int GetPartMinSize(uint64_t* minimum, uint64_t* second);

  // --- Small fields ---
  void SetParentGuid(uint32_t low, uint32_t high) {
    m_parentGuid[0] = low;
    m_parentGuid[1] = high;
  }
  void GetParentGuid(uint32_t* low, uint32_t* high) const {
    if (low) *low = m_parentGuid[0];
    if (high) *high = m_parentGuid[1];
  }
  void SetObrError(uint32_t error) { m_obrError = error; }
  uint32_t GetObrError() const { return m_obrError; }
  void IncrementPredictSize(uint64_t bytes) { m_predictSize += bytes; }
  uint64_t GetPredictSize() const { return m_predictSize; }
  uint32_t GetPredictBlocksCount() const { return m_predictBlocks; }
  void SetPredictBlocksCount(uint32_t count) { m_predictBlocks = count; }
  // The source bytes a trial backup counts for each run it compresses.
  static constexpr uint64_t kPredictRunBytes = 2097152;
  // Every how many cluster runs a trial backup of `totalBytes` compresses
  // one, so that its runs spread over the whole volume (arcpredict.cpp).
  uint64_t GetPredictSamplingStep(uint64_t totalBytes) const;

  // --- Reference records (arcref.cpp); results are new records the caller
  // frees with std::free, null without memory ---
  static polder::imgref_* CreateEmptyRef(const char* name);
  static polder::imgref_* CreateEmptyRef3(const char* indexName, const char* archiveName,
                                          uint64_t guid, bool oldStyle, const char* label);
  static polder::imgref_* ReCreateEmptyRef3(const polder::imgref_* ref, const char* indexName,
                                            const char* archiveName, bool oldStyle);
  polder::imgref_* CreateCommonRef(CStubMan* man, const char* label, const char* name,
                                   uint8_t role);
  polder::imgref_* CreateCommonRef2(CStubMan* man, const char* label, const char* indexName,
                                    const char* archiveName, uint8_t role);
  // The location of a reference for the host's questions; a new block the
  // caller frees with std::free, null for a null reference.
  static _PATH_PARAMS* getPathParams(const polder::imgref_* ref, CStubMan* man);
  // Writes a block the host edited back into the reference.
  static JRV_STATUS changeRef(polder::imgref_* ref, const _PATH_PARAMS* params, CStubMan* man);

  // --- Split names (arcsplit.cpp) ---
  // Turns the reference's file name, in place, into the next part's name;
  // null when it cannot (no reference, no room).
  const char* GetNextSplitName(polder::imgref_* ref, uint32_t* ask, uint32_t advance);

  // --- Path functions ---
  // See StubBackupInfoIndex::ReHostFilePath; false when the result does
  // not fit in outSize bytes.
  static bool ReHostFilePath(char* out, size_t outSize, const char* path, const char* folderSource);
  // The path with the extension of its file name replaced (or added); 1,
  // or 0 with an empty out for null arguments, an empty path or a result
  // that does not fit in outSize bytes.
  static int FormatFilePathWithNewExtention(const char* path, const char* extension, char* out,
                                            size_t outSize);
  // The path for display: the user part of an ftp or sftp location taken
  // out; other paths come back unchanged.
  static std::string arcFilterCredentials(const char* path);

  // --- Archive files (arcfile.cpp) ---
  // Whether a host path is to be treated as a file in a volume and back:
  // references keep their type, so always 0.
  static int CheckArcFileInternal(int direction, CStubMan* man, void* location, char* name,
                                  uint32_t room);
  // The file object through which the container library reads and writes
  // the part a reference names, or null; `error` receives a volume file's
  // reason.
  static CNAFile* CreateArcFileInternal(const polder::imgref_* ref, CArchive* arc,
                                        uint32_t readOnly, uint32_t* error);
  // A hidden disk area is reached only through a reference the engine
  // itself made for this archive (its own restore onto the archive's
  // volume): that flow marks the archive, and only then does a reference of
  // that type naming the archive's own location open.
  void TrustHiddenAreaRef(bool on) { m_hiddenAreaTrusted = on; }
  bool IsHiddenAreaRefTrusted() const { return m_hiddenAreaTrusted; }
  // The container library asks for a password with every open; the engine
  // passes it in the open's parameters instead, so this writes nothing.
  static int32_t getPasswordCallback(char* buffer, uint32_t size, void* context);

 protected:
  // The walk that finds the children (archchildren.cpp).
  friend class childwalk::ChildWalker;
  // Sets the kind once the information was read.
  void SetArchType(int32_t kind) { m_kind = kind; }
  // Keeps a copy of the information record.
  JRV_STATUS KeepInfo(const _GET_ARCHIVE_INFO& info);
  const _GET_ARCHIVE_INFO* GetKeptInfo() const { return m_info; }
  // Adds a child (not owned; the list of open archives owns it).
  JRV_STATUS AddChild(CArchive* child);
  void SetVirtualExtended(uint32_t on) { m_isVirtualExtended = on; }
  // Takes over the extended-partition child a disk archive makes itself.
  void SetVirtualExtendedChild(CArchive* child);

  char m_password[kPasswordChars + 1] = {};
  _NetCredentials m_credentials{};
  uint32_t m_openCount = 0;

 private:
  bool KindIs(int32_t kind, uint32_t mode);
  // The phases of GetInfo over an open archive with its header.
  JRV_STATUS BuildInfo(const polder::IMGHDR& header);
  void FillInfoLists(_GET_ARCHIVE_INFO& info);
  CArchive* BaseForInfo();
  void FillInfoSource(_GET_ARCHIVE_INFO& info, SourceRecords::RecordForm form, const uint8_t* area,
                      size_t length);
  // Keeps a copy of length bytes (a zero after them when `ended`).
  static void KeepList(std::vector<uint8_t>& list, const uint8_t* data, uint32_t length,
                       bool ended);
  // The backup block's flags, 0 without a copy.
  uint32_t BackupFlags() const;
  void DropBackupInfo();
  void DropRestoreInfo();

  _BACKUP_INFO* m_backup = nullptr;
  uint32_t m_backupLength = 0;
  _RESTORE_INFO* m_restore = nullptr;
  uint32_t m_restoreLength = 0;
  polder::imgref_* m_ref = nullptr;
  polder::IMGHDR* m_header = nullptr;
  size_t m_headerBytes = 0;
  CPartition* m_volumePart = nullptr;
  uint64_t m_sizeBytes = 0;
  uint8_t* m_objHandle = nullptr;
  uint32_t m_objHandleLength = 0;
  std::vector<uint8_t> m_memberRecord;
  SourceRecords::RecordForm m_memberForm = SourceRecords::RecordForm::Current;
  int32_t m_kind = ARC_KIND_UNREAD;
  uint64_t m_minSize = 0;
  uint64_t m_secondSize = 0;
  char m_partCounter[4] = {'0', '0', '0', 0};
  uint32_t m_predictBlocks = 0xFFFFFFFFu;
  uint64_t m_predictSize = 0x200000;
  CArchive* m_parent = nullptr;
  _GET_ARCHIVE_INFO* m_info = nullptr;
  uint32_t m_obrError = 0;
  uint32_t m_childCount = 0;
  uint64_t* m_children = nullptr;  // null while the children are not known
  uint32_t m_childRoom = 0;
  // Set while the children are being found: a look-up that comes back to
  // this archive is a cycle.
  bool m_findingChildren = false;
  // Every archive this one became the parent of (AddChild).
  std::vector<uint64_t> m_linkedChildren;
  CArchive* m_virtualExtendedChild = nullptr;
  // Set while the information record looks for the base archive.
  bool m_describingBase = false;
  uint32_t m_isVirtualExtended = 0;
  uint32_t m_burnDisk = 0;
  CBaseObj* m_owner = nullptr;
  uint8_t* m_sourcePart = nullptr;
  uint32_t m_parentGuid[2] = {0, 0};
  bool m_hiddenAreaTrusted = false;
  std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> m_index;
  uint64_t m_indexPart = 0;  // its handle: the model may drop it
  std::vector<uint8_t> m_additionalData;
  std::vector<uint8_t> m_excludes;
  std::vector<uint8_t> m_writers;
};
