// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/chunkreader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {
namespace {

// Chunks read ahead of the writer: enough to keep the disk reading through
// a flush of the writer's.
constexpr size_t kDepth = 4;
constexpr uint64_t kAlign = 4096;

}  // namespace

ChunkReader::ChunkReader(OMVL::CRWBlock* block, uint64_t chunkBytes, Planner plan)
    : m_block(block), m_chunk(chunkBytes), m_plan(std::move(plan)) {}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool ChunkReader::OpenHostFile() {
  OMVL::RWBlockHostFile host{};
  uint32_t returned = 0;
  if (m_block->IoControl(OMVL::RWBLOCK_IOCTL_HOST_FILE, nullptr, 0, &host, sizeof host,
                         &returned) != 0 ||
      returned != sizeof host || host.fd < 0)
    return false;
  m_hostFd = host.fd;
  m_hostOffset = host.offset;
  return true;
}

uint32_t ChunkReader::Start() {
  m_sector = m_block->GetBlockSize();
  if (!m_sector || m_chunk % m_sector) return OMVL::OMVL_E_BAD_PARAMETER;
  const bool host = OpenHostFile();
  const size_t depth = host ? kDepth : 1;
  const uint64_t bytes = (m_chunk + kAlign - 1) / kAlign * kAlign;
  m_buffers.resize(depth);
  for (size_t i = 0; i < depth; ++i) {
    void* p = std::aligned_alloc(kAlign, bytes);
    if (!p) return OMVL::OMVL_E_NO_MEMORY;
    m_buffers[i].mem = {static_cast<uint8_t*>(p), std::free};
    m_free.push_back(i);
  }
  if (!host) {
    Trace("omvl: the block tells no host file; chunks are read one at a time\n");
    return 0;
  }
  try {
    m_thread = std::thread([this] { ReaderLoop(); });
    Trace("omvl: chunks are read ahead on a thread of their own\n");
  } catch (...) {
    // No thread: read in the writer's thread, through the block.
    Trace("omvl: no reader thread; chunks are read one at a time\n");
    m_hostFd = -1;
  }
  return 0;
}

Chunk* ChunkReader::Next() {
  if (!m_thread.joinable()) {
    if (m_done || m_free.empty()) return nullptr;
    const size_t slot = m_free.front();
    Chunk& c = m_buffers[slot].chunk;
    c = Chunk{};
    c.slot = slot;
    c.data = m_buffers[slot].mem.get();
    if (!m_plan(&c)) {
      m_done = true;
      return nullptr;
    }
    m_free.pop_front();
    c.status = ReadChunk(&c);
    return &c;
  }
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return !m_ready.empty() || m_done; });
  if (m_ready.empty()) return nullptr;
  const size_t slot = m_ready.front();
  m_ready.pop_front();
  return &m_buffers[slot].chunk;
}

void ChunkReader::Release(Chunk* c) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_free.push_back(c->slot);
  }
  m_changed.notify_all();
}

void ChunkReader::ReaderLoop() {
  for (;;) {
    size_t slot;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait(hold, [this] { return !m_free.empty() || m_stop; });
      if (m_stop) break;
      slot = m_free.front();
      m_free.pop_front();
    }
    Chunk& c = m_buffers[slot].chunk;
    c = Chunk{};
    c.slot = slot;
    c.data = m_buffers[slot].mem.get();
    bool more = false;
    try {
      more = m_plan(&c);
    } catch (...) {
      // Out of memory for the run list: the writer learns it as the
      // chunk's status.
      more = true;
      c.status = OMVL::OMVL_E_NO_MEMORY;
    }
    if (more && !c.status) c.status = ReadChunk(&c);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (more) m_ready.push_back(slot);
      // Nothing is read past a failed chunk.
      if (!more || c.status) m_done = true;
    }
    m_changed.notify_all();
    if (!more || c.status) break;
  }
}

uint32_t ChunkReader::ReadChunk(Chunk* c) {
  for (auto& r : c->runs)
    if (uint32_t rc = ReadRun(r.first, c->data + (r.first - c->a), r.second - r.first)) return rc;
  return 0;
}

uint32_t ChunkReader::ReadRun(uint64_t at, uint8_t* buf, uint64_t len) {
  if (m_hostFd < 0)
    return m_block->ReadBlocks(at / m_sector, buf, static_cast<uint32_t>(len / m_sector));
  return ReadHost(m_hostOffset + at, buf, len);
}

uint32_t ChunkReader::ReadHost(uint64_t at, uint8_t* buf, uint64_t len) {
  uint64_t done = 0;
  while (done < len) {
    ssize_t r = pread(m_hostFd, buf + done, len - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return OMVL::OMVL_E_READ_DATA;
    done += static_cast<uint64_t>(r);
  }
  return 0;
}

}  // namespace omvl
