// SPDX-License-Identifier: GPL-2.0-or-later
// The name a GPT entry gives its partition, as the table holds it: 36
// UTF-16 units, zero-padded. A Mac's disk utility and Windows show it
// ("EFI System Partition", "Macintosh HD", "BOOTCAMP"), so a copy, a
// backup and a restore of the partition carry it with the entry's other
// fields; an empty name leaves the commit to name the entry by its type.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/fdisk/dlrecords.h"

struct GptName {
  static constexpr size_t kUnits = 36;
  uint16_t units[kUnits] = {};

  static GptName Of(const FDISK::PARTITION_INFORMATION_GPT& gpt) {
    GptName n;
    for (size_t i = 0; i < kUnits; ++i) n.units[i] = gpt.Name[i];
    return n;
  }
  void Into(FDISK::PARTITION_INFORMATION_GPT* gpt) const {
    for (size_t i = 0; i < kUnits; ++i) gpt->Name[i] = units[i];
  }
  bool Empty() const {
    return std::all_of(units, units + kUnits, [](uint16_t u) { return u == 0; });
  }
  bool operator==(const GptName& other) const {
    return std::equal(units, units + kUnits, other.units);
  }
};
