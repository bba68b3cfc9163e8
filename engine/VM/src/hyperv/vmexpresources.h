// SPDX-License-Identifier: GPL-2.0-or-later
// The templates every device resource of a Hyper-V export is made from,
// and the fixed identifier texts of the export.
#pragma once
#include <cstdint>

#include "engine/VM/src/hyperv/vmexp.h"

namespace VM {

struct ExpResourceTemplate {
  ExpResourceKind kind;
  const char* allocationUnits;
  const char* caption;  // also the ElementName, by which resources are recognised
  const char* description;
  const char* classId;  // the second part of InstanceID
  uint32_t limit;
  const char* subType;
  uint32_t resourceType;
};

// The template of `kind`; null when there is none.
const ExpResourceTemplate* SearchRes(ExpResourceKind kind);
// The kind whose template's element name begins `elementName`; 0 for none.
uint32_t ResourceKindOf(const char* elementName);

inline constexpr char kInstancePrefix[] = "Microsoft:";
inline constexpr uint32_t kInstancePrefixLength = 10;
// "Microsoft:" and the machine identifier.
inline constexpr uint32_t kStampLength = kInstancePrefixLength + kExpIdLength;
inline constexpr char kParentReference[] = "Msvm_ResourceAllocationSettingData.InstanceID=\"";

// A decimal number of at most two digits, as the export numbers devices; a
// number of 100 or more writes nothing. Its length; terminated.
uint32_t SmallNumber(uint32_t value, char* out);

}  // namespace VM
