// SPDX-License-Identifier: GPL-2.0-or-later
// What a virtual drive's container is, in the engine's words (the
// description record) and in the image library's (a format mask and its
// format record), and the translations between the two: for a drive just
// opened, for an image to be created, and for a difference image over an
// image or over an archive set. None of them keeps any state.
#pragma once
#include <cstdint>

#include "engine/api/vdbasicinfo.h"
#include "prim/guid.h"

namespace VIM {
class VimDisk;
struct FormatInfo;
struct VimInfo;
struct VimCreationInfo;
}  // namespace VIM

namespace QBF {
class QbfRWBlock;
}

namespace VDRIVE {

// A VMDK adapter of the image library and the controller it stands for.
struct VmdkAdapterRow {
  uint32_t adapterType;  // 1 ide, 2 buslogic, 3 lsilogic
  uint32_t bus;          // 4 IDE, 8 SCSI
  uint32_t model;        // SCSI: 1 BusLogic, 2 LSI Logic, 4 LSI Logic SAS, 8 paravirtual
};
inline constexpr uint32_t kVmdkAdapterCount = 5;
extern const VmdkAdapterRow g_VmdkAdapters[kVmdkAdapterCount];

// A VHD creator: the description's flag bit, the footer's creator code
// (its four bytes read big-endian) and version, and the model a VHD drive
// reports.
struct MsCreatorRow {
  uint32_t flag;
  uint32_t creator;
  uint32_t version;
  const char* name;
};
inline constexpr uint32_t kMsCreatorCount = 6;
extern const MsCreatorRow g_MSCreators[kMsCreatorCount];

// Description flags of the VHD creator families.
enum : uint32_t {
  VD_FLAG_VHD_VISTA_ARCHIVE = 0x20,
  VD_FLAG_VHD_VIRTUAL_PC = 0x40,
  VD_FLAG_VHD_VIRTUAL_SERVER = 0x80,
  VD_FLAG_VHD_HYPERV = 0x100,
};

// The description of an image of `formatMask`: the record is cleared,
// `id` (when given) copied, and with `format` the format's own fields
// translated. Nothing without `out`.
void Vim2DiskInfo(uint32_t formatMask, const _GUID* id, const VIM::FormatInfo* format,
                  _VIRTUAL_DRIVE_BASIC_INFO* out);

// The format mask (0 for a container type the engine has no image format
// for) and the cleared and filled format record of an image to create for
// the description. Either output may be null.
void Disk2VimInfo(const _VIRTUAL_DRIVE_BASIC_INFO* in, uint32_t* formatMask,
                  VIM::FormatInfo* format);

// Turns an opened image's description into that of a difference image of
// its format (VHDX, VHD and VMDK; the others stay as they are).
void Update2Diff(VIM::VimInfo* info);

// The creation record of a difference image over an archive set: always a
// VHD of the set's size, made by this engine.
void CreateQbfDiffCreationInfo(QBF::QbfRWBlock* archive, uint32_t* formatMask,
                               VIM::VimCreationInfo* creation);

// The description of a drive just opened (difference false) or just
// prepared as a difference over `image` or `archive`.
void UpdateVirtualDiskInfo(VIM::VimDisk* image, QBF::QbfRWBlock* archive, bool difference,
                           _VIRTUAL_DRIVE_BASIC_INFO* out);

}  // namespace VDRIVE
