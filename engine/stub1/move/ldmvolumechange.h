// SPDX-License-Identifier: GPL-2.0-or-later
// Carrying a change of a partition's entry into the volume items of its
// Windows dynamic disk group (ldmvolumechange.cpp).
#pragma once

#include <cstdint>

#include "engine/stub1/model/part/part.h"

namespace FDISK {
struct FDISK_ITEM;
}  // namespace FDISK

class CLdmVolumeChange {
 public:
  explicit CLdmVolumeChange(CPartition& part) : m_part(part) {}

  // The volume item moves by shift sectors and takes the entry's current
  // size; the group's database is written. Nothing on a basic or LVM2 disk
  // or in a virtual step.
  JRV_STATUS MoveResizeVolumeFDisk(int64_t shift);

 private:
  // Each piece of the group's volumes that lies on a disk of this machine
  // drops its item, or takes its volume's item again.
  enum class Binding : uint8_t { Detach, Attach };
  void WalkGroup(FDISK::IFDiskItem* group, Binding binding);
  void BindPiece(FDISK::IFDiskItem* volume, const FDISK::FDISK_ITEM& member,
                 const FDISK::FDISK_ITEM& memberDisk, Binding binding);
  JRV_STATUS SendChange(CDisk* disk, FDISK::IFDiskItem* volume, int64_t shift);

  CPartition& m_part;
  CComputer* m_computer = nullptr;
};
