// SPDX-License-Identifier: GPL-2.0-or-later
// ImMultiFile: the library's split image file (see imfile.h). The parts
// cover the file's byte range in order without gaps: part k holds the bytes
// from the sum of the sizes of parts 0..k-1 on, for its own size.
#include "engine/imagemgm/src/base/imfile.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

#define VIM_SOURCE "base/imfile"

// Bytes written to a part whose write-back has not been started: the range
// they lie in and how many there were.
struct UnstartedWrites {
  uint64_t from;
  uint64_t to;
  uint64_t bytes;
};

// Once this many bytes wait in a part, their write-back is started, so that
// the flush the crash order needs next finds them mostly on the disk
// instead of writing them all while the writer waits.
constexpr uint64_t kWriteBackRun = uint64_t{4} << 20;

struct FilePart {
  OMVL::IFile* file;
  UnstartedWrites unstarted;
  uint64_t size;
  uint64_t maxSize;  // 0: no limit
  char* path;
  ImPartNamer namer;
  FilePart* next;
  FilePart* prev;
};

class ImMultiFile final : public ImFile, public MmAllocated {
 public:
  ImMultiFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io)
      : m_mm(mm), m_log(log), m_io(io) {}
  virtual ~ImMultiFile() = default;
  ImMultiFile(const ImMultiFile&) = delete;
  ImMultiFile& operator=(const ImMultiFile&) = delete;

  // The first part: an open file of `size` bytes at path.
  uint32_t AddFirstPart(OMVL::IFile* file, uint64_t size, const char* path, uint32_t access);

  uint32_t Close() override;
  uint32_t Flush() override;
  uint32_t GetSize(uint64_t* size) override;
  uint32_t SetSize(uint64_t size) override;
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override;
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override;
  uint32_t GetTimes(uint64_t* created, uint64_t* written, uint64_t* accessed) override;
  uint32_t OpenParts(ImPartNamer namer, uint32_t* added) override;
  void DestroyParts(uint32_t n) override;
  uint32_t GetNumberOfParts() override;
  const char* GetPartPath(uint32_t index) override;
  uint32_t GetPartInfo(uint32_t index, VimFileInfo* info) override;
  uint64_t GetMaxPartSize(uint32_t index) override;
  void SetMaxPartSize(uint64_t size) override;
  void SetHelper(ImPartNamer namer) override;
  uint32_t GetMode() override { return m_access; }
  uint32_t CalcNumberOfParts(uint64_t size, uint64_t* largest) override;
  void SetDeleteOnExit(bool on) override { m_deleteOnExit = on; }
  void TraceInfo() override;

 private:
  FilePart* AddFilePart();
  uint32_t CloseFilePart(FilePart* part, bool del);
  FilePart* PartAt(uint32_t index);
  // The part holding offset and its start; null past the end.
  FilePart* FindPart(uint64_t offset, uint64_t* start);
  uint32_t SetPartSize(uint64_t size);
  static void NoteWritten(FilePart* part, uint64_t at, uint32_t length);
  uint32_t CreatePart(ImPartNamer namer);
  char* NamePart(ImPartNamer namer, uint32_t index);
  char* CopyPath(const char* path);

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  OMVL::IFileIo* m_io;
  uint32_t m_access = 0;
  FilePart* m_first = nullptr;
  FilePart* m_last = nullptr;
  bool m_deleteOnExit = false;
};

FilePart* ImMultiFile::AddFilePart() {
  auto* part = static_cast<FilePart*>(AllocZeroed(m_mm, sizeof(FilePart)));
  if (!part) return nullptr;
  part->prev = m_last;
  if (m_last)
    m_last->next = part;
  else
    m_first = part;
  m_last = part;
  return part;
}

uint32_t ImMultiFile::CloseFilePart(FilePart* part, bool del) {
  uint32_t rc = 0;
  if (part->file && part->file->Close() != 0) rc = VIM_FAIL(m_log, VIM_E_PART_CLOSE);
  part->file = nullptr;
  if (part->path) {
    if (del && m_io->Delete(part->path) != 0 && rc == 0) rc = VIM_FAIL(m_log, VIM_E_PART_DELETE);
    m_mm->Free(part->path);
  }
  if (part->prev)
    part->prev->next = part->next;
  else
    m_first = part->next;
  if (part->next)
    part->next->prev = part->prev;
  else
    m_last = part->prev;
  m_mm->Free(part);
  return rc;
}

char* ImMultiFile::CopyPath(const char* path) {
  const uint32_t n = safe_strlen(path);
  auto* copy = static_cast<char*>(m_mm->Malloc(n + 1));
  if (copy) std::memcpy(copy, path, n + 1);
  return copy;
}

uint32_t ImMultiFile::AddFirstPart(OMVL::IFile* file, uint64_t size, const char* path,
                                   uint32_t access) {
  char* copy = CopyPath(path);
  if (!copy) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  FilePart* part = AddFilePart();
  if (!part) {
    m_mm->Free(copy);
    return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  part->file = file;
  part->size = size;
  part->path = copy;
  m_access = access;
  return 0;
}

uint32_t ImMultiFile::Close() {
  uint32_t rc = 0;
  while (m_last) {
    const uint32_t r = CloseFilePart(m_last, m_deleteOnExit);
    if (rc == 0) rc = r;
  }
  delete this;
  return rc;
}

uint32_t ImMultiFile::Flush() {
  for (FilePart* p = m_first; p; p = p->next) {
    if (p->file && p->file->Flush() != 0) return VIM_FAIL(m_log, VIM_E_PART_FLUSH);
    p->unstarted = {};
  }
  return 0;
}

uint32_t ImMultiFile::GetSize(uint64_t* size) {
  if (!size) return 0;
  uint64_t total = 0;
  for (FilePart* p = m_first; p; p = p->next) total += p->size;
  *size = total;
  return 0;
}

FilePart* ImMultiFile::FindPart(uint64_t offset, uint64_t* start) {
  uint64_t at = 0;
  for (FilePart* p = m_first; p; p = p->next) {
    if (at + p->size > offset) {
      *start = at;
      return p;
    }
    at += p->size;
  }
  *start = at;
  return nullptr;
}

FilePart* ImMultiFile::PartAt(uint32_t index) {
  FilePart* p = m_first;
  for (uint32_t i = 0; p && i < index; ++i) p = p->next;
  return p;
}

uint32_t ImMultiFile::ReadBytes(uint64_t offset, void* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (!buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t start = 0;
  FilePart* p = FindPart(offset, &start);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  uint64_t at = offset - start;
  while (done < length) {
    if (!p) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);  // past the end of the file
    const uint64_t inPart = p->size - at;
    const uint32_t n = static_cast<uint32_t>(length - done < inPart ? length - done : inPart);
    if (n > 0 && (!p->file || p->file->ReadBytes(at, out + done, n) != 0))
      return VIM_FAIL(m_log, VIM_E_PART_READ);
    done += n;
    p = p->next;
    at = 0;
  }
  return 0;
}

uint32_t ImMultiFile::WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (!buffer || !m_last) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t start = 0;
  FilePart* p = FindPart(offset, &start);
  if (!p) {  // at or past the end: the last part
    p = m_last;
    start -= p->size;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  uint64_t at = offset - start;
  bool beyond = false;
  while (done < length) {
    uint32_t n = length - done;
    if (p->next) {
      const uint64_t room = p->size - at;
      if (room < n) n = static_cast<uint32_t>(room);
    }
    if (n > 0 && (!p->file || p->file->WriteBytes(at, in + done, n) != 0))
      return VIM_FAIL(m_log, VIM_E_PART_WRITE);
    NoteWritten(p, at, n);
    if (at + n > p->size) beyond = true;
    done += n;
    if (done < length) {
      p = p->next;
      at = 0;
    }
  }
  // Written in full, but sizes change only through SetSize.
  if (beyond) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return 0;
}

void ImMultiFile::NoteWritten(FilePart* part, uint64_t at, uint32_t length) {
  if (length == 0) return;
  UnstartedWrites& w = part->unstarted;
  if (w.bytes == 0) {
    w.from = at;
    w.to = at;
  }
  if (at < w.from) w.from = at;
  if (at + length > w.to) w.to = at + length;
  w.bytes += length;
  if (w.bytes < kWriteBackRun) return;
  part->file->StartWriteBack(w.from, w.to - w.from);
  w = {};
}

uint32_t ImMultiFile::SetPartSize(uint64_t size) {
  if (!m_last) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_last->file || m_last->file->SetSize(size) != 0)
    return VIM_FAIL(m_log, VIM_E_PART_SET_SIZE);
  m_last->size = size;
  return 0;
}

char* ImMultiFile::NamePart(ImPartNamer namer, uint32_t index) {
  const uint32_t n = namer(m_first->path, index, nullptr);
  auto* name = static_cast<char*>(m_mm->Malloc(uint64_t{n} + 1));
  if (!name) return nullptr;
  namer(m_first->path, index, name);
  name[n] = 0;
  return name;
}

uint32_t ImMultiFile::CreatePart(ImPartNamer namer) {
  if (!m_first || !namer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  char* name = NamePart(namer, GetNumberOfParts());
  if (!name) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  const uint64_t before = m_last->size;
  FilePart* part = AddFilePart();
  if (!part) {
    m_mm->Free(name);
    return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  part->path = name;
  part->maxSize = before;
  part->namer = namer;
  if (m_io->OpenCreate(name, m_access, OMVL::FILEIO_CREATE, &part->file) != 0) {
    part->file = nullptr;
    CloseFilePart(part, true);
    return VIM_FAIL(m_log, VIM_E_PART_OPEN);
  }
  return 0;
}

uint32_t ImMultiFile::SetSize(uint64_t size) {
  if (!m_first) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The first part that reaches the new size, or the last one.
  uint64_t start = 0;
  FilePart* p = m_first;
  while (start + p->size < size && p->next) {
    start += p->size;
    p = p->next;
  }
  while (p->next) {
    if (uint32_t rc = CloseFilePart(p->next, true)) return VIM_FAIL(m_log, rc);
  }
  if (start + p->size > size) return SetPartSize(size - start);

  // Growing: fill the last part to its maximum, then start new parts.
  const uint64_t max = m_last->maxSize;
  const ImPartNamer namer = m_last->namer;
  while (max != 0 && m_last->size <= max && size - start > max) {
    if (uint32_t rc = SetPartSize(max)) return VIM_FAIL(m_log, rc);
    if (uint32_t rc = CreatePart(namer)) return VIM_FAIL(m_log, rc);
    start += max;
  }
  if (size > start) return SetPartSize(size - start);
  return 0;
}

uint32_t ImMultiFile::GetTimes(uint64_t* created, uint64_t* written, uint64_t* accessed) {
  uint64_t* outs[3] = {created, written, accessed};
  for (uint64_t* o : outs)
    if (o) *o = 0;
  for (FilePart* p = m_first; p; p = p->next) {
    uint64_t t[3] = {};
    if (!p->file || p->file->GetTimes(&t[0], &t[1], &t[2]) != 0)
      return VIM_FAIL(m_log, VIM_E_PART_TIMES);
    for (int i = 0; i < 3; ++i)
      if (outs[i] && t[i] > *outs[i]) *outs[i] = t[i];
  }
  return 0;
}

uint32_t ImMultiFile::OpenParts(ImPartNamer namer, uint32_t* added) {
  if (!m_first || !namer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t index = GetNumberOfParts();
  uint32_t count = 0;
  uint32_t rc = 0;
  for (;;) {
    char* name = NamePart(namer, index);
    if (!name) {
      rc = VIM_FAIL(m_log, VIM_E_NO_MEMORY);
      break;
    }
    const uint64_t before = m_last->size;
    FilePart* part = AddFilePart();
    if (!part) {
      m_mm->Free(name);
      rc = VIM_FAIL(m_log, VIM_E_NO_MEMORY);
      break;
    }
    part->path = name;
    int exists = 0;
    if (m_io->Exists(name, &exists) != 0) {
      CloseFilePart(part, false);
      rc = VIM_FAIL(m_log, VIM_E_PART_OPEN);
      break;
    }
    if (!exists) {  // the first gap in the numbering ends the discovery
      CloseFilePart(part, false);
      if (added) *added = count;
      return 0;
    }
    if (m_io->OpenCreate(name, m_access, OMVL::FILEIO_OPEN_EXISTING, &part->file) != 0) {
      part->file = nullptr;
      CloseFilePart(part, false);
      rc = VIM_FAIL(m_log, VIM_E_PART_OPEN);
      break;
    }
    if (part->file->GetSize(&part->size) != 0) {
      CloseFilePart(part, false);
      rc = VIM_FAIL(m_log, VIM_E_PART_SIZE);
      break;
    }
    part->maxSize = before;
    part->namer = namer;
    ++index;
    ++count;
  }
  for (; count > 0; --count) CloseFilePart(m_last, false);
  return rc;
}

void ImMultiFile::DestroyParts(uint32_t n) {
  for (uint32_t i = 0; i < n && m_first; ++i) CloseFilePart(m_first, m_deleteOnExit);
}

uint32_t ImMultiFile::GetNumberOfParts() {
  uint32_t n = 0;
  for (FilePart* p = m_first; p; p = p->next) ++n;
  return n;
}

const char* ImMultiFile::GetPartPath(uint32_t index) {
  FilePart* p = PartAt(index);
  return p ? p->path : nullptr;
}

uint32_t ImMultiFile::GetPartInfo(uint32_t index, VimFileInfo* info) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  FilePart* p = PartAt(index);
  if (!p) return 0;
  info->mode = m_access;
  info->size = p->size;
  if (p->file && p->file->GetTimes(&info->created, &info->written, &info->accessed) != 0)
    return VIM_FAIL(m_log, VIM_E_PART_TIMES);
  return 0;
}

uint64_t ImMultiFile::GetMaxPartSize(uint32_t index) {
  FilePart* p = PartAt(index);
  return p ? p->maxSize : 0;
}

void ImMultiFile::SetMaxPartSize(uint64_t size) {
  if (m_last) m_last->maxSize = size;
}

void ImMultiFile::SetHelper(ImPartNamer namer) {
  if (m_last) m_last->namer = namer;
}

uint32_t ImMultiFile::CalcNumberOfParts(uint64_t size, uint64_t* largest) {
  uint64_t scratch;
  if (!largest) largest = &scratch;
  *largest = 0;
  uint32_t count = 0;
  uint64_t start = 0, lastStart = 0;
  FilePart* last = nullptr;
  for (FilePart* p = m_first; p; p = p->next) {
    ++count;
    if (start + p->size >= size) {
      if (p->size > *largest) *largest = p->size;
      return count;
    }
    if (p->maxSize > *largest) *largest = p->maxSize;
    last = p;
    lastStart = start;
    start += p->size;
  }
  if (!last) return 0;
  const uint64_t needed = size - start;
  if (last->maxSize != 0 && last->size <= last->maxSize && needed > last->maxSize - last->size) {
    const uint64_t beyond = size - lastStart - last->maxSize;
    return count + static_cast<uint32_t>((beyond + last->maxSize - 1) / last->maxSize);
  }
  if (size - lastStart > *largest) *largest = size - lastStart;
  return count;
}

void ImMultiFile::TraceInfo() {
  if (!m_log) return;
  uint32_t i = 0;
  for (FilePart* p = m_first; p; p = p->next, ++i)
    m_log->AddMessage("Path %03x:                     %s", i,
                      p->path ? p->path : "<not available>");
}

// Opens (disposition 2) or creates (disposition 1) the first part.
uint32_t MakeFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io, const char* path,
                  uint32_t access, uint32_t disposition, ImFile** out) {
  if (!out || !io) return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  *out = nullptr;
  auto* file = new (mm) ImMultiFile(mm, log, io);
  if (!file) return VIM_FAIL(log, VIM_E_NO_MEMORY);
  if (!path) {
    delete file;
    return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  }
  OMVL::IFile* part = nullptr;
  if (io->OpenCreate(path, access, disposition, &part) != 0 || !part) {
    delete file;
    return VIM_FAIL(log, VIM_E_PART_OPEN);
  }
  uint64_t size = 0;
  uint32_t rc = part->GetSize(&size) != 0 ? VIM_FAIL(log, VIM_E_PART_SIZE) : 0;
  if (rc == 0) rc = file->AddFirstPart(part, size, path, access);
  if (rc != 0) {
    part->Close();
    delete file;
    return rc;
  }
  *out = file;
  return 0;
}

}  // namespace

uint32_t OpenVimFileEx(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                       const char* path, uint32_t access, ImFile** out) {
  return MakeFile(mm, log, io, path, access, OMVL::FILEIO_OPEN_EXISTING, out);
}

uint32_t CreateVimFileEx(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                         const char* path, uint32_t /*reserved*/, ImFile** out) {
  return MakeFile(mm, log, io, path, OMVL::FILEIO_READ | OMVL::FILEIO_WRITE, OMVL::FILEIO_CREATE,
                  out);
}

}  // namespace VIM

#undef VIM_SOURCE
