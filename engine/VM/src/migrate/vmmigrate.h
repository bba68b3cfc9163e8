// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration of a migrated system: the machine the engine describes
// after turning a system into virtual disk images (target product, format,
// guest system, firmware, devices with their images) becomes calls of the
// configuration interface. IDE controllers are added where the disks need
// room, a CD-ROM drive is added, devices are made parents first. The
// engine fills the description from its request record and maps the
// library's codes to its own; nothing here knows the engine's objects.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"

namespace VM {

// The target products, as the engine's migration database names them.
// clang-format off
enum : uint32_t {
  kTargetVmwareWorkstation = 1, kTargetVmwareEsx = 2, kTargetVmwareEsxOvf = 4,
  kTargetVirtualPc = 8, kTargetVirtualServer = 16, kTargetHyperV2008 = 32,
  kTargetParallels = 64, kTargetVirtualBox = 128, kTargetVirtualBoxOvf = 256,
  kTargetHyperV2012 = 512,
};

// The device kinds of a description, one bit each, and their model bits.
enum : uint32_t {
  kMigratedProcessor = 1, kMigratedMemory = 2, kMigratedIde = 4, kMigratedScsi = 8,
  kMigratedSata = 16, kMigratedNetwork = 32, kMigratedFloppy = 64, kMigratedDisk = 128,
  kMigratedCdrom = 256,
};
// clang-format on

inline constexpr uint32_t kNoIndex = 0xFFFFFFFF;

struct MigratedDevice {
  uint32_t kind;    // kMigrated*
  uint32_t model;   // the kind's model bit
  uint32_t parent;  // index of the parent device; kNoIndex for none
  // Processors, megabytes, the connection (0 none, 1 bridged, 2 host-only,
  // 4 NAT) or the image's container (3 VMDK, 4 VHD, 6 VDI), by kind.
  uint32_t value;
  const char* imagePath;  // hard disk: its image; null for none
  uint64_t capacity;      // hard disk: bytes
  _GUID diskId;           // hard disk
};

struct MigratedSystem {
  uint32_t target;       // kTarget*
  uint32_t targetIndex;  // the product's version, from 0
  uint32_t writerType;   // the configuration type of the format (kConfig*)
  uint32_t ovfVersion;   // OVF: 1 for 0.9, 2 for 1.0
  uint32_t osBit;        // bit k: VMOS k + 1; anything else: none
  uint32_t firmware;     // bit value 1: EFI
  const char* name;      // null: none
  const char* folder;    // the configuration's folder; image paths are made relative to it
  const MigratedDevice* devices;
  uint32_t deviceCount;
  int64_t now;  // seconds since 1970, which the Hyper-V export's machine id is made from
};

// Builds the configuration of `system` with one reference in `*out`.
// Answers 0 or the library's code of the first failure (VM_E_INVALID for a
// description it cannot build: no devices, no writer, an unknown kind, a
// cycle of parents); `*out` is null after a failure.
uint32_t CreateVMConfig(const MigratedSystem& system, OMVL::CLog* log, OMVL::CMemoryManager* mem,
                        OMVL::IFileIo* files, bool noCdrom, VMConfig** out);

// The VMware virtual hardware version of a VMware target version, 0 for
// another target.
uint32_t Target2HW(uint32_t target, uint32_t index);
// The first VMware target version with that hardware version; (0, 0) for
// none.
void HW2Target(uint32_t hw, uint32_t* target, uint32_t* index);

}  // namespace VM
