// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive database file as the engine reads it from a
// disk: the input is a disk image (testsupport/fuzz/fuzzimage.h) whose
// volumes may hold the database. The disk goes through the
// partition-table library into the engine's disk model with its volumes'
// file systems, and the table loads its file through the filer: at each
// partition's own location (omvl://hard<n>/...partstart<s>/), and by the
// default search over every volume for the database folder. Nothing is
// written. What must hold: no crash, no read outside the disk or a
// buffer, no leak, and every loaded row's fields ended.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/archdb/filer.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefile.h"
#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/model/part/part.h"

namespace {

using namespace ArchiveDirectory;  // NOLINT(google-build-using-namespace)

// The partitions whose own location is tried, at most.
constexpr int kMaxLocations = 8;

size_t Load(const char* location) {
  CArchiveTable table;
  table.setLocation(location);
  table.setName(kDefaultName);
  if (table.load() != ADB_OK) return 0;
  size_t sum = 0;
  for (const CTableRow& r : table.Rows())
    for (int i = 0; i < kFieldCount; ++i)
      if (const char* text = r.fieldAsString(i)) sum += std::strlen(text);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, diskmodelfuzz::kMaxSectors);
  if (image.bytes() < 64 * 512) return 0;
  diskmodelfuzz::Model model(&image, "archdbfiler-fuzz");
  CDisk* disk = model.disk();
  if (!disk) return 0;
  // The volumes' file systems, as a scan finds them.
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (p->GetFSType() == 0) p->InitFileSystemData();
  size_t sum = 0;
  int tried = 0;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p && tried < kMaxLocations;
       p = disk->GetNextNotFreePartitionEx(p), ++tried) {
    char location[kFilerTextRoom];
    if (FormatOMVLPath(p, location, "/archive_db") > 0) sum += Load(location);
  }
  sum += Load(kDefaultLocation);
  volatile size_t sink = sum;
  (void)sink;
  return 0;
}
