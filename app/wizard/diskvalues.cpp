// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/diskvalues.h"

#include <type_traits>

#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

namespace {

// Reads single values out of a disk dictionary, whose entries each hold one of several types. Each
// reader looks its key up through Find and then either visits the value or asks for a string, so a
// missing key and a value of the wrong kind end in the same zero, false or empty text. DiskName
// and PartitionSizesOf build on these readers.
const DiskValue* Find(const DiskDictionary& disk, const char* key) {
  const auto it = disk.find(key);
  return it == disk.end() ? nullptr : &it->second;
}

}  // namespace

double DiskNumber(const DiskDictionary& disk, const char* key) {
  const DiskValue* v = Find(disk, key);
  if (!v) return 0;
  return std::visit(
      [](const auto& x) -> double {
        // Settled at compile time for each type the value can hold, so the cast is never compiled
        // for a string. A bool counts as arithmetic and reads as 1 or 0.
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>)
          return static_cast<double>(x);
        else
          return 0;
      },
      *v);
}

int32_t DiskInt(const DiskDictionary& disk, const char* key) {
  const DiskValue* v = Find(disk, key);
  if (!v) return 0;
  return std::visit(
      [](const auto& x) -> int32_t {
        // The cast drops a fraction. Byte counts go through DiskNumber instead, as they soon pass
        // the 2^31 - 1 that fits here.
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>)
          return static_cast<int32_t>(x);
        else
          return 0;
      },
      *v);
}

bool DiskFlag(const DiskDictionary& disk, const char* key) {
  const DiskValue* v = Find(disk, key);
  if (!v) return false;
  return std::visit(
      [](const auto& x) -> bool {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>)
          return x != 0;
        else
          return false;
      },
      *v);
}

std::string DiskText(const DiskDictionary& disk, const char* key) {
  const DiskValue* v = Find(disk, key);
  // get_if gives null when the value is not a string, so a number is not turned into text.
  if (const std::string* s = v ? std::get_if<std::string>(v) : nullptr) return *s;
  return {};
}

std::string DiskName(const DiskDictionary& disk) {
  std::string name = DiskText(disk, "name");
  // The disk layer's word for a disk it knows nothing of names nothing.
  if (!name.empty() && name != "Unknown") return name;
  // Number 0 shows as "Disk 1", and so does a missing number. The sum is made in 64 bits, so
  // 2147483647 gives 2147483648 and does not overflow.
  return FormatWithObjects(Localized("disk.unnamed"),
                           {std::to_string(int64_t{DiskInt(disk, "number")} + 1)});
}

PartitionSizes PartitionSizesOf(const DiskDictionary& disk) {
  return PartitionSizes{DiskText(disk, "leftLabel"), DiskText(disk, "rightLabel"),
                        DiskNumber(disk, "leftSize"), DiskNumber(disk, "rightSize")};
}

}  // namespace vxapp
