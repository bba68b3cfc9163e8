// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: look-ups and the numbering schemes. Part numbers count every
// element from 0 over the full walk (the list walk, with the members of the
// extended partition right after it); volume numbers count the allocated
// partitions from 1 over the volume walk. All of these read the model only.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/fdisk/items.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginetexts.h"
#include "prim/guid.h"

namespace {

// Finds partitions of one disk by number, position, label, letter, path or backing file, and gives
// the numbers back. Nearly every look-up is a linear walk that returns its first match, so a
// number holds only as long as the list stays unchanged. Part numbers move when free blocks come
// or go; volume numbers do not, as their walks pass over free space. The counting methods also
// feed the test for room for a new partition. For a disk kept in a file, the search goes through
// the root manager's model and may pass through several disks.
constexpr uint32_t kNoPartNumber = 0xFFFFFFFFu;
const char kDrivePrefix[] = "/MyComputer/";

bool IsLookedUpExtended(const CPartition* part) {
  return part && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
}

// The Storage Spaces partition type.
const _GUID kStoragePoolGuid = [] {
  _GUID g{};
  static const uint8_t b[16] = {0x8F, 0xAF, 0x5C, 0xE7, 0x80, 0xF6, 0xEE, 0x4C,
                                0xAF, 0xA3, 0xB0, 0x01, 0xE5, 0x6E, 0xFC, 0x2D};
  std::memcpy(&g, b, 16);
  return g;
}();

// The volume of this computer that holds a file, as the root manager's
// model has it: a copy planned in a step compares volumes by their disk
// and partition numbers, which every model shares.
CPartition* VolumeHoldingFile(const _STUB_FILE_INFO& file) {
  CStubManBase* root = CStubManBase::Root();
  if (!CStubManBase::Valid(root)) return nullptr;
  if (file.kind == SFI_VOLUME_PATH) {
    // The handle is tried first; the identifier serves when the handle does not lead to a
    // partition.
    if (CPartition* named = CPartition::FromObject(ObjectFromHandle(file.partHandle))) return named;
    return CPartition::FromObject(root->GetObjByID(&file.partId, 0, nullptr));
  }
  auto* computer = static_cast<CComputer*>(root->GetComputer());
  if (!computer) return nullptr;
  // One byte longer than the field and zeroed, so the path is terminated even if it fills the
  // field. The copy is also needed because GetPartByPath takes a writable string; with a rewrite
  // of 0 it leaves it unchanged.
  char path[sizeof file.path + 1] = {};
  std::memcpy(path, file.path, sizeof file.path);
  return computer->GetPartByPath(path, 0);
}

}  // namespace

// A GPT disk is asked for the size of its own table. Without an item, after a failed query or for
// an item of another type, 128 is used, the usual number of GPT entries. A disk that is neither
// MBR nor GPT has room for 0.
uint32_t CDisk::GetMaxPrimariesNumber() {
  if (IsMBR()) return 4;
  if (!IsGPT()) return 0;
  if (m_item) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (m_item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr) ==
            0 &&
        info.Type == FDISK::FDISK_ITEM_GPT_DISK)
      return info.GptDisk.Gpt.MaxPartitionCount;
  }
  return 128;
}

uint32_t CDisk::GetNotFreePartitionsNumber() {
  uint32_t n = 0;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p)) ++n;
  // The walk leaves out the extended container, so it is added here: two primaries and three
  // logical partitions give 5 + 1 = 6.
  return n + (ValidExtended() ? 1 : 0);
}

// Counts the blocks of both lists. The remainder beyond 2 TB belongs to neither and is not
// counted.
uint32_t CDisk::GetFreePartitionsNumber() {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p))
    if (p->IsFreeSpace()) ++n;
  if (CExtendedPartition* ext = ValidExtended())
    for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p))
      if (p->IsFreeSpace()) ++n;
  return n;
}

// The extended partition counts as one, since it takes a table entry like a primary; three
// primaries and an extended partition therefore fill an MBR.
uint32_t CDisk::GetPrimaryNumber() {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p))
    if (!p->IsFreeSpace()) ++n;
  return n;
}

uint32_t CDisk::GetLogicalNumber() {
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPartitionsNumber() : 0;
}

// Free blocks and the container take numbers too. For primary A, an extended partition with L1 and
// L2, and primary B, the numbers are 0, 1, 2, 3 and 4. GetPartNumber must count in the same order,
// as it is the inverse.
CPartition* CDisk::GetPartByNumber(uint32_t number) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    if (n++ == number) return p;
    if (IsLookedUpExtended(p)) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
        if (n++ == number) return m;
    }
  }
  return nullptr;
}

CPartition* CDisk::GetPrimaryPartByNumber(uint32_t number) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p), ++n)
    if (n == number) return p;
  // The number right behind the last entry stands for the remainder beyond 2 TB: with three
  // entries in the list, 3 gives m_over2Tb, or null if the disk has none.
  return number == n ? m_over2Tb : nullptr;
}

CPartition* CDisk::GetLogicalPartByNumber(uint32_t number) {
  CExtendedPartition* ext = ValidExtended();
  return ext ? ext->GetPartByNumber(number) : nullptr;
}

uint32_t CDisk::GetPartNumber(CPartition* part) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) {
    if (p == part) return n;
    ++n;
    if (IsLookedUpExtended(p)) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      // The members go on from the number after the container's, and n is left at the number of
      // the next list entry.
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m), ++n)
        if (m == part) return n;
    }
  }
  // Zero is a valid part number, so a partition that is not found, null included, needs a value of
  // its own.
  return kNoPartNumber;
}

// Counts from 1, which leaves 0 free to say that the partition has no volume number. Free blocks
// and the extended container get 0.
uint32_t CDisk::GetVolumeNumber(CPartition* part) {
  uint32_t n = 1;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p), ++n)
    if (p == part) return n;
  return 0;
}

uint32_t CDisk::GetPrimaryVolumeNumber(CPartition* part) {
  if (!part || !part->IsPrimary()) return 0;
  uint32_t n = 1;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    // The container is allocated but is no volume, so it is passed without using up a number: with
    // a primary on each side of it, the two get 1 and 2.
    if (IsLookedUpExtended(p)) continue;
    if (p == part) return n;
    ++n;
  }
  return 0;
}

// The count starts again at 1 inside the extended partition, so a logical partition has this
// number as well as the one from GetVolumeNumber, and the two differ as soon as a volume lies in
// front.
uint32_t CDisk::GetLogicalVolumeNumber(CPartition* part) {
  CExtendedPartition* ext = ValidExtended();
  if (!part || part->IsPrimary() || !ext) return 0;
  uint32_t n = 1;
  for (CPartition* p = ext->GetFirstNotFreePartition(); p; p = ext->GetNextNotFreePartition(p), ++n)
    if (p == part) return n;
  return 0;
}

// The inverse of GetVolumeNumber; 0 is refused because it means no volume there.
CPartition* CDisk::GetVolumeByNumber(uint32_t number) {
  if (number == 0) return nullptr;
  uint32_t n = 1;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p), ++n)
    if (n == number) return p;
  return nullptr;
}

CPartition* CDisk::GetPrimaryVolumeByNumber(uint32_t number) {
  if (number == 0) return nullptr;
  uint32_t n = 1;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
    if (IsLookedUpExtended(p)) continue;
    if (n++ == number) return p;
  }
  return nullptr;
}

CPartition* CDisk::GetLogicalVolumeByNumber(uint32_t number) {
  CExtendedPartition* ext = ValidExtended();
  if (number == 0 || !ext) return nullptr;
  uint32_t n = 1;
  for (CPartition* p = ext->GetFirstNotFreePartition(); p; p = ext->GetNextNotFreePartition(p), ++n)
    if (n == number) return p;
  return nullptr;
}

// Trailing spaces are cut from the wanted label, not from the partitions' labels. The comparison
// respects case, and a wanted label is cut to 511 bytes to fit the buffer.
CPartition* CDisk::GetPartByLabel(const char* label) {
  if (!label) return nullptr;
  char wanted[512] = {};
  std::strncpy(wanted, label, sizeof wanted - 1);
  EngineTexts::CutStrEndSpaces(wanted);
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (std::strcmp(p->GetLabel(), wanted) == 0) return p;
  return nullptr;
}

CPartition* CDisk::GetPartByStart(uint64_t start) {
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->GetStart() == start) return p;
  // The walk does not return the container, so it is tested separately, and after the allocated
  // partitions. Free blocks are not found by their start.
  CExtendedPartition* ext = ValidExtended();
  if (ext && ext->GetStart() == start) return ext;
  return nullptr;
}

CPartition* CDisk::GetPartByAddress(uint64_t sector) {
  CPartition* first = GetFirstPartition();
  // A sector before the first entry yields that entry although it does not contain the sector.
  // Callers that need containment must compare the start themselves, as FreeBlockForPlacement
  // does.
  if (first && sector < first->GetStart()) return first;
  for (CPartition* p = first; p; p = NextTop(p)) {
    if (p->GetStart() > sector || sector > p->GetEnd()) continue;
    if (IsLookedUpExtended(p)) {
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
        if (m->GetStart() <= sector && sector <= m->GetEnd()) return m;
    }
    // A sector inside the extended partition that no member covers, such as one of its table
    // sectors, yields the container.
    return p;
  }
  if (m_over2Tb && m_over2Tb->GetStart() <= sector && sector <= m_over2Tb->GetEnd())
    return m_over2Tb;
  return nullptr;
}

CPartition* CDisk::GetPartByLetter(uint16_t letter) {
  // std::toupper is defined just for values of an unsigned char and EOF, so a wider letter is
  // passed on as it is and fails the range test below.
  const uint16_t upper = static_cast<uint16_t>(letter < 128 ? std::toupper(letter) : letter);
  if (upper < 'C' || upper > 'Z') return nullptr;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->GetLetter() == upper || p->GetLockedLetter() == upper) return p;
  return nullptr;
}

CPartition* CDisk::GetPartByPath(char* path, int rewrite) {
  if (!path) return nullptr;
  const size_t prefix = sizeof kDrivePrefix - 1;
  const size_t len = std::strlen(path);
  // "/MyComputer/X:" names a drive; no drive letter has a mount path on
  // this platform, so such a path matches only by its own prefix.
  const bool drivePath = len >= 14 && std::strncmp(path, kDrivePrefix, prefix) == 0 &&
                         std::toupper(static_cast<unsigned char>(path[prefix])) >= 'C' &&
                         std::toupper(static_cast<unsigned char>(path[prefix])) <= 'Z';
  (void)drivePath;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p)) {
    const char* mount = p->GetMountPath();
    // Root is a prefix of every absolute path and would take paths that belong to other volumes,
    // so it does not take part.
    if (!mount[0] || std::strcmp(mount, "/") == 0) continue;
    const size_t m = std::strlen(mount);
    if (m > len || strncasecmp(path, mount, m) != 0) continue;
    // "/Volumes/Win" holds "/Volumes/Win/x" but not "/Volumes/Windows/x".
    if (mount[m - 1] != '/' && path[m] != '\0' && path[m] != '/') continue;
    // The caller's string is overwritten in place: under the mount path "/Volumes/Win",
    // "/Volumes/Win/x" becomes "/x" and "/Volumes/Win" becomes "/".
    if (rewrite) {
      // The rest of the path inside the volume; never longer than the path.
      char rest[1024] = {};
      const char* tail = path + m;
      // Needed when the path ends at the mount path, or when the mount path itself ends in a slash
      // that has been taken off with it.
      if (tail[0] != '/') rest[0] = '/';
      // The bound leaves room for the slash and the terminator.
      std::strncat(rest, tail, sizeof rest - 2);
      std::memcpy(path, rest, std::strlen(rest) + 1);
    }
    return p;
  }
  return nullptr;
}

CPartition* CDisk::GetPartBySymLink(const char*, const char**) { return nullptr; }

CPartition* CDisk::GetPartByVhdSource() {
  if (!IsVHD()) return nullptr;
  // Only a container backed by a file has a host volume to look for.
  const _VIRTUAL_DRIVE_LOCATOR* where = GetVhdLocator();
  if (!where || where->kind != VDL_FILE) return nullptr;
  CPartition* host = VolumeHoldingFile(where->file);
  // A container kept inside another container: what is read and written
  // in the end is the real volume below the chain.
  CDisk* below = host && host->IsVHD() ? host->GetDisk() : nullptr;
  // The host comes from the root manager's model, so the same disk may be another object there and
  // the numbers are compared, not the pointers. Equal numbers end the descent, which would
  // otherwise ask the same disk again.
  if (below && below->GetDiskNumber() != GetDiskNumber()) return below->GetPartByVhdSource();
  return host;
}

CPartition* CDisk::GetBkPart() {
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->IsBackupKist()) return p;
  return nullptr;
}

CPartition* CDisk::GetBkBootPart(bool) {
  // The boot part of the hidden backup partition needs UEFI booting,
  // which no disk of this platform reports.
  return nullptr;
}

// One byte for each letter, with A at index 0, so a volume mounted as C sets index 2. The array
// belongs to the disk and is cleared on each call, so a caller that needs an earlier result must
// copy it.
const uint8_t* CDisk::GetMountedLetters() {
  std::memset(m_mountedLetters, 0, sizeof m_mountedLetters);
  auto mark = [this](CPartition* p) {
    if (!p->IsMounted(0)) return;
    const uint16_t letter = p->GetLetter();
    if (letter >= 'A' && letter <= 'Z') m_mountedLetters[letter - 'A'] = 1;
  };
  for (CPartition* p = GetFirstPartition(); p; p = NextTop(p)) mark(p);
  if (CExtendedPartition* ext = ValidExtended())
    for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p)) mark(p);
  return m_mountedLetters;
}

// Unlike ValidExtended this records an error when there is none, so code that merely probes for an
// extended partition uses the other one.
CExtendedPartition* CDisk::GetExtended() {
  CExtendedPartition* ext = ValidExtended();
  if (!ext) m_lastError = JRV_E_INCOMPATIBLE_DATA;
  return ext;
}

// The result says whether there is room, 1 or 0, and is not a slot index. The extended partition
// counts towards the MBR limit through GetPrimaryNumber.
int CDisk::FindEmptySlotForNewPartition() {
  if (IsDynamic()) return 0;
  if (IsMBR()) {
    if (IsMBRAbsent()) return 0;
    return GetPrimaryNumber() < GetMaxPrimariesNumber() ? 1 : 0;
  }
  if (IsGPT()) {
    if (GetPrimaryNumber() >= GetMaxPrimariesNumber()) return 0;
    // A retained disk needs a free MBR slot besides the free GPT entry, so either table being full
    // refuses the partition.
    if (IsRetained()) {
      uint32_t occupied = 0;
      for (CPartition* slot : m_primarySlots)
        if (slot) ++occupied;
      if (occupied >= m_mbrSlotCount) return 0;
    }
    return 1;
  }
  return 0;
}

// One allocated partition with the pool's type is enough, provided it carries no file system the
// model recognises as formatted.
int CDisk::IsStoragePool() {
  if (!IsGPT()) return 0;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (!p->IsFormatted() && prim::AreGUIDsEqual(p->GetVolumeTypeGUID(), &kStoragePoolGuid))
      return 1;
  return 0;
}
