// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/disk/bootmanplugins.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"

namespace {

struct PlugIn {
  const char* name;
  const char* parked;
};
constexpr PlugIn kPlugIns[] = {
    {"plug_in.bin", "plginbin.zvr"},
    {"plug_in.bmp", "plginbmp.zvr"},
    {"plug_in.cfg", "plgincfg.zvr"},
};
// Ends in a slash but has none in front, so the root joined to it must end in one: "/" gives
// "/BZ1987/plug_in.bin".
constexpr const char* kFolder = "BZ1987/";

bool Holds(CPartition* p) {
  if (!p->IsFormatted() || CPartition::IsBackupKist(p) || !p->GetPhysicalPartition()) return false;
  return p->IsNTFS() || p->IsFAT() || p->IsExt2FS() || p->IsExt3FS() || p->IsExt4FS();
}

// Takes the names one at a time, so a missing file does not keep the others from being renamed. A
// second run with the same park value passes over what the first one renamed, as the source name
// is gone.
void RenameAll(CNAFile* file, const std::string& root, int park) {
  for (const PlugIn& f : kPlugIns) {
    const std::string from = root + kFolder + (park ? f.name : f.parked);
    const std::string to = root + kFolder + (park ? f.parked : f.name);
    // The open only tests that the source exists; the file is closed again before it is renamed by
    // path.
    if (file->OpenCreateFile(from.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) continue;
    file->CloseFile();
    file->Rename(from.c_str(), to.c_str());
  }
}

// A volume the host has mounted is reached through its mount path; the
// folder must be a folder there, never a link that leads off the volume.
void OnHost(CPartition* p, int park) {
  char mount[1024] = {};
  if (!p->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH) || mount[0] != '/') return;
  const std::string root = mount;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link called BZ1987 fails the directory test
  // even when it points to a folder.
  if (::lstat((root + "BZ1987").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::unique_ptr<CNAFile> file(CreateArcFile());
  if (file) RenameAll(file.get(), root, park);
}

void OnVolume(CPartition* p, int park) {
  OMVL::CRWBlock* block = p->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (!block) return;
  OMVL::COMVL* mount = nullptr;
  OMVLOpenVolume(block, &mount, 0, 0);
  {
    // The inner scope destroys the file object before the volume is closed and its block is given
    // back.
    std::unique_ptr<CNAFile> file(CreateOMVLFile(block));
    if (file) RenameAll(file.get(), "/", park);
  }
  if (mount) OMVLCloseVolume(mount);
  p->ReleaseVolumeRWBlock();
}

}  // namespace

void ZVR_SaveBootManagerOptions(CComputer* computer, int park) {
  if (!computer) return;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->IsRemovable() || d->IsHotplug()) continue;
    for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p)) {
      if (!Holds(p)) continue;
      // The file-system library works on the volume's block; the other way needs a mount path, and
      // without one the volume is left as it is.
      if (p->IsOmvlRequired(0, 1))
        OnVolume(p, park);
      else
        OnHost(p, park);
    }
  }
}
