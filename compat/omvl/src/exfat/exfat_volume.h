// SPDX-License-Identifier: GPL-2.0-or-later
// A mounted exFAT volume, read-only: its information, folders, files, the
// allocation bitmap and where each file lies, and a check of its
// structures (exfat_check.cpp). The library numbers the cluster heap from
// 0 (exFAT's cluster 2), so the bitmap reads as exFAT keeps it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/src/exfat/exfat_format.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl::exfat {

// The geometry the boot sector gives, checked against the device: a
// format's layout and what an existing volume adds to it.
struct Geometry : Layout {
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t volumeFlags = 0;
  bool ValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
};

// 0 when sector 0 of `dev` is an exFAT boot sector whose geometry fits
// the device; `why` says what is wrong otherwise.
uint32_t ReadGeometry(const BlockDev& dev, Geometry* g, std::string* why = nullptr);

// A file or folder as its folder's entry set gives it.
struct Node {
  std::string name;
  uint16_t attributes = 0;
  uint32_t firstCluster = 0;
  bool contiguous = false;  // NoFatChain: the clusters follow each other
  uint64_t dataLength = 0;
  uint64_t validLength = 0;
  uint64_t create = 0, modify = 0, access = 0;
  bool checksumOk = true;
  bool isDir() const { return attributes & 0x10; }
};

class ExfatVolume : public FsVolume {
 public:
  static uint32_t Mount(BlockDev& dev, std::unique_ptr<FsVolume>* out);

  uint32_t GetInfo(FsInfo* info) override;
  uint32_t Stat(const std::string& path, DirEntry* entry) override;
  uint32_t List(const std::string& folder, std::vector<DirEntry>* entries) override;
  uint32_t Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) override;
  uint32_t Flush() override { return 0; }
  uint32_t GetUsedBitmap(std::vector<uint8_t>* bits) override;
  uint32_t Extents(const std::string& path, std::vector<FileExtent>* extents) override;
  uint32_t Check(bool repair, CheckReport* report, Progress* progress) override;

  // What the check and the files read through.
  const Geometry& geometry() const { return m_g; }
  BlockDev& dev() { return m_dev; }
  // The clusters of a chain in order; OMVL_E_BAD_STATE for a chain that
  // leaves the heap, loops or ends early.
  uint32_t Clusters(uint32_t first, uint64_t bytes, bool contiguous,
                    std::vector<uint32_t>* clusters);
  // The in-use entry sets of a folder whose data lies in those clusters.
  uint32_t ReadFolder(const Node& folder, std::vector<Node>* nodes);
  uint32_t ReadFolderBytes(const Node& folder, std::vector<uint8_t>* bytes);
  uint32_t Find(const std::string& path, Node* node);
  const Node& Root() const { return m_root; }
  const std::vector<uint8_t>& Bitmap() const { return m_bitmap; }
  uint32_t bitmapCluster() const { return m_bitmapCluster; }
  uint64_t bitmapLength() const { return m_bitmapLength; }
  uint32_t upcaseCluster() const { return m_upcaseCluster; }
  uint64_t upcaseLength() const { return m_upcaseLength; }
  std::string label() const { return m_label; }

 private:
  ExfatVolume(BlockDev& dev, const Geometry& g) : m_dev(dev), m_g(g) {}
  uint32_t Load();
  uint32_t FatEntry(uint32_t cluster, uint32_t* next);

  BlockDev& m_dev;
  Geometry m_g;
  Node m_root;
  std::vector<uint8_t> m_bitmap;
  uint32_t m_bitmapCluster = 0, m_upcaseCluster = 0;
  uint64_t m_bitmapLength = 0, m_upcaseLength = 0;
  std::string m_label;
  // The FAT sector read last.
  uint64_t m_fatSector = UINT64_MAX;
  std::vector<uint8_t> m_fatBuffer;
};

// The checksum of a folder's entry set (entry count * 32 bytes), which
// skips the first entry's checksum field.
uint16_t EntrySetChecksum(const uint8_t* set, size_t bytes);
// The checksum of a boot region's first eleven sectors.
uint32_t BootChecksum(const uint8_t* sectors, uint32_t bytesPerSector);

}  // namespace omvl::exfat
