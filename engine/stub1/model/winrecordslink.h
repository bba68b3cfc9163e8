// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows installations, registries and boot stores on the model's
// volumes are read and corrected above the model (engine/stub1/winrecords/).
// The model's edits that must tell them of a change, and its checks that
// ask what Windows is on a volume, reach them through this link, which the
// Windows records fill in when their code is loaded
// (engine/stub1/winrecords/winrecords_answers.cpp), before any engine call.
// Until then no Windows is found and nothing is corrected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CComputer;
class CDisk;
class CPartition;
struct _GUID;

// One Windows installation found on a volume.
struct WindowsFound {
  std::string root;       // its folder at the volume's root; may be empty
  bool hasRoot = false;   // the folder was found
  bool hasStore = false;  // a boot store was found with it
  uint32_t winFlags = 0;  // its Windows version word (WINVER_FLAGS)
};

// What the search reads of each installation.
enum class WindowsProbe : uint8_t {
  Presence,  // where it is and whether a boot store is with it
  Version,   // also its Windows version word
};

// The references of a disk's volumes as Windows knows them, taken before
// the disk's style changes and handed back to the correction after it.
class StyleChangeRefs {
 public:
  virtual ~StyleChangeRefs() = default;
};

// What follows a disk's change of style besides the mount entries.
struct ConversionFix {
  bool bcdObjects = false;   // the boot stores are corrected as objects (else entry by entry)
  bool migrateBoot = false;  // the EFI boot files move to the new style's boot path
};

// How a boot store names a partition: by the disk's MBR signature and the
// partition's byte offset, or by the disk's and the partition's GUIDs.
enum class BootEntryRef : uint8_t { ByOffset, ByGuid };

struct WinRecordsLink {
  std::vector<WindowsFound> (*windowsOn)(CPartition* part, WindowsProbe probe) = nullptr;
  bool (*storeNames)(CPartition* withStore, CPartition* lookedFor) = nullptr;
  bool (*storesByGuid)(CDisk* disk) = nullptr;
  void (*afterMoveOrResize)(CPartition* part, uint64_t oldStartBytes,
                            uint64_t oldLengthBytes) = nullptr;
  void (*afterUndelete)(CPartition* part) = nullptr;
  void (*afterDelete)(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes,
                      BootEntryRef ref, const _GUID* diskGuid, const _GUID* partGuid) = nullptr;
  std::unique_ptr<StyleChangeRefs> (*takeRefs)(CDisk* disk) = nullptr;
  void (*afterToMbr)(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) = nullptr;
  void (*afterToGpt)(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) = nullptr;
};

extern WinRecordsLink g_winRecordsLink;

namespace winrecords {

// The Windows installations on the volume, in the order the search found
// them; none when the search found none.
std::vector<WindowsFound> WindowsOn(CPartition* part, WindowsProbe probe);
// Windows and a boot store are on withStore and, when lookedFor is given,
// that store names lookedFor.
bool StoreNames(CPartition* withStore, CPartition* lookedFor);
// The boot stores name the disk's partitions by GUID (else by signature
// and byte offset).
bool StoresByGuid(CDisk* disk);
// The corrections after a change; silent, the change stands either way.
void AfterMoveOrResize(CPartition* part, uint64_t oldStartBytes, uint64_t oldLengthBytes);
void AfterUndelete(CPartition* part);
// The boot entries that point at the deleted partition at startBytes of
// the disk go from every boot store of the computer; the GUIDs count only
// with ByGuid and when both are given.
void AfterDelete(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes, BootEntryRef ref,
                 const _GUID* diskGuid, const _GUID* partGuid);
// Taken before a disk's style changes; null while nothing can be corrected.
std::unique_ptr<StyleChangeRefs> TakeRefs(CDisk* disk);
// After a conversion to MBR (or to a hybrid MBR) and to GPT.
void AfterToMbr(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix);
void AfterToGpt(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix);

}  // namespace winrecords
