// SPDX-License-Identifier: GPL-2.0-or-later
// The search for Windows installations and Windows boot files: one mount
// of each NTFS or FAT volume, the markers probed through it, the top
// folder listed once, and one item per Windows root found.
#include "engine/stub1/winrecords/ntsearch.h"

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/bifind.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/errorcodes.h"

namespace {

constexpr char kSource[] = "jrvsdk/stub1/ntsearch";
constexpr const char* kMarkerPath[] = {"", "/BOOT.INI", "/MININT", "/Boot/BCD",
                                       "/EFI/Microsoft/Boot/BCD"};

bool Searchable(CPartition* p) {
  return p && !p->IsFreeSpace() && p->IsFormatted() && (p->IsNTFS() || p->IsFAT());
}

bool Exists(void* volume, const char* path) {
  tbi_FindData data{};
  return BI_FindFile(volume, path, data, nullptr);
}

bool SystemHiveExists(void* volume, const char* root) {
  if (!volume) return false;
  char path[1024];
  const int n = std::snprintf(path, sizeof path, "/%s/system32/config/system", root);
  return n > 0 && static_cast<size_t>(n) < sizeof path && Exists(volume, path);
}

bool IsNTRootServer(CPartition* partition, const char* root) {
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return false;
  BreakGuard noBreak;
  char path[1024];
  bool server = false;
  const int n = std::snprintf(path, sizeof path, "/%s/%s", root, "system32/config/system");
  if (n > 0 && static_cast<size_t>(n) < sizeof path) {
    RegFile* file = nullptr;
    REGNT::HREG hive = nullptr;
    if (Reg_RegInit(&file, &hive, block, path, true) == 0) server = REGNT::IsRegNTServer(hive);
    Reg_RegClose(&file, &hive);
    logprintf("\nIsNTRootServer: RegInit file \"%s\", res = %d\n", path, server ? 1 : 0);
  }
  partition->ReleaseVolumeRWBlock();
  return server;
}

// The folders of the volume's top folder that hold a SYSTEM hive, in
// listing order. A name that does not fit the item's field is passed over:
// shortened, it would name another folder.
std::vector<std::string> WindowsRoots(void* volume) {
  std::vector<std::string> roots;
  void* cursor = nullptr;
  tbi_FindData data{};
  while (BI_EnumFiles(volume, &cursor, data, nullptr, nullptr)) {
    if (!data.isDirectory) continue;
    const std::string name = data.name;
    if (name.empty() || name == "." || name == ".." || strcasecmp(name.c_str(), "MININT") == 0)
      continue;
    if (name.size() >= sizeof(_NT_SEARCH_ITEM::nt_root_name)) continue;
    if (SystemHiveExists(volume, name.c_str())) roots.push_back(name);
  }
  BI_CloseEnumFiles(volume, cursor);
  return roots;
}

}  // namespace

void DMIOConvertRegGuidToBinGuid(uint8_t* value, _GUID* guid, uint32_t toBinary) {
  if (!value || !guid) return;
  if (toBinary)
    std::memcpy(guid, value, sizeof *guid);
  else
    std::memcpy(value, guid, sizeof *guid);
}

NTSearcher::NTSearcher(int progress) : m_progress(progress) {}
NTSearcher::~NTSearcher() = default;

uint32_t NTSearcher::SearchForNTs(CComputer* computer, CDisk*, NtSearchDisks disks,
                                  const NtSearchOptions& options) {
  m_items.clear();
  if (!computer) return 0;
  if (m_progress) CStub1Teletype(0, 769u);
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (disks == (d->IsVHD() ? NtSearchDisks::PhysicalOnly : NtSearchDisks::VhdOnly)) continue;
    SearchDisk(d, options);
  }
  return m_items.getCount();
}

uint32_t NTSearcher::SearchForNTs(CDisk* disk, const NtSearchOptions& options) {
  m_items.clear();
  if (!disk) return 0;
  if (m_progress) CStub1Teletype(0, 770u, disk->GetDiskNumber());
  SearchDisk(disk, options);
  return m_items.getCount();
}

uint32_t NTSearcher::SearchForNTs(CPartition* partition, const NtSearchOptions& options) {
  m_items.clear();
  if (!partition) return 0;
  if (m_progress) CStub1Teletype(0, 771u, partition->GetDiskNumber(), ShownPartNumber(partition));
  SearchPartition(partition, options);
  return m_items.getCount();
}

void NTSearcher::SearchDisk(CDisk* disk, const NtSearchOptions& options) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    SearchPartition(p, options);
}

void NTSearcher::SearchPartition(CPartition* partition, const NtSearchOptions& options) {
  m_lastError = 0;
  if (!partition) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return;
  }
  if (!Searchable(partition)) return;
  if (!options.skipAccessCheck && DoesPartAccessDenied(partition)) return;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) {
    m_lastError = partition->GetLastError();
    if (m_lastError) JrvError(m_lastError, kSource, 380);
    return;
  }
  OMVL::COMVL* mount = nullptr;
  OMVLOpenVolume(block, &mount, 0, 0);
  Guarded(0, 0, [&] {
    CDisk* disk = partition->GetDisk();
    const bool uefi = disk && disk->IsUefiBoot();
    const char* bcdPath = kMarkerPath[uefi ? 4 : 3];
    const bool bootIni = Exists(block, kMarkerPath[1]);
    const bool wrb = Exists(block, kMarkerPath[2]);
    const bool bcd = Exists(block, bcdPath);
    const std::vector<std::string> roots = WindowsRoots(block);
    for (const std::string& root : roots) {
      const uint32_t server =
          options.serverTest ? (IsNTRootServer(partition, root.c_str()) ? 1 : 0) : 0;
      const WINVER_FLAGS flags =
          options.versionTest ? CheckContainWindows(partition, root.c_str()) : 0;
      AddItem(partition, root.c_str(), wrb, bcd, bootIni, bcdPath, server, flags);
    }
    if (roots.empty() && (bcd || bootIni))
      AddItem(partition, nullptr, wrb, bcd, bootIni, bcdPath, 0, 0);
    return 0;
  });
  if (mount) OMVLCloseVolume(mount);
  partition->ReleaseVolumeRWBlock();
}

void NTSearcher::RecordLeft(CPartition* partition, const char* what) {
  ++m_recordsLeft;
  const uint32_t disk = partition->GetDiskNumber(), number = ShownPartNumber(partition);
  logprintf("Windows' records left as they were: %s on Hard Disk %u, Partition %u\n", what, disk,
            number);
  CStub1Teletype(0, "Not corrected: %s on Hard Disk %u, Partition %u", what, disk, number);
}

uint32_t ShownPartNumber(CPartition* partition) {
  if (!partition) return 0;
  const uint32_t number = partition->GetLinuxNumber();
  return number ? number : partition->GetPartNumber();
}

void NTSearcher::AddItem(CPartition* partition, const char* root, bool wrb, bool bcd, bool bootIni,
                         const char* bcdPath, uint32_t server, WINVER_FLAGS flags) {
  auto* item = new (std::nothrow) _NT_SEARCH_ITEM{};
  if (!item) return;
  item->diskNumber = partition->GetDiskNumber();
  item->partNumber = partition->GetPartRelativeNumber();
  item->partOmvlNumber = partition->GetPartNumber();
  item->bPrimary = partition->IsPrimary() ? 1 : 0;
  item->partition = partition;
  partition->GetID(&item->id);
  item->has_wrb = wrb;
  item->has_bcd = bcd;
  item->has_boot_ini = bootIni;
  item->has_nt_root = root != nullptr;
  if (root) std::snprintf(item->nt_root_name, sizeof item->nt_root_name, "%s", root);
  if (bcd && bcdPath) std::snprintf(item->nt_bcd_path, sizeof item->nt_bcd_path, "%s", bcdPath);
  if (server) item->bNTServer = server;
  if (flags) item->WinFlags = flags;
  if (!m_items.addToTail(item).isValid()) {
    delete item;
    return;
  }
  const char* pad = "                 ";
  logprintf("\nFound nt item:\n");
  logprintf("%sdiskNumber = %u\n%spartNumber = %u\n%spartOmvlNumber = %u\n%sbPrimary = %d\n", pad,
            item->diskNumber, pad, item->partNumber, pad, item->partOmvlNumber, pad,
            item->bPrimary);
  logprintf("%shas_bcd = %d\n%shas_wrb = %d\n%shas_boot_ini = %d\n%shas_nt_root = %d\n", pad,
            item->has_bcd, pad, item->has_wrb, pad, item->has_boot_ini, pad, item->has_nt_root);
  logprintf("%snt_root_name = %s\n%snt_bcd_path = %s\n%sbNTServer = %d\n", pad, item->nt_root_name,
            pad, item->nt_bcd_path, pad, item->bNTServer ? 1 : 2);
  const uint32_t w = item->WinFlags;
  logprintf("%sWinFlags: bChecked = %d, winType = %d, bSrv = %d, bX64 = %d\n", pad, (w >> 16) & 1,
            w & 0xFF, (w >> 17) & 1, (w >> 18) & 1);
  logprintf("%sdiskMbrID = 0x%08X\n%spartStartBytes = 0x%016llX\n", pad,
            static_cast<uint32_t>(item->id.mbrId), pad,
            static_cast<unsigned long long>(partition->GetStart()) * partition->GetSectorSize());
}

bool NTSearcher::FindItem(CPartition* partition, uint32_t _NT_SEARCH_ITEM::*flag,
                          _NT_SEARCH_ITEM** out) {
  if (!partition) return false;
  for (auto it = m_items.begin(); it.isValid(); it++) {
    _NT_SEARCH_ITEM* item = it.get();
    if (item->partition == partition && item->*flag) {
      if (out) *out = item;
      return true;
    }
  }
  return false;
}

bool NTSearcher::HasBootIni(CPartition* p, _NT_SEARCH_ITEM** item) {
  return FindItem(p, &_NT_SEARCH_ITEM::has_boot_ini, item);
}
bool NTSearcher::HasBcd(CPartition* p, _NT_SEARCH_ITEM** item) {
  return FindItem(p, &_NT_SEARCH_ITEM::has_bcd, item);
}
bool NTSearcher::HasWrb(CPartition* p, _NT_SEARCH_ITEM** item) {
  return FindItem(p, &_NT_SEARCH_ITEM::has_wrb, item);
}
bool NTSearcher::HasNTRoot(CPartition* p, _NT_SEARCH_ITEM** item) {
  return FindItem(p, &_NT_SEARCH_ITEM::has_nt_root, item);
}

bool NTSearcher::DoesPartHasObj(CPartition* partition, NtMarker kind) {
  const int k = static_cast<int>(kind);
  if (!Searchable(partition) || k < 1 || k > 4) return false;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return false;
  const bool found = Exists(block, kMarkerPath[k]);
  partition->ReleaseVolumeRWBlock();
  return found;
}

bool NTSearcher::IsDiskRegGuid(CDisk* disk) {
  if (!disk) return false;
  if (disk->IsGPT() && !disk->IsRetained()) return true;
  return disk->IsDynamic();
}

bool NTSearcher::IsDiskBcdGuid(CDisk* disk) { return disk && disk->IsGPT() && !disk->IsRetained(); }

bool NTSearcher::DoesDiskAcceptForRegFix(CDisk* disk, RegFixPolicy policy) {
  if (policy == RegFixPolicy::ConsultSettings) {
    t_Layout* layout = EngineSettings::GetLayout();
    if (layout && layout->flag(LF_NO_BCD_CORRECTION)) return false;
  }
  if (!disk) return true;
  return !disk->IsLvm() && (disk->IsMBR() || disk->IsGPT());
}
