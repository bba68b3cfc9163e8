// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's lines of the boot manager, recovery environment and ISO
// image codes (769 to 781): the boot manager's install and the install of
// the recovery resource write their objects and parameters; the others
// write the frame only.
#include <cstddef>

#include "engine/api/actblocks_bootman.h"
#include "engine/api/actblocks_zvr.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

using Install = _BM_INSTALL_INFO;
// These offsets count from the start of the whole block, as the reads through e.block expect, so a
// field inside the nested Source record needs the sum of both offsets.
constexpr uint32_t kSourceHandle =
                       offsetof(Install, Source) + offsetof(_STUB_FILE_INFO, partHandle),
                   kSourceId = offsetof(Install, Source) + offsetof(_STUB_FILE_INFO, partId),
                   kTargetHandle = offsetof(Install, hTargetPart),
                   kTargetId = offsetof(Install, TargetPartID), kDisk = offsetof(Install, hDisk),
                   kUseAlt = offsetof(Install, useAltPrms), kAlt = offsetof(Install, AltParams),
                   kFlags = offsetof(Install, Flags), kFixedLba = offsetof(Install, FixedBootLba);
// AltParams lies inside the install block, so its own offset goes into each sum.
constexpr uint32_t kAltSec = kAlt + offsetof(__BOOTMAN_ALT_PARAMS, AltSec),
                   kAltShift = kAlt + offsetof(__BOOTMAN_ALT_PARAMS, AltShift),
                   kAltKey = kAlt + offsetof(__BOOTMAN_ALT_PARAMS, AltKey),
                   kAltMes = kAlt + offsetof(__BOOTMAN_ALT_PARAMS, AltMes);

// The disk named by the low word of the install block's disk handle, when
// it names a live disk: a stale handle writes no disk lines.
CDisk* InstallDisk(Entry& e) {
  // Only 32 bits of the handle are read, and zero means no disk was given, so no lookup is made.
  const uint32_t handle = e.block.U32(kDisk);
  if (handle == 0) return nullptr;
  CBaseObj* o = ObjectFromHandle(handle);
  // The order matters: IsDiskObj is called only on an object that passed Valid, and the static
  // cast checks nothing itself, so it relies on both tests.
  return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
}

// A source partition that does not resolve ends the entry with JRV_OK, before any target or
// parameter lines. A missing target does not: the parameters still follow.
JRV_STATUS InstallBootManager(Entry& e) {
  CPartition* source = e.PartPlain(kSourceHandle, kSourceId);
  if (!source) return JRV_OK;
  e.PartBlock(source, true);
  // The partition takes precedence. The disk handle is looked at only when no target partition
  // resolves, and if neither does, the target section is left out.
  if (CPartition* target = e.PartPlain(kTargetHandle, kTargetId)) {
    e.PartBlock(target, false);
  } else if (CDisk* disk = InstallDisk(e)) {
    e.DiskSection("[Target]", disk);
  }
  e.Title("[Parameters]");
  // Any nonzero value counts as set. The flag is written either way, but the four Alt values are
  // read and written only when it is set.
  const uint32_t useAlt = e.block.U32(kUseAlt);
  e.Flag("useAltPrms", useAlt != 0);
  if (useAlt != 0) {
    e.Num("AltSec", e.block.U16(kAltSec));
    e.Num("AltShift", e.block.U16(kAltShift));
    e.Num("AltKey", e.block.U8(kAltKey));
    e.TextAt("AltMes", kAltMes, sizeof(__BOOTMAN_ALT_PARAMS::AltMes));
  }
  if (const uint32_t flags = e.block.U16(kFlags); flags != 0) e.Num("Flags", flags);
  if (e.block.U32(kFixedLba) != 0) e.Flag("Flags", true);
  return JRV_OK;
}

using Zvr = __ZVR_OPTIONS;
// Offsets within one file record, to be added to the start of either record below: kIso + kFileId
// is the source's partition identifier, kDir + kFileId the target's.
constexpr uint32_t kFileHandle = offsetof(_STUB_FILE_INFO, partHandle),
                   kFileId = offsetof(_STUB_FILE_INFO, partId),
                   kFilePath = offsetof(_STUB_FILE_INFO, path);
constexpr uint32_t kOs = offsetof(Zvr, zvr_os_type), kIso = offsetof(Zvr, zvr_source_iso),
                   kDir = offsetof(Zvr, zvr_install_dir);

// The length must match exactly: a block one byte too long is refused like a short one, before any
// title is written. Unlike EndCall in the disk actions, this leaves endsCall untouched.
JRV_STATUS InstallRecoveryResource(Entry& e) {
  // Only the whole block is read: it has one length.
  if (e.block.Length() != sizeof(Zvr)) return kShortBlock;
  e.Title("[Parameters]");
  e.Num("OS", e.block.U32(kOs));
  // The record's first byte chooses the form: nonzero means a partition reference, zero a plain
  // path. With zero and an empty path, no source section appears.
  if (e.block.U8(kIso) != 0) {
    e.PartBlock(e.PartPlain(kIso + kFileHandle, kIso + kFileId), true);
  } else if (const std::string path = e.block.Text(kIso + kFilePath, sizeof(_STUB_FILE_INFO::path));
             !path.empty()) {
    e.Title("[Source]");
    e.Title(path.c_str());
  }
  // Here a zero first byte gives the fixed default text, and the record's path is not consulted.
  if (e.block.U8(kDir) != 0) {
    e.PartBlock(e.PartPlain(kDir + kFileHandle, kDir + kFileId), false);
  } else {
    e.Title("[Target]");
    e.Title("Default ZVR location");
  }
  return JRV_OK;
}

// FindBootCode searches only this table, so a new boot code needs a row here, even one that uses
// WriteNothing.
constexpr CodeRow kBootRows[] = {
    {ActCode::extractISO, WriteNothing},
    {ActCode::installBootMan, InstallBootManager},
    {ActCode::uninstallBootMan, WriteNothing},
    {ActCode::setBootManOptions, WriteNothing},
    {ActCode::zvrPrepareFiles, WriteNothing},
    {ActCode::zvrInstallFiles, WriteNothing},
    {ActCode::zvrRestoreFiles, WriteNothing},
    {ActCode::zvrInstallConfigBM, WriteNothing},
    {ActCode::installRecoveryResource, InstallRecoveryResource},
    {ActCode::addFilesToIso, WriteNothing},
};

}  // namespace

CodeWriter FindBootCode(int32_t code) { return FindInRows(kBootRows, code); }

}  // namespace actlog
