// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment's parameter block as the installing actions
// read it: the environment's file set, the three locations of the block
// (source image, install folder, boot manager files) and the checks that
// every installing action runs before it touches anything. The checks
// complete the record in place (scenario, kind, install folder, source
// image), so the caller sees what the action will do.
//
// Where things may go: an environment is installed onto a partition of a
// disk the engine models, never onto a path of the host. A host path or a
// drive-letter path as the install location is refused, and so is the
// volume the host runs from. A host path to the source image must be
// absolute: the engine's working folder is no place to look for code that
// ends up started at boot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/api/actblocks_zvr.h"
#include "mirel/errorcodes.h"

class CActionContext;
class CNAFile;
class CPartition;
namespace OMVL {
class COMVL;
class CRWBlock;
}  // namespace OMVL

// One file of the environment: where it lies in the image, where action
// 776 puts it below the install folder and under which name action 777
// installs it; the masks say for which records it counts.
struct ZVR_FILE_ENTRY {
  uint32_t scenarioMask;    // ANDed with zvr_scenario_type
  uint32_t osMask;          // ANDed with zvr_os_type
  uint32_t modeMask;        // ANDed with zvr_mode; kZvrKeepInInstallFolder
  const char* isoName;      // the file's name in the image
  const char* installName;  // its name once installed, null: isoName
  const char* isoFolder;    // its folder in the image
  const char* prepFolder;   // its folder below the install folder and the root
  uint32_t loaderSlot;      // the boot-loader line that names it, 0: none
};

// The file stays in the install folder: it is neither copied to the volume
// root by the installation nor put back by the restore.
inline constexpr uint32_t kZvrKeepInInstallFolder = 0x80000000u;
inline constexpr size_t kZvrFileCount = 17;
extern const ZVR_FILE_ENTRY gs_ZVR_FilesForOS[kZvrFileCount];

// The row counts for the record: its scenario, kind and mode all meet the
// row's masks.
bool ZvrRowSelected(const ZVR_FILE_ENTRY& row, const __ZVR_OPTIONS& options);

// The folder made below a partition's root, or appended to a short folder.
inline constexpr const char* kZvrInstallFolderName = "zvr_inst";

// --- The record's locations ---

// The path field as text: up to its first NUL, never past the field.
std::string ZvrPathText(const _STUB_FILE_INFO& location);
// Writes text and a NUL into the path field; false (field unchanged) when
// it does not fit: a cut path would name another file.
bool ZvrSetPathText(_STUB_FILE_INFO& location, const std::string& text);

// The partition a location names: its handle when nonzero, else the
// identifier looked up by the manager. A handle whose low half is 0 but
// not its high half, or one that names no valid partition of the
// manager's model, is a bad parameter; a failed look-up gives the
// manager's last error. man may be null: then only the handle is used.
CPartition* ZvrFindPartition(CActionContext* man, const _STUB_FILE_INFO& location,
                             JRV_STATUS* error);
// The same where not finding one is no error: null.
CPartition* ZvrFindPartitionIfAny(CActionContext* man, const _STUB_FILE_INFO& location);

// A partition's volume, lent and mounted through the file-system library
// for as long as the object lives.
class ZvrVolume {
 public:
  ZvrVolume() = default;
  ZvrVolume(const ZvrVolume&) = delete;
  ZvrVolume& operator=(const ZvrVolume&) = delete;
  ~ZvrVolume() { Close(); }

  // JRV_OK, or the partition's last error when its volume cannot be lent.
  // writable: a locked loan for writing, else one for reading.
  JRV_STATUS Open(CPartition* partition, bool writable);
  void Close();
  OMVL::CRWBlock* block() const { return block_; }
  CPartition* partition() const { return part_; }

 private:
  CPartition* part_ = nullptr;
  OMVL::CRWBlock* block_ = nullptr;
  OMVL::COMVL* mount_ = nullptr;
};

// --- Defaults and checks ---

// Scenario 0 becomes "boot"; the kind becomes Linux whatever it was. The
// partition handlers that install an environment on a new volume fill
// their record this way. JRV_E_BAD_PARAMETER for a null record.
JRV_STATUS ZVR_CorrectParams(__ZVR_OPTIONS* options);

// The locations: the source partition (when the image lies on one) and
// the install partition found and valid. An install partition the host
// has mounted becomes a host path below its mount point (unless it is the
// host's own system volume). JRV_E_NOT_SUPPORTED for a null or short
// record.
JRV_STATUS ZVR_Check_SrcDst_Common(__ZVR_OPTIONS* options, uint32_t length, CActionContext* man);

// The record completed for an installation: mode, scenario (the GPT and
// UEFI rules), install folder, source image. man may be null (no look-ups
// by identifier, no drive letters).
JRV_STATUS ZVR_Check_SrcDst_Install(__ZVR_OPTIONS* options, CActionContext* man);

// The file (open for reading, at its current position) is the
// environment's own boot-loader configuration: it starts with the
// environment's marker line or carries one of its menu labels within its
// first 1,024 bytes.
bool ZVR_IsZVRLiloConf(CNAFile* file);
