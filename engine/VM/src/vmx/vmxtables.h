// SPDX-License-Identifier: GPL-2.0-or-later
// The value tables of the VMware writer: guest identifiers, the guest each
// system maps to, and the names of the device records' codes as the .vmx
// file carries them.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmbase.h"

namespace VM {

struct VmxGuestRow {
  uint32_t id;
  char name[32];
  uint32_t system;  // a VMOS value, 0 where none
};

struct VmxStdOsRow {
  uint32_t system;
  uint32_t guest;          // an id of a_guestOS
  uint32_t lowestVersion;  // the lowest config version that knows the guest
};

struct VmxCodeName {
  uint32_t code;
  char name[32];
};

inline constexpr uint32_t kGuestOther = 5;

extern const VmxGuestRow a_guestOS[69];
extern const VmxStdOsRow a_stdOS[23];
extern const VmxCodeName a_productCompatibility[2];
extern const VmxCodeName a_fileType[3];
extern const VmxCodeName a_connectionType[4];
extern const VmxCodeName a_virtualDev[7];
extern const VmxCodeName a_endPoint[2];
extern const VmxCodeName a_deviceType[7];

// The row of `id`, or null.
const VmxGuestRow* FindGuest(uint32_t id);

// The name of `code` in a table, or null when it has no row.
template <uint32_t N>
const char* CodeName(const VmxCodeName (&table)[N], uint32_t code) {
  for (const auto& row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

}  // namespace VM
