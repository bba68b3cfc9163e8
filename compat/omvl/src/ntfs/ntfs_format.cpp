// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_format.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"
#include "compat/omvl/src/ntfs/ntfs_names.h"

namespace omvl {

using namespace OMVL;

namespace {

constexpr uint32_t kMaxCluster = 65536;
constexpr uint64_t kMaxClusters = 0xFFFFFFFFull;
// mkntfs is given this long; it needs seconds even for terabytes.
constexpr int kFormatTimeoutSeconds = 600;

bool IsPow2(uint64_t v) { return v && !(v & (v - 1)); }

uint32_t CeilPow2(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return static_cast<uint32_t>(std::min<uint64_t>(p, 1ull << 31));
}

// Fixed places only: the library runs as root and takes no program from
// the environment's search path.
const char* FindMkntfs() {
  static const char* const kPlaces[] = {"/usr/sbin/mkntfs", "/sbin/mkntfs"};
  for (const char* p : kPlaces)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// Runs mkntfs on the in-memory file fd; its error output goes to the
// trace when it fails.
uint32_t RunMkntfs(const char* program, int fd, uint32_t sectorSize, uint32_t clusterSize,
                   uint64_t hiddenSectors) {
  const std::string ss = std::to_string(sectorSize);
  const std::string cs = std::to_string(clusterSize);
  const std::string start = std::to_string(hiddenSectors & 0xFFFFFFFFull);
  const char* argv[] = {"mkntfs",          "-F",   "-Q",          "-q", "-s",  ss.c_str(), "-c",
                        cs.c_str(),        "-p",   start.c_str(), "-H", "255", "-S",       "63",
                        "/proc/self/fd/3", nullptr};
  const char* envp[] = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return OMVL_E_NO_MEMORY;
  const pid_t pid = fork();
  if (pid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return OMVL_E_NO_MEMORY;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0) _exit(126);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(errPipe[1], 2);
    if (fd == 3) {
      int flags = fcntl(3, F_GETFD);
      fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);
    } else if (dup2(fd, 3) < 0) {
      _exit(126);
    }
    execve(program, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  close(errPipe[1]);
  std::string errors;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kFormatTimeoutSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{errPipe[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[512];
    const ssize_t n = read(errPipe[0], buf, sizeof buf);
    if (n <= 0) break;  // the child closed its end: it is ending
    if (errors.size() < 4096) errors.append(buf, static_cast<size_t>(n));
  }
  close(errPipe[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Trace("ntfs: mkntfs failed (%s): %s\n",
          timedOut            ? "timed out"
          : WIFEXITED(status) ? "exit status"
                              : "signal",
          errors.c_str());
    return OMVL_E_WRITE;
  }
  return 0;
}

// Copies [offset, offset + length) of fd onto the device.
uint32_t CopyRange(int fd, BlockDev& dev, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& buffer) {
  while (length) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    size_t got = 0;
    while (got < n) {
      const ssize_t r = pread(fd, buffer.data() + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return OMVL_E_READ_DATA;
      got += static_cast<size_t>(r);
    }
    if (uint32_t rc = dev.write(offset, buffer.data(), n)) return rc;
    offset += n;
    length -= n;
  }
  return 0;
}

// The label and serial the caller asked for, given to the volume while it
// is still in fd. Given after the copy, they would reach the disk after
// its boot sector: a cut there leaves a volume that looks whole while its
// $Volume record and that record's copy in $MFTMirr differ (ntfs-3g
// refuses it), and an interrupted action that takes such a volume up as
// already made never mounts it for writing, which is what mends the copy.
uint32_t NameInMemory(int fd, const std::u16string& label, uint64_t serial) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!label.empty()) {
    NtfsLibraryInit();
    ntfs_volume* vol = ntfs_mount(path.c_str(), NTFS_MNT_NONE);
    if (!vol) {
      Trace("ntfs: the new volume does not mount: %s\n", NtfsLastLibraryError());
      return OMVL_E_WRITE;
    }
    std::vector<ntfschar> le(label.begin(), label.end());
    for (auto& c : le) c = cpu_to_le16(c);
    const bool named = ntfs_volume_rename(vol, le.data(), static_cast<int>(le.size())) == 0;
    if (ntfs_umount(vol, FALSE) != 0 || !named) return OMVL_E_WRITE;
  }
  if (!serial) return 0;
  NTFS_BOOT_SECTOR boot;
  if (pread(fd, &boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
    return OMVL_E_READ_DATA;
  // A checksum is kept only where the sector carries a valid one.
  const bool summed =
      le32_to_cpu(boot.checksum) != 0 && le32_to_cpu(boot.checksum) == NtfsBootChecksum(boot);
  boot.volume_serial_number = cpu_to_le64(serial);
  if (summed) boot.checksum = cpu_to_le32(NtfsBootChecksum(boot));
  // mkntfs keeps the boot sector's copy in the sector after the volume.
  const off_t copy = static_cast<off_t>(sle64_to_cpu(boot.number_of_sectors)) *
                     le16_to_cpu(boot.bpb.bytes_per_sector);
  for (off_t at : {off_t{0}, copy})
    if (pwrite(fd, &boot, sizeof boot, at) != static_cast<ssize_t>(sizeof boot))
      return OMVL_E_WRITE;
  return 0;
}

// Copies what the new volume in fd uses: its allocated clusters and its
// boot sector copy, the primary boot sector last.
uint32_t CopyVolume(int fd, BlockDev& dev) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  NtfsLibraryInit();
  ntfs_volume* vol = ntfs_mount(path.c_str(), NTFS_MNT_RDONLY);
  if (!vol) {
    Trace("ntfs: the new volume does not mount: %s\n", NtfsLastLibraryError());
    return OMVL_E_WRITE;
  }
  const uint64_t clusters = static_cast<uint64_t>(vol->nr_clusters);
  const uint32_t cs = vol->cluster_size;
  const uint32_t ss = vol->sector_size;
  std::vector<uint8_t> bits((clusters + 7) / 8);
  const s64 got = ntfs_attr_pread(vol->lcnbmp_na, 0, static_cast<s64>(bits.size()), bits.data());
  ntfs_umount(vol, FALSE);
  if (got != static_cast<s64>(bits.size())) return OMVL_E_READ_DATA;

  NTFS_BOOT_SECTOR boot;
  if (pread(fd, &boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
    return OMVL_E_READ_DATA;
  NtfsBootInfo info;
  if (!NtfsParseBoot(boot, dev.size(), &info)) return OMVL_E_WRITE;

  // Whatever was there stops looking like a file system first.
  std::vector<uint8_t> buffer(1u << 20);
  std::fill(buffer.begin(), buffer.end(), 0);
  const size_t head =
      static_cast<size_t>(std::min<uint64_t>(std::max<uint32_t>(cs, 8192), dev.size()));
  if (uint32_t rc = dev.write(0, buffer.data(), std::min(head, buffer.size()))) return rc;

  uint64_t c = 0;
  while (c < clusters) {
    if (!(bits[c / 8] & (1u << (c % 8)))) {
      ++c;
      continue;
    }
    uint64_t end = c;
    while (end < clusters && (bits[end / 8] & (1u << (end % 8)))) ++end;
    uint64_t from = c * cs, length = (end - c) * cs;
    if (from == 0) {  // the boot sector comes last
      from = ss;
      length -= ss;
    }
    if (uint32_t rc = CopyRange(fd, dev, from, length, buffer)) return rc;
    c = end;
  }
  if (uint32_t rc = CopyRange(fd, dev, info.sectors * ss, ss, buffer)) return rc;
  if (uint32_t rc = dev.flush()) return rc;
  if (uint32_t rc = CopyRange(fd, dev, 0, ss, buffer)) return rc;
  return dev.flush();
}

}  // namespace

bool NtfsFormatParameters(uint64_t sectors, uint32_t sectorSize, uint32_t* minCluster,
                          uint32_t* maxCluster, uint32_t* defaultCluster) {
  if (sectorSize < 512 || sectorSize > 4096 || !IsPow2(sectorSize) || sectors < 2) return false;
  const uint64_t bytes = (sectors - 1) * sectorSize;  // the last sector keeps the boot copy
  uint32_t lo = std::max<uint32_t>(sectorSize, CeilPow2((bytes + kMaxClusters - 1) / kMaxClusters));
  uint32_t hi = kMaxCluster;
  while (hi > lo && NtfsMinFormatSectors(sectorSize, hi) > sectors) hi >>= 1;
  if (lo > hi || NtfsMinFormatSectors(sectorSize, lo) > sectors) return false;
  // Windows' choice: 4 KiB up to 16 TiB, then doubling with the size.
  uint32_t def = 4096;
  for (uint64_t limit = 16ull << 40; bytes > limit && def < kMaxCluster; limit <<= 1) def <<= 1;
  def = std::clamp(def, lo, hi);
  if (minCluster) *minCluster = lo;
  if (maxCluster) *maxCluster = hi;
  if (defaultCluster) *defaultCluster = def;
  return true;
}

uint64_t NtfsMinFormatSectors(uint32_t sectorSize, uint32_t clusterSize, uint64_t dataClusters) {
  if (sectorSize < 512 || sectorSize > 4096 || !IsPow2(sectorSize)) return 0;
  if (clusterSize < sectorSize || clusterSize > kMaxCluster || !IsPow2(clusterSize)) return 0;
  if (dataClusters > kMaxClusters) return 0;
  // mkntfs wants 1 MiB, and room for its metadata in at least 20 clusters.
  uint64_t bytes = std::max<uint64_t>(1ull << 20, 20ull * clusterSize);
  if (dataClusters) {
    // The metadata of a fresh volume: about 1 MiB of tables (MFT, upcase,
    // security, boot), the journal that mkntfs sizes by the volume, and the
    // cluster bitmap.
    uint64_t size = dataClusters * clusterSize;
    for (int round = 0; round < 4; ++round) {
      uint64_t journal = 256ull << 10;
      if (size >= (2ull << 20)) journal = 512ull << 10;
      if (size >= (32ull << 20)) journal = 2ull << 20;
      for (uint64_t limit = 4ull << 30; size >= limit && journal < (64ull << 20); limit <<= 1)
        journal <<= 1;
      const uint64_t bitmap = (size / clusterSize + 7) / 8;
      size = dataClusters * clusterSize + (1ull << 20) + journal + bitmap + 16ull * clusterSize;
    }
    bytes = std::max(bytes, size);
  }
  return (bytes + sectorSize - 1) / sectorSize + 1;
}

uint32_t NtfsFormatInto(int fd, uint64_t bytes, uint32_t sectorSize, uint32_t clusterSize,
                        uint64_t hiddenSectors) {
  const char* mkntfs = FindMkntfs();
  if (!mkntfs) {
    Trace("ntfs: no mkntfs (package ntfs-3g): cannot format\n");
    return OMVL_E_NOT_SUPPORTED;
  }
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return OMVL_E_NO_MEMORY;
  return RunMkntfs(mkntfs, fd, sectorSize, clusterSize, hiddenSectors);
}

uint32_t NtfsFormat(BlockDev& dev, const FormatOptions& options) {
  const uint32_t ss = dev.sectorSize();
  const uint64_t sectors = dev.size() / ss;
  uint32_t lo = 0, hi = 0, def = 0;
  if (!NtfsFormatParameters(sectors, ss, &lo, &hi, &def)) return OMVL_E_NO_SPACE;
  const uint32_t cs = options.clusterSize ? options.clusterSize : def;
  if (!IsPow2(cs) || cs < lo || cs > hi) return OMVL_E_BAD_PARAMETER;
  std::u16string label;
  if (!NtfsUtf8ToUtf16(options.label, &label) || label.size() > 128) return OMVL_E_BAD_PARAMETER;
  const int fd = memfd_create("ntfs-format", MFD_CLOEXEC);
  if (fd < 0) return OMVL_E_NO_MEMORY;
  uint32_t rc = NtfsFormatInto(fd, sectors * ss, ss, cs, options.hiddenSectors);
  if (!rc) rc = NameInMemory(fd, label, options.serial);
  // The boot sector is the copy's last write: nothing follows it.
  if (!rc) rc = CopyVolume(fd, dev);
  close(fd);
  return rc;
}

}  // namespace omvl
