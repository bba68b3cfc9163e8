// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the search for Windows installations and boot files that
// every operation on a partition runs before it corrects their records:
// the input is a disk image (testsupport/fuzz/fuzzimage.h) whose volumes
// may hold a Windows folder with its registry hives, a boot store or a
// boot.ini. The disk goes through the partition-table library into the
// engine's disk model, as a scan builds it with its volumes' file
// systems; the searcher opens each
// volume through the file-system library, reads the installations'
// hives (their version and edition), the boot stores and boot.ini, and
// answers for every partition which of them it holds and whether a boot
// store names another. The search changes nothing on the disk. What must
// hold: no crash, no read outside the disk, every finding's texts ended.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

// The partitions whose boot stores are asked about each other, at most.
constexpr int kMaxPairs = 8;

void MustEnd(const char* text, size_t room) {
  if (std::memchr(text, 0, room) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, diskmodelfuzz::kMaxSectors);
  if (image.bytes() < 64 * 512) return 0;
  diskmodelfuzz::Model model(&image, "winsearch-fuzz");
  CDisk* disk = model.disk();
  if (!disk) return 0;
  // The volumes' file systems, as a scan finds them: the search looks only
  // at NTFS and FAT volumes.
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (p->GetFSType() == 0) p->InitFileSystemData();
  NTSearcher searcher(0);
  NtSearchOptions options;
  options.versionTest = true;
  options.serverTest = true;
  searcher.SearchForNTs(disk, options);
  size_t sum = 0;
  PtrsList<_NT_SEARCH_ITEM>& items = searcher.GetNTSearchList();
  for (auto it = items.begin(); it.isValid(); it++) {
    _NT_SEARCH_ITEM* item = it.get();
    MustEnd(item->nt_root_name, sizeof item->nt_root_name);
    MustEnd(item->nt_bcd_path, sizeof item->nt_bcd_path);
    sum += std::strlen(item->nt_root_name) + std::strlen(item->nt_bcd_path);
  }
  int pairs = 0;
  for (CPartition* p = disk->GetFirstPartitionEx(); p; p = disk->GetNextPartitionEx(p)) {
    sum += searcher.HasBootIni(p) + searcher.HasBcd(p) + searcher.HasWrb(p) + searcher.HasNTRoot(p);
    for (NtMarker m : {NtMarker::kBootIni, NtMarker::kWrb, NtMarker::kBcd, NtMarker::kEfiBcd})
      sum += NTSearcher::DoesPartHasObj(p, m);
    for (CPartition* q = disk->GetFirstPartitionEx(); q && pairs < kMaxPairs;
         q = disk->GetNextPartitionEx(q), ++pairs)
      sum += searcher.IsPartInBcd(p, q);
  }
  sum += NTSearcher::IsDiskRegGuid(disk) + NTSearcher::IsDiskBcdGuid(disk);
  volatile size_t sink = sum;
  (void)sink;
  return 0;
}
