// SPDX-License-Identifier: GPL-2.0-or-later
// A working CoreStorage service for tests, over one disk image: it answers
// the stack's smallest size, and resizes a stack as the platform's service
// does, on a thread of its own with progress through the delegate: the
// logical volume recorded in the stack's headers takes the size asked, the
// physical volume follows it (keeping the room the stack keeps beyond its
// volume), and the partition table is rewritten with the partition's
// identity unchanged. Every request is recorded.
//
// The header fixture stands where a physical volume keeps its header (the
// partition's first sector): the "CS" signature at 88, the physical volume's
// size in bytes at 64, the block size at 96, the physical volume's and the
// group's identifiers at 304 and 320; and in the second sector the record
// of the one logical volume: its identifier (16 bytes) and its size in
// bytes. A physical volume followed directly by another partition of the
// stack (a recovery partition) is refused: this fake does not move one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compat/volumes/volumetesthooks.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "prim/byteorder.h"

namespace vxcs {

inline constexpr uint32_t kSectorBytes = 512;
inline constexpr uint32_t kSizeAt = 64, kSignatureAt = 88, kBlockSizeAt = 96, kPvIdAt = 304,
                          kGroupIdAt = 320;
inline constexpr uint32_t kLvIdAt = kSectorBytes, kLvSizeAt = kSectorBytes + 16;
// What the fake answers when it cannot do what was asked.
inline constexpr int kRefused = 2;

// The stack as its headers record it.
struct StackHeaders {
  bool signature = false;
  uint64_t pvBytes = 0;
  uint8_t pvId[16] = {};
  uint8_t lvId[16] = {};
  uint64_t lvBytes = 0;
};

// A UUID text ("2B6E4C1D-8F3A-4B5C-9D6E-7F8A9B0C1D2E") as 16 bytes in text order.
inline void UuidBytes(const std::string& text, uint8_t out[16]) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  for (int i = 0; i < 16; ++i)
    out[i] =
        static_cast<uint8_t>(std::stoul(hex.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
}

inline bool WriteAt(const std::string& image, uint64_t offset, const void* data, size_t size) {
  FILE* f = std::fopen(image.c_str(), "r+b");
  if (!f) return false;
  const bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
                  std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Writes the headers of a stack at the physical volume's first sector.
inline bool WriteHeaders(const std::string& image, uint64_t pvStart, const StackHeaders& h,
                         const std::string& groupUuid) {
  uint8_t b[2 * kSectorBytes] = {};
  le::put<uint64_t>(b + kSizeAt, h.pvBytes);
  b[kSignatureAt] = 'C';
  b[kSignatureAt + 1] = 'S';
  le::put<uint32_t>(b + kBlockSizeAt, 4096);
  std::memcpy(b + kPvIdAt, h.pvId, 16);
  UuidBytes(groupUuid, b + kGroupIdAt);
  std::memcpy(b + kLvIdAt, h.lvId, 16);
  le::put<uint64_t>(b + kLvSizeAt, h.lvBytes);
  return WriteAt(image, pvStart * kSectorBytes, b, sizeof b);
}

inline StackHeaders ReadHeaders(const std::string& image, uint64_t pvStart) {
  StackHeaders h;
  const std::vector<uint8_t> b = vxscan::ReadAt(image, pvStart * kSectorBytes, 2 * kSectorBytes);
  if (b.size() != 2 * kSectorBytes) return h;
  h.signature = b[kSignatureAt] == 'C' && b[kSignatureAt + 1] == 'S';
  h.pvBytes = le::get<uint64_t>(b.data() + kSizeAt);
  std::memcpy(h.pvId, b.data() + kPvIdAt, 16);
  std::memcpy(h.lvId, b.data() + kLvIdAt, 16);
  h.lvBytes = le::get<uint64_t>(b.data() + kLvSizeAt);
  return h;
}

class FakeCoreStorage : public compat::volumes::testhooks::DiskManagementService {
 public:
  struct Call {
    std::string lvUuid, pvUuid;
    uint64_t bytes;
  };

  // The stack is the GPT partition `number` of the image.
  FakeCoreStorage(std::string image, int number, uint64_t minStackBytes)
      : image_(std::move(image)), number_(number), minStackBytes_(minStackBytes) {
    compat::volumes::testhooks::SetDiskManagementService(this);
  }
  ~FakeCoreStorage() override {
    Join();
    compat::volumes::testhooks::SetDiskManagementService(nullptr);
  }
  FakeCoreStorage(const FakeCoreStorage&) = delete;
  FakeCoreStorage& operator=(const FakeCoreStorage&) = delete;

  bool CoreStoragePresent() override { return true; }

  int ResizeLimitsForCoreStorageLogicalVolume(const std::string& lvUuid,
                                              uint64_t* minForStack) override {
    std::lock_guard<std::mutex> lock(mutex_);
    limitQueries_.push_back(lvUuid);
    if (!Names(lvUuid)) return kRefused;
    *minForStack = minStackBytes_;
    return 0;
  }

  int ResizeLogicalAndPhysicalStack(const std::string& lvUuid, uint64_t size,
                                    const std::string& pvUuid,
                                    compat::volumes::dm::ClientDelegate* delegate) override {
    Join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resizes_.push_back({lvUuid, pvUuid, size});
    }
    if (!delegate || !Names(lvUuid)) return kRefused;
    worker_ = std::thread([this, size, delegate] {
      const char* disk = "disk0";
      delegate->dmAsyncStartedForDisk(disk);
      delegate->dmAsyncProgressForDisk(disk, 0, 10.0f);
      delegate->dmAsyncMessageForDisk(disk, "Resizing the logical volume");
      const int rc = Resize(size);
      delegate->dmAsyncProgressForDisk(disk, 0, 100.0f);
      delegate->dmAsyncFinishedForDisk(disk, rc, 0);
    });
    return 0;
  }

  std::vector<Call> Resizes() {
    Join();
    std::lock_guard<std::mutex> lock(mutex_);
    return resizes_;
  }
  std::vector<std::string> LimitQueries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return limitQueries_;
  }

 private:
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  uint64_t Info(const std::string& key) {
    return std::stoull("0" + vxscan::SgdiskInfo(image_, number_, key));
  }

  // Whether the stack's headers record this logical volume.
  bool Names(const std::string& lvUuid) {
    const StackHeaders h = ReadHeaders(image_, Info("First sector"));
    uint8_t id[16];
    UuidBytes(lvUuid, id);
    return h.signature && std::memcmp(id, h.lvId, 16) == 0;
  }

  // The first sector of the partition that follows the one ending at
  // `end`, or the last usable sector + 1; and whether a recovery partition
  // of the stack starts right behind it.
  uint64_t NextStart(uint64_t end, bool* adjacent) {
    const std::string listing = vxscan::Sh("sgdisk -p '" + image_ + "'");
    const std::string key = "last usable sector is ";
    const size_t at = listing.find(key);
    uint64_t next = at == std::string::npos ? 0 : std::stoull(listing.substr(at + key.size())) + 1;
    *adjacent = false;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      int number = 0;
      unsigned long long first = 0;
      if (std::sscanf(line.c_str(), "%d %llu", &number, &first) != 2 || first <= end) continue;
      if (first == end + 1 && line.find(" AB00 ") != std::string::npos) *adjacent = true;
      if (first < next) next = first;
    }
    return next;
  }

  // The stack to `lvBytes` (0: as large as the room behind it allows).
  int Resize(uint64_t lvBytes) {
    const uint64_t start = Info("First sector"), end = Info("Last sector");
    StackHeaders h = ReadHeaders(image_, start);
    if (h.pvBytes < h.lvBytes) return kRefused;
    const uint64_t keep = h.pvBytes - h.lvBytes;
    bool adjacent = false;
    const uint64_t next = NextStart(end, &adjacent);
    // A recovery partition right behind it would have to move with the stack.
    if (adjacent || next == 0) return kRefused;
    if (lvBytes == 0) lvBytes = (next - start) * kSectorBytes - keep;
    const uint64_t pvBytes = lvBytes + keep;
    if (pvBytes % kSectorBytes != 0 || lvBytes < minStackBytes_ ||
        start + pvBytes / kSectorBytes > next)
      return kRefused;
    const std::string guid = vxscan::SgdiskInfo(image_, number_, "Partition unique GUID");
    std::string type = vxscan::SgdiskInfo(image_, number_, "Partition GUID code");
    type = type.substr(0, type.find(' '));
    std::string name = vxscan::SgdiskInfo(image_, number_, "Partition name");
    if (name.size() >= 2 && name.front() == '\'') name = name.substr(1, name.size() - 2);
    const std::string n = std::to_string(number_);
    int st = 0;
    vxscan::Sh("sgdisk -d " + n + " '" + image_ + "' && sgdisk -n " + n + ":" +
                   std::to_string(start) + ":" +
                   std::to_string(start + pvBytes / kSectorBytes - 1) + " -t " + n + ":" + type +
                   " -u " + n + ":" + guid + " -c '" + n + ":" + name + "' '" + image_ + "'",
               &st);
    if (st != 0) return kRefused;
    h.pvBytes = pvBytes;
    h.lvBytes = lvBytes;
    uint8_t b[2 * kSectorBytes];
    const std::vector<uint8_t> was = vxscan::ReadAt(image_, start * kSectorBytes, sizeof b);
    if (was.size() != sizeof b) return kRefused;
    std::memcpy(b, was.data(), sizeof b);
    le::put<uint64_t>(b + kSizeAt, h.pvBytes);
    le::put<uint64_t>(b + kLvSizeAt, h.lvBytes);
    return WriteAt(image_, start * kSectorBytes, b, sizeof b) ? 0 : kRefused;
  }

  std::string image_;
  int number_;
  uint64_t minStackBytes_;
  std::mutex mutex_;
  std::vector<Call> resizes_;
  std::vector<std::string> limitQueries_;
  std::thread worker_;
};

}  // namespace vxcs
