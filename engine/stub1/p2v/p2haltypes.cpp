// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2haltypes.h"

#include <strings.h>

#include <iterator>

const P2HalTypeInfo kP2HalTypes[kP2HalTypeCount] = {
    {"ACPI PC", "ACPI", "ntkrnlup.exe", "halacpi.dll"},
    {"Uniprocessor PC", "Uni", "ntkrnlup.exe", "halaacpi.dll"},
    {"Multiprocessor PC", "Multi", "ntkrnlmp.exe", "halmacpi.dll"},
    {"Legacy PC", "Standard", "ntkrnlup.exe", "halstd.dll"},
    {"Old kernel & HAL", "Old", "ntkrnold.exe", "halold.dll"},
};

// The installed files are kept first; then the alternatives come out of
// the archives, the uniprocessor kernels and the standard HAL under their
// second names, since their archive names are the ones Windows starts.
const P2HalFileRow Reg_P2P_FilesSetHal1[] = {
    {P2_HAL_OLD, "ntoskrnl.exe", "ntkrnold.exe", true, false, false},
    {P2_HAL_NONE, "ntkrnlpa.exe", "ntkpaold.exe", true, false, false},
    {P2_HAL_OLD, "hal.dll", "halold.dll", true, false, false},
    {P2_HAL_STANDARD, "ntoskrnl.exe", "ntkrnlup.exe", false, true, true},
    {P2_HAL_NONE, "ntkrnlpa.exe", "ntkrpaup.exe", false, true, true},
    {P2_HAL_MULTI, "ntkrnlmp.exe", nullptr, false, true, false},
    {P2_HAL_NONE, "ntkrpamp.exe", nullptr, false, true, false},
    {P2_HAL_STANDARD, "hal.dll", "halstd.dll", false, true, true},
    {P2_HAL_ACPI, "halacpi.dll", nullptr, false, true, false},
    {P2_HAL_UNI, "halaacpi.dll", nullptr, false, true, false},
    {P2_HAL_MULTI, "halmacpi.dll", nullptr, false, true, false},
};
const size_t kP2HalFileRows = std::size(Reg_P2P_FilesSetHal1);

// The uniprocessor kernels come out of the archives under names of their
// own (never over the names Windows starts, which a cut would leave with
// a kernel the installation never had), so the types that use them copy
// them over the active names here.
const P2HalActivateRow Reg_P2P_FilesSetHal2[] = {
    {P2_HAL_ACPI, "ntkrnlup.exe", "ntoskrnl.exe"},
    {P2_HAL_ACPI, "ntkrpaup.exe", "ntkrnlpa.exe"},
    {P2_HAL_ACPI, "halacpi.dll", "hal.dll"},
    {P2_HAL_UNI, "ntkrnlup.exe", "ntoskrnl.exe"},
    {P2_HAL_UNI, "ntkrpaup.exe", "ntkrnlpa.exe"},
    {P2_HAL_UNI, "halaacpi.dll", "hal.dll"},
    {P2_HAL_MULTI, "ntkrnlmp.exe", "ntoskrnl.exe"},
    {P2_HAL_MULTI, "ntkrpamp.exe", "ntkrnlpa.exe"},
    {P2_HAL_MULTI, "halmacpi.dll", "hal.dll"},
    {P2_HAL_STANDARD, "ntkrnlup.exe", "ntoskrnl.exe"},
    {P2_HAL_STANDARD, "ntkrpaup.exe", "ntkrnlpa.exe"},
    {P2_HAL_STANDARD, "halstd.dll", "hal.dll"},
    {P2_HAL_OLD, "ntkrnold.exe", "ntoskrnl.exe"},
    {P2_HAL_OLD, "ntkpaold.exe", "ntkrnlpa.exe"},
    {P2_HAL_OLD, "halold.dll", "hal.dll"},
};
const size_t kP2HalActivateRows = std::size(Reg_P2P_FilesSetHal2);

void P2HalAvailability::RowFailed(P2HalType rowType) {
  switch (rowType) {
    case P2_HAL_ACPI:
    case P2_HAL_UNI:
    case P2_HAL_MULTI:
      type[rowType] = false;
      break;
    case P2_HAL_STANDARD:
      type[P2_HAL_STANDARD] = type[P2_HAL_ACPI] = type[P2_HAL_UNI] = false;
      break;
    default:
      break;
  }
}

bool P2HalAvailability::AnyExtracted() const {
  for (bool t : type)
    if (t) return true;
  return false;
}

bool P2HalAvailability::Offers(P2HalType t) const {
  if (t == P2_HAL_OLD) return backedUp;
  return t >= 0 && t < kP2HalExtractedTypes && type[t];
}

P2HalType P2_DefaultHalType(const char* setting, const P2HalAvailability& available) {
  if (setting == nullptr) return P2_HAL_OLD;
  for (int32_t t = 0; t < kP2HalTypeCount; ++t) {
    if (strcasecmp(setting, kP2HalTypes[t].setting) != 0) continue;
    const auto type = static_cast<P2HalType>(t);
    return available.Offers(type) ? type : P2_HAL_OLD;
  }
  return P2_HAL_OLD;
}

const P2HalRegistryValues* P2_HalRegistryValues(P2HalType t) {
  static const P2HalRegistryValues kValues[] = {
      {"ACPIPIC_UP_HAL", "acpipic_up", "Advanced Configuration and Power Interface (ACPI) PC"},
      {"ACPIAPIC_UP_HAL", "acpiapic_up", "ACPI Uniprocessor PC"},
      {"ACPIAPIC_MP_HAL", "acpiapic_mp", "ACPI Multiprocessor PC"},
  };
  return t >= P2_HAL_ACPI && t <= P2_HAL_MULTI ? &kValues[t] : nullptr;
}
