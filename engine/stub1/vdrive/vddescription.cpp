// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/vddescription.h"

#include <cstring>

#include "engine/VM/src/migrate/vmmigrate.h"
#include "engine/imagemgm/src/base/vimdisk.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vdcapacity.h"

namespace VDRIVE {

// Translates disk descriptions both ways between _VIRTUAL_DRIVE_BASIC_INFO and the image library's
// format mask and format bytes. Vim2DiskInfo and Disk2VimInfo find the format through the vendor
// lookup and pass the larger formats to a helper each; the two tables here serve both directions,
// and their row order decides which row wins. UpdateVirtualDiskInfo describes an open image or
// archive, going through Update2Diff or CreateQbfDiffCreationInfo first when a difference image is
// wanted.
const VmdkAdapterRow g_VmdkAdapters[kVmdkAdapterCount] = {
    {VIM::VMDK_ADAPTER_IDE, 4, 0},      {VIM::VMDK_ADAPTER_BUSLOGIC, 8, 1},
    {VIM::VMDK_ADAPTER_LSILOGIC, 8, 2}, {VIM::VMDK_ADAPTER_LSILOGIC, 8, 4},
    {VIM::VMDK_ADAPTER_LSILOGIC, 8, 8},
};

// VhdToDisk searches by creator and stops at the first match; DiskToVhd searches by flag and keeps
// the last. Both Hyper-V creators therefore read as VD_FLAG_VHD_HYPERV, while writing that flag
// gives "wsv ". The row with flag 0 adds no flag when read and can't be selected when written.
const MsCreatorRow g_MSCreators[kMsCreatorCount] = {
    {VD_FLAG_VHD_VIRTUAL_PC, VIM::VhdCode("vpc "), 0x00050003, "Microsoft Virtual PC image"},
    {VD_FLAG_VHD_VIRTUAL_SERVER, VIM::VhdCode("vs  "), 0x00010000,
     "Microsoft Virtual Server image"},
    {VD_FLAG_VHD_HYPERV, VIM::VhdCode("win "), 0x00010000, "Microsoft Hyper-V image"},
    {VD_FLAG_VHD_HYPERV, VIM::VhdCode("wsv "), 0x00010000, "Microsoft Hyper-V image"},
    {VD_FLAG_VHD_VISTA_ARCHIVE, 0x7673697D, 0x00010001, "Microsoft Windows Vista archive"},
    {0, VIM::kVhdOwnCreator, 0, "Halvern increment archive"},
};

namespace {

constexpr uint32_t kDescMiB = 1u << 20;
constexpr uint32_t kDescMaxVhdxBlockMiB = 256;
// The QVHD cipher types a description names, and the bit the library sets
// on a cipher it is to use.
constexpr uint32_t kDescMaxQvhdCipher = 4;
constexpr uint32_t kDescQvhdCipherOn = 0x10000;
constexpr uint32_t kDescQvhdFlagBits = 0x3;

// VHD disk kinds, VHDX disk kinds (the library's words).
constexpr uint32_t kDescVhdFixed = 0;
constexpr uint32_t kDescVhdDynamic = 1;
constexpr uint32_t kDescVhdDifference = 2;
// These count from 1 where the VHD kinds count from 0: a 1 is fixed here but dynamic there, so the
// two sets can't be exchanged.
constexpr uint32_t kDescVhdxFixed = 1;
constexpr uint32_t kDescVhdxDynamic = 2;
constexpr uint32_t kDescVhdxDifference = 3;

// Each format lays its own fields over the 136 bytes; they are copied in
// and out rather than reached through a cast.
template <typename T>
T DescFormatFields(const VIM::FormatInfo* format) {
  // Stops the build when a format's struct outgrows the byte area, since the copy below would then
  // read past it.
  static_assert(sizeof(T) <= sizeof(VIM::FormatInfo::bytes));
  T fields{};
  std::memcpy(&fields, format->bytes, sizeof fields);
  return fields;
}
template <typename T>
void DescPutFormatFields(const T& fields, VIM::FormatInfo* format) {
  static_assert(sizeof(T) <= sizeof(VIM::FormatInfo::bytes));
  // Bytes beyond the struct keep their value: Disk2VimInfo has cleared them beforehand, and
  // Update2Diff leaves them as the image reported them.
  std::memcpy(format->bytes, &fields, sizeof fields);
}

void VmdkToDisk(const VIM::FormatInfo* format, _VIRTUAL_DRIVE_BASIC_INFO* out) {
  const auto vmdk = DescFormatFields<VIM::VmdkFormatInfo>(format);
  uint32_t flags = VD_FLAG_FORMAT_FIELDS;
  switch (static_cast<uint32_t>(vmdk.createType)) {
    case VIM::VMDK_CT_MONOLITHIC_FLAT:
      flags |= VD_FLAG_PREALLOCATED;
      break;
    case VIM::VMDK_CT_VMFS:
      flags |= VD_FLAG_PREALLOCATED | VD_FLAG_VMFS;
      break;
    case VIM::VMDK_CT_TWOGB_SPARSE:
      flags |= VD_FLAG_SPLIT;
      break;
    case VIM::VMDK_CT_TWOGB_FLAT:
      flags |= VD_FLAG_PREALLOCATED | VD_FLAG_SPLIT;
      break;
    case VIM::VMDK_CT_STREAM_OPTIMIZED:
      flags |= VD_FLAG_STREAM_OPTIMIZED | VD_FLAG_READ_ONLY;
      break;
    default:
      break;
  }
  out->flags = flags;
  const uint32_t valid = vmdk.validFlags;
  // Adapter and hardware version count only when their valid bit is set; otherwise the output
  // fields keep the zeros Vim2DiskInfo put there.
  if (valid & VIM::VMDK_DESC_ADAPTER) {
    for (const VmdkAdapterRow& row : g_VmdkAdapters) {
      // The first matching row wins. LSILOGIC has three rows, so it reads as bus 8, model 2; a
      // model 4 or 8 written by DiskToVmdk comes back as 2.
      if (row.adapterType != vmdk.adapterType) continue;
      out->vmdkBus = row.bus;
      out->vmdkModel = row.model;
      break;
    }
  }
  if (valid & VIM::VMDK_DESC_HW_VERSION) {
    uint32_t kind = 0;
    uint32_t index = 0;
    VM::HW2Target(vmdk.virtualHWVersion, &kind, &index);
    out->vmdkTargetKind = kind;
    out->vmdkTargetIndex = index;
  }
}

void VhdToDisk(const VIM::FormatInfo* format, _VIRTUAL_DRIVE_BASIC_INFO* out) {
  const auto vhd = DescFormatFields<VIM::VhdFormatInfo>(format);
  uint32_t flags = VD_FLAG_FORMAT_FIELDS;
  if (vhd.kind == kDescVhdFixed) flags |= VD_FLAG_PREALLOCATED;
  // A creator found in no row leaves just the format-fields flag and, for a fixed disk, the
  // preallocated one.
  for (const MsCreatorRow& row : g_MSCreators) {
    if (row.creator != vhd.creatorApplication) continue;
    flags |= row.flag;
    break;
  }
  out->flags = flags;
}

void QvhdToDisk(const VIM::FormatInfo* format, _VIRTUAL_DRIVE_BASIC_INFO* out) {
  const auto qvhd = DescFormatFields<VIM::QvhdFormatInfo>(format);
  out->qvhdPartSize = qvhd.MaxPartSize;
  out->qvhdSectorSize = qvhd.SectorSize;
  out->qvhdBlockSize = qvhd.BlockSize;
  std::memcpy(out->label, qvhd.Label, sizeof out->label);
  out->qvhdCompression = qvhd.CompressType;
  out->qvhdCompression2 = qvhd.CompressLevel;
  // The library's use bit is taken off before the range check: 0x10003 gives cipher 3, while
  // 0x10005 gives 5, which is above the limit and reported as 0.
  const uint32_t cipher = qvhd.CryptType & ~kDescQvhdCipherOn;
  out->qvhdCipher = cipher >= 1 && cipher <= kDescMaxQvhdCipher ? cipher : 0;
  out->qvhdFlags = qvhd.Flags & kDescQvhdFlagBits;
  out->flags = VD_FLAG_FORMAT_FIELDS;
}

void VhdxToDisk(const VIM::FormatInfo* format, _VIRTUAL_DRIVE_BASIC_INFO* out) {
  const auto vhdx = DescFormatFields<VIM::VhdxFormatInfo>(format);
  uint32_t flags = VD_FLAG_FORMAT_FIELDS;
  if (vhdx.kind == kDescVhdxFixed) flags |= VD_FLAG_PREALLOCATED;
  out->flags = flags;
  // For VHDX the first four label bytes carry the block size in MiB, and DiskToVhdx reads it from
  // the same place. 33554432 bytes gives 32; a size below 1 MiB gives 0.
  le::U32 mib{};
  mib = static_cast<uint32_t>(vhdx.blockSize) / kDescMiB;
  std::memcpy(out->label, &mib, sizeof mib);
}

// Without flags the type is monolithic sparse. Preallocated with split gives the 2 GB flat type,
// VMFS added to these replaces it, and stream-optimized replaces whatever was chosen before.
uint32_t DescVmdkCreateType(uint32_t flags) {
  uint32_t type = VIM::VMDK_CT_MONOLITHIC_SPARSE;
  if (flags & VD_FLAG_PREALLOCATED)
    type = (flags & VD_FLAG_SPLIT) ? VIM::VMDK_CT_TWOGB_FLAT : VIM::VMDK_CT_MONOLITHIC_FLAT;
  else if (flags & VD_FLAG_SPLIT)
    type = VIM::VMDK_CT_TWOGB_SPARSE;
  // The later rules win.
  if (flags & VD_FLAG_VMFS) type = VIM::VMDK_CT_VMFS;
  if (flags & VD_FLAG_STREAM_OPTIMIZED) type = VIM::VMDK_CT_STREAM_OPTIMIZED;
  return type;
}

void DiskToVmdk(const _VIRTUAL_DRIVE_BASIC_INFO& in, VIM::FormatInfo* format) {
  VIM::VmdkFormatInfo vmdk{};
  vmdk.createType = DescVmdkCreateType(in.flags);
  // Stands for a bus and model pair that no row holds. The adapter's valid bit is set below in
  // either case, so the fallback is passed on like a chosen adapter.
  vmdk.adapterType = VIM::VMDK_ADAPTER_IDE;
  for (const VmdkAdapterRow& row : g_VmdkAdapters) {
    if (row.bus != in.vmdkBus || row.model != in.vmdkModel) continue;
    vmdk.adapterType = row.adapterType;
    break;
  }
  const uint32_t hw = VM::Target2HW(in.vmdkTargetKind, in.vmdkTargetIndex);
  vmdk.virtualHWVersion = hw;
  uint32_t valid = VIM::VMDK_DESC_CREATE_TYPE | VIM::VMDK_DESC_ADAPTER;
  // A zero version stays unmarked, so VmdkToDisk would leave the target fields at zero for it.
  if (hw != 0) valid |= VIM::VMDK_DESC_HW_VERSION;
  vmdk.validFlags = valid;
  DescPutFormatFields(vmdk, format);
}

void DiskToVhd(const _VIRTUAL_DRIVE_BASIC_INFO& in, VIM::FormatInfo* format) {
  VIM::VhdFormatInfo vhd{};
  // A description can ask for fixed or dynamic only; the difference kind is set by Update2Diff and
  // CreateQbfDiffCreationInfo.
  vhd.kind = (in.flags & VD_FLAG_PREALLOCATED) ? kDescVhdFixed : kDescVhdDynamic;
  vhd.creatorHostOS = VIM::kVhdWi2k;
  // The last row whose family the description names wins.
  for (const MsCreatorRow& row : g_MSCreators) {
    // The loop goes on after a match, and creator and version are taken from the same row. With no
    // family flag set both stay zero.
    if ((row.flag & in.flags) == 0) continue;
    vhd.creatorApplication = row.creator;
    vhd.creatorVersion = row.version;
  }
  DescPutFormatFields(vhd, format);
}

void DiskToQvhd(const _VIRTUAL_DRIVE_BASIC_INFO& in, VIM::FormatInfo* format) {
  VIM::QvhdFormatInfo qvhd{};
  qvhd.MaxPartSize = in.qvhdPartSize;
  qvhd.SectorSize = in.qvhdSectorSize;
  qvhd.BlockSize = in.qvhdBlockSize;
  std::memcpy(qvhd.Label, in.label, sizeof qvhd.Label);
  qvhd.CompressType = in.qvhdCompression;
  qvhd.CompressLevel = in.qvhdCompression2;
  const uint32_t cipher = in.qvhdCipher;
  // Cipher 0 leaves CryptType at 0 and cipher 3 becomes 0x10003. A value above the limit, such as
  // 7, becomes 0x10000: the use bit with type 0, which QvhdToDisk reads back as 0.
  if (cipher != 0) qvhd.CryptType = (cipher <= kDescMaxQvhdCipher ? cipher : 0) | kDescQvhdCipherOn;
  qvhd.Flags = in.qvhdFlags & kDescQvhdFlagBits;
  DescPutFormatFields(qvhd, format);
}

void DiskToVhdx(const _VIRTUAL_DRIVE_BASIC_INFO& in, VIM::FormatInfo* format) {
  VIM::VhdxFormatInfo vhdx{};
  vhdx.kind = (in.flags & VD_FLAG_PREALLOCATED) ? kDescVhdxFixed : kDescVhdxDynamic;
  le::U32 mib{};
  // A 32 here becomes 33554432 bytes; 0 or 300 leaves blockSize at zero. The limit of 256 also
  // keeps the product, at most 2^28, inside 32 bits.
  std::memcpy(&mib, in.label, sizeof mib);
  const uint32_t blockMiB = mib;
  // Out of range: the library's default.
  if (blockMiB >= 1 && blockMiB <= kDescMaxVhdxBlockMiB) vhdx.blockSize = blockMiB * kDescMiB;
  DescPutFormatFields(vhdx, format);
}

}  // namespace

void Vim2DiskInfo(uint32_t formatMask, const _GUID* id, const VIM::FormatInfo* format,
                  _VIRTUAL_DRIVE_BASIC_INFO* out) {
  if (!out) return;
  // Comes before the check of format, so a caller without format bytes still gets the identifier
  // and container type, with zeros elsewhere.
  std::memset(out, 0, sizeof *out);
  if (id) std::memcpy(out->guid, id, sizeof out->guid);
  const VendorRow* vendor = FindVendorByMask(formatMask);
  out->containerType = vendor ? vendor->containerType : VD_CONTAINER_UNKNOWN;
  if (!format) return;
  switch (static_cast<uint32_t>(out->containerType)) {
    case VD_CONTAINER_VMDK:
      VmdkToDisk(format, out);
      break;
    case VD_CONTAINER_VHD:
      VhdToDisk(format, out);
      break;
    case VD_CONTAINER_HDD:
      // The HDD format bytes are read as a single 32-bit word, the one Disk2VimInfo writes.
      // Neither this case nor the flat one sets VD_FLAG_FORMAT_FIELDS.
      if (DescFormatFields<le::U32>(format) == 1) out->flags = VD_FLAG_PREALLOCATED;
      break;
    case VD_CONTAINER_FLAT:
      out->flags = VD_FLAG_PREALLOCATED;
      break;
    case VD_CONTAINER_QVHD:
      QvhdToDisk(format, out);
      break;
    case VD_CONTAINER_VHDX:
      VhdxToDisk(format, out);
      break;
    default:
      break;
  }
}

void Disk2VimInfo(const _VIRTUAL_DRIVE_BASIC_INFO* in, uint32_t* formatMask,
                  VIM::FormatInfo* format) {
  if (format) std::memset(format, 0, sizeof *format);
  // A null record or a container type the lookup doesn't find gives mask 0. The switch then takes
  // its default, the format bytes stay zero, and the zero in *formatMask is the caller's only sign
  // of it.
  const VendorRow* vendor = in ? FindVendor(in->containerType) : nullptr;
  const uint32_t mask = vendor ? vendor->formatMask : 0;
  if (format && in) {
    switch (mask) {
      case VIM::VIM_FORMAT_VHDX:
        DiskToVhdx(*in, format);
        break;
      case VIM::VIM_FORMAT_QVHD:
        DiskToQvhd(*in, format);
        break;
      case VIM::VIM_FORMAT_VDI: {
        // A current (version 1) image, growing as it is written.
        const VIM::VdiFormatInfo vdi{1, 0};
        DescPutFormatFields(vdi, format);
        break;
      }
      case VIM::VIM_FORMAT_HDD: {
        le::U32 plain{};
        plain = (in->flags & VD_FLAG_PREALLOCATED) ? 1u : 0u;
        DescPutFormatFields(plain, format);
        break;
      }
      case VIM::VIM_FORMAT_VMDK:
        DiskToVmdk(*in, format);
        break;
      case VIM::VIM_FORMAT_VHD:
        DiskToVhd(*in, format);
        break;
      default:
        break;
    }
  }
  if (formatMask) *formatMask = mask;
}

// Rewrites an image's information into that of a difference image in the same format. Fields other
// than the kind or create type are kept, and a format not listed here passes through unchanged.
void Update2Diff(VIM::VimInfo* info) {
  if (!info) return;
  VIM::FormatInfo* format = &info->formatInfo;
  switch (info->vendor) {
    case VIM::VIM_FORMAT_VHDX: {
      auto vhdx = DescFormatFields<VIM::VhdxFormatInfo>(format);
      vhdx.kind = kDescVhdxDifference;
      DescPutFormatFields(vhdx, format);
      break;
    }
    case VIM::VIM_FORMAT_VHD: {
      auto vhd = DescFormatFields<VIM::VhdFormatInfo>(format);
      vhd.kind = kDescVhdDifference;
      DescPutFormatFields(vhd, format);
      break;
    }
    case VIM::VIM_FORMAT_VMDK: {
      auto vmdk = DescFormatFields<VIM::VmdkFormatInfo>(format);
      // VmdkToDisk adds no layout flag for this type, so a difference over a flat, split or
      // stream-optimized image is described without the flags of its parent.
      vmdk.createType = VIM::VMDK_CT_MONOLITHIC_SPARSE;
      DescPutFormatFields(vmdk, format);
      break;
    }
    default:
      break;
  }
}

void CreateQbfDiffCreationInfo(QBF::QbfRWBlock* archive, uint32_t* formatMask,
                               VIM::VimCreationInfo* creation) {
  if (formatMask) *formatMask = VIM::VIM_FORMAT_VHD;
  if (!creation) return;
  std::memset(creation, 0, sizeof *creation);
  if (!archive) return;
  {
    // The braces end this guard's life right after the count, which is taken with the archive's
    // sector size as the block size, so creation->size is in sectors.
    const OMVL::CRWBlock::CBlockSize inSectors(archive, archive->GetSectorSize());
    creation->size = archive->GetNumberOfBlocks();
  }
  VIM::VhdFormatInfo vhd{};
  vhd.kind = kDescVhdDifference;
  // This is the creator of the last g_MSCreators row, whose flag is 0, so VhdToDisk reports no
  // Microsoft family for it.
  vhd.creatorApplication = VIM::kVhdOwnCreator;
  DescPutFormatFields(vhd, &creation->formatInfo);
}

// An image takes precedence when both sources are given; with neither, the record stays all zero.
void UpdateVirtualDiskInfo(VIM::VimDisk* image, QBF::QbfRWBlock* archive, bool difference,
                           _VIRTUAL_DRIVE_BASIC_INFO* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  bool readOnly = false;
  if (image) {
    VIM::VimInfo info{};
    image->GetInfo(&info);
    // Has to precede the translation, which derives the flags from the kind: a fixed VHD's 0
    // becomes 2 here, so the preallocated flag isn't reported.
    if (difference) Update2Diff(&info);
    Vim2DiskInfo(info.vendor, &info.uuid, &info.formatInfo, out);
    readOnly = image->IsReadOnly();
  } else if (archive) {
    if (difference) {
      uint32_t mask = 0;
      VIM::VimCreationInfo creation{};
      CreateQbfDiffCreationInfo(archive, &mask, &creation);
      // No identifier is passed, so guid stays zero, and the description is that of a difference
      // VHD, not of the archive.
      Vim2DiskInfo(mask, nullptr, &creation.formatInfo, out);
    } else {
      out->containerType = VD_CONTAINER_QBF;
      out->flags = VD_FLAG_FORMAT_FIELDS | VD_FLAG_READ_ONLY;
      readOnly = true;
    }
  }
  // Added last because the translation assigns out->flags afresh. For an image it reflects the
  // image's own access even when a difference over it is described; a difference over an archive
  // isn't marked.
  if (readOnly) out->flags = out->flags | VD_FLAG_READ_ONLY;
}

}  // namespace VDRIVE
