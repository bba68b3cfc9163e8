// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the registry hive engine (namespace REGNT). Every hive
// operation answers 0 or one of these; the layers above pass them on
// unchanged, and RegError keeps quiet for the two "not found" codes so
// that look-ups may probe freely.
#pragma once
#include <cstdint>

namespace REGNT {

enum : uint32_t {
  REG_OK = 0,
  // No engine, a handle that names no key, a null name, a cell to be
  // freed that is not in use.
  REG_E_BAD_ARGUMENT = 0xA0000301,
  // The base block is refused at open.
  REG_E_BAD_HEADER = 0xA0000302,
  // A change asked of a read-only hive.
  REG_E_READ_ONLY = 0xA0000304,
  // A reference to a missing or wrongly signed cell, a record larger than
  // its cell, a bad bin, a loop.
  REG_E_CORRUPTED = 0xA0000305,
  // A key or value that a look-up did not find.
  REG_E_NOT_FOUND = 0xA0000306,
  // An enumeration index at or past the end.
  REG_E_NO_MORE_ITEMS = 0xA0000307,
  REG_E_NOT_IMPLEMENTED = 0xA0000308,
  REG_E_NO_MEMORY = 0xA000030A,
  // The key has subkeys, or is marked as one that cannot be deleted.
  REG_E_CANNOT_DELETE = 0xA000030C,
  // The value to delete does not exist.
  REG_E_NO_SUCH_VALUE = 0xA000030D,
  // Big data of more than one segment, which cannot be handed out as one
  // pointer into the hive.
  REG_E_SEGMENTED_DATA = 0xA000030E,
};

}  // namespace REGNT
