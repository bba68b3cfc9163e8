// SPDX-License-Identifier: GPL-2.0-or-later
// The format table, the factory and the entry points of the image library.
#include "engine/imagemgm/src/base/im.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/dvhd/dvhddisk.h"
#include "engine/imagemgm/src/flat/flatdisk.h"
#include "engine/imagemgm/src/hdd/hdddisk.h"
#include "engine/imagemgm/src/qvhd/qvhddisk.h"
#include "engine/imagemgm/src/vdi/vdidisk.h"
#include "engine/imagemgm/src/vhd/vhddisk.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"

namespace VIM {

// Turns a vendor code or a mask of codes into a working disk object, and answers questions about
// formats from one static table. An open runs from OpenVimDisk to OpenVimDiskInChain, which opens
// the file once through OpenDiskFile and lets one object after another from CreateObject look at
// it, until one accepts it or fails for a reason other than an unknown format. A create skips that
// search, since the caller names the vendor. A failed open closes the file here; after a
// successful one it stays open for the disk. The geometry, limit and name queries all go through
// FindRow.
#define VIM_SOURCE "base/im"

// Formats whose readers come later answer zeros for their geometry.
const FormatTableRow s_FormatTable[9] = {
    {0, nullptr, 0, 0, ""},
    {VIM_FORMAT_RAW, GetFlatGeometry, 0xA000, 0x10000000, "raw image"},
    {VIM_FORMAT_VMDK, GetVMDKGeometry, 0x33000, 0xFA000000, "VMDK image"},
    {VIM_FORMAT_VHD, GetVHDGeometry, 0x1800, 0xFA000000, "VHD image"},
    {VIM_FORMAT_HDD, GetHDDGeometry, 0xA000, 0x10000000, "HDD image"},
    {VIM_FORMAT_VDI, GetVDIGeometry, 0x2000, 0xFFFFFFFF, "VDI image"},
    {VIM_FORMAT_QVHD, GetQVHDGeometry, 0x4000, 0x100000000000, "Halvern QVHD"},
    {VIM_FORMAT_DVHD, GetDVHDGeometry, 0x4000, 0x100000000, "Halvern DVHD"},
    {VIM_FORMAT_VHDX, GetVHDXGeometry, 0x1800, 0x2000000000, "Microsoft VHDX"},
};

namespace {

// The code must equal a row's mask exactly; it is not tested bit by bit as in the open loop. Row 0
// is left out, so vendor 0 gives null and not the empty row.
const FormatTableRow* FindRow(uint32_t vendor) {
  for (int r = 1; r <= 8; ++r)
    if (s_FormatTable[r].mask == vendor) return &s_FormatTable[r];
  return nullptr;
}

}  // namespace

// Null means an unknown vendor or no memory left, since new (mm) gives null instead of throwing.
// Callers take the vendor from the table first and so read null as no memory. A format added to
// s_FormatTable needs its case here too, or opening it ends in VIM_E_NO_MEMORY.
ImDisk* CreateObject(uint32_t vendor, VimParam* param) {
  OMVL::CMemoryManager* mm = param->memoryManager;
  switch (vendor) {
    case VIM_FORMAT_RAW:
      return new (mm) ImDiskFlat(param);
    case VIM_FORMAT_VMDK:
      return new (mm) ImDiskVmdk(param);
    case VIM_FORMAT_VHD:
      return new (mm) ImDiskVhd(param);
    case VIM_FORMAT_VDI:
      return new (mm) ImDiskVdi(param);
    case VIM_FORMAT_HDD:
      return new (mm) ImDiskHdd(param);
    case VIM_FORMAT_VHDX:
      return new (mm) ImDiskVhdx(param);
    case VIM_FORMAT_QVHD:
      return new (mm) ImDiskQvhd(param);
    case VIM_FORMAT_DVHD:
      return new (mm) ImDiskDvhd(param);
    default:
      return nullptr;
  }
}

uint32_t OpenDiskFile(VimParam* param, const char* path, uint32_t flags, ImFile** out) {
  if (!path || !out) return VIM_FAIL(param->log, VIM_E_BAD_ARGUMENT);
  *out = nullptr;
  uint32_t access = (flags & VIM_OPEN_READ_ONLY) ? 5 : 3;
  if (flags & VIM_OPEN_SHARE_A) access |= 0x4;
  if (flags & VIM_OPEN_SHARE_B) access |= 0x8;
  uint32_t rc = OpenVimFileEx(param->memoryManager, param->log, param->fileIo, path, access, out);
  if (rc == 0) return 0;
  VIM_FAIL(param->log, rc);
  // Without VIM_OPEN_RW_OR_RO the first failure is final, so a caller that needs to write does not
  // get a read-only file unawares.
  if (!(flags & VIM_OPEN_RW_OR_RO)) return rc;
  VIM_TRACE(param->log, "reopen as read-only ...");
  // Bit 0x2 goes and 0x4 comes: 3 becomes 5, the value a read-only open starts with, and 0xB
  // becomes 0xD.
  access = (access & ~0x2u) | 0x4;
  rc = OpenVimFileEx(param->memoryManager, param->log, param->fileIo, path, access, out);
  if (rc != 0) return VIM_FAIL(param->log, rc);
  return 0;
}

uint32_t OpenVimDiskInChain(VimParam* param, uint32_t formatMask, const char* path, uint32_t flags,
                            const void* key, uint32_t keyLength, VimDisk** out,
                            const ImOpenChain* chain) {
  if (!param) return VIM_E_BAD_ARGUMENT;
  if (!path || !out || !param->memoryManager || !param->fileIo)
    return VIM_FAIL(param->log, VIM_E_BAD_ARGUMENT);
  VIM_TRACE(param->log, "Open virtual disk: %s, mask: 0x%08x, flags: 0x%08x", path, formatMask,
            flags);
  *out = nullptr;
  // The order of these two lines matters. With both VIM_OPEN_READ_ONLY and VIM_OPEN_FORCE_RW
  // given, the fallback is dropped first and the read-only flag second, which leaves a read-write
  // open that fails rather than reopening as read-only.
  if (flags & VIM_OPEN_READ_ONLY) flags &= ~VIM_OPEN_RW_OR_RO;
  if (flags & VIM_OPEN_FORCE_RW) flags &= ~VIM_OPEN_READ_ONLY;

  ImFile* file = nullptr;
  if (uint32_t rc = OpenDiskFile(param, path, flags, &file)) return VIM_FAIL(param->log, rc);

  // One format object tried on the open file; closed again on failure,
  // which leaves the shared file open.
  auto attempt = [&](uint32_t vendor, ImDisk** disk) -> uint32_t {
    *disk = CreateObject(vendor, param);
    if (!*disk) return VIM_FAIL(param->log, VIM_E_NO_MEMORY);
    (*disk)->SetOpenChain(chain);
    uint32_t rc = (*disk)->Open(file, flags, key, keyLength);
    (*disk)->SetOpenChain(nullptr);
    if (rc != 0 && rc != VIM_E_UNKNOWN_FORMAT) VIM_FAIL(param->log, rc);
    if (rc != 0) {
      (*disk)->Close();
      *disk = nullptr;
    }
    return rc;
  };

  // This start value is the answer when formatMask selects no row that may be tried.
  uint32_t rc = VIM_E_UNKNOWN_FORMAT;
  ImDisk* disk = nullptr;
  if (!(flags & VIM_OPEN_RAW)) {
    for (int r = 1; r <= 8; ++r) {
      const uint32_t vendor = s_FormatTable[r].mask;
      if (!(vendor & formatMask) || vendor == VIM_FORMAT_RAW) continue;
      rc = attempt(vendor, &disk);
      // Success stops the search, and so does an error from a format that knew the image but could
      // not open it. Going on would hide that error behind the verdict of a later format.
      if (rc != VIM_E_UNKNOWN_FORMAT) break;
    }
  } else {
    rc = attempt(VIM_FORMAT_RAW, &disk);
  }
  if (rc == VIM_E_UNKNOWN_FORMAT) VIM_TRACE(param->log, "Unknown virtual disk!");
  if (rc != 0) {
    // A failed attempt has left the shared file open for the next format, so it is closed once
    // here, after the last one.
    file->Close();
    return rc;
  }
  *out = disk;
  return 0;
}

uint32_t OpenVimDisk(VimParam* param, uint32_t formatMask, const char* path, uint32_t flags,
                     const void* key, uint32_t keyLength, VimDisk** out) {
  return OpenVimDiskInChain(param, formatMask, path, flags, key, keyLength, out, nullptr);
}

uint32_t CreateVimDisk(VimParam* param, const char* path, void* key, uint32_t keyLength,
                       uint32_t vendor, uint32_t flags, VimCreationInfo* info, VimDisk* parent,
                       VimDisk** out) {
  if (!param || !out) return VIM_E_BAD_ARGUMENT;
  OMVL::CLog* log = param->log;
  if (!path || !param->memoryManager || !param->fileIo) return VIM_FAIL(log, VIM_E_BAD_ARGUMENT);
  if (log) {
    log->AddMessage("\n");
    log->AddMessage("Create virtual disk...");
    log->AddMessage("Vendor:       0x%08x", vendor);
    log->AddMessage("Flags:        0x%08x", flags);
    log->AddMessage("Path:         %s", path);
    if (parent) {
      const char* parentPath = parent->GetFilePath(0);
      log->AddMessage("Parent path:  %s", parentPath ? parentPath : "");
    } else {
      log->AddMessage("Parameters:");
    }
  }
  *out = nullptr;
  // Checked before CreateObject, whose null could not tell an unknown format from a lack of
  // memory.
  if (!FindRow(vendor)) {
    VIM_TRACE(log, "Unsupported or unknown disk format!");
    return VIM_E_UNKNOWN_FORMAT;
  }
  ImDisk* disk = CreateObject(vendor, param);
  if (!disk) return VIM_FAIL(log, VIM_E_NO_MEMORY);
  // Every disk of this library is an ImDisk.
  if (uint32_t rc = disk->Create(path, flags, key, keyLength, static_cast<ImDisk*>(parent), info)) {
    // The parent is still the caller's at this point, because ImDisk::Create takes it over only
    // when it succeeds.
    VIM_FAIL(log, rc);
    disk->Close();
    return rc;
  }
  *out = disk;
  return 0;
}

void GetVimGeometry(uint32_t vendor, VimCreationInfo* info, VimDisk* disk, uint64_t* cylinders,
                    uint32_t* heads, uint32_t* sectors) {
  uint64_t c = 0;
  uint32_t h = 0, s = 0;
  // Null outputs are pointed at locals, so the code below writes through all three without further
  // checks.
  if (!cylinders) cylinders = &c;
  if (!heads) heads = &h;
  if (!sectors) sectors = &s;
  *cylinders = 0;
  *heads = *sectors = 0;
  VimCreationInfo record;
  std::memset(&record, 0, sizeof record);
  // The record wins when both info and disk are given. With neither, the geometry is that of size
  // 0.
  if (info) {
    record = *info;
  } else if (disk) {
    VimInfo vi;
    disk->GetInfo(&vi);
    record.size = vi.size;
    record.formatInfo = vi.formatInfo;
  }
  const FormatTableRow* row = FindRow(vendor);
  // The outputs are already zero here, which is the answer for an unknown vendor.
  if (!row || !row->getGeometry) return;
  row->getGeometry(record.size, &record.formatInfo, *cylinders, *heads, *sectors);
}

void GetVimLimits(uint32_t vendor, uint64_t* minSectors, uint64_t* maxSectors) {
  uint64_t a = 0, b = 0;
  if (!minSectors) minSectors = &a;
  if (!maxSectors) maxSectors = &b;
  *minSectors = *maxSectors = 0;
  // For VIM_FORMAT_VHD this gives 0x1800 and 0xFA000000; an unknown vendor keeps the zeros set
  // above.
  if (const FormatTableRow* row = FindRow(vendor)) {
    *minSectors = row->minSectors;
    *maxSectors = row->maxSectors;
  }
}

// The name points into the static table, so it stays valid and must not be freed.
const char* GetShortName(uint32_t vendor) {
  const FormatTableRow* row = FindRow(vendor);
  return row ? row->name : nullptr;
}

}  // namespace VIM

#undef VIM_SOURCE
