// SPDX-License-Identifier: GPL-2.0-or-later
// The computer as the layers below the disk model see it: its disks in
// order and by number or identity. The engine's computer object
// (CComputer, engine/stub1) derives from it.
#pragma once
#include <cstdint>

#include "engine/base/container.h"
#include "engine/base/diskbase.h"

struct ObjID_tag;

class CComputerBase : public CContainer {
 public:
  virtual CDiskBase* GetFirstDisk() = 0;
  CDiskBase* GetNextDisk(CDiskBase* disk) { return DiskAfter(disk); }
  virtual CDiskBase* GetDiskByNumber(uint32_t number) = 0;
  // The first disk whose GUID equals the identifier's (when that is not all
  // zero), else whose volume-group UUID does (when not empty), else whose
  // MBR signature does (when not 0); null when none matches.
  virtual CDiskBase* GetDiskByIdentity(const ObjID_tag* id) = 0;

 protected:
  CComputerBase() : CContainer(OBJ_TYPE_COMPUTER) {}

  virtual CDiskBase* DiskAfter(CDiskBase* disk) = 0;
};
