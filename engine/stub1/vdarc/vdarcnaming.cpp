// SPDX-License-Identifier: GPL-2.0-or-later
// Names, types, limits and destinations of the containers of an archive.
// Names that reach a path come from requests and from archive files, so
// they are outside input: each is one path component, never a separator or
// "..", and every path is built whole before it replaces the caller's, so
// a refused or oversized result never leaves half a path behind.
#include "engine/stub1/vdarc/vdarcnaming.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/logfile.h"
#include "engine/qbfrwb/src/vdcapacity.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "mirel/mirel.h"

namespace VD_ArcSupp {

namespace {

constexpr uint32_t kMsgFat32Split = 47;

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// A separator first unless the text is empty or already ends with one.
void AppendComponent(std::string& path, const std::string& component) {
  if (!path.empty() && !EndsWithSeparator(path)) path += '/';
  path += component;
}

// One path component that names nothing but itself.
bool IsPlainName(const char* name) {
  // The length is tested on the name alone: 1,024 bytes or more could not fit a path buffer with
  // the terminating zero, whatever folder comes before it.
  if (!name || !name[0] || std::strlen(name) >= kVDArcPathBytes) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return EnginePaths::IsWin32PathValid(name, false);
}

// Increment 0 stands for a base archive and adds no suffix: disk 1 gives "hdd-1", and its
// increment 12 gives "hdd-1-000012". Six digits are a minimum, so increment 1234567 keeps all
// seven. The longest result has 25 characters, well within the buffer.
std::string ContainerFileName(uint32_t diskIndex, uint32_t incrementNumber) {
  char name[40] = {};
  if (incrementNumber != 0)
    std::snprintf(name, sizeof name, "hdd-%u-%06u", diskIndex, incrementNumber);
  else
    std::snprintf(name, sizeof name, "hdd-%u", diskIndex);
  return name;
}

// Whole TiB and hundredths of one, counting whole GiB only.
struct TbSize {
  unsigned whole;
  unsigned hundredths;
};
// Both divisions round down: 2,040 GiB gives whole 1 and a rest of 1,016 GiB, and 1,016 * 100 /
// 1024 is 99 hundredths. Two sizes that differ by less than a hundredth can therefore read the
// same in the log.
TbSize InTb(uint64_t bytes) {
  const uint64_t whole = bytes / (1ull << 30) / 1024;
  const uint64_t restGib = (bytes - whole * (1ull << 40)) / (1ull << 30);
  return {static_cast<unsigned>(whole), static_cast<unsigned>(restGib * 100 / 1024)};
}

bool AskFat32Split() {
  MESSAGE_BOX_QUESTION record{getMessage(kMsgFat32Split), MESSAGE_BOX_YES_NO};
  // Only an explicit yes goes on: a host that fails or times out stops.
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) == 1;
}

}  // namespace

const char* VD_ArcSupp_ContainerExtension(uint32_t containerType) {
  switch (containerType) {
    case kVDArcIndexFile:
      return ".qfi";
    case VD_CONTAINER_VMDK:
      return ".vmdk";
    case VD_CONTAINER_VHD:
      return ".vhd";
    case VD_CONTAINER_QVHD:
      return ".qvhd";
    case VD_CONTAINER_VHDX:
      return ".vhdx";
    default:
      return "";
  }
}

JRV_STATUS VD_ArcSupp_FormatPath(char* path, const char* name, bool nameOnly,
                                 uint32_t containerType, uint32_t diskIndex,
                                 uint32_t incrementNumber) {
  if (!path) return JRV_E_BAD_PARAMETER;
  const size_t held = strnlen(path, kVDArcPathBytes);
  // No zero within the 1,024 bytes means the buffer holds no string to append to.
  if (held == kVDArcPathBytes) return JRV_E_BAD_PARAMETER;
  if (name && !IsPlainName(name)) return JRV_E_BAD_PARAMETER;

  std::string out(path, held);
  // The slashes are turned in the copy, so a result refused further down leaves the caller's
  // backslashes as they were.
  EnginePaths::ConvertSlashes(out.data(), true);
  if (name) AppendComponent(out, name);
  // With "D" in the buffer and the name "N", the index file gives "D/N/N.qfi", nameOnly stops at
  // "D/N", and no name leaves "D". A container of disk 0 in a QVHD base archive gives
  // "D/N/hdd-0.qvhd".
  if (containerType == kVDArcIndexFile) {
    if (name && !nameOnly) out += std::string("/") + name + VD_ArcSupp_ContainerExtension(0);
  } else {
    // A type without an extension is not refused here, and type 0 has already been taken as the
    // index file. A container type should therefore pass VD_ArcSupp_CheckVendor before it is used
    // for a path.
    AppendComponent(out, ContainerFileName(diskIndex, incrementNumber) +
                             VD_ArcSupp_ContainerExtension(containerType));
  }
  // The size leaves out the terminating zero, so 1,023 characters is the longest path that fits;
  // the copy below takes the zero along.
  if (out.size() >= kVDArcPathBytes) return JRV_E_BAD_PARAMETER;
  std::memcpy(path, out.c_str(), out.size() + 1);
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CheckVendor(uint32_t* containerType, bool defaultAllowed) {
  if (!containerType) return JRV_E_BAD_PARAMETER;
  switch (*containerType) {
    case VD_CONTAINER_VMDK:
    case VD_CONTAINER_VHD:
    case VD_CONTAINER_QVHD:
    case VD_CONTAINER_VHDX:
      return JRV_OK;
    case VD_CONTAINER_UNKNOWN:
      // A refused type is left in *containerType as it came; only the default case writes to it.
      if (!defaultAllowed) return JRV_E_VD_VENDOR_INVALID;
      *containerType = VD_CONTAINER_QVHD;
      return JRV_OK;
    default:
      return JRV_E_VD_VENDOR_INVALID;
  }
}

uint64_t VD_ArcSupp_DiskDeviceSectors(const CDisk* disk) {
  if (!disk) return 0;
  const uint64_t device = disk->GetPhysicalGeometry().totalSectors;
  // The larger of the two sizes wins: a device of 1,000,000 sectors whose model size ends at
  // 996,030 gives 1,000,000.
  return device > disk->GetSize() ? device : disk->GetSize();
}

JRV_STATUS VD_ArcSupp_CheckContainerLimits(uint32_t containerType, uint32_t diskNumber,
                                           const char* diskName, uint64_t diskSize,
                                           uint64_t containerSectorSize, CLogFile* log) {
  uint64_t minSectors = 0, maxSectors = 0;
  // A type the image layer gives no limits for passes, as does one whose largest size is 0: only a
  // known limit can refuse a disk.
  if (VDRIVE::GetLocalRWBlockLimits(containerType, &minSectors, &maxSectors) != 0) return JRV_OK;
  if (maxSectors == 0) return JRV_OK;
  uint64_t limit = 0;
  // A product beyond 64 bits is a limit no disk reaches.
  if (__builtin_mul_overflow(maxSectors, containerSectorSize, &limit)) return JRV_OK;
  // A disk of exactly the limit still fits. With at most 1,000 sectors of 512 bytes the limit is
  // 512,000 bytes, and 512,001 is refused.
  if (diskSize <= limit) return JRV_OK;

  if (log) {
    char number[16] = {};
    std::snprintf(number, sizeof number, "%u", diskNumber);
    const TbSize disk = InTb(diskSize), most = InTb(limit);
    LogPrint(log,
             "!!!Error: Size of the disk %.1023s is not supported by selected container (%u.%2u "
             "TB vs %u.%2u TB)\n",
             diskName ? diskName : number, disk.whole, disk.hundredths, most.whole,
             most.hundredths);
  }
  return JRV_E_VD_SIZE_LIMIT;
}

JRV_STATUS VD_ArcSupp_CheckContainerTarget(IVDArcHost* man, CPartition* part, const char* path,
                                           uint32_t containerType, uint64_t* splitSize) {
  // A volume handed in by the caller wins, and the path is looked up only without one. The lookup
  // gets a zero-filled copy, which stays terminated because strncpy may fill all but its last
  // byte.
  if (!part && man && path) {
    char lookUp[kVDArcPathBytes] = {};
    std::strncpy(lookUp, path, sizeof lookUp - 1);
    part = man->GetPartByPath(lookUp, 0);
  }
  // A destination that belongs to no known volume is not held to the FAT rules.
  if (!part) return JRV_OK;

  if (containerType == VD_CONTAINER_QVHD && part->IsFAT() && part->IsFAT32()) {
    if (!splitSize) return JRV_E_BAD_PARAMETER;
    if (*splitSize != kVDArcNoSplit && *splitSize <= kVDArcFat32SplitSize) return JRV_OK;
    // The question is skipped when writing is enabled, and the split is then lowered without
    // asking. A refusal returns before *splitSize changes.
    if (!CBaseObj::IsWriteEnable() && !AskFat32Split()) return JRV_E_BROKEN_BY_USER;
    *splitSize = kVDArcFat32SplitSize;
    return JRV_OK;
  }
  // What is left on FAT is either another container type or a QVHD on a FAT volume that is not
  // FAT32.
  if (part->IsFAT()) return JRV_E_FAT_DESTINATION;
  return JRV_OK;
}

void VD_ArcSupp_CreateArcSelector(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                  const _STUB_FILE_INFO* file, const char* password) {
  if (!selector) return;
  // Zeroing comes first because strncpy below adds no zero to a password that reaches
  // kVDArcPasswordChars characters.
  std::memset(selector, 0, sizeof *selector);
  if (file) {
    std::memcpy(&selector->file, file, sizeof selector->file);
    selector->file.path[sizeof selector->file.path - 1] = '\0';
  }
  if (password) std::strncpy(selector->password, password, kVDArcPasswordChars);
}

// Counts runs of digits parted by single underscores. "inc_1_2_15" has three runs and ends inside
// one, so it passes; "inc_1_2" has too few, "inc_1__2" fails at the second underscore, and
// "inc_1_2_" ends outside a number.
bool VD_ArcSupp_IsIncrementFolderName(const char* name) {
  if (!name || std::strncmp(name, "inc_", 4) != 0) return false;
  int numbers = 0;
  bool inNumber = false;
  for (const char* c = name + 4; *c; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c))) {
      if (!inNumber) ++numbers;
      inNumber = true;
    } else if (*c == '_' && inNumber) {
      inNumber = false;
    } else {
      return false;
    }
  }
  return inNumber && numbers == 3;
}

}  // namespace VD_ArcSupp
