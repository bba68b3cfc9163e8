// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel and HAL stage, in phases: find the installation's boot.ini
// entry, keep the installed kernel and HAL, take the alternatives out of
// the CAB archives, make the default active, add one boot.ini entry per
// choice, and set the HAL device's registry for an ACPI default.
//
// Crash invariant: after a cut at any write the names Windows starts
// (ntoskrnl.exe, ntkrnlpa.exe, hal.dll) each name a whole file, and a run
// started again finishes the work with the backups of the first run kept.
// Therefore:
// - every file is written beside its name and renamed (ZVR_CopyFile, the
//   CAB extraction); on a volume, whose rename does not replace, a cut
//   between the old file's delete and the rename leaves the whole new
//   file beside the name, which the next run puts back (FinishReplaces);
// - the alternatives come out of the archives under names of their own,
//   never over the names Windows starts, so only the activation writes
//   those;
// - a backup is not taken again from a file an earlier run put in place
//   (KeepsEarlierBackup), or the installation's own kernel would be lost;
// - boot.ini is written whole by the boot.ini manager's commit, and the
//   registry only changes in memory until the caller closes the hive.
#include "engine/stub1/p2v/p2kernelhal.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/zvrfiles.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/reg/src/regstatus.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "engine/stub1/p2v/p2halregistry.h"
#include "engine/stub1/p2v/p2haltypes.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"
#include "polder/cnafile.h"

namespace p2kernelhal {
namespace {

// Messages to the user.
enum : uint32_t {
  kMsgNoBootIni = 746,
  kMsgNoFreeEntries = 747,
  kMsgBootIniFound = 748,
  kMsgBackingUp = 749,
  kMsgCopying = 752,
  kMsgCabsMissing = 753,
  kMsgCantBackUp = 754,
  kMsgCantCopy = 756,
  kMsgSettingRegistry = 759,
  kMsgDefaultType = 762,
};

constexpr char kSystem32[] = "/system32/";
// A boot.ini holds at most this many entries.
constexpr size_t kMaxBootEntries = 10;
constexpr uint32_t kTypeXp2000 = 4, kTypeServer2003 = 6;
// Kernels and HALs are a few MiB; larger files are never compared.
constexpr uint64_t kLargestCompared = 64ull << 20;
constexpr uint32_t kComparePiece = 64u << 10;

struct FileObject {
  void operator()(CNAFile* file) const { delete file; }
};
using FilePtr = std::unique_ptr<CNAFile, FileObject>;

const char* ErrorText(uint32_t status) {
  const char* text = getErrorDescription(status);
  return text != nullptr && text[0] != 0 ? text : sP2P_ActErr_DescNotAvailable;
}

// A root folder name names one folder in the volume's root.
bool PlainFolderName(const char* name) {
  if (name == nullptr || name[0] == 0 || std::strpbrk(name, "/\\:") != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

class Stage {
 public:
  Stage(const P2ActionContext& context, CPartition* partition, CDisk* disk, const char* root)
      : c_(context), partition_(partition), disk_(disk), root_(root) {
    std::string folder = context.windowsFolder;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    system32_ = folder + kSystem32;
  }

  JRV_STATUS Run();

 private:
  bool HostPathsPlain() const;
  // The log lines go through LogPrint, which does nothing without a log.
  // Sets the percentage; true when the user broke off.
  bool Percent(uint32_t percent, bool checkBreak);
  std::string In32(const char* name) const { return system32_ + name; }
  bool Exists(const std::string& path) const { return ZVR_FileExists(path.c_str(), c_.volume); }
  bool Copy(const std::string& from, const std::string& to, uint32_t* error) const;
  bool SameBytes(const std::string& one, const std::string& other) const;

  bool FindEntry();
  void FinishReplaces();
  void BackUp();
  bool KeepsEarlierBackup(const P2HalFileRow& row) const;
  bool Extract();
  void ChooseDefault();
  void Activate();
  JRV_STATUS AddBootEntries();
  JRV_STATUS SetRegistry();

  const P2ActionContext& c_;
  CPartition* partition_;
  CDisk* disk_;
  const char* root_;
  std::string system32_;
  CBootIniMan manager_;
  uint32_t bootIni_ = 0, entry_ = 0;
  P2HalAvailability available_;
  P2HalType default_ = P2_HAL_OLD;
};

bool Stage::Percent(uint32_t percent, bool checkBreak) {
  if (g_pOperStat != nullptr) g_pOperStat->SetOperPercent(static_cast<float>(percent), nullptr);
  return checkBreak && SyncCheckBreak() != 0;
}

bool Stage::Copy(const std::string& from, const std::string& to, uint32_t* error) const {
  return ZVR_CopyFile(c_.volume, from.c_str(), c_.volume, to.c_str(), true, error, nullptr, nullptr,
                      false);
}

bool Stage::SameBytes(const std::string& one, const std::string& other) const {
  FilePtr a(c_.volume != nullptr ? CreateOMVLFile(c_.volume) : CreateArcFile());
  FilePtr b(c_.volume != nullptr ? CreateOMVLFile(c_.volume) : CreateArcFile());
  if (!a || !b) return false;
  if (a->OpenCreateFile(one.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
  if (b->OpenCreateFile(other.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) {
    a->CloseFile();
    return false;
  }
  uint64_t left = a->GetFileSize();
  bool same = left == b->GetFileSize() && left <= kLargestCompared;
  std::vector<uint8_t> x(kComparePiece), y(kComparePiece);
  while (same && left > 0) {
    const auto piece = static_cast<uint32_t>(left < kComparePiece ? left : kComparePiece);
    same = a->ReadFile(x.data(), piece) == 0 && b->ReadFile(y.data(), piece) == 0 &&
           std::memcmp(x.data(), y.data(), piece) == 0;
    left -= piece;
  }
  a->CloseFile();
  b->CloseFile();
  return same;
}

// The installation's entry: in the boot.ini of its own partition, else
// in that of the disk's bootable partition. Only an entry that names the
// installation's own partition is taken: a boot.ini may name a folder of
// the same name on another partition, and entries copied from that one
// would start the other installation.
bool Stage::FindEntry() {
  CPartition* holders[2] = {partition_, nullptr};
  CPartition* bootable = nullptr;
  if (disk_->DoesContainPart(0, &bootable) && bootable != partition_) holders[1] = bootable;
  const uint32_t own = disk_->GetBootIniPartitionNumber(partition_);
  for (CPartition* holder : holders) {
    if (holder == nullptr) continue;
    uint32_t ini = 0, first = 0;
    if (!manager_.FindBootEntry(holder, root_, &ini, &first)) continue;
    const std::vector<tbi_BootEntry>& entries = manager_.Store().BootInis()[ini].entries;
    for (uint32_t k = first; k < entries.size(); ++k) {
      const tbi_BootEntry& e = entries[k];
      if ((e.flags & BIE_SCSI) || e.partitionNumber != own || strcasecmp(e.directory, root_) != 0)
        continue;
      bootIni_ = ini;
      entry_ = k;
      CStub1Teletype(0, kMsgBootIniFound, disk_->GetDiskNumber(), holder->GetPartNumber());
      return true;
    }
  }
  CStub1Teletype(0, kMsgNoBootIni, disk_->GetDiskNumber());
  return false;
}

// A replace on a volume deletes the old file before the rename: a cut
// between the two leaves the name free and the whole new file beside it.
// It is put back only when it is byte for byte one of the files this
// stage copies under that name, so that a copy cut short is never taken.
void Stage::FinishReplaces() {
  for (size_t i = 0; i < kP2HalActivateRows; ++i) {
    const std::string active = In32(Reg_P2P_FilesSetHal2[i].activeName);
    const std::string part = active + kZvrPartSuffix;
    if (Exists(active) || !Exists(part)) continue;
    for (size_t k = 0; k < kP2HalActivateRows; ++k) {
      if (std::strcmp(Reg_P2P_FilesSetHal2[k].activeName, Reg_P2P_FilesSetHal2[i].activeName) != 0)
        continue;
      const std::string source = In32(Reg_P2P_FilesSetHal2[k].file);
      if (!SameBytes(part, source)) continue;
      // The rename the cut left undone (a copy would write its own
      // "<name>.part" and take the file it copies for its leftover).
      FilePtr files(c_.volume != nullptr ? CreateOMVLFile(c_.volume) : CreateArcFile());
      if (files && files->Rename(part.c_str(), active.c_str()) == 0)
        LogPrint(c_.log, "Completing '%s' from '%s' ... Ok\n", active.c_str(), part.c_str());
      break;
    }
  }
}

// A file that an earlier run made active is one of the alternatives: its
// backup then already holds what the installation had, and stays.
bool Stage::KeepsEarlierBackup(const P2HalFileRow& row) const {
  const std::string backup = In32(row.secondName);
  if (!Exists(backup)) return false;
  const std::string active = In32(row.file);
  for (size_t k = 0; k < kP2HalActivateRows; ++k) {
    const P2HalActivateRow& a = Reg_P2P_FilesSetHal2[k];
    if (a.type == P2_HAL_OLD || std::strcmp(a.activeName, row.file) != 0) continue;
    const std::string alternative = In32(a.file);
    if (Exists(alternative) && SameBytes(active, alternative)) return true;
  }
  return false;
}

void Stage::BackUp() {
  for (size_t i = 0; i < kP2HalFileRows; ++i) {
    const P2HalFileRow& row = Reg_P2P_FilesSetHal1[i];
    if (!row.backup) continue;
    const std::string source = In32(row.file), target = In32(row.secondName);
    uint32_t error = 0;
    bool kept = false;
    if (!Exists(source)) {
      LogPrint(c_.log, sP2P_ActErr_BackupFileNotFound, source.c_str(), target.c_str());
    } else if (KeepsEarlierBackup(row)) {
      LogPrint(c_.log, "Backuping '%s' to '%s' ... Kept from an earlier run\n", source.c_str(),
               target.c_str());
      kept = true;
    } else if (Copy(source, target, &error)) {
      LogPrint(c_.log, sP2P_ActErr_BackupOk, source.c_str(), target.c_str());
      CStub1Teletype(0, kMsgBackingUp, source.c_str());
      kept = true;
    } else {
      LogPrint(c_.log, sP2P_ActErr_BackupFailed, source.c_str(), target.c_str(), error,
               ErrorText(error));
    }
    if (kept) continue;
    CStub1Teletype(0, kMsgCantBackUp, source.c_str(), target.c_str());
    if (row.type == P2_HAL_OLD) {
      available_.backedUp = false;
      return;
    }
  }
}

// Each alternative comes out under the name it keeps in system32: the
// uniprocessor kernels and the standard HAL, whose archive names are the
// ones Windows starts, directly under their second names. False when the
// user broke off.
bool Stage::Extract() {
  for (size_t i = 0; i < kP2HalFileRows; ++i) {
    const P2HalFileRow& row = Reg_P2P_FilesSetHal1[i];
    if (row.extract) {
      int cabFound = 0, fileFound = 0;
      uint32_t status = 0;
      char cabPath[kP2CabPathBytes] = {};
      const bool done =
          P2_ExtractFileFromCab(c_.volume, c_.cabFolder, c_.hostCabFolder, c_.version, c_.volume,
                                system32_.c_str(), row.file, row.copy ? row.secondName : nullptr,
                                &cabFound, cabPath, &fileFound, &status) != 0;
      if (cabFound != 0) available_.cabFound = true;
      if (done) {
        LogPrint(c_.log, sP2P_ActErr_ExtractOk, row.file, cabPath, system32_.c_str());
      } else if (fileFound != 0) {
        LogPrint(c_.log, sP2P_ActErr_ExtractFailed, row.file, system32_.c_str(), status,
                 ErrorText(status));
      } else {
        LogPrint(c_.log, sP2P_ActErr_ExtractFileNotFound, row.file, system32_.c_str());
      }
      if (!done) available_.RowFailed(row.type);
    }
    if (Percent(25 + 35 * static_cast<uint32_t>(i + 1) / kP2HalFileRows, true)) return false;
  }
  return true;
}

void Stage::ChooseDefault() {
  default_ = P2_DefaultHalType(EngineSettings::m_Layout.universalRestoreHalType, available_);
  uint32_t asked = default_;
  GetHalTypeFromWindows(&asked);
  const char* description = kP2HalTypes[default_].description;
  CStub1Teletype(0, kMsgDefaultType, description);
  LogPrint(c_.log, "\nDefault Kernel and HAL type selected%s: '%s'\n\n", "", description);
}

void Stage::Activate() {
  for (size_t i = 0; i < kP2HalActivateRows; ++i) {
    const P2HalActivateRow& row = Reg_P2P_FilesSetHal2[i];
    if (row.type != default_) continue;
    const std::string source = In32(row.file), target = In32(row.activeName);
    if (!Exists(source)) {
      LogPrint(c_.log, sP2P_ActErr_CopyFileNotFound, source.c_str(), target.c_str());
      continue;
    }
    CStub1Teletype(0, kMsgCopying, source.c_str(), target.c_str());
    uint32_t error = 0;
    if (Copy(source, target, &error)) {
      LogPrint(c_.log, sP2P_ActErr_CopyOk, source.c_str(), target.c_str());
    } else {
      CStub1Teletype(0, kMsgCantCopy, source.c_str(), target.c_str());
      LogPrint(c_.log, sP2P_ActErr_CopyFailed, source.c_str(), target.c_str(), error,
               ErrorText(error));
    }
  }
}

JRV_STATUS Stage::AddBootEntries() {
  LogPrint(c_.log, "\nSetting up boot.ini file:\n");
  // The found entry by value: adding entries moves the records.
  const tbi_BootEntry found = manager_.Store().BootInis()[bootIni_].entries[entry_];
  uint32_t added = 0;
  for (int32_t t = 0; t < kP2HalTypeCount; ++t) {
    const auto type = static_cast<P2HalType>(t);
    if (!available_.Offers(type)) continue;
    const P2HalTypeInfo& info = kP2HalTypes[t];
    if (manager_.Store().BootInis()[bootIni_].entries.size() >= kMaxBootEntries) {
      LogPrint(c_.log, "!!!Warning: Adding item for '%s' ... No free slots\n", info.description);
      CStub1Teletype(0, kMsgNoFreeEntries);
      break;
    }
    LogPrint(c_.log, "Adding item for '%s' ... Ok\n", info.description);
    tbi_BootEntry* entry = manager_.AddBootEntry(bootIni_);
    if (entry == nullptr) break;
    *entry = found;
    entry->flags = static_cast<uint8_t>((found.flags | BIE_NEW) ^ BIE_DEFAULT);
    entry->descriptionSuffix = info.description;
    entry->kernel = info.kernel;
    entry->hal = info.hal;
    ++added;
  }
  if (added == 0) return JRV_OK;
  if (manager_.CommitChanges() != 0) {
    LogPrint(c_.log, "Committing boot.ini changes ... Ok\n");
    return JRV_OK;
  }
  LogPrint(c_.log, "!!!Warning: Committing boot.ini changes ... Failed\n");
  return JRV_E_WRITE_FILE;
}

JRV_STATUS Stage::SetRegistry() {
  CStub1Teletype(0, kMsgSettingRegistry);
  uint32_t rc = REGNT::REG_E_BAD_ARGUMENT;
  if (c_.hive != nullptr && c_.controlSet != 0)
    rc = P2_SetHalRegistry(c_.hive, c_.controlSet, default_, c_.log);
  if (rc == 0) {
    LogPrint(c_.log, "Setting up registry for HAL type specified ... Ok\n");
    return JRV_OK;
  }
  LogPrint(c_.log, "!!!Error: setting up registry for HAL type specified ... Failed\n");
  return rc == REGNT::REG_E_NOT_FOUND ? JRV_OK : JRV_E_INVALID_HIVE;
}

// On the host the installation is outside input too: a system32 that is a
// symbolic link would lead the writes out of the Windows volume, and a
// file that is one would be read from anywhere.
bool Stage::HostPathsPlain() const {
  if (P2HostPathHasLink(c_, system32_.substr(0, system32_.size() - 1))) return false;
  for (size_t i = 0; i < kP2HalFileRows; ++i) {
    const P2HalFileRow& row = Reg_P2P_FilesSetHal1[i];
    if (P2HostPathHasLink(c_, In32(row.file)) ||
        (row.secondName != nullptr && P2HostPathHasLink(c_, In32(row.secondName))))
      return false;
  }
  return true;
}

JRV_STATUS Stage::Run() {
  if (!HostPathsPlain()) {
    LogPrint(c_.log, "!!!Error: '%s' leads out of the Windows folder\n", system32_.c_str());
    return JRV_E_BAD_PARAMETER;
  }
  // First, so that the boot.ini repair and model see the installation's
  // kernel: a folder without one is no Windows to them, and its line
  // would be dropped when boot.ini is written.
  FinishReplaces();
  disk_->BootIni_CorrectErrors(1);
  if (manager_.Init(disk_->BootIniView()) != 0) return JRV_OK;
  if (Percent(15, true)) return JRV_E_BROKEN_BY_USER;
  const bool found = FindEntry();
  if (Percent(20, false) || !found) return JRV_OK;

  LogPrint(c_.log, "\nSetting up HAL & Kernel drivers:\n");
  available_ = P2HalAvailability{};
  BackUp();
  if (Percent(25, true)) return JRV_E_BROKEN_BY_USER;
  if (available_.backedUp) {
    if (!Extract()) return JRV_E_BROKEN_BY_USER;
    if (!available_.AnyExtracted() && !available_.cabFound)
      CStub1Teletype(0, kMsgCabsMissing, c_.cabFolder);
  }
  Percent(60, false);
  if (!available_.backedUp || !available_.AnyExtracted()) return JRV_OK;

  ChooseDefault();
  Activate();
  JRV_STATUS status = AddBootEntries();
  Percent(65, false);
  if (status == JRV_OK && P2_HalRegistryValues(default_) != nullptr) status = SetRegistry();
  return status;
}

}  // namespace
}  // namespace p2kernelhal

JRV_STATUS P2_SwitchKernelAndHal(const P2ActionContext& context, CPartition* partition,
                                 const char* ntRootName) {
  const uint32_t type = context.version & kWinTypeMask;
  if (type < p2kernelhal::kTypeXp2000 || type > p2kernelhal::kTypeServer2003 ||
      (context.version & kWin64Bit) != 0)
    return JRV_OK;
  if (partition == nullptr || context.windowsFolder == nullptr ||
      !p2kernelhal::PlainFolderName(ntRootName))
    return JRV_E_BAD_PARAMETER;
  using namespace p2kernelhal;
  CDisk* disk = partition->GetDisk();
  if (disk == nullptr) return JRV_E_BAD_PARAMETER;
  try {
    return Stage(context, partition, disk, ntRootName).Run();
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
}

uint32_t GetHalTypeFromWindows(uint32_t*) { return 0; }
