// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the file-system dump for support, a compressed copy of the
// clusters that hold the file system's own structures.
//
// A dump leaves the machine with a support request, so it carries the
// structures only (the library's metadata bitmap; never a file's data),
// and it is written only as a plain file inside the engine's logs folder:
// created 0600, never through a symbolic link, never over anything but a
// regular file. A failed dump removes its partial file.
//
// File: a 64-byte text header, then blocks of {u32 length, u32 length + 9
// when compressed else 0, u8 0, data}. The blocks' pieces, decompressed,
// are the cluster bitmap, zeros up to a multiple of 4096 bytes counted
// from the file's start, and the marked clusters in ascending order, each
// piece at most 2 MiB.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/logsettings.h"
#include "engine/base/rootfile.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/volumes/sysvol.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partlog.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kPieceMax = 0x200000;  // 2 MiB
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kPadUnit = 4096;
constexpr uint32_t kAnyFileSystem = 0xFFFFFFFF;
constexpr uint32_t kProgressMain = 0x80000000;

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

uint32_t Log2(uint32_t v) {
  uint32_t s = 0;
  while (v > 1) {
    v >>= 1;
    ++s;
  }
  return s;
}

// The logs folder on the host ("" when the logs lie inside a volume or
// are not set).
std::string HostLogsFolder() {
  char folder[CLogFileBasic::kMaxName + 1] = {};
  ObjID_tag id{};
  if (CLogFileBasic::GetLogsLocation(nullptr, &id, folder) != JRV_OK) return {};
  if (!AllZero(&id, sizeof id)) return {};
  return folder;
}

// Splits a dump path into the logs folder and a bare file name; the
// folder the path names must be the logs folder itself, links resolved.
JRV_STATUS DumpPlace(const char* path, std::string* folder, std::string* name) {
  if (!path || !*path) return JRV_E_INVALID_PATH;
  *folder = HostLogsFolder();
  if (folder->empty()) return JRV_E_DENIED;
  const std::string text = path;
  const size_t slash = text.rfind('/');
  *name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (!IsBareFileName(*name)) return JRV_E_INVALID_PATH;
  if (slash == std::string::npos) return JRV_OK;
  const std::string dir = slash == 0 ? "/" : text.substr(0, slash);
  char resolved[PATH_MAX];
  if (!::realpath(dir.c_str(), resolved)) return JRV_E_INVALID_PATH;
  std::string real = resolved;
  if (real.empty() || real.back() != '/') real += '/';
  return real == *folder ? JRV_OK : JRV_E_DENIED;
}

// A read or write failure as the engine reports it.
JRV_STATUS DumpIoError(uint32_t code, JRV_STATUS otherwise) {
  if ((code & 0xA0000100u) == 0xA0000100u) return MapOMVLError(code);
  if (code > JRV_E_FAMILY && code < JRV_E_ARCHIVE_FAMILY) return static_cast<JRV_STATUS>(code);
  return otherwise;
}

// Writes data as blocks of at most 2 MiB, each compressed when that makes
// it smaller. The scratch buffer is kept by the caller between calls.
JRV_STATUS DumpFsCompressWriteFile(int fd, const uint8_t* data, uint64_t length,
                                   std::vector<uint8_t>* scratch) {
  if (!data || length == 0) return JRV_E_INTERNAL;
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kPieceMax));
    const uint8_t* piece = data + done;
    const size_t need = n + n / 1000 + 13;
    if (scratch->size() < need) {
      try {
        scratch->assign(need, 0);
      } catch (const std::bad_alloc&) {
        return JRV_E_NO_MEMORY;
      }
    }
    uLongf packed = static_cast<uLongf>(scratch->size());
    const bool small = compress2(scratch->data(), &packed, piece, n, 9) == Z_OK && packed < n;
    uint8_t header[9] = {};
    le::put<uint32_t>(header, small ? static_cast<uint32_t>(packed) : n);
    le::put<uint32_t>(header + 4, small ? static_cast<uint32_t>(packed) + 9 : 0);
    if (!WriteAll(fd, header, sizeof header) ||
        !WriteAll(fd, small ? scratch->data() : piece, small ? packed : n))
      return JRV_E_WRITE_FILE;
    done += n;
  }
  return JRV_OK;
}

uint64_t DumpFsGetNumberOfSetBits(const uint8_t* bitmap, uint64_t bits) {
  static const auto kCounts = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(__builtin_popcount(v));
    return t;
  }();
  uint64_t n = 0;
  for (uint64_t i = 0; i < bits / 8; ++i) n += kCounts[bitmap[i]];
  if (bits % 8) n += kCounts[bitmap[bits / 8] & ((1u << (bits % 8)) - 1)];
  return n;
}

bool DumpFsGetBit(const uint8_t* bitmap, uint64_t i) { return (bitmap[i / 8] >> (i % 8)) & 1; }

// One dump being written: the volume's block, the bitmap and the file.
struct DumpJob {
  OMVL::CRWBlock* block = nullptr;
  uint8_t* bitmap = nullptr;
  uint64_t clusters = 0;
  uint32_t shift = 0;
  int fd = -1;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> buffer;
  OMVLBasicMessagesHandler* handler = nullptr;

  JRV_STATUS WriteHeader(uint64_t volumeBytes) {
    uint32_t gb = 0, hundredths = 0;
    OMVL::FormatSizeGb(volumeBytes, &gb, &hundredths);
    char header[kHeaderSize] = {};
    std::snprintf(header, sizeof header, "V: %llx, %u.%02u Gb, C: %x x %x",
                  static_cast<unsigned long long>(volumeBytes), gb, hundredths,
                  static_cast<unsigned>(clusters), shift);
    return WriteAll(fd, header, sizeof header) ? JRV_OK : JRV_E_WRITE_FILE;
  }

  JRV_STATUS WriteBitmap() {
    const uint64_t bytes = (clusters + 7) / 8;
    JRV_STATUS rc = DumpFsCompressWriteFile(fd, bitmap, bytes, &scratch);
    const uint64_t rest = (kHeaderSize + bytes) % kPadUnit;
    if (rc == JRV_OK && rest != 0) {
      const std::vector<uint8_t> zeros(kPadUnit - rest, 0);
      rc = DumpFsCompressWriteFile(fd, zeros.data(), zeros.size(), &scratch);
    }
    return rc;
  }

  JRV_STATUS WriteClusters() {
    const uint32_t sectorShift = Log2(block->GetBlockSize());
    const uint64_t maxRun = std::max<uint64_t>(1, kPieceMax >> shift);
    for (uint64_t c = 0; c < clusters;) {
      if (!DumpFsGetBit(bitmap, c)) {
        ++c;
        continue;
      }
      uint64_t n = 1;
      while (c + n < clusters && n < maxRun && DumpFsGetBit(bitmap, c + n)) ++n;
      if (handler) handler->StepIt(n);
      const uint64_t first = (c << shift) >> sectorShift;
      const uint32_t count = static_cast<uint32_t>((n << shift) >> sectorShift);
      const uint32_t read = block->ReadBlocks(first, buffer.data(), count);
      if (read) return DumpIoError(read, JRV_E_READ_FILE);
      const JRV_STATUS rc = DumpFsCompressWriteFile(fd, buffer.data(), n << shift, &scratch);
      if (rc) return DumpIoError(rc, JRV_E_WRITE_FILE);
      c += n;
    }
    return JRV_OK;
  }
};

}  // namespace

JRV_STATUS CPartition::DumpFS(const char* path, CPartition* target) {
  if (target == this) return JRV_E_DUMP_TO_ITSELF;
  if (!IsWriteEnable()) return JRV_OK;
  if (!IsNTFS() && !IsHFS() && !IsExFAT()) return JRV_E_NOT_IMPLEMENTED;
  // A dump goes to the host's logs folder only; a file inside another
  // volume is not written.
  if (target) return JRV_E_DENIED;
  std::string folder, name;
  JRV_STATUS rc = DumpPlace(path, &folder, &name);
  if (rc != JRV_OK) return rc;

  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  if (!handler) return JRV_E_NO_MEMORY;
  if ((rc = handler->Init(nullptr, true, nullptr, nullptr)) != JRV_OK) return rc;
  DumpJob job;
  job.handler = handler.get();
  job.block = GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true});
  if (!job.block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  PartLog("Gathering information, required for support purposes...\n");
  {
    BreakGuard guard;
    rc = MapOMVLError(OMVL::GetVolumeMetadataBitmap(kAnyFileSystem, OMVL_GetMemoryManager(),
                                                    job.block, nullptr, &job.bitmap, &job.clusters,
                                                    &job.shift, nullptr));
    if (rc == JRV_OK) {
      job.fd = OpenRootFileIn(folder, name, O_TRUNC);
      if (job.fd < 0) rc = JRV_E_FILE_IO;
    }
    if (rc == JRV_OK) {
      try {
        job.buffer.assign(kPieceMax, 0);
      } catch (const std::bad_alloc&) {
        rc = JRV_E_NO_MEMORY;
      }
    }
    if (rc == JRV_OK) {
      PartLog("Saving dump of the file system to file %s\n", (folder + name).c_str());
      handler->NewProgress(kProgressMain, DumpFsGetNumberOfSetBits(job.bitmap, job.clusters), "");
      const uint64_t volumeBytes = GetVolumeSize() * GetSectorSize();
      rc = job.WriteHeader(volumeBytes);
      if (rc == JRV_OK) rc = job.WriteBitmap();
      if (rc == JRV_OK) rc = job.WriteClusters();
    }
    if (job.fd >= 0) {
      if (::close(job.fd) != 0 && rc == JRV_OK) rc = JRV_E_WRITE_FILE;
      if (rc != JRV_OK) ::unlink((folder + name).c_str());
    }
    if (job.bitmap) OMVL_GetMemoryManager()->Free(job.bitmap);
  }
  ReleaseVolumeRWBlock();
  return rc;
}

void CPartition::DumpFSAuto() {
  if (LogWriteMode(nullptr) == LOGS_WRITE_OFF) return;
  const std::string folder = HostLogsFolder();
  if (folder.empty()) return;
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (!::localtime_r(&now, &local)) return;
  char name[CLogFileBasic::kMaxName + 1];
  const int n =
      std::snprintf(name, sizeof name, "fsdump_%02d%02d%02d_%02d%02d_%u_0x%llx.bin",
                    local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, GetDiskNumber(), static_cast<unsigned long long>(GetStart()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof name || folder.size() + n > CLogFileBasic::kMaxName)
    return;
  const std::string path = folder + name;
  // Never onto the running system's own file system.
  int onSystem = 1;
  if (BIO_IsPathOnSystemVolume(path.c_str(), &onSystem) != 0 || onSystem) return;
  if (DumpFS(path.c_str(), nullptr) != JRV_OK) return;
  logprintf(
      "\nCheckFS found error on partition: Hard Disk %u, Partition %u, Offset 0x%llx, fsdump was "
      "saved to %s\n",
      GetDiskNumber(), GetPartNumber(), static_cast<unsigned long long>(GetStart()), path.c_str());
}
