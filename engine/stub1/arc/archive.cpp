// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/archive.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/part/part.h"
#include "polder/hdrstate.h"

namespace {

// Secrets leave memory before their bytes are given back.
void WipeAndFree(void* p, size_t bytes) {
  // The caller passes the length the block was allocated with, which is why m_backup and m_restore
  // each travel with a length member. explicit_bzero is used because a plain memset just before
  // free may be dropped by the optimiser.
  if (!p) return;
  explicit_bzero(p, bytes);
  std::free(p);
}

void* CopyOf(const void* from, size_t bytes) {
  // The copy comes from malloc, so whoever keeps it must release it with free, never delete. Null
  // means out of memory.
  void* p = std::malloc(bytes);
  if (p) std::memcpy(p, from, bytes);
  return p;
}

// Checks a caller's block by its declared length (its first u32).
JRV_STATUS CheckDeclaredLength(const void* block, uint32_t bufferLength, size_t fixedPart,
                               uint32_t* declared) {
  if (!block) return JRV_E_BAD_PARAMETER;
  *declared = le::u32(block);
  // A block may declare less than the buffer holds, and then only the declared bytes are copied.
  // With a 200-byte buffer, a block declaring 300 ends here, since copying it would read past the
  // buffer; one declaring less than the fixed structure gets the other error.
  if (*declared > bufferLength) return JRV_E_BAD_PARAMETER;
  if (*declared < fixedPart) return JRV_E_PARAM_TOO_SMALL;
  return JRV_OK;
}

// The bytes of a u64 file-system answer, or 0 when the control fails.
uint64_t MinSizeAnswer(OMVL::COMVL* fs, uint32_t selector) {
  // Zeroed first, so a control that succeeds but fills fewer than eight bytes leaves zeros in the
  // rest of the number.
  uint8_t out[8] = {};
  uint32_t returned = 0;
  if (fs->FsIoControl(OMVL::FSCTL_MIN_SIZE, &selector, sizeof selector, out, sizeof out,
                      &returned) != 0)
    return 0;
  return le::u64(out);
}

}  // namespace

CArchive::CArchive(uint32_t type, CStubMan* man, StubBackupInfoIndex::CBackupIndexBlock* index)
    : CBaseObj(type), m_index(index) {
  m_lastError = JRV_OK;
  if (man) SetStubMan(man);
}

// Blocks made by malloc go back through free, the handle table through delete[]. The links are
// cleared by way of m_linkedChildren rather than m_children, because the table may have been
// dropped while children still point here.
CArchive::~CArchive() {
  std::free(m_info);
  std::free(m_sourcePart);
  std::free(m_ref);
  DropBackupInfo();
  DropRestoreInfo();
  std::free(m_header);
  // The children belong to the list of open archives; they only forget
  // their parent.
  for (uint64_t handle : m_linkedChildren) {
    CArchive* child = CArchive::FromHandle(handle);
    // A child that AddChild has since hung below another archive keeps that newer parent.
    if (child && child->m_parent == this) child->m_parent = nullptr;
  }
  delete[] m_children;
  // Owned by this archive, unlike the entries of the child table. Its destructor runs the same
  // loop for the logical partitions' archives below it, so they too lose their link to it.
  delete m_virtualExtendedChild;
  std::free(m_objHandle);
  explicit_bzero(m_password, sizeof m_password);
  explicit_bzero(&m_credentials, sizeof m_credentials);
}

JRV_STATUS CArchive::GetID(ObjID_tag* id) {
  // Asking without a record only tells that archives answer.
  if (!id) return JRV_OK;
  // Fields that are not set below read as zero for the caller.
  std::memset(id, 0, sizeof *id);
  id->objType = GetObjType();
  id->originId = GetOriginalID();
  return JRV_OK;
}

// ---- Binding to a location ------------------------------------------------

JRV_STATUS CArchive::Create(CPartition* part, const polder::imgref_* ref, const char* password,
                            const _NetCredentials* credentials) {
  if (!ref || ref->size < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  // From here on the archive's own copy is edited; the caller's reference stays as it was given.
  polder::imgref_* copy = SetArchiveRef(ref);
  if (!copy) return JRV_E_NO_MEMORY;

  if (part) {
    m_volumePart = part;
    // The file is reached through the volume, so the location field is refilled below with the
    // volume's object id in place of what the caller's reference carried.
    copy->kind = ARCREF_VOLUME_FILE;
    // A path inside a volume has no drive letter.
    const char* name = imgRef_GetFileName(copy);
    if (name && name[0] && name[1] == ':') {
      // "D:\set\a.img" becomes "\set\a.img". The rest is copied out first because name may point
      // into the record that the next call rewrites.
      const std::string rest(name + 2);
      polder::ReplaceRefFileName(copy, rest);
    }
    ObjID_tag id{};
    // Without a manager the id keeps its zeros, and only the start and the flag set below identify
    // the volume.
    if (m_stubMan) CStubManBase::GetObjID(part, &id);
    id.partStart = part->GetStart();
    // Added after GetObjID so that the flags it filled in are kept.
    id.partFlags = id.partFlags | OBJID_START64_VALID;
    std::memcpy(copy->location, &id, sizeof copy->location);
  }

  // Four bytes, so that the ending zero goes along with the three digits.
  std::memcpy(m_partCounter, "000", 4);
  if (password) {
    // Wiped before the copy, which brings no ending zero: "abc" written over "secret" would
    // otherwise read "abcret".
    explicit_bzero(m_password, sizeof m_password);
    std::memcpy(m_password, password, strnlen(password, kPasswordChars));
  }
  // Null leaves the credentials already held, whereas calling SetNetCredentials with null would
  // clear them.
  if (credentials) SetNetCredentials(credentials);

  std::free(m_sourcePart);
  m_sourcePart = static_cast<uint8_t*>(std::calloc(1, kSourcePartBytes));
  return m_sourcePart ? JRV_OK : JRV_E_NO_MEMORY;
}

polder::imgref_* CArchive::SetArchiveRef(const polder::imgref_* ref) {
  if (!ref || ref->size < polder::kRefFixedBytes) return nullptr;
  // Copied before the old one is freed, so ref may be the reference already held, and a failed
  // allocation leaves that one in place. The returned pointer belongs to the archive and ends with
  // the next call or the archive itself.
  auto* copy = static_cast<polder::imgref_*>(CopyOf(ref, ref->size));
  if (!copy) return nullptr;
  std::free(m_ref);
  m_ref = copy;
  return copy;
}

JRV_STATUS CArchive::SetHeader(const void* header, size_t length) {
  if (!header || length < polder::kHeaderFixedBytes) return JRV_E_BAD_PARAMETER;
  auto* copy = static_cast<polder::IMGHDR*>(CopyOf(header, length));
  if (!copy) return JRV_E_NO_MEMORY;
  // Pointers into the earlier header end here. The length stored next to it is the bound handed on
  // with the header when its contents are examined, so the two must change together.
  std::free(m_header);
  m_header = copy;
  m_headerBytes = length;
  return JRV_OK;
}

// ---- Parameter copies -------------------------------------------------------

void CArchive::DropBackupInfo() {
  WipeAndFree(m_backup, m_backupLength);
  m_backup = nullptr;
  m_backupLength = 0;
}

void CArchive::DropRestoreInfo() {
  WipeAndFree(m_restore, m_restoreLength);
  m_restore = nullptr;
  m_restoreLength = 0;
}

JRV_STATUS CArchive::SetBackupInfo(const _BACKUP_INFO* block, uint32_t bufferLength) {
  uint32_t declared = 0;
  if (JRV_STATUS rc = CheckDeclaredLength(block, bufferLength, sizeof(_BACKUP_INFO), &declared))
    return rc;
  auto* copy = static_cast<_BACKUP_INFO*>(CopyOf(block, declared));
  if (!copy) return JRV_E_NO_MEMORY;
  // The old block goes only once the copy exists, so a call that fails changes nothing.
  DropBackupInfo();
  m_backup = copy;
  m_backupLength = declared;
  // An empty password in the block keeps the one held, for instance from Create. The credentials
  // below are replaced in either case.
  if (copy->password[0]) {
    explicit_bzero(m_password, sizeof m_password);
    std::memcpy(m_password, copy->password, strnlen(copy->password, kPasswordChars));
  }
  SetNetCredentials(&copy->credentials);
  return JRV_OK;
}

JRV_STATUS CArchive::SetRestoreInfo(const _RESTORE_INFO* block, uint32_t bufferLength) {
  uint32_t declared = 0;
  if (JRV_STATUS rc = CheckDeclaredLength(block, bufferLength, sizeof(_RESTORE_INFO), &declared))
    return rc;
  auto* copy = static_cast<_RESTORE_INFO*>(CopyOf(block, declared));
  if (!copy) return JRV_E_NO_MEMORY;
  DropRestoreInfo();
  // Unlike SetBackupInfo, this takes neither password nor credentials over into the archive's own
  // members.
  m_restore = copy;
  m_restoreLength = declared;
  return JRV_OK;
}

void CArchive::SetNetCredentials(const _NetCredentials* credentials) {
  // Wiping first would destroy the source when the archive is handed its own credentials. Null is
  // allowed and clears them.
  if (credentials == &m_credentials) return;
  explicit_bzero(&m_credentials, sizeof m_credentials);
  if (credentials) std::memcpy(&m_credentials, credentials, sizeof m_credentials);
}

// ---- The stored object record -------------------------------------------------

void CArchive::SetObjHandle(const void* data, uint32_t length) {
  // An empty record is ignored, and the one held stays.
  if (!data || length == 0) return;
  // The old record is freed before the new one is copied, so data must not point into it.
  std::free(m_objHandle);
  m_objHandle = static_cast<uint8_t*>(CopyOf(data, length));
  // The length follows the copy: after a failed allocation there is neither a record nor a length.
  m_objHandleLength = m_objHandle ? length : 0;
}

const uint8_t* CArchive::GetObjHandle(uint32_t mode) {
  // A record already set, as the child walk does for partitions, is returned without opening
  // anything and without touching m_lastError. Otherwise the archive is opened just for GetInfo,
  // and the member is looked at again afterwards.
  if (!m_objHandle) {
    JRV_STATUS rc = Open(mode, 1);
    if (rc == JRV_OK) {
      rc = GetInfo(nullptr, static_cast<int>(mode));
      Close(0);
    }
    // The result is null when no record turned up; the reason, if the open or GetInfo failed, is
    // found here.
    m_lastError = rc;
  }
  return m_objHandle;
}

JRV_STATUS CArchive::KeepInfo(const _GET_ARCHIVE_INFO& info) {
  auto* copy = static_cast<_GET_ARCHIVE_INFO*>(CopyOf(&info, sizeof info));
  if (!copy) return JRV_E_NO_MEMORY;
  std::free(m_info);
  m_info = copy;
  return JRV_OK;
}

// ---- Getters --------------------------------------------------------------------

const polder::imgref_* CArchive::GetArchiveRef() {
  if (m_ref) return m_ref;
  return GetParentRef();
}

const polder::imgref_* CArchive::GetParentRef() const {
  // Looks one level up only, at the parent's own reference and not at what the parent would
  // inherit.
  return m_parent ? m_parent->m_ref : nullptr;
}

const char* CArchive::GetArchiveName() {
  const polder::imgref_* ref = GetArchiveRef();
  return ref ? imgRef_GetFileName(ref) : nullptr;
}

const char* CArchive::GetIndexName() {
  const polder::imgref_* ref = GetArchiveRef();
  return ref ? imgRef_GetIdxFName(ref) : nullptr;
}

uint32_t CArchive::BackupFlags() const { return m_backup ? uint32_t{m_backup->flags} : 0; }
uint32_t CArchive::GetCompressLevel() const {
  return m_backup ? uint32_t{m_backup->compression} : 0;
}
uint8_t CArchive::GetProcessPriority() const { return m_backup ? m_backup->priority : 0; }
uint8_t CArchive::GetOBRDrive() const {
  // Only the low byte is used: 0x0102 gives 2.
  return m_backup ? static_cast<uint8_t>(m_backup->burner & 0xFF) : 0;
}
uint32_t CArchive::GetOBRSpeed() const { return m_backup ? uint32_t{m_backup->burnSpeed} : 0; }

namespace {

// A text inside a block of `length` bytes at `offset`; null for offset 0,
// an empty text or one without its zero inside the block.
const char* TextInBlock(const void* block, uint32_t length, uint32_t offset) {
  // Offset 0 is where the block's declared length stands, so it can mean that there is no text.
  if (!block || offset == 0 || offset >= length) return nullptr;
  const char* text = static_cast<const char*>(block) + offset;
  // The search stops at the end of the block: with length 100 and offset 90, the zero must lie in
  // the last ten bytes.
  if (!std::memchr(text, 0, length - offset) || text[0] == 0) return nullptr;
  return text;
}

}  // namespace

const char* CArchive::GetExcludeFileList() const {
  return m_backup ? TextInBlock(m_backup, m_backupLength, m_backup->excludeOffset) : nullptr;
}

const char* CArchive::GetExcludeWritersList() const {
  return m_backup ? TextInBlock(m_backup, m_backupLength, m_backup->writersOffset) : nullptr;
}

// ---- Children ---------------------------------------------------------------------

void CArchive::SetVirtualExtendedChild(CArchive* child) {
  // The archive takes ownership of the child. Without this test, setting the same pointer again
  // would delete the object and then keep it.
  if (child == m_virtualExtendedChild) return;
  delete m_virtualExtendedChild;
  m_virtualExtendedChild = child;
}

JRV_STATUS CArchive::CloseFiles() {
  uint64_t* children = nullptr;
  uint32_t count = 0;
  // With keep 0, a table that was not known before is dropped again after the copy is made. The
  // copy belongs to this method, hence the delete[] at the end.
  const JRV_STATUS rc = GetChildren(&children, &count, 0);
  if (rc != JRV_OK) return rc;
  // An extended-partition child holds the logical partitions' archives.
  uint64_t* grandchildren = nullptr;
  uint32_t grandCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CArchive* child = CArchive::FromHandle(children[i]);
    if (child && child->IsArcExtended(0)) {
      if (child->GetChildren(&grandchildren, &grandCount, 0) != JRV_OK) grandCount = 0;
      // One is enough: the child walk refuses a second extended partition.
      break;
    }
  }
  // Files are closed from the innermost level outwards: logical partitions, then direct children,
  // then this archive.
  for (uint32_t i = 0; i < grandCount; ++i)
    if (CArchive* a = CArchive::FromHandle(grandchildren[i])) a->Close(1);
  for (uint32_t i = 0; i < count; ++i)
    if (CArchive* a = CArchive::FromHandle(children[i])) a->Close(1);
  Close(1);
  delete[] grandchildren;
  delete[] children;
  return rc;
}

// ---- Kinds --------------------------------------------------------------------------

bool CArchive::KindIs(int32_t kind, uint32_t mode) {
  // The kind is read on first demand. A failed read is not reported; the comparison then runs on
  // whatever kind is held.
  if (m_kind == ARC_KIND_UNREAD) (void)GetInfo(nullptr, static_cast<int>(mode));
  return m_kind == kind;
}

JRV_STATUS CArchive::CheckType(uint32_t objectType) {
  const bool compound = IsArcComplex(1);
  const bool partition = IsArcPart(1);
  const bool extended = IsArcExtended(1);
  const bool disk = IsArcDisk(1);
  const bool mbr = IsArcMbr(1);
  const bool firstTrack = IsArcFirstTrack(1);
  bool fits = false;
  switch (objectType) {
    case OBJ_TYPE_COMPUTER:
      fits = compound;
      break;
    case OBJ_TYPE_DISK:
      // A disk also takes an archive of just its MBR or first track. A partition archive offered
      // for a disk ends in JRV_E_ARCHIVE_NOT_FIT, as does any object type not listed.
      fits = disk || mbr || firstTrack;
      break;
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_DYNAMIC_VOLUME:
    case OBJ_TYPE_EXTENDED_PARTITION:
      fits = partition || extended;
      break;
    default:
      break;
  }
  return fits ? JRV_OK : JRV_E_ARCHIVE_NOT_FIT;
}

uint32_t CArchive::IsSplit() const {
  return static_cast<uint32_t>(polder::HeaderSplitState(m_header, m_headerBytes));
}

// ---- Flags ----------------------------------------------------------------------------

bool CArchive::IsBurnToCD() const {
  return (m_header && (m_header->flags & polder::kHdrOnOpticalDisc)) ||
         (BackupFlags() & BACKUP_BURN);
}

// The flag is a refusal, so an archive without a backup block answers true.
bool CArchive::IsSignature() const { return !(BackupFlags() & BACKUP_NO_SIGNATURE); }

bool CArchive::IsOneToOne() const {
  // With a backup block its flag decides alone, even against the header; IsBurnToCD and
  // IsCompressed accept either source.
  if (m_backup) return (BackupFlags() & BACKUP_ONE_TO_ONE) != 0;
  return m_header && (m_header->flags & polder::kHdrOneToOne);
}

void CArchive::SetOneToOne(bool on) {
  // Without a backup block the call has no effect; the header's flag is never changed here.
  if (!m_backup) return;
  const uint32_t flags = m_backup->flags;
  m_backup->flags = on ? (flags | BACKUP_ONE_TO_ONE) : (flags & ~uint32_t{BACKUP_ONE_TO_ONE});
}

bool CArchive::IsCompressed() const {
  return (m_header && (m_header->flags & polder::kHdrCompressed)) || GetCompressLevel() != 0;
}

bool CArchive::IsNULL() const { return (BackupFlags() & BACKUP_NULL_TARGET) != 0; }

bool CArchive::IsBackupArchiveLibraryFiles() const {
  return !(BackupFlags() & BACKUP_NO_LIBRARY_FILES);
}

bool CArchive::IsArcMedia() const {
  return polder::FirstRefKind(m_header, m_headerBytes) == ARCREF_REMOVABLE;
}

bool CArchive::IsArcHdrTypeVHD() const {
  return m_header && m_header->arc_kind >= IMGHDR_KIND_VIRTUAL_FIRST &&
         m_header->arc_kind <= IMGHDR_KIND_VIRTUAL_LAST;
}

bool CArchive::IsArcHdrTypeHDD() const {
  return m_header && m_header->arc_kind == IMGHDR_KIND_DISK_IMAGE;
}

// ---- Where the file lies ---------------------------------------------------------------

bool CArchive::UseSmbRef(const polder::imgref_* ref) { return imgRef_IsFileNameSmb(ref) != 0; }
bool CArchive::UseFtpRef(const polder::imgref_* ref) { return imgRef_IsFileNameFtp(ref) != 0; }
bool CArchive::UseSFtpRef(const polder::imgref_* ref) { return imgRef_IsFileNameSFtp(ref) != 0; }
bool CArchive::UsePipeRef(const polder::imgref_* ref) { return imgRef_IsFileNamePipe(ref) != 0; }

bool CArchive::UseNetStoredRef(const polder::imgref_* ref) {
  // Pipes count as net storage but are left out of UseNetCredentialsRef.
  return UseSmbRef(ref) || UseFtpRef(ref) || UseSFtpRef(ref) || UsePipeRef(ref);
}

bool CArchive::UseNetCredentialsRef(const polder::imgref_* ref) {
  return UseSmbRef(ref) || UseFtpRef(ref) || UseSFtpRef(ref);
}

// Streams that cannot be read at any place.
bool CArchive::UseNetSlowAccessRef(const polder::imgref_* ref) {
  return UseFtpRef(ref) || UseSFtpRef(ref) || UsePipeRef(ref);
}
bool CArchive::UseNoRWBlockAllowRef(const polder::imgref_* ref) { return UseNetSlowAccessRef(ref); }
bool CArchive::UseNoDirectAccessRef(const polder::imgref_* ref) { return UseNetSlowAccessRef(ref); }

// sftp can seek.
bool CArchive::UseNoSeekRef(const polder::imgref_* ref) {
  return UseFtpRef(ref) || UsePipeRef(ref);
}

// ---- Minimum size --------------------------------------------------------------------------

int CArchive::GetPartMinSize(uint64_t* minimum, uint64_t* second) {
  // Zero stands for not measured, so a failed attempt is repeated on the next call, while a found
  // size is served without mounting again.
  if (m_minSize) {
    if (minimum) *minimum = m_minSize;
    if (second) *second = m_secondSize;
    return 1;
  }
  // Measured only while a step is recorded: applying it must not mount
  // what it is about to write.
  if (!IsArcPart(1) || !m_header || IsBurnToCD() || CBaseObj::IsWriteEnable()) return 0;

  FDISK::CVolumeRWBlock* block = nullptr;
  if (CreateRWBlock(&block) != JRV_OK || !block) return 0;
  // A block that reports no sector size is counted in 512-byte sectors, which also keeps the
  // divisions below from dividing by zero.
  const uint32_t sectorSize = block->GetSectorSize() ? block->GetSectorSize() : 512;
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  auto* fs = new (mm) OMVL::COMVL(mm);
  if (fs && fs->Init(OMVL_GetStringsService(), block, 0xFFFFFFFFu, OMVL_GetTimeService(), nullptr,
                     0, nullptr) == 0) {
    // Bytes become whole sectors, rounded down: 1048576 bytes at 512 give 2048, and an answer
    // below one sector gives 0, which counts as no result.
    m_minSize = MinSizeAnswer(fs, 0) / sectorSize;
    if (m_minSize && second) {
      const uint64_t other = MinSizeAnswer(fs, 16) / sectorSize;
      // The second size is kept only when it is larger than the minimum.
      if (other > m_minSize) m_secondSize = other;
    }
  }
  // The file system was set up on the block, so it has to go before the block does.
  delete fs;
  block->Destroy();
  // On failure the caller's variables are left untouched.
  if (!m_minSize) return 0;
  if (minimum) *minimum = m_minSize;
  if (second) *second = m_secondSize;
  return 1;
}
