// SPDX-License-Identifier: GPL-2.0-or-later
// A disk backup as the engine writes it, and the handle areas of its
// archive headers: a disk archive describes the source disk (style,
// geometry, size, model, identifier), a partition archive its partition
// (file system, size, start on the source disk, sector size, whether it
// was primary). The template builder places the archives by them.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/fscodes.h"
#include "engine/qbfrwb/src/qbfarcinfo.h"
#include "engine/qbfrwb/tests/qbfarcmaker.h"
#include "prim/byteorder.h"

namespace qbfarctest {

struct DiskRecord {
  uint16_t flags = 0;  // DINFO_*
  uint64_t cylinders = 0;
  uint32_t heads = 0, sectors = 0, sectorSize = 512;
  uint64_t total = 0;
  const char* model = "Source disk";
  uint8_t id[16] = {};
};

inline std::vector<uint8_t> DiskHandle(const DiskRecord& d) {
  std::vector<uint8_t> r(4900);
  le::put<uint64_t>(r.data() + 4, d.cylinders);
  le::put<uint32_t>(r.data() + 12, d.heads);
  le::put<uint32_t>(r.data() + 16, d.sectors);
  le::put<uint32_t>(r.data() + 24, d.sectorSize);
  le::put<uint64_t>(r.data() + 28, d.total);
  std::memcpy(r.data() + 70, d.model, std::strlen(d.model));
  le::put<uint16_t>(r.data() + 266, d.flags);
  std::memcpy(r.data() + ((d.flags & DINFO_DYNAMIC) ? 4882 : 4370), d.id, 16);
  return r;
}

struct PartRecord {
  uint64_t start = 0, size = 0;
  uint8_t fs = FS_NTFS;
  bool primary = true;
  uint32_t sectorSize = 512;
};

// Where a partition archive's handle keeps the partition's start on the
// source disk.
inline constexpr uint32_t kPartHandleStartAt = 37;

inline std::vector<uint8_t> PartHandle(const PartRecord& p) {
  std::vector<uint8_t> r(1096);
  r[4] = p.fs;
  le::put<uint64_t>(r.data() + 5, p.size);
  le::put<uint64_t>(r.data() + kPartHandleStartAt, p.start);
  le::put<uint32_t>(r.data() + 85, p.sectorSize);
  le::put<uint64_t>(r.data() + 1088, p.primary ? uint64_t{PINFO_PRIMARY} : uint64_t{0});
  return r;
}

// A backup of an MBR disk into `folder`: "disk.qbf", a disk archive that
// keeps the disk's first sector and references one archive per partition,
// "part<start>.qbf" each, which reference it back. The disk archive's
// path in `diskPath`.
inline JRV_STATUS WriteMbrBackup(const std::string& folder, const Bytes& source,
                                 const DiskRecord& disk, const std::vector<PartRecord>& parts,
                                 std::string* diskPath) {
  ArcSpec head;
  head.path = folder + "/disk.qbf";
  head.kind = QBF::kArcDiskWithFirstSector;
  head.source = &source;
  head.sectors = 1;
  head.handle = DiskHandle(disk);
  std::vector<ArcSpec> specs;
  for (const PartRecord& p : parts) {
    ArcSpec spec;
    spec.path = folder + "/part" + std::to_string(p.start) + ".qbf";
    spec.kind = QBF::kArcPartition;
    spec.source = &source;
    spec.first = p.start;
    spec.sectors = p.size;
    spec.handle = PartHandle(p);
    spec.refs = {{kRoleDisk, head.path}};
    head.refs.push_back({kRolePartition, spec.path});
    specs.push_back(spec);
  }
  JRV_STATUS rc = WriteArc(head);
  for (size_t i = 0; i < specs.size() && rc == JRV_OK; ++i) rc = WriteArc(specs[i]);
  if (diskPath) *diskPath = head.path;
  return rc;
}

}  // namespace qbfarctest
