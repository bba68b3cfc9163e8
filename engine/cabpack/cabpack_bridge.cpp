// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cabpack/cabpack_bridge.h"

#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <new>

#include "engine/cabpack/cabpack_system.h"

struct CabpackBridge::Record {
  mspack_system system;
  CAB_API::cabpack_system* api;
  void* readContext;
  void* writeContext;
  bool discardWrites;
};

namespace cabpack_bridge {
namespace {

// One file libmspack holds: the interface's handle, or a discarding sink.
struct BridgeFile {
  CAB_API::cabpack_system* api;
  CNAFile* handle;  // null for a sink
  int64_t sinkPosition;
};

// libmspack hands its decoders a copy of the system record, so the record
// it passes back is not always the bridge's own: every call reaches the
// bridge that lives on this thread instead (one at a time; a bridge made
// inside another puts the outer one back when it goes). free and copy are
// given no record at all.
thread_local CabpackBridge::Record* t_bridgeRecord = nullptr;

CabpackBridge::Record* RecordOf(mspack_system*) { return t_bridgeRecord; }

BridgeFile* FileOf(mspack_file* file) { return reinterpret_cast<BridgeFile*>(file); }

mspack_file* BridgeOpen(mspack_system* system, const char* name, int mode) {
  CabpackBridge::Record* record = RecordOf(system);
  auto* file = new (std::nothrow) BridgeFile{record->api, nullptr, 0};
  if (!file) return nullptr;
  if (mode == MSPACK_SYS_OPEN_WRITE && record->discardWrites)
    return reinterpret_cast<mspack_file*>(file);
  void* context = mode == MSPACK_SYS_OPEN_READ ? record->readContext : record->writeContext;
  file->handle = record->api->open(name, context, mode);
  if (!file->handle) {
    delete file;
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(file);
}

void BridgeClose(mspack_file* opaque) {
  BridgeFile* file = FileOf(opaque);
  if (!file) return;
  if (file->handle) file->api->close(file->handle);
  delete file;
}

int BridgeRead(mspack_file* opaque, void* buffer, int bytes) {
  BridgeFile* file = FileOf(opaque);
  if (!file || !file->handle || bytes < 0) return -1;
  // libmspack reads a member's name as up to 256 bytes and takes what
  // comes: at the end of the file it needs the bytes that remain. The
  // interface reads whole counts only, so it is asked for no more than
  // remain.
  const uint32_t at = file->api->tell(file->handle);
  const uint32_t size = file->api->getsize(file->handle);
  const uint32_t left = at < size ? size - at : 0;
  const auto count = static_cast<int32_t>(std::min<uint32_t>(left, static_cast<uint32_t>(bytes)));
  if (count == 0) return 0;
  return file->api->read(file->handle, buffer, count);
}

int BridgeWrite(mspack_file* opaque, void* buffer, int bytes) {
  BridgeFile* file = FileOf(opaque);
  if (!file || bytes < 0) return -1;
  if (!file->handle) {
    file->sinkPosition += bytes;
    return bytes;
  }
  return file->api->write(file->handle, buffer, bytes);
}

int BridgeSeek(mspack_file* opaque, off_t offset, int mode) {
  BridgeFile* file = FileOf(opaque);
  if (!file || !file->handle) return -1;
  int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR)
    base = file->api->tell(file->handle);
  else if (mode == MSPACK_SYS_SEEK_END)
    base = file->api->getsize(file->handle);
  else if (mode != MSPACK_SYS_SEEK_START)
    return -1;
  // Offsets come from the cabinet's own fields: a place before the start
  // or past what a signed 32-bit offset reaches is refused, never wrapped.
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
    return -1;
  const int64_t to = base + static_cast<int64_t>(offset);
  if (to < 0 || to > std::numeric_limits<int32_t>::max()) return -1;
  return file->api->seek(file->handle, static_cast<int32_t>(to), CAB_API::kCabSeekStart) == 0 ? 0
                                                                                              : -1;
}

off_t BridgeTell(mspack_file* opaque) {
  BridgeFile* file = FileOf(opaque);
  if (!file) return 0;
  if (!file->handle) return static_cast<off_t>(file->sinkPosition);
  return static_cast<off_t>(file->api->tell(file->handle));
}

// libmspack's warnings (a truncated cabinet, extra bytes) say nothing the
// result code does not.
void BridgeMessage(mspack_file*, const char*, ...) {}

void* BridgeAlloc(mspack_system* system, size_t bytes) {
  return RecordOf(system)->api->alloc(bytes);
}

void BridgeFree(void* memory) {
  if (memory) t_bridgeRecord->api->free(memory);
}

void BridgeCopy(void* source, void* destination, size_t bytes) {
  t_bridgeRecord->api->copy(source, destination, bytes);
}

}  // namespace
}  // namespace cabpack_bridge

CabpackBridge::CabpackBridge(CAB_API::cabpack_system& api) : m_record(new Record{}) {
  using namespace cabpack_bridge;
  mspack_system& system = m_record->system;
  system.open = &BridgeOpen;
  system.close = &BridgeClose;
  system.read = &BridgeRead;
  system.write = &BridgeWrite;
  system.seek = &BridgeSeek;
  system.tell = &BridgeTell;
  system.message = &BridgeMessage;
  system.alloc = &BridgeAlloc;
  system.free = &BridgeFree;
  system.copy = &BridgeCopy;
  system.null_ptr = nullptr;
  m_record->api = &api;
  m_outer = t_bridgeRecord;
  t_bridgeRecord = m_record.get();
}

CabpackBridge::~CabpackBridge() { cabpack_bridge::t_bridgeRecord = m_outer; }

mspack_system* CabpackBridge::System() { return &m_record->system; }

void CabpackBridge::SetContexts(void* readContext, void* writeContext) {
  m_record->readContext = readContext;
  m_record->writeContext = writeContext;
}

void CabpackBridge::SetDiscardWrites(bool discard) { m_record->discardWrites = discard; }
