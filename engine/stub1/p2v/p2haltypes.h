// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel and HAL types a 32-bit Windows 2000, XP or Server 2003 can
// start with, the files each needs in system32, and the rules that say
// which types a run can offer and which one becomes the default. Tables
// only: the stage that copies the files and writes boot.ini and the
// registry is p2kernelhal.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

// The types; the order is that of the boot.ini entries a run adds.
enum P2HalType : int32_t {
  P2_HAL_NONE = -1,  // a file that belongs to no type of its own
  P2_HAL_ACPI = 0,
  P2_HAL_UNI = 1,
  P2_HAL_MULTI = 2,
  P2_HAL_STANDARD = 3,
  P2_HAL_OLD = 4,  // the kernel and HAL the installation had
};
inline constexpr int32_t kP2HalTypeCount = 5;
// The types whose files come out of the CAB archives.
inline constexpr int32_t kP2HalExtractedTypes = 4;

struct P2HalTypeInfo {
  const char* description;  // boot.ini title and the name in messages
  const char* setting;      // the settings text that chooses it
  const char* kernel;       // the /kernel= of its boot.ini entry
  const char* hal;          // the /hal= of its boot.ini entry
};
// Indexed by P2HalType (0 to 4).
extern const P2HalTypeInfo kP2HalTypes[kP2HalTypeCount];

// One file of system32 that the backup or the extraction handles: backed
// up (copied to its second name), or extracted from the CAB archives,
// under its second name when `copy` is marked.
struct P2HalFileRow {
  P2HalType type;
  const char* file;
  const char* secondName;  // null: none
  bool backup;
  bool extract;
  bool copy;
};
extern const P2HalFileRow Reg_P2P_FilesSetHal1[];
extern const size_t kP2HalFileRows;

// For a chosen type, in order: the files copied over the names Windows
// starts.
struct P2HalActivateRow {
  P2HalType type;
  const char* file;
  const char* activeName;
};
extern const P2HalActivateRow Reg_P2P_FilesSetHal2[];
extern const size_t kP2HalActivateRows;

// Which types a run can still offer.
struct P2HalAvailability {
  bool type[kP2HalExtractedTypes] = {true, true, true, true};
  bool backedUp = true;   // the installed kernel and HAL were kept
  bool cabFound = false;  // some CAB archive was found at all

  // A row that could not be done takes away the types that need it: the
  // uniprocessor kernel (a type 3 row) is needed by types 0, 1 and 3.
  void RowFailed(P2HalType rowType);
  bool AnyExtracted() const;
  // Type 4 stays available while the backup holds.
  bool Offers(P2HalType t) const;
};

// The default type for a settings text (letter case ignored): an unknown
// text, or a type the run cannot offer, gives P2_HAL_OLD.
P2HalType P2_DefaultHalType(const char* setting, const P2HalAvailability& available);

// The values of the HAL device's registry for the ACPI types.
struct P2HalRegistryValues {
  const char* infSection;
  const char* matchingDeviceId;  // also the device's hardware id
  const char* driverDesc;        // also the device's description
};
// The values for types 0 to 2; null for the others.
const P2HalRegistryValues* P2_HalRegistryValues(P2HalType t);
