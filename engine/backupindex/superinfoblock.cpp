// SPDX-License-Identifier: GPL-2.0-or-later
// The super layout of the backup info block, the one every new block is
// written in. Behind the common header and the layout's own fields lies a
// heap: strings grow upwards from heap offset 1, child records downwards
// from the child area's end, and the free count keeps them apart. Heap
// offset 0 means "nothing stored".
//
// The fields come from a file: an offset or length is used only once the
// bytes it names lie inside the heap, and an allocation only once it
// neither crosses the other side of the heap nor leaves the block.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/backupindex/infoblockbase.h"

namespace StubBackupInfoIndex {
namespace {

#pragma pack(push, 1)
struct SuperFields {
  InfoBlockHeader header;
  uint8_t star[4];
  uint8_t plus[4];
  le::U32 stringCursor;  // next free heap offset for strings
  le::U32 childStart;    // heap offset of the newest child record
  le::U32 childEnd;
  le::U32 freeBytes;
  le::U32 childBytes;
  le::U32 archivePath;
  le::U32 baseIndexPath;
  le::U32 parentIndexPath;
  le::U32 incrementIndexPath;
  le::U32 excludes;  // sized strings: a u16 count, then the bytes
  le::U32 writers;
  le::U32 longComment;
  le::U32 lastChild;
  uint8_t zeros[4];  // "0000"
  uint8_t ones[4];   // "1111"
  uint8_t twos[4];   // "2222"
  uint8_t b1[4];     // four 0xB1
};
#pragma pack(pop)
static_assert(sizeof(SuperFields) == 150);
static_assert(offsetof(SuperFields, star) == 74 && offsetof(SuperFields, stringCursor) == 82);
static_assert(offsetof(SuperFields, archivePath) == 102 &&
              offsetof(SuperFields, longComment) == 126);
static_assert(offsetof(SuperFields, lastChild) == 130 && offsetof(SuperFields, b1) == 146);

constexpr uint32_t kHeapAt = sizeof(SuperFields);
constexpr uint32_t kEndMarkBytes = 4;
constexpr uint8_t kEndMark[4] = {0x3C, 0x2D, 0x2D, 0x2D};  // "<---"
constexpr uint32_t kSuperConstant = 119;
// A child path longer than a file record's path field is not handed out.
constexpr uint32_t kMaxChildRecord = 1024;

class SuperInfoBlockImpl final : public InfoBlockBase {
 public:
  SuperInfoBlockImpl()
      : InfoBlockBase({kSuperConstant, kSuperVersion, kHeapAt + kEndMarkBytes + 1, 74, 78}) {}

  JRV_STATUS Initialize(uint32_t length, bool defaults) override;
  JRV_STATUS Validate() override;
  const char* ArchivePath() override { return PathAt(&SuperFields::archivePath); }
  const char* BaseIndexPath() override { return PathAt(&SuperFields::baseIndexPath); }
  const char* ParentIndexPath() override { return PathAt(&SuperFields::parentIndexPath); }
  void SetArchivePath(const char* path) override { SetPath(&SuperFields::archivePath, path); }
  void SetBaseIndexPath(const char* path) override { SetPath(&SuperFields::baseIndexPath, path); }
  void SetParentIndexPath(const char* path) override {
    SetPath(&SuperFields::parentIndexPath, path);
  }
  void SetIncrementIndexPath(const char* path) override {
    SetPath(&SuperFields::incrementIndexPath, path);
  }
  _STUB_FILE_INFO* GetPrevIndexFileInfo() override;
  _STUB_FILE_INFO* GetChildIndexFileInfo(uint32_t index) override;
  void AddChildIndexFileInfo(const char* path) override;
  void DeleteChildIndexFileInfo(const char* path) override;
  void AddInfoStrings(const _BACKUP_INFO* info) override;
  void AddCommentStrings(const char* comment, CBackupIndexBlock* other) override;
  const uint8_t* GetExcludes(uint32_t* length) override {
    return SizedAt(&SuperFields::excludes, length);
  }
  const uint8_t* GetVssWriters(uint32_t* length) override {
    return SizedAt(&SuperFields::writers, length);
  }
  const uint8_t* GetAdditionalData(uint32_t* length) override {
    return SizedAt(&SuperFields::longComment, length);
  }

 private:
  struct ChildRecord {
    uint32_t at;      // heap offset of its length word
    uint16_t length;  // the path's bytes with its zero
  };

  // Only while a block is held.
  SuperFields* F() { return reinterpret_cast<SuperFields*>(m_block.get()); }
  uint8_t* Heap() { return m_block.get() + kHeapAt; }
  // Heap bytes that strings and children may use: up to the end marker.
  uint32_t HeapRoom() const { return m_size - kHeapAt - kEndMarkBytes; }
  bool InHeap(uint32_t offset, uint32_t bytes) const {
    return offset <= HeapRoom() && bytes <= HeapRoom() - offset;
  }
  const char* PathAt(le::U32 SuperFields::*field);
  const uint8_t* SizedAt(le::U32 SuperFields::*field, uint32_t* length);
  uint32_t AllocString(uint32_t bytes);
  void SetPath(le::U32 SuperFields::*field, const char* path);
  void SetSized(le::U32 SuperFields::*field, const uint8_t* bytes, uint32_t length);
  void StoreStrings(const InfoStrings& s, bool commentFirst);
  // The child records from the newest, as far as they lie whole inside
  // the child area and the count goes.
  std::vector<ChildRecord> ChildRecords();
};

JRV_STATUS SuperInfoBlockImpl::Initialize(uint32_t length, bool defaults) {
  if (JRV_STATUS rc = InitializeCommon(length, defaults)) return rc;
  if (!defaults) return JRV_OK;
  SuperFields* f = F();
  std::memcpy(m_block.get() + length - kEndMarkBytes, kEndMark, kEndMarkBytes);
  const uint32_t heap = length - 155;
  f->stringCursor = 1;
  f->childStart = heap;
  f->childEnd = heap;
  f->freeBytes = heap;
  f->childBytes = 0;
  std::memset(f->zeros, 0x30, 4);
  std::memset(f->ones, 0x31, 4);
  std::memset(f->twos, 0x32, 4);
  std::memset(f->b1, 0xB1, 4);
  return JRV_OK;
}

JRV_STATUS SuperInfoBlockImpl::Validate() {
  const uint32_t version = BlockVersion();
  if (version >= kSuperVersion && HasMarkersAt(74, 78)) return JRV_OK;
  return version < kOldLayoutVersion ? JRV_E_INDEX_TOO_OLD : JRV_E_INFO_LAYOUT_OLDER;
}

const char* SuperInfoBlockImpl::PathAt(le::U32 SuperFields::*field) {
  if (!m_block) return nullptr;
  const uint32_t offset = F()->*field;
  if (offset == 0 || !InHeap(offset, 1)) return nullptr;
  const char* text = reinterpret_cast<const char*>(Heap() + offset);
  return std::memchr(text, 0, HeapRoom() - offset) ? text : nullptr;
}

const uint8_t* SuperInfoBlockImpl::SizedAt(le::U32 SuperFields::*field, uint32_t* length) {
  if (!m_block) return nullptr;
  const uint32_t offset = F()->*field;
  if (offset == 0 || !InHeap(offset, 2)) return nullptr;
  const uint16_t bytes = le::u16(Heap() + offset);
  if (bytes == 0 || !InHeap(offset + 2, bytes)) return nullptr;
  if (length) *length = bytes;
  return Heap() + offset + 2;
}

// Takes `bytes` from the string side of the heap; 0 when they are not
// below the free count or would reach the child area or the block's end.
uint32_t SuperInfoBlockImpl::AllocString(uint32_t bytes) {
  SuperFields* f = F();
  const uint32_t cursor = f->stringCursor;
  if (bytes >= f->freeBytes || cursor == 0 || !InHeap(cursor, bytes) ||
      cursor + bytes > f->childStart)
    return 0;
  f->stringCursor = cursor + bytes;
  f->freeBytes = f->freeBytes - bytes;
  return cursor;
}

void SuperInfoBlockImpl::SetPath(le::U32 SuperFields::*field, const char* path) {
  if (!m_block || !path) return;
  const size_t length = std::strlen(path);
  const uint32_t at = length < HeapRoom() ? AllocString(static_cast<uint32_t>(length + 1)) : 0;
  F()->*field = at;
  if (at) std::memcpy(Heap() + at, path, length + 1);
}

void SuperInfoBlockImpl::SetSized(le::U32 SuperFields::*field, const uint8_t* bytes,
                                  uint32_t length) {
  if (!m_block) return;
  const uint32_t at = length <= 0xFFFF ? AllocString(length + 2) : 0;
  F()->*field = at;
  if (!at) return;
  le::put<uint16_t>(Heap() + at, static_cast<uint16_t>(length));
  if (length) std::memcpy(Heap() + at + 2, bytes, length);
}

void SuperInfoBlockImpl::StoreStrings(const InfoStrings& s, bool commentFirst) {
  if (!m_block) return;
  if (commentFirst) SetSized(&SuperFields::longComment, s.comment, s.commentLength);
  if (s.excludes) SetSized(&SuperFields::excludes, s.excludes, s.excludesLength);
  if (s.writers) SetSized(&SuperFields::writers, s.writers, s.writersLength);
  if (!commentFirst) SetSized(&SuperFields::longComment, s.comment, s.commentLength);
}

void SuperInfoBlockImpl::AddInfoStrings(const _BACKUP_INFO* info) {
  StoreStrings(InfoStringsOf(info), true);
}

void SuperInfoBlockImpl::AddCommentStrings(const char* comment, CBackupIndexBlock* other) {
  StoreStrings(CommentStringsOf(comment, other), false);
}

std::vector<SuperInfoBlockImpl::ChildRecord> SuperInfoBlockImpl::ChildRecords() {
  std::vector<ChildRecord> records;
  if (!m_block) return records;
  const SuperFields* f = F();
  uint32_t at = f->childStart;
  const uint32_t end = f->childEnd;
  if (end > HeapRoom()) return records;
  for (uint32_t k = 0; k < f->header.children && at < end && end - at >= 2; ++k) {
    const uint16_t length = le::u16(Heap() + at);
    if (length > end - at - 2) break;
    records.push_back({at, length});
    at += 2u + length;
  }
  return records;
}

_STUB_FILE_INFO* SuperInfoBlockImpl::GetPrevIndexFileInfo() {
  const char* parent = ParentIndexPath();
  // Only a path that fits the record's path field with its zero.
  if (parent && std::strlen(parent) >= sizeof(_STUB_FILE_INFO::path)) parent = nullptr;
  return NewFileInfo(parent, sizeof(_STUB_FILE_INFO::path));
}

_STUB_FILE_INFO* SuperInfoBlockImpl::GetChildIndexFileInfo(uint32_t index) {
  const std::vector<ChildRecord> records = ChildRecords();
  if (index >= records.size() || records[index].length > kMaxChildRecord)
    return NewFileInfo(nullptr, 0);
  const ChildRecord& r = records[index];
  return NewFileInfo(reinterpret_cast<const char*>(Heap() + r.at + 2), r.length);
}

void SuperInfoBlockImpl::AddChildIndexFileInfo(const char* path) {
  if (!m_block || !path) return;
  SuperFields* f = F();
  const size_t length = std::strlen(path) + 1;
  const uint32_t start = f->childStart;
  const uint32_t need = length <= 0xFFFF ? static_cast<uint32_t>(length + 2) : 0;
  // The new record must end where the area starts and not reach down
  // into the strings.
  if (need == 0 || need >= f->freeBytes || start > HeapRoom() || start < need ||
      start - need < f->stringCursor) {
    f->lastChild = 0;
    return;
  }
  const uint32_t at = start - need;
  f->childStart = at;
  f->freeBytes = f->freeBytes - need;
  f->childBytes = f->childBytes + need;
  le::put<uint16_t>(Heap() + at, static_cast<uint16_t>(length));
  std::memcpy(Heap() + at + 2, path, length);
  f->lastChild = at;
  f->header.children = f->header.children + 1;
}

void SuperInfoBlockImpl::DeleteChildIndexFileInfo(const char* path) {
  if (!m_block || !path) return;
  const std::vector<ChildRecord> records = ChildRecords();
  SuperFields* f = F();
  const uint32_t start = f->childStart, end = f->childEnd;
  if (records.empty() || start > end) return;
  const uint32_t area = end - start;
  std::unique_ptr<uint8_t[]> kept(new (std::nothrow) uint8_t[area]());
  if (!kept) return;
  uint32_t keptBytes = 0, keptCount = 0;
  for (const ChildRecord& r : records) {
    const char* text = reinterpret_cast<const char*>(Heap() + r.at + 2);
    if (r.length > 0 && text[r.length - 1] == '\0' && std::strcmp(text, path) == 0) continue;
    std::memcpy(kept.get() + keptBytes, Heap() + r.at, 2u + r.length);
    keptBytes += 2u + r.length;
    ++keptCount;
  }
  if (keptCount == records.size()) return;
  f->header.children = keptCount;
  std::memset(Heap() + start, 0, area);
  f->freeBytes = f->freeBytes + area;
  f->childStart = end - keptBytes;
  f->childBytes = keptBytes;
  f->freeBytes = f->freeBytes - keptBytes;
  if (keptBytes) std::memcpy(Heap() + end - keptBytes, kept.get(), keptBytes);
}

}  // namespace

IBackupInfoBlock* NewSuperInfoBlock() { return new (std::nothrow) SuperInfoBlockImpl(); }

}  // namespace StubBackupInfoIndex
