// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/manager/incrementalbackup.h"

#include <string.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/vdlocator.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "prim/byteorder.h"

using StubBackupInfoIndex::CBackupIndexBlock;

namespace {

// Every line goes out at once: the log is what tells how far a failed
// increment got.
constexpr int kFlushEveryPrint = 1;
constexpr char kLogName[] = "arc.log";

constexpr uint32_t kFixedPart = sizeof(_MAKE_INCREMENT_INFO) + 1;
static_assert(kFixedPart == 6640);
// The password text of the request: 257 bytes from its field on.
constexpr uint32_t kPasswordAt = offsetof(_MAKE_INCREMENT_INFO, password);
constexpr uint32_t kPasswordBytes = kVimPasswordBufferSize;
static_assert(kPasswordAt + kPasswordBytes == offsetof(_MAKE_INCREMENT_INFO, count));
// The virtual-drive record: its kind, then the file's record.
constexpr uint32_t kDriveFileAt = offsetof(_VIRTUAL_DRIVE_LOCATOR, file);
constexpr uint32_t kDriveRecord = kDriveFileAt + sizeof(_STUB_FILE_INFO);
static_assert(kDriveRecord == 1847);
// How much of the increment index path the base block records.
constexpr size_t kIncrementPathChars = 260;
// The message "Opening archive %s..." of the message library.
constexpr uint32_t kMsgOpeningArchive = 723;
// A new increment index names one archive, stored in no numbered part.
constexpr uint32_t kNoOndiskPart = 0xFFFFFFFF;
// The count the increment leaves from which the index is written here.
constexpr uint32_t kWrittenIndexCount = 2;

// A zeroed record on the heap (the records are large).
std::unique_ptr<_STUB_FILE_INFO> NewRecord() {
  std::unique_ptr<_STUB_FILE_INFO> record(new (std::nothrow) _STUB_FILE_INFO);
  if (record) std::memset(record.get(), 0, sizeof *record);
  return record;
}

// A record that may hold credentials goes wiped.
void Wipe(std::unique_ptr<_STUB_FILE_INFO>& record) {
  if (record) explicit_bzero(record.get(), sizeof *record);
  record.reset();
}

// At most `chars` characters of a text (and its end) into `out`, which
// holds chars + 1 bytes or more.
void CutCopy(char* out, const char* text, size_t chars) {
  const size_t n = text ? strnlen(text, chars) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// The increment index path as the index blocks record it.
struct IncrementPath {
  explicit IncrementPath(const _STUB_FILE_INFO& index) {
    CutCopy(text, index.path, kIncrementPathChars);
  }
  char text[kIncrementPathChars + 1];
};

// The password text of the request, ended inside its 257 bytes.
struct RequestPassword {
  explicit RequestPassword(const _MAKE_INCREMENT_INFO* request) {
    std::memcpy(text, reinterpret_cast<const uint8_t*>(request) + kPasswordAt, kPasswordBytes);
    text[kPasswordBytes - 1] = '\0';
  }
  ~RequestPassword() { explicit_bzero(text, sizeof text); }
  RequestPassword(const RequestPassword&) = delete;
  RequestPassword& operator=(const RequestPassword&) = delete;
  char text[kPasswordBytes];
};

std::string Shown(const char* path) { return CArchive::arcFilterCredentials(path ? path : ""); }

}  // namespace

JRV_STATUS CIncrementalBackup::BlockRefusal(const void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  return length < kFixedPart ? JRV_E_PARAM_TOO_SMALL : JRV_OK;
}

CIncrementalBackup::CIncrementalBackup(CStubMan& man, _MAKE_INCREMENT_INFO* request,
                                       uint32_t length, _STUBACTION* stored)
    : m_man(man),
      m_request(request),
      m_length(length),
      m_stored(stored),
      m_log(new (std::nothrow) CLogFile(kLogName, kFlushEveryPrint, 0, 0)),
      m_baseIndex(NewRecord()),
      m_incrementIndex(NewRecord()) {
  if (m_baseIndex) {
    *m_baseIndex = request->baseIndex;
    m_baseIndex->path[sizeof m_baseIndex->path - 1] = '\0';
  }
  if (m_incrementIndex) {
    *m_incrementIndex = request->index;
    m_incrementIndex->path[sizeof m_incrementIndex->path - 1] = '\0';
  }
}

CIncrementalBackup::~CIncrementalBackup() {
  m_increment.reset();
  m_base.reset();
  Wipe(m_baseIndex);
  Wipe(m_incrementIndex);
  if (m_log) m_log->Flush(nullptr);
}

void CIncrementalBackup::Print(const char* format, ...) {
  if (!m_log) return;
  va_list args;
  va_start(args, format);
  m_log->Print(format, args);
  va_end(args);
}

JRV_STATUS CIncrementalBackup::Run() {
  PrintStart();
  JRV_STATUS rc = LoadBase();
  if (rc == JRV_OK) rc = CreateVirtualDisk();
  if (rc == JRV_OK) rc = MakeNewGuid();
  if (rc == JRV_OK) rc = MakeIncrement();
  if (rc == JRV_OK) rc = RecordIncrement();
  if (rc == JRV_OK) rc = OpenNewArchive();
  return rc;
}

void CIncrementalBackup::PrintStart() {
  char time[32] = {};
  GetStrTime(time);
  const std::string line(80, '#');
  Print("\n%s\nIncremental Backup task started, start time: %s\n", line.c_str(), time);
}

JRV_STATUS CIncrementalBackup::LoadBase() {
  if (!m_baseIndex || !m_incrementIndex) return JRV_E_NO_MEMORY;
  m_base.reset(new (std::nothrow)
                   CBackupIndexBlock(IndexFileHostOf(m_man.GetComputer()), *m_baseIndex));
  const JRV_STATUS rc = m_base ? m_base->Load(nullptr, false) : JRV_E_NO_MEMORY;
  Print("\nLoad BackupIndexBlock from %s; err = 0x%08x\n", Shown(m_baseIndex->path).c_str(), rc);
  if (rc != JRV_OK) return rc;
  if (!m_base->GetCanIncremented()) return JRV_E_INCREMENT_NOT_ALLOWED;

  m_base->GetArchiveGuid(m_baseGuid);
  Print("\nBase archive GUID is: %08x %08x\n", static_cast<uint32_t>(m_baseGuid.high),
        static_cast<uint32_t>(m_baseGuid.low));
  m_baseGeneration = m_base->GetGeneration();
  m_baseCanIncrementChildren = m_base->GetCanIncrementChildren();

  // The chain lies in one folder: the base archive is found beside its
  // index file, wherever the set of files was moved.
  const char* stored = m_base->GetArchivePath();
  if (!CArchive::ReHostFilePath(m_archivePath, sizeof m_archivePath, stored ? stored : "",
                                m_baseIndex->path))
    return JRV_E_BAD_PARAMETER;
  const IncrementPath increment(*m_incrementIndex);
  Print("\nArchive path changed to: %s\n", Shown(increment.text).c_str());
  m_base->SetIncrementIndex(increment.text);
  return JRV_OK;
}

const uint8_t* CIncrementalBackup::VirtualDriveRecord() const {
  const uint64_t lists =
      uint64_t{kFixedPart} + m_request->writerListLength + m_request->excludeListLength;
  const uint64_t at = m_request->targetRecordOffset;
  // Below the lists it would read the request's own fields; past the block
  // the caller's memory beyond it.
  if (at < lists || at + kDriveRecord > m_length) return nullptr;
  return reinterpret_cast<const uint8_t*>(m_request) + at;
}

JRV_STATUS CIncrementalBackup::CreateVirtualDisk() {
  Print("\nCreate virtual disk...\n");
  std::unique_ptr<_STUB_FILE_INFO> drive = NewRecord();
  JRV_STATUS rc = drive ? JRV_OK : JRV_E_NO_MEMORY;
  const uint8_t* record = rc == JRV_OK ? VirtualDriveRecord() : nullptr;
  if (rc == JRV_OK && (!record || le::get<uint32_t>(record) != VDL_FILE)) rc = JRV_E_BAD_PARAMETER;
  std::unique_ptr<_STUB_FILE_INFO> base;
  if (rc == JRV_OK) {
    std::memcpy(drive.get(), record + kDriveFileAt, sizeof *drive);
    drive->path[sizeof drive->path - 1] = '\0';
    base = NewRecord();
    if (!base) rc = JRV_E_NO_MEMORY;
  }
  if (rc == JRV_OK) {
    CutCopy(base->path, m_archivePath, sizeof base->path - 1);
    base->kind = m_baseIndex->kind;
    base->partId = m_baseIndex->partId;
    const RequestPassword password(m_request);
    LocalVIMRWBlock* block = nullptr;
    rc = CreateDiffLocalRWBlock(drive.get(), base.get(), 1, password.text, kPasswordBytes, &block);
    if (rc == JRV_OK && block) {
      Print("Commit...\n");
      rc = block->Commit();
      block->Destroy();
    }
  }
  Wipe(drive);
  Wipe(base);
  if (rc != JRV_OK) Print("Failed  (0x%08x)\n", rc);
  return rc;
}

JRV_STATUS CIncrementalBackup::MakeNewGuid() {
  Print("OK\n");
  naGetNewGUID(&m_newGuid);
  m_request->parentGuidLow = static_cast<uint32_t>(m_newGuid.low);
  m_request->parentGuidHigh = static_cast<uint32_t>(m_newGuid.high);
  Print("\nNew archive GUID generated: %08x %08x\n", static_cast<uint32_t>(m_newGuid.high),
        static_cast<uint32_t>(m_newGuid.low));
  return JRV_OK;
}

JRV_STATUS CIncrementalBackup::MakeIncrement() {
  // The increment into the differencing drive just made: the drive is
  // connected for the copy and disconnected again; the copies' trace goes
  // into this log.
  const JRV_STATUS rc = m_man.MakeIncrement(m_request, m_length, m_stored, nullptr, m_log.get());
  if (rc != JRV_OK) Print("!!!Error: CStubMan::MakeIncrement ... Failed  (0x%08x)\n", rc);
  return rc;
}

JRV_STATUS CIncrementalBackup::RecordIncrement() {
  const bool hasDrive = (m_request->options & INC_TO_IMAGE) != 0;
  std::unique_ptr<_STUB_FILE_INFO> drive;
  bool driveIsFile = false;
  if (hasDrive) {
    const uint8_t* record = VirtualDriveRecord();
    if (!record) return JRV_E_BAD_PARAMETER;
    drive = NewRecord();
    if (!drive) return JRV_E_NO_MEMORY;
    std::memcpy(drive.get(), record + kDriveFileAt, sizeof *drive);
    drive->path[sizeof drive->path - 1] = '\0';
    driveIsFile = le::get<uint32_t>(record) == VDL_FILE;
  }
  m_increment.reset(new (std::nothrow)
                        CBackupIndexBlock(IndexFileHostOf(m_man.GetComputer()), *m_incrementIndex));
  JRV_STATUS rc =
      m_increment ? m_increment->Open(StubBackupInfoIndex::OPEN_UPDATE) : JRV_E_NO_MEMORY;
  Print("\nOpen Incremental BackupIndexBlock from\n %s; err = 0x%08x\n",
        Shown(m_incrementIndex->path).c_str(), rc);
  if (rc == JRV_OK) {
    if (m_request->count < kWrittenIndexCount)
      rc = m_increment->Load(nullptr, true);
    else if (!drive)
      // A new index names the drive the archive lies in; a request
      // without one cannot have made an archive to name.
      rc = JRV_E_BAD_PARAMETER;
    else
      rc = WriteIncrementIndex(*m_increment, *drive, driveIsFile);
  }
  Wipe(drive);
  if (rc == JRV_OK) rc = LinkIncrementToBase(*m_increment);
  if (rc == JRV_OK) rc = AddChildToBase();
  return rc;
}

JRV_STATUS CIncrementalBackup::WriteIncrementIndex(CBackupIndexBlock& index,
                                                   const _STUB_FILE_INFO& drive, bool driveIsFile) {
  const polder::ARCHIV_GUID none{};
  // A new index file gets the signature that readers of index files check
  // first; one the increment began keeps its own.
  JRV_STATUS rc = index.WriteBackupUUID();
  if (rc == JRV_OK) rc = index.CreateMergeBlock(1);
  if (rc == JRV_OK && driveIsFile)
    rc = index.AddMergedArchiveEx(drive.path, m_newGuid, none, kNoOndiskPart);
  if (rc == JRV_OK) rc = index.WriteMergeBlock();
  if (rc == JRV_OK) rc = index.Init();
  if (rc != JRV_OK) return rc;
  index.SetArchiveGuid(m_newGuid.low, m_newGuid.high);
  index.SetArchivePartGuid(m_newGuid.low, m_newGuid.high);
  index.SetArchiveIndex(IncrementPath(*m_incrementIndex).text);
  index.SetArchivePath(drive.path);
  index.SetArchiveType(StubBackupInfoIndex::ARCTYPE_VHDX);
  return index.Save();
}

JRV_STATUS CIncrementalBackup::LinkIncrementToBase(CBackupIndexBlock& index) {
  index.SetParentIndex(m_baseIndex->path);
  index.SetArchiveBaseGuid(m_baseGuid.low, m_baseGuid.high);
  index.SetGeneration(m_baseGeneration + 1);
  // The first increments of a base whose increments are closed may not be
  // incremented themselves.
  if (m_baseGeneration == 0 && !m_baseCanIncrementChildren) index.SetCanIncremented(false);
  char comment[sizeof m_request->label + 1];
  CutCopy(comment, m_request->label, sizeof m_request->label);
  index.AddStrings(comment, m_base.get());
  const JRV_STATUS rc = index.Update();
  Print("\nUpdate Incremental BackupIndexBlock: err = 0x%08x\n", rc);
  return rc;
}

JRV_STATUS CIncrementalBackup::AddChildToBase() {
  m_increment->Close();
  m_base->AddChildIndex(m_incrementIndex->path);
  if (m_baseGeneration > 1) m_base->SetCanIncremented(false);
  JRV_STATUS rc = m_base->Update();
  Print("\nUpdate Base BackupIndexBlock: err = 0x%08x\n", rc);
  if (rc != JRV_OK || m_baseGeneration != 1 || !m_baseCanIncrementChildren) return rc;
  rc = m_base->UpdateCanIncrement(m_request);
  Print("\nRecursively update CanIncrement flags: err = 0x%08x\n", rc);
  return rc;
}

JRV_STATUS CIncrementalBackup::OpenNewArchive() {
  if (!m_increment) return JRV_E_INTERNAL;
  const char* path = m_incrementIndex->path;
  const size_t pathLength = std::strlen(path);
  const uint32_t size =
      static_cast<uint32_t>(pathLength + offsetof(_GET_ARCHIVE_HANDLE, names) + 2);
  std::vector<uint8_t> block;
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* request = reinterpret_cast<_GET_ARCHIVE_HANDLE*>(block.data());
  request->length = size;
  {
    const RequestPassword password(m_request);
    std::memcpy(request->password, password.text, sizeof request->password);
  }
  if (m_incrementIndex->kind != SFI_HOST_PATH) {
    ObjID_tag id = m_incrementIndex->partId;
    CStubMan* root = CStubMan::m_pMan ? CStubMan::m_pMan : &m_man;
    request->partition = HandleOf(root->GetObjByID(&id, 0, nullptr));
    request->partitionId = m_incrementIndex->partId;
  }
  polder::ARCHIV_GUID guid{};
  m_increment->GetArchiveGuid(guid);
  request->guid = guid.Value();
  std::memcpy(request->names, path, pathLength + 1);

  CStub1Teletype(0, kMsgOpeningArchive, Shown(path).c_str());
  JRV_STATUS rc = m_man.ArcGetHandle(block.data(), size, m_stored, 1);
  if (rc == JRV_OK) {
    if (CArchive* archive = CArchive::FromHandle(request->archive)) archive->Close(0);
  }
  explicit_bzero(block.data(), block.size());
  return rc;
}
