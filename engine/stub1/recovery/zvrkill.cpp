// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrkill.h"

#include <string>

#include "engine/base/enginestate.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/recovery/zvrshared.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "polder/cnafile.h"

namespace {

bool Carries(CPartition* p) {
  if (!p || p->IsFreeSpace() || !p->IsFormatted()) return false;
  if (!(p->IsNTFS() || p->IsFAT() || p->IsExtFS()) || !p->GetPhysicalPartition()) return false;
  return !p->IsSystem() && p->IsOmvlRequired(0, 1);
}

class Remover {
 public:
  explicit Remover(CNAFile* files) : files_(files) {}

  void File(const std::string& path) {
    if (zvr::Opens(files_, path.c_str())) files_->DeleteFile(path.c_str());
  }
  void Folder(const std::string& path) { files_->DeleteDir(path.c_str()); }
  bool Present(const char* path) { return zvr::Opens(files_, path); }

  // The environment's own loader configuration goes; another program's
  // stays. True when the file was there and was someone else's.
  bool ForeignLilo(const char* path) {
    if (files_->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return false;
    const bool own = ZVR_IsZVRLiloConf(files_);
    files_->CloseFile();
    if (own) files_->DeleteFile(path);
    return !own;
  }

  CNAFile* files() const { return files_; }

 private:
  CNAFile* files_;
};

// The environment's plug-ins share their names with the boot manager's
// own, which the user may have put back (the restore does): they are the
// environment's only while the environment is on the volume, told by its
// install folder or its own loader configuration. A volume without it
// keeps its plug-ins, so a second removal changes nothing.
bool HoldsEnvironment(Remover& r) {
  constexpr uint32_t kFolder = 0x10;
  const uint32_t attributes = r.files()->GetFileAttributes("/zvr_inst");
  if (attributes != NAFILE_FAIL && (attributes & kFolder)) return true;
  for (const char* f : {"/etc/lilo.con", "/etc/lilo.conf"}) {
    if (r.files()->OpenCreateFile(f, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) continue;
    const bool own = ZVR_IsZVRLiloConf(r.files());
    r.files()->CloseFile();
    if (own) return true;
  }
  return false;
}

void PlugIns(Remover& r, int reboot, bool holds) {
  if (!holds) return;
  for (const char* f : {"/BZ1987/plug_in.bin", "/BZ1987/plug_in.bmp", "/BZ1987/plug_in.cfg"})
    r.File(f);
  // Parked plug-ins wait in the folder to be brought back.
  if (reboot && r.Present("/BZ1987/plginbin.zvr"))
    r.files()->SetFileAttributes("/BZ1987", 0);
  else
    r.Folder("/BZ1987");
}

// The loader files go by their names only from a volume that holds the
// environment: elsewhere a file under one of those names is the user's
// (an install about to start finds the volume without it, and keeps the
// file as its ".zvr" copy). A folder "etc" that stays for the user's own
// files loses the hidden and system marks the install gave it.
void Loader(Remover& r, bool holds) {
  bool keepEtc = false;
  for (const char* f : {"/etc/lilo.con", "/etc/lilo.conf"}) {
    if (r.Present(f)) keepEtc = r.ForeignLilo(f);
  }
  if (holds)
    for (const char* f : {"/etc/zvrdisk", "/etc/zvr.img", "/etc/zvrlin", "/etc/zvrrd.gz"})
      r.File(f);
  r.File("/TwlJBoot");
  if (!keepEtc) r.Folder("/etc");
  const uint32_t attributes = r.files()->GetFileAttributes("/etc");
  if (holds && attributes != NAFILE_FAIL && (attributes & kZvrHiddenSystem) == kZvrHiddenSystem)
    r.files()->SetFileAttributes("/etc", attributes & ~kZvrHiddenSystem & ~NAFILE_ATTR_DIRECTORY);
}

// The first sectors from before the first install stay in "oldmbrs.zvr"
// (a copy made earlier is kept), for a restore after this removal.
void SavedSectors(Remover& r, OMVL::CRWBlock* block) {
  ZVR_CopyFile(block, "/zvr/oldmbrs.bin", block, "/zvr/oldmbrs.zvr", false, nullptr, nullptr,
               nullptr, false);
  r.files()->DeleteFile("/zvr/oldmbrs.bin");
}

void InstallFolder(Remover& r) {
  const std::string log = g_RestartLogName;
  for (const char* f : {"memdisk", "dos.img", "vmlinuzp", "initrd.gz"})
    r.File(std::string("/zvr_inst/etc/") + f);
  // The boot scenario's loader configuration and the plug-ins are made
  // here first and copied into place from here.
  for (const char* f : {"lilo.con", "doslilo.con"}) r.File(std::string("/zvr_inst/etc/") + f);
  r.Folder("/zvr_inst/etc");
  for (const char* f : {"plug_in.bin", "plug_in.bmp", "plug_in.cfg"})
    r.File(std::string("/zvr_inst/BZ1987/") + f);
  r.Folder("/zvr_inst/BZ1987");
  for (const char* f : {"common.zip", "local.zip", "utils.zip", "layout.ini"})
    r.File(std::string("/zvr_inst/zvr/dos/") + f);
  r.File("/zvr_inst/zvr/dos/" + log);
  r.Folder("/zvr_inst/zvr/dos");
  r.File("/zvr_inst/zvr/linux/layout.ini");
  r.File("/zvr_inst/zvr/linux/" + log);
  r.Folder("/zvr_inst/zvr/linux");
  for (const char* f :
       {"boot.com", "mbr.com", "bm_stat", "bm_hide", "gptmbr.bin", "doslilo.con", "lilo.con"})
    r.File(std::string("/zvr_inst/zvr/") + f);
  r.Folder("/zvr_inst/zvr");
  r.Folder("/zvr_inst");
}

}  // namespace

void ZVR_KillZVROnSelectedPart(CPartition* partition, int reboot) {
  if (!Carries(partition)) return;
  const zvr::VolumeFiles volume(partition);
  if (!volume.Files()) return;
  Remover r(volume.Files());
  const bool holds = HoldsEnvironment(r);
  PlugIns(r, reboot, holds);
  Loader(r, holds);
  SavedSectors(r, volume.Block());
  InstallFolder(r);
}

void ZVR_KillZVROnAllParts(CComputer* computer, int reboot) {
  if (!computer) return;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->IsRemovable() || d->IsHotplug()) continue;
    for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p)) {
      if (reboot && CPartition::IsBackupKist(p)) continue;
      ZVR_KillZVROnSelectedPart(p, reboot);
    }
  }
}
