// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO image patcher over an image the fuzzer spoils. Input: one byte
// that picks the additions, then the image from its primary volume
// descriptor on (the sixteen empty sectors before it are implied), handed
// to the patcher as a file in memory. Besides crashes and reads or writes
// out of bounds, it checks that the patcher never promises more free space
// than its limit and that the sectors it serves never touch the caller's
// data sectors.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/boot/isopatcher.h"

namespace {

constexpr size_t kSkipped = 16 * kIsoSectorBytes;
// Reads stop here: a huge volume claimed by a few bytes is not served
// whole.
constexpr uint32_t kMostSectors = 96;

int ImageFile(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  const std::vector<uint8_t> zeros(kSkipped, 0);
  if (::write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size()) ||
      ::write(fd, data, size) != static_cast<ssize_t>(size))
    std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const int fd = ImageFile(data + 1, size - 1);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const uint32_t sectors = static_cast<uint32_t>((kSkipped + size - 1) / kIsoSectorBytes + 1);
  winpe_iso iso;
  if (winpe_open(path.c_str(), &iso, sectors + (pick & 0x1F)) == 0) {
    uint32_t start = 0, length = 5000u * (pick >> 5);
    winpe_add_onclose_file(&iso, "ZZ.BIN", 3000, &start);
    winpe_add_memory_file(&iso, "MEM.BIN;1", 100, &start);
    winpe_add_archive_file(&iso, "ARC.TIB", &length, &start);
    for (int i = 0; i < (pick & 0x7); ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "F%02d_%s", i, "LONG_NAME_TO_GROW_THE_ROOT_FOLDER");
      winpe_add_memory_file(&iso, name, 10, &start);
    }
    if (winpe_get_free_ls_count(&iso) > iso.maxSectors) std::abort();
    const uint32_t count = std::min(iso.maxSectors, kMostSectors);
    std::vector<uint8_t> buffer(uint64_t{count} * kIsoSectorBytes, 0xA5);
    winpe_read(&iso, buffer.data(), 0, count);
    // The sectors past the source, outside the root's: the caller's own.
    const uint32_t root = iso.rootReserve != 0
                              ? (iso.bottom + iso.blocksPerSector - 1) / iso.blocksPerSector
                              : iso.rootSector;
    for (uint32_t s = iso.volumeSectors; s < count; ++s) {
      if (s >= root && s < root + iso.rootSectors) continue;
      for (uint32_t i = 0; i < kIsoSectorBytes; ++i)
        if (buffer[uint64_t{s} * kIsoSectorBytes + i] != 0xA5) std::abort();
    }
    // The root's own sectors, wherever they lie.
    std::vector<uint8_t> one(kIsoSectorBytes);
    for (uint32_t i = 0; i < iso.rootSectors && i < kMostSectors; ++i)
      winpe_read(&iso, one.data(), root + i, 1);
    winpe_close(&iso);
  }
  ::close(fd);
  return 0;
}
