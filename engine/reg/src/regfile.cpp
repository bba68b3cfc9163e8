// SPDX-License-Identifier: GPL-2.0-or-later
// RegFile, the hive host over a file, and the one-step open and close.
//
// Crash invariant of a write: until the trailer is in the file, the hive
// at the start of the file is the old one, whole; from then on, the new
// hive lies whole in the tail and the trailer names it, until the file is
// cut back to the new hive copied over the old. Every write below keeps
// one of the two true. For readers that know nothing of the tail, the
// start of the file is the old hive up to the one write that copies the
// new one over it, and the new hive from then on.
#include "engine/reg/src/regfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/omvl/partfiles.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/crc32.h"

namespace {

constexpr uint32_t kReadWrite = NAFILE_READ | NAFILE_WRITE;
constexpr uint8_t kMagic[8] = {'V', 'X', 'R', 'E', 'G', 'N', 'E', 'W'};
constexpr uint32_t kHead = REGNT::kBaseBlockSize;
constexpr uint32_t kChunk = 64 * 1024;

uint64_t RoundUp(uint64_t value, uint64_t granule) {
  return (value + granule - 1) / granule * granule;
}

uint32_t TrailerCrc(const RegRedoTrailer& t) {
  return crc32::Compute(&t, offsetof(RegRedoTrailer, trailerCrc));
}

// A buffer for copies, freed with its scope.
struct Chunk {
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(kChunk));
  ~Chunk() { std::free(bytes); }
};

}  // namespace

RegFile::~RegFile() {
  if (!m_file) return;
  if (m_writing) Abandon();
  m_file->CloseFile();
  delete m_file;
}

// A flush that never reached its trailer left only unused bytes after the
// old hive: the file goes back to its old length.
void RegFile::Abandon() {
  m_writing = false;
  m_file->SetFileSize(m_oldSize);
  m_file->Flush();
}

uint32_t RegFile::EndWrite(uint32_t failure) {
  if (!m_writing) return failure;
  if (failure != 0) {
    Abandon();
    return failure;
  }
  const uint32_t rc = Commit();
  if (m_writing) Abandon();
  return rc;
}

CNAFile* RegFile::NewFile() { return m_block ? CreateOMVLFile(m_block) : CreateArcFile(); }

uint32_t RegFile::Init(const char* path, OMVL::CRWBlock* block, bool readOnly) {
  if (!path || std::strlen(path) >= kPathRoom || m_file) return JRV_E_BAD_PARAMETER;
  m_block = block;
  m_readOnly = readOnly;
  std::snprintf(m_path, sizeof m_path, "%s", path);
  m_file = NewFile();
  if (!m_file) return JRV_E_FILE_IO;
  if (uint32_t rc = m_file->OpenCreateFile(m_path, NAFILE_OPEN_EXISTING,
                                           readOnly ? NAFILE_READ : kReadWrite, 0))
    return rc;
  uint64_t tail = 0;
  uint32_t size = 0;
  if (!ReadTrailer(&tail, &size)) return 0;
  if (readOnly) {
    // Nothing is written: the new hive is read where it lies.
    m_readTail = true;
    m_tail = tail;
    m_size = size;
    logprintf("Registry init: \"%s\" holds an unfinished write; reading its new hive.\n", m_path);
    return 0;
  }
  const uint32_t rc = CopyOver(tail, size);
  logprintf("Registry init: unfinished write of \"%s\" finished (0x%x).\n", m_path, rc);
  return rc;
}

// The trailer at the end of the file, when it is sound and the new hive
// it names is there whole.
bool RegFile::ReadTrailer(uint64_t* imageOffset, uint32_t* imageSize) {
  const uint64_t fileSize = m_file->GetFileSize();
  if (fileSize == NAFILE_NO_LIMIT || fileSize < kHead + sizeof(RegRedoTrailer)) return false;
  RegRedoTrailer t;
  if (m_file->ReadFileEx(&t, sizeof t, fileSize - sizeof t) != 0) return false;
  if (std::memcmp(t.magic, kMagic, sizeof kMagic) != 0 || t.trailerCrc != TrailerCrc(t))
    return false;
  const uint64_t offset = t.imageOffset;
  const uint32_t size = t.imageSize;
  // The new hive lies past the old one's place, which it is copied into.
  if (size < kHead || offset < size || offset % kHead != 0 || offset + size + sizeof t != fileSize)
    return false;
  uint32_t crc = 0;
  if (ImageCrc(offset, size, &crc) != 0 || crc != t.imageCrc) return false;
  *imageOffset = offset;
  *imageSize = size;
  return true;
}

uint32_t RegFile::ImageCrc(uint64_t offset, uint32_t size, uint32_t* crc) {
  Chunk chunk;
  if (!chunk.bytes) return JRV_E_NO_MEMORY;
  uint32_t sum = 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < kChunk ? size - done : kChunk;
    if (m_file->ReadFileEx(chunk.bytes, n, offset + done) != 0) return JRV_E_READ_FILE;
    sum = crc32::Compute(chunk.bytes, n, sum);
    done += n;
  }
  *crc = sum;
  return 0;
}

// Copies the new hive from the tail over the old one in one write, and
// cuts the file back to it. Until that write the file starts with the old
// hive, after it with the new one, so that a reader that does not know the
// tail (Windows, or any other tool) finds one hive or the other whole at
// every cut between writes; only a cut inside the write itself leaves a
// mixture, which the next open of the engine mends. Run again after a
// crash, it does the same: the tail is never written by the copy.
uint32_t RegFile::CopyOver(uint64_t imageOffset, uint32_t imageSize) {
  auto* image = static_cast<uint8_t*>(std::malloc(imageSize));
  if (!image) return JRV_E_NO_MEMORY;
  uint32_t rc = 0;
  if (m_file->ReadFileEx(image, imageSize, imageOffset) != 0)
    rc = JRV_E_READ_FILE;
  else if (m_file->WriteFileEx(image, imageSize, 0) != 0 || m_file->Flush() != 0)
    rc = JRV_E_WRITE_FILE;
  std::free(image);
  if (rc) return rc;
  if (m_file->SetFileSize(imageSize) != 0 || m_file->Flush() != 0) return JRV_E_WRITE_FILE;
  return 0;
}

void* RegFile::Malloc(uint32_t size) { return std::malloc(size ? size : 1); }

void RegFile::Free(void* block) { std::free(block); }

uint32_t RegFile::Read(uint32_t offset, void* buffer, uint32_t size) {
  if (!m_file) return JRV_E_BAD_PARAMETER;
  if (size == 0) return 0;
  uint64_t at = offset;
  if (m_readTail) {
    if (uint64_t{offset} + size > m_size) return JRV_E_READ_FILE;
    at += m_tail;
  }
  return m_file->ReadFileEx(buffer, size, at) == 0 ? 0u : uint32_t{JRV_E_READ_FILE};
}

// A flush begins: the new hive goes past the end of the file and past the
// size it will have, so that copying it over the old one never overwrites
// it. The bytes of the base block the engine does not keep come along.
uint32_t RegFile::BeginWrite(uint32_t fileSize) {
  if (!m_file) return JRV_E_BAD_PARAMETER;
  if (m_readOnly || m_readTail || fileSize < kHead) return JRV_E_WRITE_FILE;
  const uint64_t now = m_file->GetFileSize();
  if (now == NAFILE_NO_LIMIT) return JRV_E_WRITE_FILE;
  // A hive committed earlier whose copy failed is whole only in the tail,
  // named by the trailer at the file's end: it is copied over first, since
  // the growth below would leave that trailer no longer at the end.
  if (m_copyPending) {
    if (uint32_t rc = CopyOver(m_tail, m_size)) return rc;
    m_copyPending = false;
    return BeginWrite(fileSize);
  }
  std::memset(m_head, 0, sizeof m_head);
  const uint32_t take = now < kHead ? static_cast<uint32_t>(now) : kHead;
  if (take && m_file->ReadFileEx(m_head, take, 0) != 0) return JRV_E_READ_FILE;
  m_oldSize = now;
  m_tail = RoundUp(now > fileSize ? now : fileSize, kHead);
  m_size = fileSize;
  // The file takes its whole new length at once, flushed, before anything
  // is written into it: a file system writes a file's growth in steps, and
  // a crash between them must find only unused bytes past the old hive.
  m_writing = true;
  if (m_file->SetFileSize(m_tail + m_size + sizeof(RegRedoTrailer)) != 0 || m_file->Flush() != 0) {
    Abandon();
    return JRV_E_WRITE_FILE;
  }
  return 0;
}

uint32_t RegFile::Write(uint32_t offset, const void* buffer, uint32_t size) {
  if (!m_file) return JRV_E_BAD_PARAMETER;
  if (m_readOnly || m_readTail) return JRV_E_WRITE_FILE;
  if (size == 0) return 0;
  // Outside a flush: a bin just added, past the end of the hive. While a
  // committed hive still waits in the tail (its copy failed), that place
  // may be the tail's own, and writing there would spoil the one whole
  // hive a crash could still fall back on; the bin stays in memory, and
  // the next flush writes it with the rest.
  if (!m_writing) {
    if (m_copyPending) return 0;
    return m_file->WriteFileEx(buffer, size, offset) == 0 ? 0u : uint32_t{JRV_E_WRITE_FILE};
  }
  if (uint64_t{offset} + size > m_size) return JRV_E_WRITE_FILE;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  if (offset < kHead) {
    done = kHead - offset < size ? kHead - offset : size;
    std::memcpy(m_head + offset, in, done);
  }
  if (done == size) return 0;
  return m_file->WriteFileEx(in + done, size - done, m_tail + offset + done) == 0
             ? 0u
             : uint32_t{JRV_E_WRITE_FILE};
}

uint32_t RegFile::SetSize(uint32_t size) {
  if (!m_file) return JRV_E_BAD_PARAMETER;
  if (m_readOnly || m_readTail) return JRV_E_WRITE_FILE;
  // During a flush the size is the new hive's, which the commit sets.
  if (m_writing) return size == m_size ? 0u : uint32_t{JRV_E_WRITE_FILE};
  return m_file->SetFileSize(size) == 0 ? 0u : uint32_t{JRV_E_WRITE_FILE};
}

void RegFile::Trace(uint32_t /*level*/, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  logprintf("RegTrace: %s", line);
}

uint32_t RegFile::Commit() {
  if (!m_writing) return 0;
  // The new hive whole in the tail, its base block last; then the trailer
  // that names it, and only then the copy over the old hive.
  if (m_file->WriteFileEx(m_head, kHead, m_tail) != 0) return JRV_E_WRITE_FILE;
  RegRedoTrailer t{};
  std::memcpy(t.magic, kMagic, sizeof kMagic);
  t.imageOffset = m_tail;
  t.imageSize = m_size;
  uint32_t crc = 0;
  if (uint32_t rc = ImageCrc(m_tail, m_size, &crc)) return rc;
  t.imageCrc = crc;
  t.trailerCrc = TrailerCrc(t);
  if (m_file->Flush() != 0 || m_file->WriteFileEx(&t, sizeof t, m_tail + m_size) != 0)
    return JRV_E_WRITE_FILE;
  // From here on the new hive is the hive: whatever fails, the next open
  // finishes the copy.
  m_writing = false;
  m_copyPending = true;
  if (m_file->Flush() != 0) return JRV_E_WRITE_FILE;
  if (uint32_t rc = CopyOver(m_tail, m_size)) {
    logprintf("Registry flush: copying the new hive of \"%s\" failed with 0x%x.\n", m_path, rc);
    return rc;
  }
  m_copyPending = false;
  return 0;
}

uint32_t Reg_RegInit(RegFile** file, REGNT::HREG* hive, OMVL::CRWBlock* block, const char* path,
                     bool readOnly) {
  if (!file) return JRV_E_BAD_PARAMETER;
  if (*file) return 0;
  *file = new (std::nothrow) RegFile();
  if (!*file) return JRV_E_NO_MEMORY;
  if (const uint32_t rc = (*file)->Init(path, block, readOnly)) {
    const uint32_t mapped = MapOMVLError(rc);
    logprintf("Registry init: Open reg file \"%s\" failed with 0x%x.\n", path ? path : "", mapped);
    return mapped == JRV_E_JOURNAL_NOT_EMPTY ? mapped : JRV_E_FILE_IO;
  }
  if (!hive) return 0;
  if (const uint32_t rc = REGNT::RegInit(*file, hive, readOnly)) {
    logprintf("Registry init: RegInit file \"%s\" failed with 0x%x.\n", path, rc);
    return JRV_E_SYSTEM;
  }
  return 0;
}

uint32_t Reg_RegClose(RegFile** file, REGNT::HREG* hive) {
  uint32_t rc = 0;
  if (hive && *hive) {
    rc = REGNT::RegClose(*hive);
    *hive = nullptr;
  }
  if (file && *file) {
    delete *file;
    *file = nullptr;
  }
  return rc;
}
