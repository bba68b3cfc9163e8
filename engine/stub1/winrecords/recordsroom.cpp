// SPDX-License-Identifier: GPL-2.0-or-later
// The room the corrections of Windows' records need on a volume (see
// recordsroom.h).
#include "engine/stub1/winrecords/recordsroom.h"

#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/boot/bifind.h"
#include "engine/boot/checkwindows.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

// The write of a hive takes its new length in whole 4 KiB blocks, and a
// correction adds a few bins (device keys, values): room for them, the
// record that names the new hive and the clusters a file system rounds to.
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kPerHive = 64 * 1024;

uint64_t RoundUp(uint64_t value) { return (value + kBlock - 1) / kBlock * kBlock; }

// The hive files of the installations and the store the search found.
std::vector<std::string> HivesOf(NTSearcher& searcher, CPartition* partition) {
  std::vector<std::string> paths;
  for (auto it = searcher.GetNTSearchList().begin(); it.isValid(); it++) {
    const _NT_SEARCH_ITEM* item = it.get();
    if (item->partition != partition) continue;
    if (item->has_nt_root) {
      const std::string root = std::string("/") + item->nt_root_name + "/system32/config/";
      paths.push_back(root + "system");
      paths.push_back(root + "software");
    }
    if (item->has_bcd && item->nt_bcd_path[0]) paths.emplace_back(item->nt_bcd_path);
  }
  return paths;
}

}  // namespace

uint64_t WindowsRecordsRoom(CPartition* partition) {
  if (!partition) return 0;
  NTSearcher searcher(0);
  if (!searcher.SearchForNTs(partition, NtSearchOptions{.skipAccessCheck = true})) return 0;
  const std::vector<std::string> paths = HivesOf(searcher, partition);
  if (paths.empty()) return 0;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return 0;
  uint64_t room = 0;
  for (const std::string& path : paths) {
    tbi_FindData data{};
    if (!BI_FindFile(block, path.c_str(), data, nullptr) || data.isDirectory) continue;
    room += RoundUp(data.size) + kPerHive;
  }
  partition->ReleaseVolumeRWBlock();
  logprintf(
      "Windows' records on Hard Disk %u, Partition %u: %llu bytes kept free for their "
      "correction after a move\n",
      partition->GetDiskNumber(), ShownPartNumber(partition),
      static_cast<unsigned long long>(room));
  return room;
}
