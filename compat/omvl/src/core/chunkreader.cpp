// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/chunkreader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {
namespace {

// Chunk buffers: the one being written and the one read meanwhile. Two
// transfers in flight keep the disk busy; more buffers were found to buy
// nothing but memory, which a move keeps under 32 MB.
constexpr size_t kDepth = 2;
// What direct I/O asks of offsets, lengths and buffers on every disk.
constexpr uint64_t kAlign = 4096;

// Buffers start on this boundary and are asked to lie on huge pages. A
// direct transfer is cut into requests of at most so many segments of
// physically contiguous memory (254 on a virtio disk): from 4 KiB pages
// that is about 1 MiB a request, from 2 MiB pages the device's largest
// request. On a virtual disk, where each request costs the host far more
// than its bytes, the move took half the time so.
constexpr uint64_t kHugePage = 2u << 20;

uint64_t AlignDown(uint64_t v) { return v / kAlign * kAlign; }
uint64_t AlignUp(uint64_t v) { return AlignDown(v + kAlign - 1); }

// A chunk buffer of at least `bytes`, on huge pages where the kernel has
// them (the advice is only advice: without them the pages are small).
uint8_t* AllocateBuffer(uint64_t bytes) {
  const uint64_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, whole);
  if (p) madvise(p, whole, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(p);
}

int OpenDirect(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
}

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
  if (m_directFd >= 0) close(m_directFd);
  if (m_hostFd >= 0) posix_fadvise(m_hostFd, 0, 0, POSIX_FADV_NORMAL);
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
  // Advice only: a descriptor that takes none reads as before.
  posix_fadvise(m_hostFd, 0, 0, POSIX_FADV_RANDOM);
  m_directFd = OpenDirect(m_hostFd);
  return true;
}

uint32_t ChunkReader::Start() {
  m_sector = m_block->GetBlockSize();
  if (!m_sector || m_chunk % m_sector) return OMVL::OMVL_E_BAD_PARAMETER;
  const bool host = OpenHostFile();
  const size_t depth = host ? kDepth : 1;
  m_buffers.resize(depth);
  for (size_t i = 0; i < depth; ++i) {
    uint8_t* p = AllocateBuffer(m_chunk);
    if (!p) return OMVL::OMVL_E_NO_MEMORY;
    m_buffers[i].mem = {p, std::free};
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
    posix_fadvise(m_hostFd, 0, 0, POSIX_FADV_NORMAL);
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
    if (uint32_t rc = ReadRun(*c, r.first, r.second - r.first)) return rc;
  return 0;
}

uint32_t ChunkReader::ReadRun(const Chunk& c, uint64_t at, uint64_t len) {
  uint8_t* buf = c.data + (at - c.a);
  if (m_hostFd < 0)
    return m_block->ReadBlocks(at / m_sector, buf, static_cast<uint32_t>(len / m_sector));
  uint32_t rc = 0;
  if (ReadDirect(c, at, len, &rc)) return rc;
  return ReadHost(m_hostFd, m_hostOffset + at, buf, len);
}

// Reads the run widened to 4 KiB boundaries of the file, where the widened
// range stays inside the chunk and lands on an aligned place of its buffer
// (the bytes around the run are the disk's own, so reading them is
// harmless). False when the run is not read that way.
bool ChunkReader::ReadDirect(const Chunk& c, uint64_t at, uint64_t len, uint32_t* rc) {
  if (m_directFd < 0 || (m_hostOffset + c.a) % kAlign) return false;
  const uint64_t from = AlignDown(m_hostOffset + at) - m_hostOffset;
  const uint64_t to = AlignUp(m_hostOffset + at + len) - m_hostOffset;
  if (from < c.a || to > c.b) return false;
  *rc = ReadHost(m_directFd, m_hostOffset + from, c.data + (from - c.a), to - from);
  if (*rc && errno == EINVAL) {
    // The file takes no direct reads after all: the page cache from now on.
    close(m_directFd);
    m_directFd = -1;
    return false;
  }
  return true;
}

uint32_t ChunkReader::ReadHost(int fd, uint64_t at, uint8_t* buf, uint64_t len) {
  uint64_t done = 0;
  while (done < len) {
    ssize_t r = pread(fd, buf + done, len - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return OMVL::OMVL_E_READ_DATA;
    done += static_cast<uint64_t>(r);
  }
  return 0;
}

}  // namespace omvl
