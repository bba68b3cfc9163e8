// SPDX-License-Identifier: GPL-2.0-or-later
// Converting a FAT12/16/32 volume in place to NTFS: the FAT side. It reads
// the tree (long names, sizes, attributes, times, each file's clusters)
// and what the volume reads, in clusters of the new volume's size; the
// NTFS driver builds the new volume around it (ntfs_inplace.h, where the
// crash invariant is stated: up to the one write of the new boot sector
// this volume reads exactly as before).
//
// Every file keeps its data where it lies, so the NTFS cluster size must
// split each FAT cluster and start one at the data area: the largest
// power of two up to the size asked for that divides both the FAT cluster
// size and the data area's offset, at worst one sector.
//
// Phases: check (a volume with findings is not converted), size, walk
// (tree and clusters in use), build (the NTFS driver).
#include <unordered_set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_volume.h"
#include "compat/omvl/src/ntfs/ntfs_inplace.h"
#include "prim/byteorder.h"

namespace omvl::fat {

using namespace OMVL;

#ifdef OMVL_WITH_NTFS_DRIVER
namespace {

constexpr uint32_t kMaxNtfsCluster = 65536;

uint32_t AlignedClusterSize(const Geometry& g, uint32_t asked) {
  uint32_t size = asked ? asked : g.clusterSize;
  if (size > kMaxNtfsCluster) size = kMaxNtfsCluster;
  uint32_t pow = g.bytesPerSector;
  while (pow * 2 <= size) pow *= 2;
  while (pow > g.bytesPerSector && (g.clusterSize % pow || g.dataOffset() % pow)) pow /= 2;
  return pow;
}

void MarkBytes(std::vector<uint8_t>* bits, uint64_t from, uint64_t length, uint32_t cluster) {
  if (!length) return;
  for (uint64_t c = from / cluster; c <= (from + length - 1) / cluster; ++c)
    (*bits)[c / 8] = uint8_t((*bits)[c / 8] | (1u << (c % 8)));
}

}  // namespace
#endif

uint32_t FatVolume::ConvertToNtfs(uint32_t clusterSize) {
#ifndef OMVL_WITH_NTFS_DRIVER
  (void)clusterSize;
  return OMVL_E_NOT_SUPPORTED;  // built without libntfs-3g
#else
  // check: the files' clusters are taken from the chains as they stand.
  {
    CheckReport report;
    Checker checker(*this, false, &report, nullptr);
    if (uint32_t rc = checker.Run()) return rc;
    if (checker.serious()) return OMVL_E_BAD_STATE;
  }
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c)
    if (fat_.IsBad(fat_.Get(c))) return OMVL_E_NOT_SUPPORTED;  // NTFS would give them out as free

  // size
  InPlaceSource src;
  const uint32_t ncs = AlignedClusterSize(g_, clusterSize);
  src.clusterSize = ncs;
  const uint32_t split = g_.clusterSize / ncs;
  std::vector<uint8_t> boot(g_.bytesPerSector);
  if (uint32_t rc = dev_.read(0, boot.data(), boot.size())) return rc;
  src.hiddenSectors = le::u32(boot.data() + 28);
  FsInfo info;
  if (uint32_t rc = GetInfo(&info)) return rc;
  src.label = info.label;

  // walk: what the volume reads, the tree, and each file's clusters.
  src.oldInUse.assign(size_t((dev_.size() + ncs - 1) / ncs + 7) / 8, 0);
  MarkBytes(&src.oldInUse, 0, g_.dataOffset(), ncs);
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c)
    if (fat_.Get(c) != 0) MarkBytes(&src.oldInUse, g_.clusterOffset(c), g_.clusterSize, ncs);
  struct Pending {
    uint32_t cluster;  // 0 the root
    int32_t item;      // -1 the root
  };
  std::vector<Pending> folders{{0, -1}};
  std::unordered_set<uint32_t> seen;
  while (!folders.empty()) {
    const Pending folder = folders.back();
    folders.pop_back();
    std::shared_ptr<Dir> dir;
    if (uint32_t rc = OpenDir(folder.cluster, &dir)) return rc;
    for (const DirItem& item : dir->Items()) {
      if (item.isDot() || item.isLabel()) continue;
      PathNode node;
      node.dirCluster = folder.cluster;
      node.name = item.name;
      node.entry = item.entry;
      InPlaceItem out;
      out.parent = folder.item;
      out.name = item.name;
      out.entry = ToDirEntry(node);
      const uint32_t first = EntryCluster(item.entry);
      if (item.isDir()) {
        if (!g_.validCluster(first) || !seen.insert(first).second) return OMVL_E_BAD_STATE;
        folders.push_back({first, int32_t(src.items.size())});
      } else if (out.entry.size) {
        std::vector<uint32_t> chain;
        const uint64_t need = (out.entry.size + g_.clusterSize - 1) / g_.clusterSize;
        if (!ReadChain(first, &chain) || chain.size() < need) return OMVL_E_BAD_STATE;
        uint64_t left = (out.entry.size + ncs - 1) / ncs;  // the tail past the size is freed
        for (uint64_t k = 0; k < need && left; ++k) {
          const uint64_t lcn = g_.clusterOffset(chain[k]) / ncs;
          const uint64_t count = std::min<uint64_t>(split, left);
          left -= count;
          if (!out.runs.empty() && out.runs.back().cluster + out.runs.back().count == lcn)
            out.runs.back().count += count;
          else
            out.runs.push_back({lcn, count});
        }
      }
      src.items.push_back(std::move(out));
    }
  }

  // build: from the first write on this volume is not to be written to
  // as FAT again, whatever the answer.
  writable_ = false;
  folders_.clear();
  return NtfsBuildInPlace(dev_, src);
#endif
}

}  // namespace omvl::fat
