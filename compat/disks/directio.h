// SPDX-License-Identifier: GPL-2.0-or-later
// Bulk transfers that bypass the page cache. A large transfer on 4 KiB
// boundaries (offset, length and buffer) goes through a second descriptor
// of the same file opened with O_DIRECT: the data is not copied through
// the system's cache, which costs as much CPU as the copy itself, and the
// cache is not filled with data nobody reads again. Reads and writes stay
// coherent with the buffered descriptor: the kernel writes back and drops
// the cached pages of the range around every direct transfer. Durability
// is unchanged: a direct write is durable only after the file's flush.
//
// Where the file cannot be opened that way (a file system without direct
// I/O) or a transfer is refused, the caller falls back to buffered I/O.
#pragma once
#include <cstdint>

namespace compat::disks::direct {

// Transfers of at least this many bytes are worth a direct transfer.
inline constexpr uint64_t kMinBytes = 1u << 20;
// The alignment of offset, length and buffer a direct transfer needs: the
// largest logical sector there is.
inline constexpr uint64_t kAlign = 4096;

// Whether the transfer has the size and alignment for direct I/O.
bool Suits(const void* buf, uint64_t len, uint64_t offset);

struct Result {
  bool used = false;    // false: direct I/O is not available for the file
                        // or it refused the transfer; nothing was moved
  bool failed = false;  // the transfer failed (errno tells why)
  uint64_t done = 0;    // bytes moved from the start
};

// Moves the bytes with direct I/O through a companion descriptor of fd.
// A transfer that neither failed nor moved every byte (the file ended it
// off a 4 KiB boundary) is finished buffered by the caller; a failed one
// is not tried again, so a write error is reported as it happened.
Result Read(int fd, void* buf, uint64_t len, uint64_t offset);
Result Write(int fd, const void* buf, uint64_t len, uint64_t offset);

// Closes the companion descriptor of fd, before fd itself is closed.
void Forget(int fd);

}  // namespace compat::disks::direct
