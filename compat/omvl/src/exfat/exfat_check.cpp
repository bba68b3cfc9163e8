// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an exFAT volume, reading only: both boot regions and their
// checksums, every entry set's checksum, every file's and folder's
// clusters (inside the heap, a chain that ends, no cluster claimed twice)
// and the allocation bitmap against what the files claim. What loses no
// data (a backup boot region behind the main one, clusters marked in use
// that nobody owns) is a note, as fsck.exfat passes it. Nothing is
// repaired: the driver writes nothing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/exfat/exfat_layout.h"
#include "compat/omvl/src/exfat/exfat_volume.h"
#include "prim/byteorder.h"

namespace omvl::exfat {

using namespace OMVL;

namespace {

// Findings listed at most; the counts go on.
constexpr size_t kMaxLines = 50;
// Folders nested deeper are not walked: a loop of folders ends there.
constexpr int kMaxDepth = 64;

class Checker {
 public:
  Checker(ExfatVolume& v, CheckReport* r) : v_(v), r_(r) {
    claimed_.assign(v.geometry().clusterCount, 0);
  }

  uint32_t Run() {
    if (uint32_t rc = CheckBootRegions()) return rc;
    if (v_.geometry().volumeFlags & 0x2)
      r_->notes.push_back("the volume is marked dirty (in use, or not unmounted cleanly)");
    Claim(v_.bitmapCluster(), v_.bitmapLength(), false, "the allocation bitmap");
    Claim(v_.upcaseCluster(), v_.upcaseLength(), false, "the up-case table");
    Claim(v_.Root().firstCluster, 0, false, "the root folder");
    Walk(v_.Root(), "", 0);
    CompareBitmap();
    return 0;
  }

 private:
  void Found(const std::string& line) {
    ++r_->errors;
    if (r_->lines.size() < kMaxLines) r_->lines.push_back(line);
  }

  uint32_t CheckBootRegions() {
    const Geometry& g = v_.geometry();
    const size_t bytes = size_t{g.bytesPerSector} * kBootRegionSectors;
    std::vector<uint8_t> main(bytes), backup(bytes);
    if (uint32_t rc = v_.dev().read(0, main.data(), bytes)) return rc;
    if (uint32_t rc =
            v_.dev().read(uint64_t{kBackupBootSector} * g.bytesPerSector, backup.data(), bytes))
      return rc;
    auto checksumOk = [&](const std::vector<uint8_t>& region) {
      const uint32_t sum = BootChecksum(region.data(), g.bytesPerSector);
      const uint8_t* last = &region[size_t{g.bytesPerSector} * 11];
      for (uint32_t i = 0; i < g.bytesPerSector; i += 4)
        if (le::u32(last + i) != sum) return false;
      return true;
    };
    if (!checksumOk(main)) Found("the main boot region's checksum does not match its sectors");
    if (!checksumOk(backup))
      r_->notes.push_back("the backup boot region's checksum does not match its sectors");
    // The volume mounts by the main region; a backup behind it is worth
    // telling but no inconsistency of the volume (fsck.exfat passes it).
    for (size_t i : {size_t{106}, size_t{107}, size_t{112}}) backup[i] = main[i];
    if (std::memcmp(main.data(), backup.data(), size_t{g.bytesPerSector} * 11) != 0)
      r_->notes.push_back("the backup boot region differs from the main one");
    return 0;
  }

  void Claim(uint32_t first, uint64_t bytes, bool contiguous, const std::string& who) {
    if (first == 0) {
      if (bytes) Found(who + ": data without clusters");
      return;
    }
    std::vector<uint32_t> clusters;
    if (v_.Clusters(first, bytes, contiguous, &clusters)) {
      Found(who + ": its clusters leave the heap, loop or end too early");
      return;
    }
    for (uint32_t c : clusters) {
      uint8_t& mark = claimed_[c - 2];
      if (mark) {
        ++r_->crossLinked;
        Found(who + ": cluster " + std::to_string(c) + " is claimed twice");
      }
      mark = 1;
    }
  }

  void Walk(const Node& folder, const std::string& path, int depth) {
    if (depth > kMaxDepth) {
      Found(path + ": folders nested too deep");
      return;
    }
    std::vector<Node> nodes;
    if (v_.ReadFolder(folder, &nodes)) {
      Found((path.empty() ? std::string("/") : path) + ": its entries cannot be read");
      return;
    }
    for (const Node& n : nodes) {
      const std::string at = path + "/" + n.name;
      if (!n.checksumOk) Found(at + ": the entry set's checksum does not match");
      if (n.isDir() && n.dataLength == 0) Found(at + ": a folder without clusters");
      Claim(n.firstCluster, n.dataLength, n.contiguous, at);
      if (n.isDir() && n.dataLength) Walk(n, at, depth + 1);
    }
  }

  void CompareBitmap() {
    const std::vector<uint8_t>& bits = v_.Bitmap();
    uint64_t usedFree = 0, lost = 0;
    for (uint32_t i = 0; i < claimed_.size(); ++i) {
      const bool marked = bits[i / 8] & (1u << (i % 8));
      if (claimed_[i] && !marked) ++usedFree;
      if (!claimed_[i] && marked) ++lost;
    }
    if (usedFree)
      Found(std::to_string(usedFree) + " cluster(s) in use are marked free in the bitmap");
    // Clusters marked in use that nobody owns lose space, not data.
    if (lost)
      r_->notes.push_back(std::to_string(lost) +
                          " cluster(s) marked in use belong to no file or folder");
  }

  ExfatVolume& v_;
  CheckReport* r_;
  std::vector<uint8_t> claimed_;
};

}  // namespace

uint32_t ExfatVolume::Check(bool /*repair*/, CheckReport* report, Progress* /*progress*/) {
  return Checker(*this, report).Run();
}

}  // namespace omvl::exfat
