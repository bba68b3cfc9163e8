// SPDX-License-Identifier: GPL-2.0-or-later
// CRWCopy: walking the two volumes and copying file contents.
#include "engine/platform/omvl/cprwcopy.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/omvl/cprw.h"

namespace {

constexpr uint32_t kFullNameSize = 300;
// Goes with SetInfo wherever m_info.attributes was set just before; the other fields of m_info
// still hold what the last listing record left there.
constexpr uint32_t kSetAttributes = 1;
constexpr uint32_t kAttributeSparse = 0x200, kAttributeCompressed = 0x800;
// Eight characters, a dot and a three-character extension.
constexpr uint32_t kShortNameMax = 12;

#pragma pack(push, 1)
// Control 79: give a new entry the short name it had on the source.
struct ShortNameRequest {
  le::U64 object;  // OMVL::CFsObject* of the new entry
  le::U16 length;
  uint8_t one;
  uint8_t reserved;
  char name[kShortNameMax + 1];
};
#pragma pack(pop)
static_assert(sizeof(ShortNameRequest) == 25 && offsetof(ShortNameRequest, name) == 12);

// Callers ask again after a ChDir, since the answer follows the volume's current folder. None of
// them releases the object.
OMVL::CFsObject* CurrentDir(OMVL::COMVL* volume) {
  OMVL::CFileSystem* fs = volume->GetFileSystem();
  return fs ? fs->GetCurrentDir() : nullptr;
}

// Releases a library object when the scope ends.
struct Held {
  // Release is not Close: CopyEntry still closes the files it opened itself, and this covers the
  // early returns. Null means that nothing was opened or created.
  OMVL::CFsObject* object = nullptr;
  ~Held() {
    if (object) object->Release();
  }
};

}  // namespace

// `reverse` makes CreateEntries run from the last name to the first, and `shortNames` lets
// GiveShortName act. cprw turns on the first for NTFS and the second for FAT.
CRWCopy::CRWCopy(OMVL::CMemoryManager* mm, OMVL::IMessage* msg, OMVL::COMVL* source,
                 OMVL::COMVL* target, const cp_rw_options* options, bool reverse, bool shortNames)
    : m_pMemMgr(mm),
      m_pMsg(msg),
      m_pSource(source),
      m_pTarget(target),
      m_pOptions(options),
      m_reverse(reverse),
      m_shortNames(shortNames) {
  if (!msg || !source || !target) return;
  uint64_t freeClusters = 0;
  target->GetVolumeInfo(&freeClusters, nullptr, nullptr, nullptr, 0, nullptr, 0);
  msg->NewProgress(OMVL::PROGRESS_MAIN, freeClusters, "");
  source->GetVolumeInfo(nullptr, nullptr, &m_clusterSize, nullptr, 0, nullptr, 0);
}

// The buffer comes from the first CopyFile or CopyStream that needs it, so it may be null here;
// the memory manager has to outlive this object.
CRWCopy::~CRWCopy() {
  if (m_pBuffer) m_pMemMgr->Free(m_pBuffer);
}

// Counts whole clusters, rounded down: a full buffer of 0x400000 bytes is 1024 steps at 4096 bytes
// a cluster. With no cluster size known, a call counts as one step.
void CRWCopy::Step(uint64_t bytes) {
  if (!m_pMsg) return;
  const uint64_t step = m_clusterSize ? bytes / m_clusterSize : 1;
  m_pMsg->StepIt(step);
}

// Gives the target its full size first, then copies piece by piece. Both objects must be open, and
// closing them is left to the caller.
uint32_t CRWCopy::CopyFile(OMVL::CFsObject* source, OMVL::CFsObject* target,
                           bool leaveOutContents) {
  uint64_t size = 0;
  if (uint32_t rc = source->GetSize(&size)) return rc;
  if (uint32_t rc = target->SetSize(size)) return rc;
  uint64_t aligned = 0;
  // Rounds up to whole clusters: 10000 bytes at 4096 a cluster give 12288, and an empty file gives
  // 0.
  if (m_clusterSize) aligned = (size + m_clusterSize - 1) / m_clusterSize * m_clusterSize;

  // The target already has its size, so only the progress is moved on, as if the contents had been
  // copied.
  if (leaveOutContents) {
    Step(aligned);
    return 0;
  }
  if (!m_pBuffer) {
    m_pBuffer = static_cast<uint8_t*>(m_pMemMgr->Malloc(kBufferSize));
    if (!m_pBuffer) return OMVL::OMVL_E_NO_MEMORY;
    m_bufferSize = kBufferSize;
  }
  // A sparse file's holes read as zeros: the target, made its size above,
  // keeps them as holes when they are not written.
  OMVL::FileInfo info{};
  // When GetInfo fails the file counts as not sparse, and its zeros are written out like other
  // data.
  const bool holes = source->GetInfo(&info) == 0 && (info.attributes & kAttributeSparse) != 0;
  uint64_t position = 0;
  for (;;) {
    uint32_t read = 0;
    if (uint32_t rc = source->ReadAt(&position, &read, m_pBuffer, m_bufferSize)) return rc;
    // Ends an empty file, and one whose size is an exact multiple of the buffer; other files end
    // at the short read below.
    if (read == 0) break;
    if (uint32_t rc = WriteRead(target, position, read, holes)) return rc;
    Step(read);
    position += read;
    if (read < m_bufferSize) break;
  }
  if (m_pMsg && position < aligned) Step(aligned - position);
  return 0;
}

// Writes `length` bytes from the start of m_pBuffer. With four clusters read as data, zeros,
// zeros, data, it writes the first, moves `at` past the two empty ones and writes the last.
uint32_t CRWCopy::WriteRead(OMVL::CFsObject* target, uint64_t position, uint32_t length,
                            bool holes) {
  const uint32_t unit = holes ? m_clusterSize : 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t end = length;
    // Zeros are looked for only from a cluster boundary, as `at` moves in whole clusters from
    // `position`. Otherwise the rest goes out in one write.
    if (unit && position % unit == 0) {
      // Whole clusters of zeros are left out; a run of data is written in
      // one piece.
      const auto zero = [&](uint32_t from) {
        // The last piece of a file may be shorter than a cluster.
        const uint32_t n = std::min(unit, length - from);
        for (uint32_t i = 0; i < n; ++i)
          if (m_pBuffer[from + i]) return false;
        return true;
      };
      while (at < length && zero(at)) at += std::min(unit, length - at);
      end = at;
      while (end < length && !zero(end)) end += std::min(unit, length - end);
      // Only zeros were left, so there is nothing more to write.
      if (at == end) break;
    }
    const uint64_t offset = position + at;
    uint32_t written = 0;
    if (uint32_t rc = target->WriteAt(&offset, &written, m_pBuffer + at, end - at)) return rc;
    // A short write is a failure even when the call itself returned 0.
    if (written < end - at) return OMVL::OMVL_E_WRITE_FILE;
    at = end;
  }
  return 0;
}

// Acts only on an entry with a UTF-16 long name and a short name of 1 to 12 characters. Nothing is
// reported to the caller, so a short name that can't be given does not stop the copy.
void CRWCopy::GiveShortName(OMVL::CFsObject* created, const t_name* e) {
  if (!m_shortNames || e->GetNameType() != OMVL::STR_TYPE_UTF16) return;
  if (e->altNameLength < 1 || e->altNameLength > kShortNameMax) return;
  ShortNameRequest request{};
  // The pointer travels as a 64-bit number, which keeps the record at 25 bytes whatever the
  // pointer size.
  request.object = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(created));
  request.one = 1;
  if (e->GetAltNameType() == OMVL::STR_TYPE_UTF16) {
    OMVL::CStrings* strings = m_pSource->GetStringManager();
    uint32_t count = 0;
    if (!strings || strings->ConvertToOEM(OMVL::STR_TYPE_UTF16, e->GetAltName(), e->altNameLength,
                                          request.name, sizeof request.name, &count, false))
      return;
    // The terminator is put in place before strlen counts. The length is taken from the converted
    // bytes, which may differ in number from the UTF-16 units.
    request.name[kShortNameMax] = 0;
    request.length = static_cast<uint16_t>(std::strlen(request.name));
    if (request.length == 0) return;
  } else {
    // At most 12 of the 13 bytes are filled, so the zeroed last byte still ends the name.
    std::memcpy(request.name, e->GetAltName(), e->altNameLength);
    request.length = e->altNameLength;
  }
  // A target that cannot take the name keeps the one it made itself.
  uint32_t returned = 0;
  m_pTarget->FsIoControl(OMVL::FSCTL_SHORT_NAME, &request, sizeof request, nullptr, 0, &returned);
}

// Makes all entries of the current target folder, still empty, before any contents are copied;
// CopyEntry and CopyDir then find them by name.
uint32_t CRWCopy::CreateEntries(t_name** names, uint32_t count) {
  OMVL::CFsObject* folder = CurrentDir(m_pTarget);
  if (!folder) return OMVL::OMVL_E_NO_VOLUME;
  for (uint32_t k = 0; k < count; ++k) {
    // With three names, the reverse order is 2, 1, 0.
    const t_name* e = names[m_reverse ? count - 1 - k : k];
    Held created;
    uint32_t rc =
        e->IsFolder()
            ? folder->CreateDir(e->GetNameType(), e->GetName(), e->nameLength, &created.object)
            : folder->CreateFile(e->GetNameType(), e->GetName(), e->nameLength, &created.object);
    // An entry that is already there is used as it is. The object can then be null, hence the
    // check before GiveShortName.
    if (rc == OMVL::OMVL_E_EXISTS) rc = 0;
    if (rc) return rc;
    if (created.object) GiveShortName(created.object, e);
  }
  return 0;
}

// Both volumes must stand in the folder that holds the entry, and CreateEntries must have made it
// on the target. A folder goes back to CopyDir, one level deeper.
uint32_t CRWCopy::CopyEntry(const t_name* e, uint32_t depth) {
  if (e->IsFolder()) return CopyDir(e->GetNameType(), e->GetName(), e->attributes, depth + 1);

  OMVL::CFsObject* sourceDir = CurrentDir(m_pSource);
  OMVL::CFsObject* targetDir = CurrentDir(m_pTarget);
  if (!sourceDir || !targetDir) return OMVL::OMVL_E_NO_VOLUME;
  Held source, target;
  if (uint32_t rc = sourceDir->Open(e->GetNameType(), e->GetName(), e->nameLength, &source.object))
    return rc;
  if (uint32_t rc =
          targetDir->Open(e->GetNameType(), e->GetName(), e->nameLength, &target.object)) {
    source.object->Close();
    return rc;
  }
  if (m_pMsg) {
    char fullName[kFullNameSize] = {};
    if (OMVL::GetFullName(source.object, fullName, sizeof fullName) == 0) {
      fullName[kFullNameSize - 1] = 0;
      m_pMsg->PutMessage(OMVL::MSG_DETAIL, "%s", fullName);
    }
  }
  uint32_t rc = 0;
  // Compression is taken while the new file is still empty: what is
  // written afterwards is compressed.
  if (e->attributes & kAttributeCompressed) {
    m_info.attributes = e->attributes;
    rc = target.object->SetInfo(&m_info, kSetAttributes);
  }
  if (rc == 0) rc = CopyFile(source.object, target.object, LeaveOutContents(e, depth));
  // Set after the contents, and for a compressed file a second time. Attributes of 0 leave the new
  // file with those it was created with.
  if (rc == 0 && e->attributes != 0) {
    m_info.attributes = e->attributes;
    rc = target.object->SetInfo(&m_info, kSetAttributes);
  }
  // Closing the target writes what is still buffered: its failure counts.
  uint32_t closed = target.object->Close();
  // Both files are closed even after a failure, and the first error is the one returned.
  source.object->Close();
  if (rc == 0) rc = closed;
  // Streams and times reach the file by name, so they come after the close; times go last because
  // writing a stream may change them.
  if (rc == 0) rc = CopyStreams(e);
  return rc ? rc : CopyTimes(e->GetNameType(), e->GetName());
}

// Enters the folder on both volumes, lists it, creates its entries and then fills them, recursing
// through CopyEntry. cprw starts it at "/" with depth 0 and no attributes, so the root's are not
// set.
uint32_t CRWCopy::CopyDir(uint32_t kind, const void* name, uint32_t attributes, uint32_t depth) {
  if (!m_pSource || !m_pTarget || !m_pMemMgr) return OMVL::OMVL_E_BAD_PARAMETER;
  if (uint32_t rc = m_pSource->ChDir(kind, name)) return rc;
  uint32_t rc = m_pTarget->ChDir(kind, name);
  if (rc == 0) {
    t_name** names = nullptr;
    uint32_t count = 0;
    // The whole list is read before descending, because deeper levels change the current folder
    // and reuse m_info.
    rc = GetDirNames(&names, &count, depth);
    if (rc == 0 && (attributes & OMVL::FILE_ATTRIBUTE_FOLDER)) {
      OMVL::CFsObject* folder = CurrentDir(m_pTarget);
      m_info.attributes = attributes;
      rc = folder ? folder->SetInfo(&m_info, kSetAttributes) : OMVL::OMVL_E_NO_VOLUME;
    }
    if (rc == 0) rc = CreateEntries(names, count);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
      // Asked between entries, so a file already begun is finished first.
      if (m_pMsg && m_pMsg->IsBreak(false)) {
        rc = OMVL::OMVL_E_BROKEN_BY_USER;
        break;
      }
      rc = CopyEntry(names[i], depth);
    }
    // After a failed listing the array is null and the count 0, which FreeNames accepts.
    FreeNames(names, count);
    m_pTarget->ChDir(OMVL::STR_TYPE_8BIT, "..");
  }
  // Each successful ChDir is undone on success and failure alike, because the caller goes on with
  // its next entry in the parent. CopyTimes below also needs the parent, where it finds this
  // folder by name.
  m_pSource->ChDir(OMVL::STR_TYPE_8BIT, "..");
  // A folder's times, once everything in it is made (the top folder is
  // the volume's root, which the format made).
  if (rc == 0 && depth > 0) rc = CopyTimes(kind, name);
  return rc;
}
