// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/extentfile.h"

#include <cstdio>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {
#define VIM_SOURCE "qvhd/extentfile"
// Stands for "no part number": m_pendingDelete holds it when no deletion is waiting, and
// DeleteFiles treats it as nothing to do.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
constexpr uint32_t kOpenParts = 3;  // kept open besides the one being opened

// Rounds up to a multiple of 4096: 1 gives 4096, 4096 stays as it is, 4097 gives 8192, and 0 stays
// 0.
uint32_t RoundUp4K(uint64_t n) { return static_cast<uint32_t>((n + 4095) / 4096 * 4096); }

}  // namespace

// Returns the name's length without its terminating zero, and writes the name only when out is
// given. Callers therefore call it twice, first with a null out to size the buffer, which must
// hold one byte more than the result. Number 0 is the path itself.
uint32_t create_next_qvhd_name(const char* path, uint32_t number, char* out) {
  if (!path) return 0;
  const size_t length = std::strlen(path);
  if (number == 0) {
    if (out) std::memcpy(out, path, length + 1);
    return static_cast<uint32_t>(length);
  }
  // The stem: the path without the extension of its last component.
  const char* slash = std::strrchr(path, '/');
  // The dot is searched for only after the last slash, so a dot in a directory name is not taken
  // for an extension: "/a.b/disk" with number 1 gives "/a.b/disk.q01".
  const char* name = slash ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - path) : length;
  char suffix[16];
  // Both forms add four characters up to number 999: "disk.vhd" becomes "disk.q01" for 1,
  // "disk.q99" for 99 and "disk.100" for 100.
  if (number < 100)
    std::snprintf(suffix, sizeof suffix, ".q%02u", number);
  else
    std::snprintf(suffix, sizeof suffix, ".%03u", number);
  const size_t total = stem + std::strlen(suffix);
  if (out) {
    std::memcpy(out, path, stem);
    std::memcpy(out + stem, suffix, std::strlen(suffix) + 1);
  }
  return static_cast<uint32_t>(total);
}

// ---- One part ----

CFilePart::~CFilePart() {
  Close();
  if (m_path) m_mm->Free(m_path);
}

// The part keeps its own copy of the path, so a caller may free the name it passed in as soon as
// the call returns.
uint32_t CFilePart::StorePath(const char* path) {
  const size_t n = std::strlen(path) + 1;
  m_path = static_cast<char*>(m_mm->Malloc(n));
  if (!m_path) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  std::memcpy(m_path, path, n);
  return 0;
}

// Works in two ways: with a path it is the first open of a part that has none stored yet, and with
// a null path it reopens the file under the stored path. Any other mix, or a part that is already
// open, is refused.
uint32_t CFilePart::OpenCreate(OMVL::IFileIo* io, const char* path, uint32_t mode,
                               uint32_t disposition) {
  if (!io || m_file || (path && m_path) || (!path && !m_path))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const char* name = path ? path : m_path;
  OMVL::IFile* file = nullptr;
  if (io->OpenCreate(name, mode, disposition, &file) != 0 || !file) {
    VIM_TRACE(m_log, "OpenCreate cr=0x%x mode=0x%x %s\n", disposition, mode, name);
    return VIM_FAIL(m_log, VIM_E_PART_OPEN);
  }
  // Size, path and mode are recorded on the first open only. A reopen keeps the recorded m_size,
  // which may have come from a parts record through Describe and which Map relies on to place
  // offsets.
  if (path) {
    uint64_t size = 0;
    if (file->GetSize(&size) != 0) {
      file->Close();
      return VIM_FAIL(m_log, VIM_E_PART_SIZE);
    }
    if (uint32_t rc = StorePath(path)) {
      file->Close();
      return rc;
    }
    m_io = io;
    m_mode = mode;
    m_disposition = disposition;
    m_size = size;
  }
  // Set only once nothing can fail any more, so a part whose open failed still counts as closed.
  m_file = file;
  (void)m_file->GetTimes(&m_first, &m_second, nullptr);
  return 0;
}

// Fills in a part from known values without touching the file system. The file is opened later, by
// the first read, write or growth that needs it, so a missing file shows up only then.
uint32_t CFilePart::Describe(OMVL::IFileIo* io, const char* path, uint32_t mode, uint64_t size,
                             uint64_t first, uint64_t second) {
  if (uint32_t rc = StorePath(path)) return rc;
  m_io = io;
  m_mode = mode;
  m_disposition = OMVL::FILEIO_OPEN_EXISTING;
  m_size = size;
  m_first = first;
  m_second = second;
  return 0;
}

// The times are fetched while the handle still exists, because GetTimes answers from the stored
// values even when the part is closed. Closing a closed part does nothing.
void CFilePart::Close() {
  if (!m_file) return;
  (void)m_file->GetTimes(&m_first, &m_second, nullptr);
  m_file->Close();
  m_file = nullptr;
}

uint32_t CFilePart::ReadBytes(uint64_t at, void* buffer, uint32_t length) {
  if (!m_file)
    if (uint32_t rc = Open()) return rc;
  if (m_file->ReadBytes(at, buffer, length) != 0) return VIM_FAIL(m_log, VIM_E_PART_READ);
  return 0;
}

// Only grows the part: a smaller or equal size succeeds without opening the file. m_size changes
// after the file has accepted the new size, so a failure leaves the recorded size as it was.
uint32_t CFilePart::SetSize(uint64_t size) {
  if (size <= m_size) return 0;
  if (!m_file)
    if (uint32_t rc = Open()) return rc;
  if (m_file->SetSize(size) != 0) return VIM_FAIL(m_log, VIM_E_PART_WRITE);
  m_size = size;
  return 0;
}

// Grows the file first when the write ends past m_size, which may also open it. The check below is
// for a write inside the present size, where SetSize returns before opening anything.
uint32_t CFilePart::WriteBytes(uint64_t at, const void* buffer, uint32_t length) {
  if (uint32_t rc = SetSize(at + length)) return rc;
  if (!m_file)
    if (uint32_t rc = Open()) return rc;
  if (m_file->WriteBytes(at, buffer, length) != 0) return VIM_FAIL(m_log, VIM_E_PART_WRITE);
  return 0;
}

// Two times are kept per part, so the third output repeats the second. Any output may be null.
void CFilePart::GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) const {
  if (first) *first = m_first;
  if (second) *second = m_second;
  if (third) *third = m_second;
}

// ---- The extent file ----

ExtentFile::~ExtentFile() {
  while (m_count) DestroyFilePart();
}

// The object frees itself here, so the caller's pointer is invalid afterwards.
uint32_t ExtentFile::Close() {
  delete this;
  return 0;
}

uint32_t ExtentFile::Flush() {
  for (CFilePart* p = m_first; p; p = p->next)
    if (p->m_file && p->m_file->Flush() != 0) return VIM_FAIL(m_log, VIM_E_PART_FLUSH);
  return 0;
}

// Adds up the recorded sizes, so closed parts count too and no file is opened.
uint32_t ExtentFile::GetSize(uint64_t* size) {
  uint64_t total = 0;
  for (CFilePart* p = m_first; p; p = p->next) total += p->m_size;
  if (size) *size = total;
  return 0;
}

// Finds the part that holds an offset of the joined file. With parts of 100, 100 and 50 bytes,
// offset 120 is byte 20 of the second part, and offset 100 is byte 0 of the second, not the end of
// the first. Offset 250, the very end, maps to the last part at 50 so that an append has a place
// to go; 251 gives null.
CFilePart* ExtentFile::Map(uint64_t at, uint64_t* inPart) const {
  for (CFilePart* p = m_first; p; p = p->next) {
    if (at < p->m_size || (p == m_last && at == p->m_size)) {
      *inPart = at;
      return p;
    }
    at -= p->m_size;
  }
  return nullptr;
}

uint32_t ExtentFile::ReadBytes(uint64_t at, void* buffer, uint32_t length) {
  if (!m_first || length > m_maxPartSize || !buffer) return VIM_E_BAD_ARGUMENT;
  uint64_t in = 0;
  CFilePart* p = Map(at, &in);
  // A read must lie within one part: a range that runs on into the next part is refused, not
  // split.
  if (!p || in + length > p->m_size) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Makes room among the open handles before this part is reopened by the read below.
  if (p->IsClosed()) CloseAllParts();
  if (uint32_t rc = p->ReadBytes(in, buffer, length)) return rc;
  Touch(p);
  return 0;
}

// Tells whether the bytes are really in the file, as the recorded size may come from a parts
// record and exceed what is on disk. A range outside the known parts, or one that crosses from one
// part into the next, gives false with a success code; errors are for bad arguments and failed
// file calls.
uint32_t ExtentFile::HoldsRange(uint64_t at, uint64_t length, bool* holds) {
  if (!m_first || !holds) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *holds = false;
  uint64_t in = 0;
  CFilePart* p = Map(at, &in);
  // Map returns an offset no larger than the part's size, so the subtraction cannot wrap, whereas
  // adding a large length to the offset could.
  if (!p || length > p->m_size - in) return 0;
  if (p->IsClosed()) {
    CloseAllParts();
    if (uint32_t rc = p->Open()) return rc;
  }
  uint64_t size = 0;
  if (p->m_file->GetSize(&size) != 0) return VIM_FAIL(m_log, VIM_E_PART_SIZE);
  Touch(p);
  *holds = in <= size && length <= size - in;
  return 0;
}

// A null buffer means growing the file over the range without writing data.
uint32_t ExtentFile::WriteBytes(uint64_t at, const void* buffer, uint32_t length) {
  if (!m_first || length > m_maxPartSize) return VIM_E_BAD_ARGUMENT;
  if (!(m_mode & OMVL::FILEIO_WRITE)) return VIM_E_WRITE_REFUSED;
  uint64_t in = 0;
  CFilePart* p = Map(at, &in);
  if (!p || in > m_maxPartSize) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // With a limit of 1000 and a last part of 990 bytes, appending 20 would reach 1010, so a new
  // part takes all 20 bytes from its byte 0. The old part stays at 990 and joined offsets still
  // run on without a gap, since Map counts actual part sizes.
  if (in + length > m_maxPartSize) {
    // Only an append may start a new part; the last one stays short.
    if (p != m_last || in != p->m_size) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    if (uint32_t rc = CreatePart()) return rc;
    p = m_last;
    in = 0;
  }
  if (p->IsClosed()) CloseAllParts();
  if (uint32_t rc = buffer ? p->WriteBytes(in, buffer, length) : p->SetSize(in + length)) return rc;
  Touch(p);
  return 0;
}

// Each of the three times is the latest value found among the parts, so they may come from
// different parts.
uint32_t ExtentFile::GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) {
  uint64_t t[3] = {0, 0, 0};
  for (CFilePart* p = m_first; p; p = p->next) {
    uint64_t v[3];
    p->GetTimes(&v[0], &v[1], &v[2]);
    for (int i = 0; i < 3; ++i)
      if (v[i] > t[i]) t[i] = v[i];
  }
  if (first) *first = t[0];
  if (second) *second = t[1];
  if (third) *third = t[2];
  return 0;
}

// Builds a part's name from the first part's path. The caller frees the result with m_mm; null
// means no first path, no namer or no memory.
char* ExtentFile::PartName(uint32_t number) {
  if (!m_first || !m_first->m_path || !m_namer) return nullptr;
  const uint32_t n = m_namer(m_first->m_path, number, nullptr);
  auto* name = static_cast<char*>(m_mm->Malloc(uint64_t{n} + 1));
  if (!name) return nullptr;
  m_namer(m_first->m_path, number, name);
  name[n] = '\0';
  return name;
}

// The list takes ownership. A part's place in the list is its number in the file name, so m_count
// is always the number of the next part to add.
void ExtentFile::AddFilePart(CFilePart* part) {
  part->prev = m_last;
  part->next = nullptr;
  if (m_last)
    m_last->next = part;
  else
    m_first = part;
  m_last = part;
  ++m_count;
}

uint32_t ExtentFile::OpenCreate(const char* path, uint32_t mode, uint32_t disposition,
                                bool deferred) {
  if (!path) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* part = new (m_mm) CFilePart(m_mm, m_log);
  if (!part) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  CloseAllParts();
  // Leftover numbered files of an earlier image under this name go first; otherwise a later
  // OpenParts would find them and take them for parts of the new one.
  if (disposition == OMVL::FILEIO_CREATE && !m_first) DeleteFiles(path, 1);
  // A deferred open leaves the size at 0, which ReadPartsInfo takes as the sign to fill in the
  // first part from its record.
  const uint32_t rc = deferred ? part->Describe(m_io, path, mode, 0, 0, 0)
                               : part->OpenCreate(m_io, path, mode, disposition);
  if (rc) {
    delete part;
    return rc;
  }
  part->m_disposition = disposition;
  m_mode = mode;
  m_disposition = disposition;
  // Linked only after success, so a failed part can be deleted above without touching the list.
  AddFilePart(part);
  return 0;
}

uint32_t ExtentFile::CreatePart() {
  if (!m_first || !m_namer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // With two parts present the new one gets number 2, such as "disk.q02".
  char* name = PartName(m_count);
  if (!name) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  auto* part = new (m_mm) CFilePart(m_mm, m_log);
  uint32_t rc = part ? 0 : VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (rc == 0) {
    CloseAllParts();
    rc = part->OpenCreate(m_io, name, m_mode, OMVL::FILEIO_CREATE);
  }
  // The part has stored its own copy of the name by now.
  m_mm->Free(name);
  if (rc) {
    delete part;
    return rc;
  }
  AddFilePart(part);
  Touch(part);
  return 0;
}

void ExtentFile::DestroyFilePart() {
  CFilePart* part = m_last;
  if (!part) return;
  m_last = part->prev;
  if (m_last)
    m_last->next = nullptr;
  else
    m_first = nullptr;
  --m_count;
  const bool wasFirst = m_count == 0;
  if (wasFirst && m_deleteOnExit && part->m_path) {
    // The first part goes last, by its own name.
    part->Close();
    (void)m_io->Delete(part->m_path);
  }
  delete part;
  // m_count has already dropped, so it equals the number of the part just removed: taking the
  // third of three leaves 2, and deletion starts at ".q02". It comes after the delete above, which
  // closes the handle.
  if (m_deleteOnExit && m_first && m_first->m_path) DeleteFiles(m_first->m_path, m_count);
}

// Deletes numbered files upwards from first and stops at the first name that is missing or cannot
// be deleted, so files beyond a gap stay. Without a namer the starting number is kept, and
// SetHelper does the work once names can be built.
void ExtentFile::DeleteFiles(const char* path, uint32_t first) {
  if (first == kNoNumber) return;
  if (!m_namer) {
    m_pendingDelete = first;
    return;
  }
  for (uint32_t n = first; n != kNoNumber; ++n) {
    const uint32_t length = m_namer(path, n, nullptr);
    auto* name = static_cast<char*>(m_mm->Malloc(uint64_t{length} + 1));
    if (!name) break;
    m_namer(path, n, name);
    name[length] = '\0';
    int exists = 0;
    const bool gone = m_io->Exists(name, &exists) != 0 || !exists || m_io->Delete(name) != 0;
    m_mm->Free(name);
    if (gone) break;
  }
  m_pendingDelete = kNoNumber;
}

void ExtentFile::SetHelper(ImPartNamer namer) {
  m_namer = namer;
  if (m_pendingDelete != kNoNumber && m_first && m_first->m_path)
    DeleteFiles(m_first->m_path, m_pendingDelete);
}

// Closes only parts that have at least kOpenParts more recently used ones, counting closed parts
// as well. With four open parts last used at 5, 9, 7 and 8, the one at 5 is closed and the others
// stay. Call it before opening a part, not after.
void ExtentFile::CloseAllParts() {
  if (m_count <= kOpenParts) return;
  for (CFilePart* p = m_first; p; p = p->next) {
    if (p->IsClosed()) continue;
    uint32_t newer = 0;
    for (CFilePart* q = m_first; q; q = q->next)
      if (q != p && q->lastUse > p->lastUse) ++newer;
    if (newer >= kOpenParts) p->Close();
  }
}

// Adds the numbered parts that exist on disk after those already listed. A null or zero count
// looks for up to kQvhdMaxParts; otherwise *count is the number wanted besides the first part. On
// success *count is the number added.
uint32_t ExtentFile::OpenParts(ImPartNamer namer, uint32_t* count) {
  if (!m_first || !namer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_namer = namer;
  const uint32_t wanted = count && *count ? *count : kQvhdMaxParts;
  const uint32_t before = m_count;
  if (count) {
    // The first part and all wanted ones are already listed, so *count is left as it stands.
    if (*count != 0 && m_count == *count + 1) return 0;
    *count = 0;
  }
  uint32_t rc = 0;
  for (uint32_t i = 0; i < wanted && rc == 0; ++i) {
    char* name = PartName(m_count);
    if (!name) {
      rc = VIM_FAIL(m_log, VIM_E_NO_MEMORY);
      break;
    }
    int exists = 0;
    if (m_io->Exists(name, &exists) != 0) rc = VIM_FAIL(m_log, VIM_E_PART_OPEN);
    if (rc == 0 && exists) {
      auto* part = new (m_mm) CFilePart(m_mm, m_log);
      CloseAllParts();
      rc = part ? part->OpenCreate(m_io, name, m_mode, OMVL::FILEIO_OPEN_EXISTING)
                : VIM_FAIL(m_log, VIM_E_NO_MEMORY);
      if (rc == 0) {
        AddFilePart(part);
        Touch(part);
      } else {
        delete part;
        rc = VIM_FAIL(m_log, VIM_E_PART_OPEN);
      }
    }
    m_mm->Free(name);
    // A missing file ends the search without an error: asking for 2 when only ".q01" exists
    // succeeds with *count at 1, so the caller has to compare.
    if (!exists) break;
  }
  if (rc) {
    const bool keep = m_deleteOnExit;
    m_deleteOnExit = false;  // the files are not ours to delete
    while (m_count > before) DestroyFilePart();
    m_deleteOnExit = keep;
    return rc;
  }
  if (count) *count = m_count - before;
  return 0;
}

void ExtentFile::DestroyParts(uint32_t count) {
  for (uint32_t i = 0; i < count && m_count; ++i) DestroyFilePart();
}

const char* ExtentFile::GetPartPath(uint32_t index) {
  uint32_t i = 0;
  for (CFilePart* p = m_first; p; p = p->next, ++i)
    if (i == index) return p->m_path;
  return nullptr;
}

uint32_t ExtentFile::GetPartInfo(uint32_t index, VimFileInfo* info) {
  if (!info) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *info = VimFileInfo{};
  uint32_t i = 0;
  for (CFilePart* p = m_first; p; p = p->next, ++i) {
    if (i != index) continue;
    info->mode = m_mode;
    info->size = p->m_size;
    p->GetTimes(&info->created, &info->written, &info->accessed);
    return 0;
  }
  return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
}

void ExtentFile::TraceInfo() {
  uint32_t i = 0;
  for (CFilePart* p = m_first; p; p = p->next, ++i)
    VIM_TRACE(m_log, "Path %03x:                     %s", i,
              p->m_path ? p->m_path : "<not available>");
}

// Writes a record of every part's size and times at *endPosition in the main file and moves that
// position past it. ReadPartsInfo reads it back to list the parts without opening them.
uint32_t ExtentFile::WritePartsInfo(OMVL::IFile* mainFile, uint32_t extentIndex,
                                    uint64_t* endPosition) {
  if (!mainFile || !endPosition) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t bytes = sizeof(QvhdPartsInfoHead) + uint64_t{24} * m_count;
  const uint32_t size = RoundUp4K(bytes);
  MmBuffer record(m_mm, size);
  if (!record.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  auto* head = reinterpret_cast<QvhdPartsInfoHead*>(record.p);
  std::memcpy(head->Head.Signature, kQvhdPartsInfoSignature, 4);
  head->Head.RecordSize = size;
  head->Head.Ordinal = 1;
  // DataLength leaves out the record head and the 4K padding, while RecordSize includes both.
  head->Head.DataLength = static_cast<uint32_t>(bytes - sizeof(QvhdRecordHead));
  head->ExtentIndex = extentIndex;
  head->PartCount = m_count;
  head->EntryCount = m_count;
  auto* entry = reinterpret_cast<QvhdPartEntry*>(record.p + sizeof(QvhdPartsInfoHead));
  for (CFilePart* p = m_first; p; p = p->next, ++entry) {
    uint64_t first = 0, second = 0;
    p->GetTimes(&first, &second, nullptr);
    entry->Size = p->m_size;
    entry->FirstTime = first;
    entry->SecondTime = second;
  }
  // The checksum has to come last, after all fields and entries are in place.
  CalcBlockCrc(record.p, true);
  const uint64_t at = *endPosition;
  *endPosition += size;
  // A failed resize is only logged; the write that follows decides the result.
  if (mainFile->SetSize(at + size) != 0) (void)VIM_FAIL(m_log, VIM_E_PART_SET_SIZE);
  if (uint32_t rc = mainFile->WriteBytes(at, record.p, size)) return VIM_FAIL(m_log, rc);
  return 0;
}

// Rebuilds the part list from the record at position. Just the first part may be listed
// beforehand, since the others are named from its path and added in order from number 1.
uint32_t ExtentFile::ReadPartsInfo(OMVL::IFile* mainFile, uint32_t extentIndex, uint64_t position) {
  if (!mainFile || m_count != 1) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  CloseAllParts();
  QvhdRecordHead head{};
  // The head is read alone first to learn the length; the whole record is read again once that
  // length has been checked.
  if (uint32_t rc = mainFile->ReadBytes(position, &head, sizeof head)) return VIM_FAIL(m_log, rc);
  const uint32_t size = head.RecordSize, length = head.DataLength;
  uint64_t fileSize = 0;
  const bool sized = mainFile->GetSize(&fileSize) == 0;
  // The record must lie inside the main file before anything is allocated.
  if (std::memcmp(head.Signature, kQvhdPartsInfoSignature, 4) != 0 || head.Ordinal != 1 ||
      size <= 51 || size < length || length < sizeof(QvhdPartsInfoHead) - sizeof head ||
      (sized &&
       (fileSize < sizeof head + uint64_t{length} || position > fileSize - sizeof head - length)))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint64_t bytes = sizeof head + uint64_t{length};
  MmBuffer record(m_mm, bytes);
  if (!record.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (uint32_t rc = mainFile->ReadBytes(position, record.p, static_cast<uint32_t>(bytes)))
    return VIM_FAIL(m_log, rc);
  // The counts and entries are used only after the checksum matches.
  if (!CheckBlockCrc(record.p, static_cast<uint32_t>(bytes), true))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto* info = reinterpret_cast<const QvhdPartsInfoHead*>(record.p);
  // Held in 64 bits, and checked against the bytes read, so that the entries walked below all lie
  // inside the buffer.
  const uint64_t n = info->PartCount;
  if (n != info->EntryCount || n == 0 || n > kQvhdMaxParts || info->ExtentIndex != extentIndex ||
      n < m_count || sizeof(QvhdPartsInfoHead) + 24 * n > bytes)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto* entry = reinterpret_cast<const QvhdPartEntry*>(record.p + sizeof(QvhdPartsInfoHead));
  // A first part that was really opened and is not empty keeps its measured size and times.
  if (m_first->m_size == 0) {
    m_first->m_size = entry[0].Size;
    m_first->m_first = entry[0].FirstTime;
    m_first->m_second = entry[0].SecondTime;
  }
  // These parts are only described, so a missing or short file is not noticed here; HoldsRange can
  // check a range against the disk.
  for (uint32_t i = 1; i < n; ++i) {
    char* name = PartName(i);
    auto* part = name ? new (m_mm) CFilePart(m_mm, m_log) : nullptr;
    uint32_t rc = part ? part->Describe(m_io, name, m_mode, entry[i].Size, entry[i].FirstTime,
                                        entry[i].SecondTime)
                       : VIM_E_NO_MEMORY;
    if (name) m_mm->Free(name);
    if (rc) {
      delete part;
      return VIM_FAIL(m_log, rc);
    }
    AddFilePart(part);
  }
  return 0;
}

// The last part is where appends go, so its file may have grown since the parts record was
// written. The recorded size is only ever raised; a shorter file leaves it unchanged.
uint32_t ExtentFile::RefreshLastPartSize() {
  if (!m_last) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_last->IsClosed()) {
    CloseAllParts();
    if (uint32_t rc = m_last->Open()) return rc;
  }
  uint64_t size = 0;
  if (m_last->m_file->GetSize(&size) != 0) return VIM_FAIL(m_log, VIM_E_PART_SIZE);
  if (size > m_last->m_size) m_last->m_size = size;
  Touch(m_last);
  return 0;
}

// ---- Making one ----

uint32_t CreateExtentFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                          const char* path, uint32_t, ImFile** out) {
  if (!mm || !io || !out) return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  auto* file = new (mm) ExtentFile(mm, log, io);
  if (!file) return VIM_FAIL(log, VIM_E_NO_MEMORY);
  // The namer is set before the open so that leftover parts are deleted at once and not put off.
  file->SetHelper(create_next_qvhd_name);
  if (uint32_t rc = file->OpenCreate(path, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE,
                                     OMVL::FILEIO_CREATE, false)) {
    delete file;
    return rc;
  }
  *out = file;
  return 0;
}

// With deferred set, the file itself is not opened and a missing one is not reported here. On
// failure *out is left untouched.
uint32_t OpenExtentFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                        const char* path, uint32_t mode, bool deferred, ImFile** out) {
  if (!mm || !io || !out || !path) return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  auto* file = new (mm) ExtentFile(mm, log, io);
  if (!file) return VIM_FAIL(log, VIM_E_NO_MEMORY);
  file->SetHelper(create_next_qvhd_name);
  if (uint32_t rc = file->OpenCreate(path, mode, OMVL::FILEIO_OPEN_EXISTING, deferred)) {
    delete file;
    return rc;
  }
  *out = file;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
