// SPDX-License-Identifier: GPL-2.0-or-later
// cprw: format the target like the source, mount it, give it the source's
// identity, and copy the tree.
#include "engine/platform/omvl/cprw.h"

#include <cstring>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/omvl/cprwcopy.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kTypeNtfs = 2, kTypeFat16 = 4, kTypeFat32 = 8, kTypeExt = 0x40;
constexpr uint32_t kCopyingFilesMessage = 1030;
constexpr uint8_t kMediaFixedDisk = 0xF8;

bool IsFat(uint32_t type) { return type == kTypeFat16 || type == kTypeFat32; }

// The number of sectors of the target, measured with the block size set to
// the sector size and put back afterwards.
uint64_t TargetSectors(OMVL::CRWBlock* target) {
  OMVL::CRWBlock::CBlockSize sectors(target, target->GetSectorSize());
  return target->GetNumberOfBlocks();
}

// Fits the FAT type and cluster size to the target, switching between
// FAT16 and FAT32 when the source's type does not fit.
uint32_t FitFat(OMVL::CRWBlock* target, uint32_t* type, uint32_t* clusterSize) {
  const uint32_t sectorSize = target->GetSectorSize();
  const uint64_t sectors = TargetSectors(target);
  if (sectors == 0 || sectorSize > 0xFFFF) return OMVL::OMVL_E_BAD_PARAMETER;
  OMVL::t_FormatParams params{};
  const auto ask = [&](uint32_t t) {
    return OMVL::GetFsFormatParameters(t, sectors, static_cast<uint16_t>(sectorSize), nullptr,
                                       nullptr, &params);
  };
  if (!ask(*type)) {
    const uint32_t other = *type == kTypeFat16 ? kTypeFat32 : kTypeFat16;
    if (!ask(other)) return OMVL::OMVL_E_BAD_PARAMETER;
    *type = other;
  }
  if (*clusterSize > params.maxClusterSize)
    *clusterSize = params.maxClusterSize;
  else if (*clusterSize < params.minClusterSize)
    *clusterSize = params.minClusterSize;
  return 0;
}

void FillFormatOptions(uint32_t type, const char* fsName, uint8_t ntfsFlag, uint16_t spt,
                       uint16_t heads, uint32_t hidden, OMVL::OptFormat* o) {
  std::memset(o, 0, sizeof *o);
  if (type == kTypeNtfs || IsFat(type)) {
    o->hiddenSectors = hidden;
    o->sectorsPerTrack = spt;
    o->heads = heads;
    o->mediaDescriptor = kMediaFixedDisk;
    if (type == kTypeNtfs) o->ntfsFlag = ntfsFlag;
  } else if (type == kTypeExt && fsName) {
    if (std::strcmp(fsName, "ext4") == 0) {
      o->ext[0] = 1;
      o->ext[1] = 1;
      o->ext[3] = 1;
      o->extValue = 16;
    } else if (std::strcmp(fsName, "ext3") == 0) {
      o->ext[0] = 1;
    }
  }
}

// The NTFS variant of the source, as the format wants it.
uint32_t NtfsFlag(OMVL::COMVL* source, uint8_t* flag) {
  // The library once took a value of its own file-system object here; we
  // read nothing from an object we do not own and send zeros.
  uint8_t in[8] = {};
  uint8_t out[4] = {};
  uint32_t returned = 0;
  if (uint32_t rc =
          source->FsIoControl(OMVL::FSCTL_NTFS_FLAG, in, sizeof in, out, sizeof out, &returned))
    return rc;
  if (returned >= 4) *flag = le::u32(out) == 1 ? 1 : 0;
  return 0;
}

void AnnounceCopy(OMVL::IMessage* msg) {
  const char* text = getMessage(kCopyingFilesMessage);
  // The text is a translation target; one that carries conversion
  // specifications (a custom string) is passed as an argument instead.
  if (std::strchr(text, '%'))
    msg->PutMessage(OMVL::MSG_NORMAL, "%s", text);
  else
    msg->PutMessage(OMVL::MSG_NORMAL, text);
}

}  // namespace

uint32_t cprw(OMVL::COMVL* source, OMVL::CRWBlock* target, OMVL::IMessage* msg,
              const cp_rw_options* options, uint16_t sectorsPerTrack, uint16_t heads,
              uint32_t hiddenSectors) {
  if (!source || !target) return OMVL::OMVL_E_BAD_PARAMETER;
  OMVL::CFileSystem* fs = source->GetFileSystem();
  OMVL::CMemoryManager* mm = source->GetMemoryManager();
  if (!fs || !mm) return OMVL::OMVL_E_NO_VOLUME;
  OMVL::CStrings* strings = fs->GetStrings();
  OMVL::CTime* time = fs->GetTime();
  const uint16_t formatOption = options ? static_cast<uint16_t>(options->formatOption) : 0;

  uint8_t typeBytes[4] = {};
  uint32_t returned = 0;
  if (uint32_t rc = source->FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, typeBytes,
                                        sizeof typeBytes, &returned))
    return rc;
  if (returned != sizeof typeBytes) return OMVL::OMVL_E_BAD_PARAMETER;
  uint32_t type = le::u32(typeBytes);

  uint64_t freeClusters = 0, totalClusters = 0;
  uint32_t clusterSize = 0;
  uint8_t serial[16] = {};
  char16_t label[32] = {};
  if (uint32_t rc = source->GetVolumeInfo(&freeClusters, &totalClusters, &clusterSize, serial,
                                          OMVL::STR_TYPE_UTF16, label, sizeof label))
    return rc;
  label[31] = 0;

  uint8_t ntfsFlag = 0;
  if (type == kTypeNtfs)
    if (uint32_t rc = NtfsFlag(source, &ntfsFlag)) return rc;
  if (IsFat(type))
    if (uint32_t rc = FitFat(target, &type, &clusterSize)) return rc;

  OMVL::OptFormat format;
  FillFormatOptions(type, fs->GetName(), ntfsFlag, sectorsPerTrack, heads, hiddenSectors, &format);
  if (uint32_t rc = OMVL::FormatFs(type, mm, strings, target, time, msg, true, formatOption,
                                   clusterSize, OMVL::STR_TYPE_UTF16, label, &format, nullptr))
    return rc;

  auto* volume = new (mm) OMVL::COMVL(mm);
  if (!volume) return OMVL::OMVL_E_NO_MEMORY;
  uint32_t rc = volume->Init(strings, target, type, time, nullptr, 0, nullptr);
  if (rc == 0) rc = volume->SetVolumeInfo(serial, 0, nullptr, OMVL::VOLUME_CLEAN);
  if (rc) {
    delete volume;
    return rc;
  }
  if (msg) AnnounceCopy(msg);
  {
    CRWCopy copy(mm, msg, source, volume, options, type == kTypeNtfs, IsFat(type));
    rc = copy.CopyDir(OMVL::STR_TYPE_8BIT, "/", 0, 0);
  }
  // Unmounting flushes too, but swallows the result: a copy whose last
  // writes failed must not report success.
  const uint32_t flushed = volume->FlushAll();
  delete volume;
  return rc ? rc : flushed;
}
