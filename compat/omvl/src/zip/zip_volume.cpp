// SPDX-License-Identifier: GPL-2.0-or-later
// The zip archive volume: entries written one after the other, each local
// header laid down first with room for 64-bit sizes and mended once its
// data is complete, the central directory written behind the last entry.
//
// A cut while the archive is written leaves a file without a directory,
// which no reader takes for a whole archive; the engine writes archives
// under a temporary name and names them only when complete.
#include "compat/omvl/src/zip/zip_volume.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/zip/zip_deflate.h"
#include "compat/omvl/src/zip/zip_format.h"
#include "prim/crc32.h"

namespace omvl::zip {

// Bytes gathered before they go to the block: the block under an archive
// is often a file inside another volume, where small writes are dear.
class ArchiveSink {
 public:
  explicit ArchiveSink(OMVL::CRWBlock* block) : m_block(block) {}

  // Writes anywhere at or before the end written so far.
  uint32_t Write(uint64_t offset, const void* data, size_t length) {
    const uint64_t bufferEnd = m_at + m_buffer.size();
    if (!m_buffer.empty() && offset >= m_at && offset + length <= bufferEnd) {
      std::memcpy(m_buffer.data() + (offset - m_at), data, length);
      return 0;
    }
    if (m_buffer.empty() || offset != bufferEnd) {
      if (uint32_t rc = Drain()) return rc;
      m_at = offset;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + length);
    return m_buffer.size() >= kBuffer ? Drain() : 0;
  }

  uint32_t Drain() {
    if (m_buffer.empty()) return 0;
    OMVL::CRWBlock::CBlockSize bytes(m_block, 1);
    for (size_t done = 0; done < m_buffer.size();) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(m_buffer.size() - done, kBuffer));
      const uint64_t at = m_at + done;
      if (uint32_t rc = m_block->WriteBlocks(at, m_buffer.data() + done, n)) return rc;
      done += n;
    }
    m_at += m_buffer.size();
    m_buffer.clear();
    return 0;
  }

  uint32_t Flush() {
    if (uint32_t rc = Drain()) return rc;
    return m_block->Flush();
  }

 private:
  static constexpr size_t kBuffer = 1u << 20;
  OMVL::CRWBlock* m_block;
  std::vector<uint8_t> m_buffer;
  uint64_t m_at = 0;  // where the buffer's first byte goes
};

namespace {

constexpr uint64_t kUnixFrom1601 = 11644473600ull;  // seconds
// Made on a Unix host (3), version 4.5: readers then take names as they
// stand (for a DOS host some convert them from a code page first) and the
// high half of the attributes as the Unix mode; the low half keeps the
// Windows attribute bits.
constexpr uint16_t kMadeBy = (3 << 8) | kVersion45;
constexpr uint32_t kFolderAttribute = 0x10, kReadOnlyAttribute = 0x01;
constexpr uint32_t kFolderMode = 040755, kFileMode = 0100644, kReadOnlyFileMode = 0100444;

uint32_t ExternalAttributes(const ZipVolume::Entry& e) {
  if (e.folder) return (kFolderMode << 16) | (e.attributes & 0xFFFF) | kFolderAttribute;
  const uint32_t mode = (e.attributes & kReadOnlyAttribute) ? kReadOnlyFileMode : kFileMode;
  return (mode << 16) | (e.attributes & 0xFFFF);
}

// The DOS date and time of a time in 100 ns since 1601 (UTC), clamped to
// the years DOS dates hold.
void DosTime(uint64_t time, uint16_t* dosTime, uint16_t* dosDate) {
  const uint64_t seconds = time / 10000000ull;
  std::tm tm{};
  bool ok = false;
  if (seconds > kUnixFrom1601) {
    const auto unix = static_cast<time_t>(seconds - kUnixFrom1601);
    ok = gmtime_r(&unix, &tm) != nullptr;
  }
  if (!ok || tm.tm_year < 80) {
    *dosTime = 0;
    *dosDate = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {
    *dosTime = (23 << 11) | (59 << 5) | 29;
    *dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  *dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

bool NeedsZip64(const ZipVolume::Entry& e) {
  return e.size >= kMax32 || e.compressedSize >= kMax32;
}

// The fields a local header and its central entry share: version, flags,
// method, time, CRC and name length. zip64: the record carries 64-bit
// fields, which readers of version 2.0 do not know.
template <typename Header>
void FillShared(const ZipVolume::Entry& e, bool zip64, Header* h) {
  h->versionNeeded = zip64 ? kVersion45 : kVersion20;
  h->flags = kFlagUtf8;
  h->method = e.method;
  uint16_t t = 0, d = 0;
  DosTime(e.modifyTime, &t, &d);
  h->dosTime = t;
  h->dosDate = d;
  h->crc = e.crc;
  h->nameLength = static_cast<uint16_t>(e.name.size());
}

// The local header with its extra field: the 64-bit sizes when the entry
// needs them, else padding of the same length (room kept for them while
// the size was not known).
std::vector<uint8_t> LocalHeaderBytes(const ZipVolume::Entry& e) {
  const bool zip64 = NeedsZip64(e);
  const bool room = !e.folder;
  LocalHeader h{};
  h.signature = kLocalSignature;
  FillShared(e, zip64, &h);
  h.compressedSize = zip64 ? kMax32 : static_cast<uint32_t>(e.compressedSize);
  h.size = zip64 ? kMax32 : static_cast<uint32_t>(e.size);
  h.extraLength = room ? sizeof(Zip64Local) : 0;
  std::vector<uint8_t> out(sizeof h + e.name.size() + (room ? sizeof(Zip64Local) : 0));
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, e.name.data(), e.name.size());
  if (room) {
    Zip64Local x{};
    x.tag = zip64 ? kExtraZip64 : kExtraPadding;
    x.length = sizeof x - 4;
    if (zip64) {
      x.size = e.size;
      x.compressedSize = e.compressedSize;
    }
    std::memcpy(out.data() + sizeof h + e.name.size(), &x, sizeof x);
  }
  return out;
}

std::vector<uint8_t> CentralBytes(const ZipVolume::Entry& e) {
  std::vector<uint8_t> extra;
  auto put64 = [&extra](uint64_t v) {
    uint8_t b[8];
    le::put<uint64_t>(b, v);
    extra.insert(extra.end(), b, b + 8);
  };
  if (e.size >= kMax32) put64(e.size);
  if (e.compressedSize >= kMax32) put64(e.compressedSize);
  if (e.localOffset >= kMax32) put64(e.localOffset);
  if (!extra.empty()) {
    uint8_t head[4];
    le::put<uint16_t>(head, kExtraZip64);
    le::put<uint16_t>(head + 2, static_cast<uint16_t>(extra.size()));
    extra.insert(extra.begin(), head, head + 4);
  }
  CentralHeader c{};
  c.signature = kCentralSignature;
  c.versionMadeBy = kMadeBy;
  FillShared(e, !extra.empty(), &c);
  c.compressedSize = static_cast<uint32_t>(std::min<uint64_t>(e.compressedSize, kMax32));
  c.size = static_cast<uint32_t>(std::min<uint64_t>(e.size, kMax32));
  c.extraLength = static_cast<uint16_t>(extra.size());
  c.externalAttributes = ExternalAttributes(e);
  c.localOffset = static_cast<uint32_t>(std::min<uint64_t>(e.localOffset, kMax32));
  std::vector<uint8_t> out(sizeof c);
  std::memcpy(out.data(), &c, sizeof c);
  out.insert(out.end(), e.name.begin(), e.name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A path of the volume as an entry name; false for one that could lead an
// extractor outside its folder or that names nothing.
bool EntryName(const std::string& path, std::string* name) {
  if (path.size() < 2 || path[0] != '/') return false;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return false;
    at = end + 1;
  }
  *name = path.substr(1);
  return name->size() < kMax16;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

// The data of one entry, taken in order and compressed as it comes.
class EntryFile final : public FsFile {
 public:
  EntryFile(ZipVolume* volume, ZipVolume::Entry* entry) : m_volume(volume), m_entry(entry) {}
  ~EntryFile() override {
    // A file dropped without its Flush still ends its entry; a failure
    // then shows in the volume's Flush.
    if (!m_done) {
      const uint32_t rc = Finish();
      if (rc && !m_volume->m_failure) m_volume->m_failure = rc;
    }
  }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  uint32_t Start() {
    if (m_entry->method != kMethodDeflated) return 0;
    m_deflater = std::make_unique<Deflater>(m_volume->m_level);
    return m_deflater->Start();
  }

  uint32_t Read(uint64_t, void*, uint32_t, uint32_t* done) override {
    if (done) *done = 0;
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }

  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) override {
    if (done) *done = 0;
    // An entry is written once, front to back.
    if (m_done || offset != m_entry->size) return OMVL::OMVL_E_NOT_SUPPORTED;
    if (length == 0) return 0;
    m_entry->crc = crc32::Compute(buffer, length, m_entry->crc);
    if (m_deflater) {
      if (uint32_t rc = m_deflater->Feed(buffer, length, false, PutFn())) return rc;
    } else if (uint32_t rc = Put(buffer, length)) {
      return rc;
    }
    m_entry->size += length;
    if (done) *done = length;
    return 0;
  }

  uint64_t Size() const override { return m_entry->size; }
  uint32_t SetSize(uint64_t size) override {
    return size == m_entry->size ? 0 : OMVL::OMVL_E_NOT_SUPPORTED;
  }
  // Ends the entry: nothing can be added to it afterwards.
  uint32_t Flush() override { return m_done ? m_status : Finish(); }

 private:
  uint32_t Put(const void* data, size_t length) {
    const uint64_t at = m_volume->m_dataEnd;
    if (uint32_t rc = m_volume->m_sink->Write(at, data, length)) return rc;
    m_volume->m_dataEnd += length;
    m_entry->compressedSize += length;
    return 0;
  }

  Deflater::Put PutFn() {
    return [this](const uint8_t* data, size_t length) { return Put(data, length); };
  }

  uint32_t Finish() {
    m_done = true;
    if (m_deflater) m_status = m_deflater->Feed(nullptr, 0, true, PutFn());
    if (!m_status) m_status = m_volume->FinishEntry(m_entry);
    return m_status;
  }

  ZipVolume* m_volume;
  ZipVolume::Entry* m_entry;
  std::unique_ptr<Deflater> m_deflater;
  bool m_done = false;
  uint32_t m_status = 0;
};

ZipVolume::ZipVolume(OMVL::CRWBlock* block, uint32_t level)
    : m_sink(std::make_unique<ArchiveSink>(block)),
      m_level(level > 9 ? 9 : static_cast<int>(level)) {}

ZipVolume::~ZipVolume() = default;

uint32_t ZipVolume::SetComment(const std::string& comment) {
  if (comment.size() >= kMax16) return OMVL::OMVL_E_BAD_PARAMETER;
  m_comment = comment;
  return 0;
}

uint32_t ZipVolume::GetInfo(FsInfo* info) {
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  *info = FsInfo{};
  info->clusterSize = 1;
  return 0;
}

ZipVolume::Entry* ZipVolume::Find(const std::string& path) {
  auto it = m_byPath.find(path);
  return it == m_byPath.end() ? nullptr : it->second;
}

bool ZipVolume::FolderExists(const std::string& path) const {
  if (path == "/") return true;
  auto it = m_byPath.find(path);
  return it != m_byPath.end() && it->second->folder;
}

uint32_t ZipVolume::Stat(const std::string& path, DirEntry* entry) {
  if (!entry) return OMVL::OMVL_E_BAD_PARAMETER;
  *entry = DirEntry{};
  if (path == "/") {
    entry->name.assign(1, '/');
    entry->isDir = true;
    entry->attributes = kFolderAttribute;
    return 0;
  }
  const Entry* e = Find(path);
  if (!e) return OMVL::OMVL_E_NOT_FOUND;
  entry->name = path.substr(path.rfind('/') + 1);
  entry->isDir = e->folder;
  entry->size = e->size;
  entry->attributes = e->folder ? (e->attributes | kFolderAttribute) : e->attributes;
  entry->modifyTime = e->modifyTime;
  return 0;
}

uint32_t ZipVolume::List(const std::string& folder, std::vector<DirEntry>* entries) {
  if (!entries) return OMVL::OMVL_E_BAD_PARAMETER;
  entries->clear();
  if (!FolderExists(folder)) return OMVL::OMVL_E_NOT_FOUND;
  for (const auto& [path, e] : m_byPath) {
    if (ParentOf(path) != folder) continue;
    DirEntry d;
    if (Stat(path, &d) == 0) entries->push_back(d);
  }
  return 0;
}

uint32_t ZipVolume::Open(const std::string& path, bool, std::unique_ptr<FsFile>* file) {
  if (file) file->reset();
  // Entries are written once, when they are made.
  return Find(path) ? OMVL::OMVL_E_ACCESS_DENIED : OMVL::OMVL_E_NOT_FOUND;
}

uint32_t ZipVolume::SetAttributes(const std::string& path, uint32_t attributes) {
  Entry* e = Find(path);
  if (!e) return OMVL::OMVL_E_NOT_FOUND;
  e->attributes = attributes;
  return 0;
}

uint32_t ZipVolume::SetTimes(const std::string& path, uint64_t, uint64_t modify, uint64_t) {
  Entry* e = Find(path);
  if (!e) return OMVL::OMVL_E_NOT_FOUND;
  e->modifyTime = modify;
  return e->open ? 0 : PatchTime(*e);
}

uint32_t ZipVolume::MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
  if (file) file->reset();
  if (m_failure) return m_failure;
  if (m_writing) return OMVL::OMVL_E_BAD_STATE;
  std::string name;
  if (!EntryName(path, &name)) return OMVL::OMVL_E_INVALID_PATH;
  if (Find(path)) return OMVL::OMVL_E_EXISTS;
  if (!FolderExists(ParentOf(path))) return OMVL::OMVL_E_NOT_FOUND;
  if (!folder && !file) return OMVL::OMVL_E_BAD_PARAMETER;
  auto e = std::make_unique<Entry>();
  e->name = folder ? name + "/" : name;
  e->folder = folder;
  e->method = folder || m_level == 0 ? kMethodStored : kMethodDeflated;
  e->localOffset = m_dataEnd;
  if (uint32_t rc = WriteLocalHeader(e.get())) return rc;
  Entry* made = e.get();
  m_entries.push_back(std::move(e));
  m_byPath[path] = made;
  if (folder) return 0;
  auto data = std::make_unique<EntryFile>(this, made);
  if (uint32_t rc = data->Start()) return rc;
  made->open = true;
  m_writing = true;
  *file = std::move(data);
  return 0;
}

uint32_t ZipVolume::WriteLocalHeader(Entry* entry) {
  const std::vector<uint8_t> bytes = LocalHeaderBytes(*entry);
  if (uint32_t rc = m_sink->Write(entry->localOffset, bytes.data(), bytes.size())) {
    m_failure = rc;
    return rc;
  }
  m_dataEnd = entry->localOffset + bytes.size();
  return 0;
}

uint32_t ZipVolume::FinishEntry(Entry* entry) {
  entry->open = false;
  m_writing = false;
  const std::vector<uint8_t> bytes = LocalHeaderBytes(*entry);
  uint32_t rc = m_sink->Write(entry->localOffset, bytes.data(), bytes.size());
  if (rc && !m_failure) m_failure = rc;
  return rc;
}

uint32_t ZipVolume::PatchTime(const Entry& entry) {
  uint8_t bytes[4];
  uint16_t t = 0, d = 0;
  DosTime(entry.modifyTime, &t, &d);
  le::put<uint16_t>(bytes, t);
  le::put<uint16_t>(bytes + 2, d);
  return m_sink->Write(entry.localOffset + offsetof(LocalHeader, dosTime), bytes, sizeof bytes);
}

uint32_t ZipVolume::WriteDirectory() {
  uint64_t at = m_dataEnd;
  const uint64_t directoryOffset = at;
  for (const auto& e : m_entries) {
    const std::vector<uint8_t> bytes = CentralBytes(*e);
    if (uint32_t rc = m_sink->Write(at, bytes.data(), bytes.size())) return rc;
    at += bytes.size();
  }
  const uint64_t directorySize = at - directoryOffset;
  const uint64_t count = m_entries.size();
  const bool zip64 = count >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
  if (zip64) {
    End64Record r{};
    r.signature = kEnd64Signature;
    r.recordSize = sizeof r - 12;
    r.versionMadeBy = kMadeBy;
    r.versionNeeded = kVersion45;
    r.entriesHere = count;
    r.entries = count;
    r.directorySize = directorySize;
    r.directoryOffset = directoryOffset;
    End64Locator l{};
    l.signature = kLocator64Signature;
    l.end64Offset = at;
    l.disks = 1;
    if (uint32_t rc = m_sink->Write(at, &r, sizeof r)) return rc;
    at += sizeof r;
    if (uint32_t rc = m_sink->Write(at, &l, sizeof l)) return rc;
    at += sizeof l;
  }
  EndRecord end{};
  end.signature = kEndSignature;
  end.entriesHere = zip64 ? kMax16 : static_cast<uint16_t>(count);
  end.entries = end.entriesHere;
  end.directorySize = zip64 ? kMax32 : static_cast<uint32_t>(directorySize);
  end.directoryOffset = zip64 ? kMax32 : static_cast<uint32_t>(directoryOffset);
  end.commentLength = static_cast<uint16_t>(m_comment.size());
  if (uint32_t rc = m_sink->Write(at, &end, sizeof end)) return rc;
  at += sizeof end;
  return m_sink->Write(at, m_comment.data(), m_comment.size());
}

uint32_t ZipVolume::Flush() {
  if (m_failure) return m_failure;
  // An entry still being written has no place in a directory yet.
  if (m_writing) return m_sink->Drain();
  if (uint32_t rc = WriteDirectory()) {
    m_failure = rc;
    return rc;
  }
  return m_sink->Flush();
}

}  // namespace omvl::zip
