// SPDX-License-Identifier: GPL-2.0-or-later
// What a continuous-increment task is on disk: its folder, the base slots
// B000 to B999 in it, each with one base container and up to 1000
// differencing containers i000 to i999 named after the task and the key of
// the source volume; and the search for the slot and the name the next run
// writes.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CLogFile;
class CNAFile;
class CPartition;
struct _MAKE_CDP_INCREMENT_INFO;

namespace VD_ArcSupp {

inline constexpr uint32_t kCdpSlots = 1000;
inline constexpr uint32_t kCdpIncrements = 1000;
// The room every name of a task is built in, its NUL included.
inline constexpr uint32_t kCdpPathBytes = 1024;
// The volume name's text, in UTF-8, is read into this many bytes.
inline constexpr uint32_t kCdpVolumeNameBytes = 128;

// The file extension of a container type the task may use; null for any
// other type (QVHD included).
const char* VD_ArcSupp_CdpExtension(uint32_t containerType);

// The task name names a folder inside the location: not empty, no
// separator, no character a Windows name may not hold, not "." or "..".
bool VD_ArcSupp_CdpTaskNameValid(const char* name);

// The request of action 371 as the action reads it, checked without the
// model.
struct CdpRequestView {
  std::string task;
  const char* masks = nullptr;  // the exclude list; null when empty
  uint32_t maskLength = 0;
  const char* ext = nullptr;  // the containers' extension
};

// The block against its length (JRV_E_BAD_PARAMETER without one,
// JRV_E_PARAM_TOO_SMALL when short), its task name (ended inside its
// field) and its exclude list, which must lie inside the block and end
// there with its NUL: JRV_E_BAD_PARAMETER otherwise.
JRV_STATUS VD_ArcSupp_CdpCheckTask(void* block, uint32_t length, CdpRequestView* out);
// The location (a file path, not empty, ended inside its field) and the
// container type: JRV_E_BAD_PARAMETER otherwise.
JRV_STATUS VD_ArcSupp_CdpCheckLocation(_MAKE_CDP_INCREMENT_INFO* request, CdpRequestView* out);

// The key of a source volume: the text between the first "{" and the last
// "}" of its Windows volume name (null or empty: none), else
// "Part_<disk>_<start sector in 16 hex digits>".
std::string VD_ArcSupp_CdpKeyFromVolumeName(const char16_t* volumeName, uint32_t disk,
                                            uint64_t start);
std::string VD_ArcSupp_CdpVolumeKey(CPartition* source);

// The names of one task. Every Format* answers false when the name would
// not fit kCdpPathBytes (a cut name would point elsewhere).
struct CdpTaskNames {
  std::string folder;  // location + "/" + task name
  std::string task;
  std::string key;
  const char* ext = nullptr;

  bool FormatTaskFolder(const char* location, std::string* out) const;
  bool FormatSlotFolder(uint32_t slot, std::string* out) const;
  bool FormatBase(uint32_t slot, std::string* out) const;
  bool FormatIncrement(uint32_t slot, uint32_t increment, std::string* out) const;
};

// The name a new container is made under until it is whole: the final
// name with ".pending" before its extension. No search of the task
// matches it, so a run cut short leaves nothing the next run builds on.
std::string VD_ArcSupp_CdpPendingPath(const std::string& path);

// Where the next run of a task writes, as the task folder shows it.
struct CdpSlots {
  bool slotFound = false;  // some slot folder exists; `slot` is the latest
  uint32_t slot = 0;
  bool baseFound = false;  // the latest slot holds its base container
  std::string parent;      // with baseFound: the latest container of the slot
  std::string increment;   // with baseFound: the new increment's path
  // The slot a new base goes into: after a complete latest slot, else the
  // latest slot itself (a slot without its base), else the first.
  uint32_t NewBaseSlot() const { return slotFound ? (baseFound ? slot + 1 : slot) : 0; }
};

// Searches the task folder through `storage` (files that exist give
// GetFileAttributes other than all ones) and writes what it found into the
// log (may be null). JRV_E_NO_FREE_ENTRY when all slots, or all increments
// of the latest slot, are in use.
JRV_STATUS VD_ArcSupp_CdpFindSlots(CNAFile* storage, const CdpTaskNames& names, CdpSlots* out,
                                   CLogFile* log);

}  // namespace VD_ArcSupp
