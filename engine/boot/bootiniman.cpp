// SPDX-License-Identifier: GPL-2.0-or-later
// CBootIniMan: the model of one disk's BOOT.INI files and Windows folders,
// built in two passes (the files on primary partitions, then the folders
// on every partition) and linked entry by entry.
#include "engine/boot/bootiniman.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/base/guarded.h"
#include "engine/base/partbase.h"
#include "engine/boot/bootiniarc.h"
#include "engine/boot/checkwindows.h"
#include "engine/boot/inimanager.h"
#include "engine/boot/winversion.h"
#include "engine/platform/omvl/omvlbridge.h"

namespace {

// Builds the model of a disk and answers questions about it. InitModel has ReadBootIni record all
// files before ReadFolders runs, because LinkFolder is called as each folder is stored and can
// match only entries that are already there. A match sets flags on the entry and adds a reference
// to the folder, and the Find and Count methods work from these. A full store ends the build with
// 1, while a volume that gives no block is skipped.
constexpr uint32_t kNoBuffer = CMemBufferMan::kNone;

// The loader's version from the size of "/NTLDR" (and of NTDETECT.COM).
uint16_t LoaderVersion(uint64_t ntldr, uint64_t ntdetect) {
  // Only loaders from 200000 to 249999 bytes need the second size: 220000 with an NTDETECT.COM of
  // 35000 gives 0x5000, with 45000 it gives 0x5100. The last value, 0x6000, is above every
  // correctable folder's version, so such a loader passes LoaderStarts for all of them.
  if (ntldr < 150000) return 0x3500;
  if (ntldr < 200000) return 0x4000;
  if (ntldr < 250000) return ntdetect < 40960 ? 0x5000 : 0x5100;
  if (ntldr < 281000) return 0x5200;
  return 0x6000;
}

// At most 31 bytes, trailing backslashes removed.
void CopyName(char (&to)[32], const std::string& from) {
  // Entry directories and folder names are both cut this way, so names longer than 31 bytes still
  // compare equal.
  std::string s = from.substr(0, sizeof to - 1);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  // Zeroing the whole array ends the text and lets the repair copy all 32 bytes.
  std::memset(to, 0, sizeof to);
  std::memcpy(to, s.data(), s.size());
}

bool Eligible(CPartitionBase* p) {
  // Valid has to come first: the other tests call methods on the pointer.
  return CPartitionBase::Valid(p) && !p->IsExtended() && !p->IsFreeSpace() && p->IsFormatted() &&
         (p->IsNTFS() || p->IsFAT());
}

bool Exists(void* volume, const char* path, uint64_t* size = nullptr) {
  tbi_FindData data{};
  // When the file is not found, size keeps the caller's value.
  if (!BI_FindFile(volume, path, data, nullptr)) return false;
  if (size) *size = data.size;
  return true;
}

// A volume block and one mount reference for the length of a pass over
// one partition.
class VolumeLoan {
 public:
  explicit VolumeLoan(CPartitionBase* p)
      : m_part(p), m_block(p->GetVolumeRWBlock(kVolumeForReading)) {
    if (m_block) OMVLOpenVolume(m_block, &m_mount, 0, 0);
  }
  // Released in reverse order, since the mount was opened on the block.
  ~VolumeLoan() {
    if (m_mount) OMVLCloseVolume(m_mount);
    if (m_block) m_part->ReleaseVolumeRWBlock();
  }
  // A copy would close the mount and release the block a second time.
  VolumeLoan(const VolumeLoan&) = delete;
  VolumeLoan& operator=(const VolumeLoan&) = delete;
  // Null when the partition gave no block; callers test it before use.
  OMVL::CRWBlock* Block() const { return m_block; }

 private:
  CPartitionBase* m_part;
  OMVL::CRWBlock* m_block;
  OMVL::COMVL* m_mount = nullptr;
};

// While writing is on, a BOOT.INI that a crash left under another name is
// put back first (RecoverBootIni).
void RecoverIfNeeded(CPartitionBase* p) {
  // Recovery changes the volume, so it is not tried while writing is off.
  if (!CBaseObj::IsWriteEnable()) return;
  {
    // The inner scope returns the reading loan before the locked block is requested below.
    VolumeLoan loan(p);
    if (!loan.Block() ||
        (!Exists(loan.Block(), "/BOOTINI.NEW") && !Exists(loan.Block(), "/BOOTINI.OLD")))
      return;
  }
  if (OMVL::CRWBlock* writable = p->GetVolumeRWBlock(RWBlockLoan{.lock = true})) {
    RecoverBootIni(writable);
    p->ReleaseVolumeRWBlock();
  }
}

}  // namespace

int CBootIniMan::Init(const BootIniDisk& disk) {
  return Guarded(1, 1, [&] { return InitModel(disk); });
}

int CBootIniMan::InitModel(const BootIniDisk& disk) {
  // Leaves before the store is reset, so an earlier model is still there after this failure.
  if (!disk.mbrSlotsUsed) return 1;
  m_store.Init();
  for (const BootIniVolume& v : disk.volumes) {
    if (!v.primary || !Eligible(v.partition)) continue;
    // This has to precede the read, or the volume would be searched for /BOOT.INI while the file
    // still has its other name.
    RecoverIfNeeded(v.partition);
    VolumeLoan loan(v.partition);
    if (!loan.Block()) continue;
    if (ReadBootIni(v, loan.Block()) != 0) return 1;
  }
  for (const BootIniVolume& v : disk.volumes) {
    if (!Eligible(v.partition)) continue;
    VolumeLoan loan(v.partition);
    if (!loan.Block()) continue;
    if (ReadFolders(v, loan.Block()) != 0) return 1;
  }
  return 0;
}

int CBootIniMan::ReadBootIni(const BootIniVolume& v, void* block) {
  uint64_t ntldr = 0, ntdetect = 0;
  // All three files must be present for a record; otherwise the volume is passed over without an
  // error.
  if (!Exists(block, "/NTLDR", &ntldr) || !Exists(block, "/NTDETECT.COM", &ntdetect) ||
      !Exists(block, "/BOOT.INI"))
    return 0;
  const uint32_t index = m_store.AllocateBootIni();
  if (index == kNoBuffer) return 1;
  {
    tbi_BootIni& ini = m_store.BootInis()[index];
    ini.arcPartition = v.arcPartition;
    ini.iniPartition = v.partition;
    ini.loaderVersion = LoaderVersion(ntldr, ntdetect);
  }
  CIniManager editor;
  // The record is already stored at this point, so a file that cannot be opened leaves one without
  // entries.
  if (editor.Init(v.partition) != 0) return 0;
  char text[512] = {};
  editor.GetString("boot loader", "timeout", text, sizeof text, "");
  char* end = nullptr;
  const unsigned long timeout = std::strtoul(text, &end, 10);
  // strtoul would also take leading blanks and a sign, so the first character must be a digit.
  // "30" gives 30, while "-1" or a number above 32 bits leaves the timeout at 0.
  if (end != text && text[0] >= '0' && text[0] <= '9' && timeout <= 0xFFFFFFFFul)
    m_store.BootInis()[index].timeout = static_cast<uint32_t>(timeout);
  // The default names rdisk and partition 0xFFFFFFFF, which match nothing,
  // unless it reads as an ARC path.
  editor.GetString("boot loader", "default", text, sizeof text, "");
  ArcPath def;
  uint64_t defRdisk = 0xFFFFFFFF, defPartition = 0xFFFFFFFF;
  char defDir[32] = {};
  if (ParseArcPath(text, &def) && !def.scsi && def.partition != 0) {
    defRdisk = def.rdisk;
    defPartition = def.partition;
    CopyName(defDir, def.directory);
  }
  t_EnumValues cursor;
  while (editor.EnumSectionValues("operating systems", cursor) == 0) {
    ArcPath arc;
    // Lines that are not ARC paths, or that name partition 0, get no entry. CommitRecord skips the
    // same lines to stay in step.
    if (!ParseArcPath(std::string(cursor.keyStart, cursor.keyLength), &arc) || arc.partition == 0)
      continue;
    // The pointer is good only until the next entry is added, as the list may move when it grows.
    tbi_BootEntry* entry = m_store.AddBootEntry(index);
    if (!entry) return 1;
    CopyName(entry->directory, arc.directory);
    entry->rdisk = static_cast<uint32_t>(arc.rdisk % 256);
    entry->partitionNumber = static_cast<uint32_t>(arc.partition % 256);
    entry->flags = arc.scsi ? BIE_SCSI : 0;
    // The full numbers are compared, not the stored remainders: partition(258) is stored as 2 but
    // is not taken for a default of partition(2).
    if (!arc.scsi && arc.rdisk == defRdisk && arc.partition == defPartition &&
        strcasecmp(entry->directory, defDir) == 0)
      entry->flags |= BIE_DEFAULT;
  }
  return 0;
}

int CBootIniMan::ReadFolders(const BootIniVolume& v, void* block) {
  std::vector<std::string> folders;
  void* cursor = nullptr;
  tbi_FindData data{};
  while (BI_EnumFiles(block, &cursor, data, nullptr, nullptr)) {
    const std::string name = data.name;
    if (!data.isDirectory || name == "." || name == ".." ||
        strcasecmp(name.c_str(), "MININT") == 0 || name.size() + 22 >= kBiPathBytes)
      continue;
    folders.push_back(name);
  }
  // The names are collected first and the enumeration closed, so no probe runs while it is open.
  BI_CloseEnumFiles(block, cursor);
  for (const std::string& name : folders) {
    WindowsFolderProbe probe;
    if (!ProbeWindowsFolder(static_cast<OMVL::CRWBlock*>(block), name, &probe)) continue;
    const uint32_t index = m_store.AllocateInstallDir();
    if (index == kNoBuffer) return 1;
    tbi_InstallDir& dir = m_store.InstallDirs()[index];
    dir.diskNumber = v.partition->GetDiskNumber();
    dir.arcPartition = v.arcPartition;
    CopyName(dir.folder, name);
    dir.windowsVersion = probe.versionWord;
    const uint16_t upper = VersionUpper(probe.versionWord);
    const bool wide = probe.machine == kPeMachineX64 || probe.machine == kPeMachineIA64;
    // A 64-bit machine type counts only for versions 0x51, 0x52 and 0x60 to 0x64; with 0x50 the
    // flag stays 0.
    dir.is64 = wide && (upper == 0x51 || upper == 0x52 || (upper >= 0x60 && upper <= 0x64));
    if (LinkFolder(index) != 0) return 1;
  }
  return 0;
}

// True for NT versions below 0x60. Later Windows versions are not started through BOOT.INI, so
// they are recorded but neither linked nor repaired.
bool CBootIniMan::IsCorrectable(const tbi_InstallDir& dir) const {
  return VersionEdition(dir.windowsVersion) != kEdition9x &&
         VersionUpper(dir.windowsVersion) < 0x60;
}

// Lost means that the folder could be repaired but no file holds a reference from it.
bool CBootIniMan::IsLost(const tbi_InstallDir& dir) const {
  return IsCorrectable(dir) && dir.references.empty();
}

bool CBootIniMan::LoaderStarts(const tbi_BootIni& ini, const tbi_InstallDir& dir) const {
  // A loader starts its own version and older ones: upper byte 0x51 passes with loader 0x5200 but
  // not with 0x5000.
  return VersionUpper(dir.windowsVersion) <= VersionUpper(ini.loaderVersion);
}

// Marks the entries that name the folder, in each file whose loader can start it. Returns 1 only
// when a reference does not fit in the store.
int CBootIniMan::LinkFolder(uint32_t index) {
  if (!IsCorrectable(m_store.InstallDirs()[index])) return 0;
  for (uint32_t i = 0; i < m_store.BootInis().size(); ++i) {
    tbi_BootIni& ini = m_store.BootInis()[i];
    const tbi_InstallDir& dir = m_store.InstallDirs()[index];
    if (!LoaderStarts(ini, dir)) continue;
    bool refer = false;
    for (tbi_BootEntry& e : ini.entries) {
      if (e.flags & BIE_SCSI) continue;
      // For a folder on disk 0, an entry with another rdisk cannot be checked against this model.
      // Marking it as matched keeps the repair from redirecting it and the commit from deleting
      // it.
      if (dir.diskNumber == 0 && e.rdisk != 0) {
        e.flags |= BIE_MATCHED | BIE_OTHER_DISK;
      } else if (e.rdisk == 0 && e.partitionNumber == dir.arcPartition &&
                 strcasecmp(e.directory, dir.folder) == 0) {
        e.flags |= BIE_MATCHED;
        refer = true;
      }
    }
    // One reference is made per file, however many of its lines name the folder.
    if (refer && !m_store.AddDirReference(index, i)) return 1;
  }
  return 0;
}

int CBootIniMan::FindBootEntry(CPartitionBase* iniPartition, const char* folder, uint32_t* bootIni,
                               uint32_t* entry) {
  if (!iniPartition || !folder) return 0;
  for (uint32_t i = 0; i < m_store.BootInis().size(); ++i) {
    const tbi_BootIni& ini = m_store.BootInis()[i];
    if (ini.iniPartition != iniPartition) continue;
    for (uint32_t k = 0; k < ini.entries.size(); ++k) {
      const tbi_BootEntry& e = ini.entries[k];
      if ((e.flags & BIE_SCSI) || strcasecmp(e.directory, folder) != 0) continue;
      if (bootIni) *bootIni = i;
      if (entry) *entry = k;
      return 1;
    }
    // Only the first record of the partition is searched. When nothing is found, the outputs are
    // left unset.
    return 0;
  }
  return 0;
}

uint32_t CBootIniMan::FindBootIniPartition(uint32_t index) {
  if (index >= m_store.InstallDirs().size()) return kNoBuffer;
  const tbi_InstallDir& dir = m_store.InstallDirs()[index];
  for (uint32_t i = 0; i < m_store.BootInis().size(); ++i) {
    const tbi_BootIni& ini = m_store.BootInis()[i];
    // The search relies on records in ascending order of ARC partition, so a larger number means
    // that the folder's partition has no record.
    if (ini.arcPartition > dir.arcPartition) return kNoBuffer;
    if (ini.arcPartition == dir.arcPartition) return LoaderStarts(ini, dir) ? i : kNoBuffer;
  }
  return kNoBuffer;
}

// Returns the first correctable folder with the entry's partition and name, ignoring case. An
// entry whose rdisk is not 0 finds none.
uint32_t CBootIniMan::FindBootEntryDir(const tbi_BootEntry& entry) {
  for (uint32_t i = 0; i < m_store.InstallDirs().size(); ++i) {
    const tbi_InstallDir& dir = m_store.InstallDirs()[i];
    if (IsCorrectable(dir) && entry.rdisk == 0 && dir.arcPartition == entry.partitionNumber &&
        strcasecmp(dir.folder, entry.directory) == 0)
      return i;
  }
  return kNoBuffer;
}

// Sorts the references of the folder other by their use for the folder index: own is a file on
// that folder's partition, best the one with the newest loader among the rest, where a tie keeps
// the earlier. No file is ever put in third.
void CBootIniMan::FindBootIniRef(uint32_t index, uint32_t other, uint32_t* own, uint32_t* best,
                                 uint32_t* third) {
  *own = *best = *third = kNoBuffer;
  if (index >= m_store.InstallDirs().size() || other >= m_store.InstallDirs().size()) return;
  const tbi_InstallDir& dir = m_store.InstallDirs()[index];
  for (uint32_t ref : m_store.InstallDirs()[other].references) {
    const tbi_BootIni& ini = m_store.BootInis()[ref];
    if (ini.arcPartition == dir.arcPartition) {
      *own = ref;
    } else if (*best == kNoBuffer || VersionUpper(m_store.BootInis()[*best].loaderVersion) <
                                         VersionUpper(ini.loaderVersion)) {
      *best = ref;
    }
  }
  if (*own != kNoBuffer && !LoaderStarts(m_store.BootInis()[*own], dir)) *own = kNoBuffer;
  // best already has the newest loader of the rest, so if it cannot start the folder, none of them
  // can.
  if (*best != kNoBuffer && !LoaderStarts(m_store.BootInis()[*best], dir)) *best = kNoBuffer;
}

uint32_t CBootIniMan::CountInstallDirs() {
  uint32_t n = 0;
  for (const tbi_InstallDir& dir : m_store.InstallDirs()) n += IsCorrectable(dir) ? 1 : 0;
  return n;
}

uint32_t CBootIniMan::CountUnmatched() {
  uint32_t n = 0;
  for (const tbi_BootIni& ini : m_store.BootInis()) {
    for (size_t k = 0; k < ini.entries.size(); ++k) {
      const tbi_BootEntry& e = ini.entries[k];
      if (e.flags & (BIE_SCSI | BIE_MATCHED)) continue;
      // Equal lines in one file count once, so the result is the number of distinct wrong targets
      // per file. CorrectPartitionOrder depends on this when it tests for exactly one.
      bool repeat = false;
      for (size_t j = 0; j < k && !repeat; ++j) {
        const tbi_BootEntry& f = ini.entries[j];
        repeat = f.rdisk == e.rdisk && f.partitionNumber == e.partitionNumber &&
                 strcasecmp(f.directory, e.directory) == 0;
      }
      n += repeat ? 0 : 1;
    }
  }
  return n;
}

uint32_t CBootIniMan::CountBootInis(uint32_t& unmatched) {
  unmatched = CountUnmatched();
  return static_cast<uint32_t>(m_store.BootInis().size());
}

uint32_t CBootIniMan::CountLostDirs() {
  uint32_t n = 0;
  for (const tbi_InstallDir& dir : m_store.InstallDirs()) n += IsLost(dir) ? 1 : 0;
  return n;
}
