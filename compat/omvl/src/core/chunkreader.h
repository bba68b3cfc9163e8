// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the chunks of a bulk copy (a volume move) ahead of the writer, so
// that the disk reads the next chunks while the writer writes the last
// one. Where the block lies straight on a host file it says so
// (RWBLOCK_IOCTL_HOST_FILE), and the chunks are read on a thread of their
// own from that file. Any other block is read in the writer's own thread,
// one chunk at a time, as blocks promise nothing about being used from
// two threads.
//
// The reader's descriptor is told that reads are random while it reads:
// the kernel's read-ahead would otherwise pull the free space between the
// used runs into the page cache, reading far more than the move needs.
// Runs on 4 KiB boundaries of the file are read with direct I/O (a second
// descriptor of the same file, opened with O_DIRECT), which spares the
// copy through the page cache; the kernel writes back cached pages of the
// range first, so such reads see every write made to the file before.
// Where the file refuses direct I/O, or a run is not aligned, the read
// goes through the page cache. The buffers lie on huge pages where the
// kernel gives them, so that a direct transfer reaches the disk in few,
// large requests.
//
// The reader only ever reads. The caller keeps the order safe: a chunk is
// asked for only where no write of the chunks handed out before it can
// land (a move's writes always fall behind its reads).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace OMVL {
class CRWBlock;
}

namespace omvl {

struct Chunk {
  uint64_t a = 0, b = 0;                            // byte range of the volume
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // what of it to copy, in order
  uint8_t* data = nullptr;  // byte x of the volume at data[x - a], for x in a run
  uint32_t status = 0;
  size_t slot = 0;
};

class ChunkReader {
 public:
  // Fills the next chunk's range and runs; false when there is none left.
  // Called on the reader's thread: it may only read what stays unchanged.
  using Planner = std::function<bool(Chunk*)>;

  ChunkReader(OMVL::CRWBlock* block, uint64_t chunkBytes, Planner plan);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Allocates the buffers and starts reading; fails only for memory.
  uint32_t Start();
  // The next chunk in order, read (or with the status that stopped its
  // read); nullptr after the last one. Give each back with Release.
  Chunk* Next();
  void Release(Chunk* c);

  bool threaded() const { return m_thread.joinable(); }

 private:
  struct Buffer {
    std::unique_ptr<uint8_t, void (*)(void*)> mem{nullptr, nullptr};
    Chunk chunk;
  };

  bool OpenHostFile();
  void ReaderLoop();
  uint32_t ReadChunk(Chunk* c);
  uint32_t ReadRun(const Chunk& c, uint64_t at, uint64_t len);
  uint32_t ReadHost(int fd, uint64_t at, uint8_t* buf, uint64_t len);
  bool ReadDirect(const Chunk& c, uint64_t at, uint64_t len, uint32_t* rc);

  OMVL::CRWBlock* m_block;
  uint64_t m_chunk;
  Planner m_plan;
  uint32_t m_sector = 512;
  int m_hostFd = -1;    // the block's own descriptor, not ours to close
  int m_directFd = -1;  // ours: the same file with O_DIRECT, or -1
  uint64_t m_hostOffset = 0;

  std::vector<Buffer> m_buffers;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<size_t> m_free, m_ready;
  bool m_done = false;  // the reader has handed out its last chunk
  bool m_stop = false;  // the writer wants no more
  std::thread m_thread;
};

}  // namespace omvl
