// SPDX-License-Identifier: GPL-2.0-or-later
// CheckContainWindows: one mount of the volume for the whole probe, the
// root folders listed once, each candidate folder probed for a kernel and
// its version, and the BCD stores looked for.
#include "engine/boot/checkwindows.h"

#include <strings.h>

#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/partbase.h"
#include "engine/boot/bifind.h"
#include "engine/platform/omvl/omvlbridge.h"

namespace {

// The folders of the volume's root, in listing order.
std::vector<std::string> RootFolders(void* volume) {
  std::vector<std::string> folders;
  void* cursor = nullptr;
  tbi_FindData data{};
  while (BI_EnumFiles(volume, &cursor, data, nullptr, nullptr)) {
    if (!data.isDirectory) continue;
    const std::string name = data.name;
    if (name == "." || name == ".." || strcasecmp(name.c_str(), "MININT") == 0) continue;
    folders.push_back(name);
  }
  BI_CloseEnumFiles(volume, cursor);
  return folders;
}

WINVER_FLAGS Probe(CPartitionBase* partition, void* volume, const char* root) {
  WINVER_FLAGS result = 0;
  const std::vector<std::string> folders =
      root && *root ? std::vector<std::string>{root} : RootFolders(volume);
  for (const std::string& folder : folders) {
    WindowsFolderProbe probe;
    if (!ProbeWindowsFolder(static_cast<OMVL::CRWBlock*>(volume), folder, &probe)) continue;
    if (!probe.serverMarker.empty())
      logprintf("\nBI: Hard Disk %u, Partition %u, found file %s\n", partition->GetDiskNumber(),
                partition->GetPartNumber(), probe.serverMarker.c_str());
    const WINVER_FLAGS word = WinFlagsOf(probe);
    if ((word & kWinTypeMask) > (result & kWinTypeMask)) result = word;
  }
  return result;
}

}  // namespace

bool VolumeHasBcdStore(void* volume) {
  for (const char* store : {"/Boot/BCD", "/EFI/Microsoft/Boot/BCD"}) {
    tbi_FindData data{};
    if (BI_FindFile(volume, store, data, nullptr)) return true;
  }
  return false;
}

WINVER_FLAGS CheckContainWindows(CPartitionBase* partition, const char* root) {
  if (!CPartitionBase::Valid(partition) || partition->IsFreeSpace() || partition->IsExtended() ||
      !partition->IsFormatted() || !(partition->IsNTFS() || partition->IsFAT()))
    return 0;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return 0;
  // One mount for every lookup of the probe.
  OMVL::COMVL* mount = nullptr;
  OMVLOpenVolume(block, &mount, 0, 0);
  WINVER_FLAGS word =
      Guarded(WINVER_FLAGS{0}, WINVER_FLAGS{0}, [&] { return Probe(partition, block, root); });
  // The BCD stores of the Windows adaptation's search.
  if (VolumeHasBcdStore(block)) word |= kWinBcdPresent;
  if (mount) OMVLCloseVolume(mount);
  partition->ReleaseVolumeRWBlock();
  return word | kWinProbed;
}
