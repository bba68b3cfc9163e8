// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/tests/testutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace omvltest {

std::string Quote(const std::string& s) { return vxtest::ShellQuote(s); }

// Output is appended, so one string can gather what several commands say; a null `output` drops
// the text and still gives the exit status.
int Run(const std::string& command, std::string* output) {
  std::string said;
  const int exitCode = vxtest::RunCommand(command, &said);
  if (output) output->append(said);
  return exitCode;
}

bool HaveTool(const std::string& name) { return vxtest::HaveTool(name); }

bool MakeSparseFile(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

// False means the file did not open, and then `out` is left as it was, or that the range was not
// read in full. In the second case `out` still has `length` bytes: if the file ends 1000 bytes
// into a 4096-byte range, bytes 1000 to 4095 are zero.
bool ReadFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only resized: a caller that reads into the same vector again (a crash
  // test after each cut) then neither fills nor faults in tens of MiB anew.
  out->resize(length);
  uint64_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so the loop goes on from `done`; end of file (0)
    // and an error (-1) both end it.
    ssize_t r = pread(fd, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (r <= 0) break;
    done += static_cast<uint64_t>(r);
  }
  close(fd);
  // resize leaves old bytes in a vector that is used again, so without this fill a short read
  // would pass off the previous read's bytes as the file's.
  std::fill(out->begin() + static_cast<std::ptrdiff_t>(done), out->end(), uint8_t{0});
  return done == length;
}

// The file must exist already, as it is opened without O_CREAT. Bytes written before a failure
// stay in the file.
bool WriteFileRange(const std::string& path, uint64_t offset, const void* data, size_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t r = pwrite(fd, static_cast<const uint8_t*>(data) + done, length - done,
                       static_cast<off_t>(offset + done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return done == length;
}

bool WriteChangedRange(const std::string& path, uint64_t offset, const void* data, size_t length) {
  constexpr size_t kBlock = 64 * 1024;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> now(kBlock);
  bool ok = true;
  // Each piece of up to 64 KiB is compared and written as a whole: 150000 bytes go as 65536, 65536
  // and 18928, and one differing byte rewrites just its own piece.
  for (size_t at = 0; ok && at < length; at += kBlock) {
    const size_t n = std::min(kBlock, length - at);
    const auto where = static_cast<off_t>(offset + at);
    const ssize_t got = pread(fd, now.data(), n, where);
    // A short or failed read counts as a difference, so a piece that reaches past the end of the
    // file is written, not skipped.
    if (got == static_cast<ssize_t>(n) && std::memcmp(now.data(), bytes + at, n) == 0) continue;
    ok = pwrite(fd, bytes + at, n, where) == static_cast<ssize_t>(n);
  }
  close(fd);
  return ok;
}

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

// `bits` must lie between 1 and 63, since a shift of a 64-bit value by 64 is undefined.
uint64_t Rotl(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// One word into a lane: every input bit reaches many bits of the lane.
uint64_t Mix(uint64_t lane, uint64_t word) { return Rotl(lane + word * kPrime2, 31) * kPrime1; }

// The range in 8-byte words over four independent lanes (a buffer's
// length is a multiple of 32 but for the range's last piece), the bytes
// past the last whole word one by one, then the lanes and the length.
class RangeHash {
 public:
  // The result depends on how the bytes are divided among calls, not just on the bytes: each call
  // starts again at lane 0. A call with 44 bytes puts 32 into the four lanes, the next 8 into lane
  // 0 and the last 4 singly into lane 1. HashFileRange therefore adds each block by a call of its
  // own, so that the size of its reads does not show in the hash.
  void Add(const uint8_t* data, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
      for (size_t k = 0; k < 4; ++k) lanes_[k] = Mix(lanes_[k], Word(data + i + 8 * k));
    for (; i + 8 <= n; i += 8) lanes_[0] = Mix(lanes_[0], Word(data + i));
    for (; i < n; ++i) lanes_[1] = Mix(lanes_[1], data[i]);
    length_ += n;
  }
  uint64_t Value() const {
    uint64_t h = length_ * kPrime1;
    for (uint64_t lane : lanes_) h = Mix(h ^ lane, lane);
    return h ^ (h >> 29);
  }

 private:
  // memcpy allows a pointer of any alignment. The word has the host's byte order, so hashes
  // compare between machines of the same byte order only.
  static uint64_t Word(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // The unequal start values keep the lanes apart even when all four take in the same words.
  uint64_t lanes_[4] = {1, 2, 3, 4};
  uint64_t length_ = 0;
};

}  // namespace

// The range is hashed as its blocks of 4 KiB (counted from the range's
// start) that hold a byte other than zero, each after its number, and the
// length: equal bytes give one hash wherever the range lies and whatever
// holes the file has, and the holes of a sparse image (most of it) are
// never read, which the kernel would fill with zeros page by page.
uint64_t HashFileRange(const std::string& path, uint64_t offset, uint64_t length) {
  constexpr uint64_t kBlock = 4096;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uint64_t end = offset + length;
  struct stat st {};
  // A range that reaches past the end of the file gives 0, the same answer as a file that does not
  // open.
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < end) {
    close(fd);
    return 0;
  }
  RangeHash hash;
  std::vector<uint8_t> buf(1 << 20);
  uint64_t next = 0;  // the first block not yet hashed
  bool ok = true;
  while (ok && next * kBlock < length) {
    // The next stretch that may hold data; without hole support, the rest.
    const off_t from = static_cast<off_t>(offset + next * kBlock);
    // lseek moves the descriptor's position, which does no harm here because the reads below use
    // pread with offsets of their own.
    const off_t data = lseek(fd, from, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    const uint64_t start = data < 0 ? static_cast<uint64_t>(from) : static_cast<uint64_t>(data);
    if (start >= end) break;
    const off_t hole = data < 0 ? -1 : lseek(fd, data, SEEK_HOLE);
    const uint64_t stop = hole < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(hole), end);
    // Data edges need not fall on the range's blocks, so the start is rounded down and the end up.
    // With offset 512 and data in file bytes 8192 to 12287, block is 7680 / 4096 = 1 and last is
    // (11776 + 4095) / 4096 = 3, so blocks 1 and 2 are hashed whole, with the hole bytes they
    // include.
    uint64_t block = std::max(next, (start - offset) / kBlock);
    const uint64_t last = (stop - offset + kBlock - 1) / kBlock;  // one past
    while (block < last) {
      const uint64_t at = block * kBlock;
      // The buffer holds a whole number of blocks, so a partial block can come only at the end of
      // the range, where `length - at` is the smallest of the three.
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>({buf.size(), (last - block) * kBlock, length - at}));
      const ssize_t r = pread(fd, buf.data(), want, static_cast<off_t>(offset + at));
      if (r != static_cast<ssize_t>(want)) {
        ok = false;
        break;
      }
      for (size_t i = 0; i < want; i += kBlock) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, want - i));
        // Comparing the block with itself shifted by one byte shows that all its bytes equal the
        // first, which is zero. Zeros that were written are thus skipped just as a hole is, and
        // both give the same hash.
        if (buf[i] == 0 && std::memcmp(buf.data() + i, buf.data() + i + 1, n - 1) == 0) continue;
        // As zero blocks leave no trace, the number is what tells the same data in block 3 from
        // that data in block 5.
        const uint64_t number = block + i / kBlock;
        uint8_t head[8];
        std::memcpy(head, &number, sizeof head);
        hash.Add(head, sizeof head);
        hash.Add(buf.data() + i, n);
      }
      block += (want + kBlock - 1) / kBlock;
    }
    // The search goes on at a block boundary past everything hashed, so a second stretch of data
    // inside the last block is not hashed twice.
    next = block;
  }
  close(fd);
  if (!ok) return 0;
  // The length tells apart two ranges that hold nothing but zeros, for which no block was added.
  const uint64_t size = length;
  uint8_t tail[8];
  std::memcpy(tail, &size, sizeof tail);
  hash.Add(tail, sizeof tail);
  return hash.Value();
}

// The bytes depend on the position in the file and the seed, not on where the range starts, so
// filling a range in two calls gives the same bytes as one call. A length of 0 succeeds without
// opening the file.
bool FillPattern(const std::string& path, uint64_t offset, uint64_t length, uint32_t seed) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
  uint64_t done = 0;
  while (done < length) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
    // Byte pos holds byte pos % 4 of its sector's word x, plus pos % 509:
    // the word's bytes once per sector and a running remainder, so that
    // filling the large images of the scenario tests (test programs are
    // built with few optimisations) costs no division or call per byte.
    uint8_t* out = buf.data();
    for (size_t i = 0; i < n;) {
      const uint64_t pos = offset + done + i;
      // The product wraps at 32 bits before the seed is mixed in. Its factor is odd, so sector
      // numbers below 2^32 each get a different word under one seed.
      const uint32_t x = static_cast<uint32_t>(pos / 512) * 2654435761u ^ seed;
      const uint8_t word[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                               static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
      // A run ends at the sector's end, since the word changes there. At position 1000 it is 512 -
      // 488 = 24 bytes, `rest` starts at 491 and returns to 0 after 18 of them, and `byte` starts
      // at 0.
      const size_t run = static_cast<size_t>(std::min<uint64_t>(n - i, 512 - pos % 512));
      uint32_t rest = static_cast<uint32_t>(pos % 509);
      uint32_t byte = static_cast<uint32_t>(pos % 4);
      for (size_t j = 0; j < run; ++j) {
        out[i + j] = static_cast<uint8_t>(word[byte] + rest);
        byte = (byte + 1) & 3;
        if (++rest == 509) rest = 0;
      }
      i += run;
    }
    if (!WriteFileRange(path, offset + done, buf.data(), n)) return false;
    done += n;
  }
  return true;
}

// Counts the writes that pass; a refused one is not counted. With writesAllowed at 2, writes 0 and
// 1 pass and the next trips the plan. After that FailOnce lets everything through, while the other
// two kinds refuse every further write.
bool FaultPlan::AllowWrite() {
  if (tripped && fault != Fault::FailOnce) return false;
  if (!tripped && writesAllowed >= 0 && writes >= static_cast<uint64_t>(writesAllowed)) {
    tripped = true;
    return false;
  }
  ++writes;
  return true;
}

// With failingFlush at 1 the first flush passes and the second fails. flushFailed keeps that to
// one failure, though later flushes are still counted.
bool FaultPlan::FlushFails() {
  if (flushFault == FlushFault::None) return false;
  const uint64_t n = flushes++;
  if (flushFailed || failingFlush < 0 || n != static_cast<uint64_t>(failingFlush)) return false;
  flushFailed = true;
  return true;
}

// `lost` is asked about the same index more than once, so it must give the same answer each time;
// a predicate that draws a random number per call has to settle its choices beforehand.
size_t FaultPlan::LoseUnflushed(const std::function<bool(size_t)>& lost) {
  size_t undone = 0;
  // Newest first matters where lost writes overlap: if B overwrote A, B's old bytes are A's data,
  // so undoing B and then A brings back what was there before both.
  for (size_t i = unflushed.size(); i-- > 0;) {
    if (!lost(i)) continue;
    const Unflushed& u = unflushed[i];
    bool overlapped = false;
    for (size_t j = i + 1; j < unflushed.size() && !overlapped; ++j) {
      const Unflushed& v = unflushed[j];
      // The ranges are half open: 4096 bytes at 0 and 4096 bytes at 4096 touch without
      // overlapping. Putting old bytes back under a later write that was kept would destroy that
      // write too.
      overlapped = !lost(j) && v.path == u.path && v.offset < u.offset + u.old.size() &&
                   u.offset < v.offset + v.old.size();
    }
    if (overlapped) continue;
    if (WriteFileRange(u.path, u.offset, u.old.data(), u.old.size())) ++undone;
  }
  // Whatever was kept now counts as durable; a second call finds nothing to undo.
  unflushed.clear();
  return undone;
}

// ---------------------------------------------------------------------------

namespace {

uint32_t BlockSizeFor(uint32_t size) {
  // As the engine's windows do: powers of two from 1 KiB to 32 MiB, else 512.
  for (uint32_t e = 10; e <= 25; ++e)
    if (size == (1u << e)) return size;
  return 512;
}

}  // namespace

// A failure to open or stat leaves m_fd at -1, which ok() reports and the transfers answer with an
// error.
FileBlock::FileBlock(const std::string& path, uint64_t firstByte, uint64_t length,
                     uint32_t sectorSize, bool readOnly)
    : m_path(path),
      m_start(firstByte),
      m_length(length),
      m_sectorSize(sectorSize),
      m_blockSize(sectorSize),
      m_readOnly(readOnly) {
  m_fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (m_fd < 0) return;
  struct stat st {};
  if (fstat(m_fd, &st) != 0) {
    close(m_fd);
    m_fd = -1;
    return;
  }
  m_fileSize = static_cast<uint64_t>(st.st_size);
  // A length of 0 stands for the rest of the file, and the window is then cut to whole sectors: in
  // a file of 10000 bytes with a start of 1024, 8976 bytes remain and 8704 (17 sectors) are used.
  if (m_length == 0 && m_fileSize > m_start) m_length = m_fileSize - m_start;
  m_length -= m_length % m_sectorSize;
}

FileBlock::~FileBlock() {
  if (m_fd >= 0) close(m_fd);
}

void FileBlock::SetBlockSize(uint32_t size) { m_blockSize = BlockSizeFor(size); }

uint32_t FileBlock::Locate(uint64_t first, uint32_t count, uint64_t* offset,
                           uint64_t* bytes) const {
  if (m_fd < 0) return OMVL::OMVL_E_NO_DEVICE;
  // SetBlockSize turns sizes it does not know into 512, so on a block with 4096-byte sectors the
  // block size can end up below the sector size; transfers are then refused until a fitting size
  // is set.
  if (m_blockSize < m_sectorSize) return OMVL::OMVL_E_BAD_PARAMETER;
  *bytes = static_cast<uint64_t>(count) * m_blockSize;
  // With a window at 1048576 and 512-byte blocks, the address 2^64 - 1 wraps to -512 and gives
  // file offset 1048064, just before the window.
  uint64_t rel = first * m_blockSize;  // wraps for targets before the window
  *offset = m_start + rel;
  // The bounded test compares `first` itself, so a wrapped address fails there, and `rel` cannot
  // exceed m_length in the subtraction. Unbounded, the limit is the file's size as it was when the
  // block was opened. In both cases a count of 0 exactly at the end passes.
  if (m_bounded) {
    if (first > m_length / m_blockSize || *bytes > m_length - rel)
      return OMVL::OMVL_E_BAD_PARAMETER;
  } else if (*offset > m_fileSize || *bytes > m_fileSize - *offset) {
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  return 0;
}

uint32_t FileBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (m_faults && !m_faults->AllowRead()) return OMVL::OMVL_E_NO_DEVICE;
  uint64_t off, bytes;
  if (uint32_t rc = Locate(first, count, &off, &bytes)) return rc;
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t r = pread(m_fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                      static_cast<off_t>(off + done));
    if (r <= 0) return OMVL::OMVL_E_READ_DATA;
    done += static_cast<uint64_t>(r);
  }
  ++readCalls;
  bytesRead += bytes;
  return 0;
}

// A read-only block or a bad address is refused before the fault plan is asked, so such calls do
// not use up one of the allowed writes.
uint32_t FileBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  uint64_t off, bytes;
  if (uint32_t rc = Locate(first, count, &off, &bytes)) return rc;
  if (m_faults && !m_faults->AllowWrite()) return OMVL::OMVL_E_WRITE;
  // The old bytes are noted before the first pwrite, so a write that fails halfway can be undone
  // as well. They must be read in full: while notes are kept, a write beyond the end of the file
  // fails.
  if (m_faults && m_faults->NotesUnflushed()) {
    FaultPlan::Unflushed u{m_path, off, {}};
    if (!ReadFileRange(m_path, off, bytes, &u.old)) return OMVL::OMVL_E_WRITE;
    m_faults->unflushed.push_back(std::move(u));
  }
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t r = pwrite(m_fd, static_cast<const uint8_t*>(buffer) + done, bytes - done,
                       static_cast<off_t>(off + done));
    if (r <= 0) return OMVL::OMVL_E_WRITE;
    done += static_cast<uint64_t>(r);
  }
  ++writeCalls;
  bytesWritten += bytes;
  writes.emplace_back(off, bytes);
  return 0;
}

uint32_t FileBlock::Flush() {
  ++flushCalls;
  if (m_fd < 0) return OMVL::OMVL_E_NO_DEVICE;
  // This comes before the checks on the write fault, so the flush is counted whatever state that
  // fault is in.
  if (m_faults && m_faults->FlushFails()) {
    // The writes since this file's last good flush go, newest first.
    auto& u = m_faults->unflushed;
    if (m_faults->flushFault == FaultPlan::FlushFault::LoseWrites) {
      for (size_t i = u.size(); i-- > 0;)
        if (u[i].path == m_path)
          WriteFileRange(u[i].path, u[i].offset, u[i].old.data(), u[i].old.size());
    }
    // The plan may be shared by blocks over several files, so just this file's entries go. They go
    // for FailOnce too: the writes it kept are no longer open to loss.
    u.erase(std::remove_if(u.begin(), u.end(),
                           [&](const FaultPlan::Unflushed& w) { return w.path == m_path; }),
            u.end());
    return OMVL::OMVL_E_WRITE;
  }
  if (m_faults && !m_faults->AllowFlush()) return OMVL::OMVL_E_WRITE;
  // Where unflushed writes may be lost, the cut may also fall just before
  // a flush.
  if (m_faults && m_faults->keepUnflushed && !m_faults->AllowWrite()) return OMVL::OMVL_E_WRITE;
  // Without m_sync the data stay in the kernel's cache, where other descriptors of the same file
  // see them at once.
  if (m_sync && fdatasync(m_fd) != 0) return OMVL::OMVL_E_WRITE;
  if (m_faults) {
    // These writes are durable from here on, so LoseUnflushed must no longer find them.
    auto& u = m_faults->unflushed;
    u.erase(std::remove_if(u.begin(), u.end(),
                           [&](const FaultPlan::Unflushed& w) { return w.path == m_path; }),
            u.end());
  }
  return 0;
}

uint32_t FileBlock::IoControl(uint32_t code, const void*, uint32_t, void* out, uint32_t outLen,
                              uint32_t* returned) {
  if (code == OMVL::RWBLOCK_IOCTL_HOST_FILE) {
    if (!m_tellsHost || m_fd < 0) return OMVL::OMVL_E_NOT_SUPPORTED;
    if (!out || outLen < sizeof(OMVL::RWBlockHostFile)) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
    // The descriptor is lent: the block still owns it and closes it in its destructor, so the
    // receiver must neither close it nor use it after the block is gone. The start is given in
    // bytes here, but in sectors by the disk-start request below.
    OMVL::RWBlockHostFile host{m_fd, 0, m_start};
    std::memcpy(out, &host, sizeof host);
    if (returned) *returned = sizeof host;
    return 0;
  }
  // A start that is not on a sector boundary cannot be told as a sector number and is refused; a
  // start of 1048576 with 512-byte sectors answers 2048.
  if (code != OMVL::RWBLOCK_IOCTL_DISK_START || !m_tellsStart || m_start % m_sectorSize)
    return OMVL::OMVL_E_NOT_SUPPORTED;
  if (!out || outLen < sizeof(uint64_t)) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
  const uint64_t sector = m_start / m_sectorSize;
  std::memcpy(out, &sector, sizeof sector);
  if (returned) *returned = sizeof sector;
  return 0;
}

// ---------------------------------------------------------------------------

MemBlock::MemBlock(uint64_t bytes, uint32_t sectorSize, bool readOnly)
    : data(bytes - bytes % sectorSize, 0),
      m_sectorSize(sectorSize),
      m_blockSize(sectorSize),
      m_readOnly(readOnly) {}

void MemBlock::SetBlockSize(uint32_t size) { m_blockSize = BlockSizeFor(size); }

// Addresses do not wrap here as FileBlock's do. `first` is compared with the number of blocks
// before it is multiplied, so the product can neither overflow nor exceed the size it is
// subtracted from.
uint32_t MemBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  uint64_t bytes = static_cast<uint64_t>(count) * m_blockSize;
  if (m_blockSize < m_sectorSize || first > data.size() / m_blockSize ||
      bytes > data.size() - first * m_blockSize)
    return OMVL::OMVL_E_BAD_PARAMETER;
  std::memcpy(buffer, data.data() + first * m_blockSize, bytes);
  return 0;
}

uint32_t MemBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  uint64_t bytes = static_cast<uint64_t>(count) * m_blockSize;
  if (m_blockSize < m_sectorSize || first > data.size() / m_blockSize ||
      bytes > data.size() - first * m_blockSize)
    return OMVL::OMVL_E_BAD_PARAMETER;
  std::memcpy(data.data() + first * m_blockSize, buffer, bytes);
  return 0;
}

// ---------------------------------------------------------------------------

MemSaver::MemSaver(uint64_t cap) : capacity(cap), area(cap, 0xA5) {}

// Starting and stopping rewrite the disk's first sector, so a machine that
// is gone does neither.
uint32_t MemSaver::Start() {
  // The plan is looked at but not asked for a write, so starting and stopping take no place in the
  // count of writes.
  if (m_faults && m_faults->tripped) return OMVL::OMVL_E_WRITE;
  // Starts are counted: after two of them it takes two stops until IsRunning answers false.
  ++running;
  return 0;
}

uint32_t MemSaver::Stop() {
  if (m_faults && m_faults->tripped) return OMVL::OMVL_E_WRITE;
  if (running > 0) --running;
  return 0;
}

uint32_t MemSaver::QueryDataSpace(uint64_t* bytes) {
  if (!bytes) return OMVL::OMVL_E_BAD_PARAMETER;
  *bytes = capacity;
  return 0;
}

// Reserving counts as one write of the plan, and a refused one leaves both sizes as they were. The
// bytes in `area` are not cleared.
uint32_t MemSaver::AllocData(const uint64_t& bytes) {
  if (running <= 0) return OMVL::OMVL_E_BAD_STATE;
  if (bytes > capacity) return OMVL::OMVL_E_NO_SPACE;
  if (m_faults && !m_faults->AllowWrite()) return OMVL::OMVL_E_WRITE;
  dataSize = recordedDataSize = bytes;
  return 0;
}

// recordedDataSize stays: after AllocData(4096) and FreeData, a reboot while running reports 4096
// again.
uint32_t MemSaver::FreeData() {
  dataSize = 0;
  return 0;
}

uint32_t MemSaver::GetDataSize(uint64_t* bytes) {
  if (!bytes) return OMVL::OMVL_E_BAD_PARAMETER;
  *bytes = dataSize;
  return 0;
}

uint32_t MemSaver::ReadData(const uint64_t& offset, uint32_t length, void* buffer) {
  if (m_faults && !m_faults->AllowRead()) return OMVL::OMVL_E_NO_DEVICE;
  if (!buffer || offset > dataSize || length > dataSize - offset) return OMVL::OMVL_E_BAD_PARAMETER;
  std::memcpy(buffer, area.data() + offset, length);
  return 0;
}

uint32_t MemSaver::WriteData(const uint64_t& offset, uint32_t length, void* buffer) {
  // The limit is the reserved size, not the capacity, so before a reservation just an empty
  // transfer passes. Testing `offset` first keeps the subtraction from going below zero.
  if (!buffer || offset > dataSize || length > dataSize - offset) return OMVL::OMVL_E_BAD_PARAMETER;
  if (m_faults && !m_faults->AllowWrite()) return OMVL::OMVL_E_WRITE;
  std::memcpy(area.data() + offset, buffer, length);
  ++writeCalls;
  // AllowWrite has already counted this write, so its index is one less: the third write that
  // passes gets 2.
  if (m_faults) writeAt.push_back(m_faults->writes - 1);
  return 0;
}

// However many starts were open, one remains after the reboot; a stopped saver stays stopped and
// reports no data. The bytes in `area` survive.
void MemSaver::SimulateReboot() {
  running = running > 0 ? 1 : 0;
  dataSize = running ? recordedDataSize : 0;
}

// ---------------------------------------------------------------------------

namespace {

// Text beyond 1023 characters is cut off, and a null format gives an empty string. `args` is used
// up by the call, so callers just end it afterwards.
std::string Format(const char* format, va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, format ? format : "", args);
  return buf;
}

}  // namespace

uint32_t TestMessage::OpenBar(const char* format, ...) {
  va_list a;
  va_start(a, format);
  texts.push_back("bar: " + Format(format, a));
  va_end(a);
  return 0;
}

// Position and maximum start anew with each progress, while `steps` goes on counting across all of
// them.
uint32_t TestMessage::NewProgress(uint32_t, const uint64_t& maximum, const char* format, ...) {
  va_list a;
  va_start(a, format);
  texts.push_back("progress: " + Format(format, a));
  va_end(a);
  max = maximum;
  pos = 0;
  ++progressCalls;
  return 0;
}

uint32_t TestMessage::PutMessage(OMVL::MsgType, const char* format, ...) {
  va_list a;
  va_start(a, format);
  texts.push_back(Format(format, a));
  va_end(a);
  return 0;
}

uint32_t TestMessage::MessageBox(uint32_t, const char* format, ...) {
  va_list a;
  va_start(a, format);
  texts.push_back("box: " + Format(format, a));
  va_end(a);
  return 0;
}

// With breakAfter at 2 the first two calls answer false and the third and later ones true; 0 stops
// at the first call. The argument is ignored, so a request to stop, once made, stays.
bool TestMessage::IsBreak(bool) {
  ++breakChecks;
  return breakAfter >= 0 && breakChecks > static_cast<uint64_t>(breakAfter);
}

}  // namespace omvltest
