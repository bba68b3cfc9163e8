// SPDX-License-Identifier: GPL-2.0-or-later
// CRWCopy: what a file holds besides its data — its named streams (a
// download's zone mark, a program's own data) and its times, which the
// copy gives the new file last, once nothing more is written to it.
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/omvl/cprwcopy.h"
#include "prim/byteorder.h"

namespace {

// One entry of the stream information the library answers: the offset of
// the next entry (0 for the last), the name's length in bytes, the
// stream's size and its allocation, then the name (":name:$DATA").
#pragma pack(push, 1)
struct StreamEntry {
  le::U32 next;
  le::U32 nameBytes;
  le::U64 size;
  le::U64 allocated;
};
#pragma pack(pop)
static_assert(sizeof(StreamEntry) == 24);

constexpr uint32_t kFirstInfoSize = 4096;
// The bridge's mark on a stream read.
constexpr uint32_t kStreamReadFlags = 128;

OMVL::CFsObject* Internal(void* handle) {
  return static_cast<OMVL::FileHandleRecord*>(handle)->file;
}

// An open-file handle of a volume, closed when the scope ends.
struct Handle {
  OMVL::COMVL* volume;
  void* handle = nullptr;
  ~Handle() {
    if (handle) volume->Close(handle);
  }
};

// The record followed by the stream's name and a 0 unit.
template <typename Record>
std::vector<uint8_t> Request(const Record& record, const char16_t* name, size_t units) {
  std::vector<uint8_t> bytes(sizeof record + 2 * (units + 1), 0);
  std::memcpy(bytes.data(), &record, sizeof record);
  for (size_t i = 0; i < units; ++i)
    le::put<uint16_t>(bytes.data() + sizeof record + 2 * i, name[i]);
  return bytes;
}

uint32_t StreamInfo(OMVL::COMVL* volume, void* handle, std::vector<uint8_t>* info) {
  OMVL::OMVL_STREAM_REQUEST request{Internal(handle)};
  info->assign(kFirstInfoSize, 0);
  for (;;) {
    uint32_t returned = 0;
    const uint32_t rc =
        volume->FsIoControl(OMVL::FSCTL_STREAM_INFO, &request, sizeof request, info->data(),
                            static_cast<uint32_t>(info->size()), &returned);
    if (rc == OMVL::OMVL_E_BUFFER_TOO_SMALL && returned > info->size()) {
      info->assign(returned, 0);
      continue;
    }
    if (rc == 0) info->resize(returned);
    return rc;
  }
}

}  // namespace

uint32_t CRWCopy::CopyStreams(const t_name* e) {
  Handle source{m_pSource};
  if (uint32_t rc = m_pSource->Open(&source.handle, e->GetNameType(), e->GetName(), 0)) return rc;
  std::vector<uint8_t> info;
  const uint32_t asked = StreamInfo(m_pSource, source.handle, &info);
  // A file system without streams has nothing to give beyond the data.
  if (asked == OMVL::OMVL_E_NOT_SUPPORTED) return 0;
  if (asked) return asked;
  Handle target{m_pTarget};
  for (size_t at = 0; at + sizeof(StreamEntry) <= info.size();) {
    StreamEntry entry;
    std::memcpy(&entry, info.data() + at, sizeof entry);
    const size_t nameAt = at + sizeof entry, nameBytes = entry.nameBytes;
    if (nameBytes % 2 || nameBytes > info.size() - nameAt) return OMVL::OMVL_E_BAD_STATE;
    std::u16string name(nameBytes / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i)
      name[i] = static_cast<char16_t>(le::u16(info.data() + nameAt + 2 * i));
    // The unnamed stream is the file's data, copied already.
    if (name.compare(0, 2, u"::") != 0) {
      if (!target.handle) {
        if (uint32_t rc = m_pTarget->Open(&target.handle, e->GetNameType(), e->GetName(), 1))
          return rc;
      }
      if (uint32_t rc =
              CopyStream(source.handle, target.handle, name.data(), name.size(), entry.size))
        return rc;
    }
    const uint32_t next = entry.next;
    if (next == 0) break;
    if (next < sizeof entry) return OMVL::OMVL_E_BAD_STATE;
    at += next;
  }
  return 0;
}

uint32_t CRWCopy::CopyStream(void* source, void* target, const char16_t* name, size_t units,
                             uint64_t size) {
  if (!m_pBuffer) {
    m_pBuffer = static_cast<uint8_t*>(m_pMemMgr->Malloc(kBufferSize));
    if (!m_pBuffer) return OMVL::OMVL_E_NO_MEMORY;
    m_bufferSize = kBufferSize;
  }
  OMVL::OMVL_STREAM_IO read{};
  read.file = Internal(source);
  read.flags = kStreamReadFlags;
  OMVL::OMVL_WRITE_STREAM write{};
  write.file = Internal(target);
  write.data = m_pBuffer;
  uint64_t offset = 0;
  // An empty stream is made by a write of nothing.
  do {
    read.offset = offset;
    std::vector<uint8_t> in = Request(read, name, units);
    uint32_t got = 0;
    if (uint32_t rc =
            m_pSource->FsIoControl(OMVL::FSCTL_READ_STREAM, in.data(),
                                   static_cast<uint32_t>(in.size()), m_pBuffer, m_bufferSize, &got))
      return rc;
    if (got == 0 && offset < size) return OMVL::OMVL_E_READ_FILE;
    write.offset = offset;
    write.length = got;
    std::vector<uint8_t> out = Request(write, name, units);
    uint32_t returned = 0;
    if (uint32_t rc =
            m_pTarget->FsIoControl(OMVL::FSCTL_WRITE_STREAM, out.data(),
                                   static_cast<uint32_t>(out.size()), nullptr, 0, &returned))
      return rc;
    offset += got;
  } while (offset < size);
  return 0;
}

uint32_t CRWCopy::CopyTimes(uint32_t kind, const void* name) {
  uint64_t created = 0, accessed = 0, modified = 0;
  if (uint32_t rc = m_pSource->GetTimes(kind, name, &created, &accessed, &modified)) return rc;
  const uint32_t rc = m_pTarget->SetTimes(kind, name, created, accessed, modified);
  return rc == OMVL::OMVL_E_NOT_SUPPORTED ? 0 : rc;
}
