// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/vmexpresources.h"

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

constexpr char kIdeClass[] = "83F8638B-8DCA-4152-9EDA-2CA8B33039B4";

// clang-format off
constexpr ExpResourceTemplate g_Resources[] = {
  {ExpResourceKind::keyboard, "Keyboards", "Keyboard",
   "Settings for the Microsoft Virtual Keyboard.", "655BC5C5-A784-46B7-81BC-E26328F7EB0E", 1,
   "Microsoft Virtual Keyboard", 13},
  {ExpResourceKind::mouse, "Mice", "Mouse", "Settings for the Microsoft Synthetic Mouse.",
   "58F75A6D-D949-4320-99E1-A2A2576D581C", 1, "Microsoft Synthetic Mouse", 13},
  {ExpResourceKind::display, "Controllers", "Display Controller",
   "Settings for the Microsoft Emulated Display Controller.",
   "7D80D3DB-61EE-4879-8879-5609F1100AD0", 1, "Microsoft S3 Display Controller", 20},
  {ExpResourceKind::ideController, "Controllers", "IDE Controller",
   "Settings for the Microsoft Virtual IDE Controller.", kIdeClass, 2,
   "Microsoft Emulated IDE Controller", 5},
  {ExpResourceKind::hardDrive, "Hard Drives", "Hard Drive",
   "Settings for the Microsoft Virtual Hard Drive.", kIdeClass, 1,
   "Microsoft Synthetic Disk Drive", 22},
  {ExpResourceKind::diskImage, "Disks", "Hard Disk Image",
   "Settings for the Microsoft Hard Disk Image.", kIdeClass, 1, "Microsoft Virtual Hard Disk",
   21},
  {ExpResourceKind::dvdDrive, "DVD Drives", "DVD Drive",
   "Settings for the Microsoft Virtual DVD Drive.", kIdeClass, 1,
   "Microsoft Synthetic DVD Drive", 16},
};
// clang-format on

}  // namespace

const ExpResourceTemplate* SearchRes(ExpResourceKind kind) {
  for (const ExpResourceTemplate& t : g_Resources)
    if (t.kind == kind) return &t;
  return nullptr;
}

uint32_t ResourceKindOf(const char* elementName) {
  if (!elementName) return 0;
  for (const ExpResourceTemplate& t : g_Resources)
    if (Strncmp(elementName, t.caption, Strlen(t.caption)) == 0 &&
        Strlen(elementName) >= Strlen(t.caption))
      return static_cast<uint32_t>(t.kind);
  return 0;
}

uint32_t SmallNumber(uint32_t value, char* out) {
  const uint32_t n = Num2Str(value, out, 2, 1, 10, false);
  out[n] = 0;
  return n;
}

}  // namespace VM
