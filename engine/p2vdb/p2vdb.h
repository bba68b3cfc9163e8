// SPDX-License-Identifier: GPL-2.0-or-later
// The P2V hardware database: what a virtual machine built from a physical
// Windows system may hold. The engine makes one object at its first call
// and destroys it when it stops; the object reads its file only when a
// query first needs it, and again after a read that failed, so making it
// never touches the disk and a file written later is still found.
//
// Every query takes its action block (engine/api/actblocks_p2vdb.h) and
// returns 0, 0x1100A (a missing block, or a value the database does not
// know, or a file that could not be read) or 0x1001A (no memory).
#pragma once
#include <cstdint>

#include "engine/api/actblocks_p2vdb.h"

class CLogFile;

class TwlP2VDB {
 public:
  // Destroys the object and everything it holds.
  virtual void Destroy() = 0;
  // The OR of the OSes the file lists; 0 when it cannot be read.
  virtual uint32_t GetOses() = 0;
  virtual uint32_t GetTargets(_VIRTUAL_MACHINE_TARGETS* r) = 0;
  virtual uint32_t GetOSInfo(_VIRTUAL_MACHINE_OS_INFO* r) = 0;
  virtual uint32_t GetTargetInfo(_VIRTUAL_MACHINE_TARGET_INFO* r) = 0;
  virtual uint32_t GetTargetVersionInfo(_VIRTUAL_MACHINE_TARGET_VERSION_INFO* r) = 0;
  virtual uint32_t GetVirtualDriveCreateParams(_VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS* r) = 0;
  virtual uint32_t GetDeviceInfo(_VIRTUAL_MACHINE_DEVICE_INFO* r) = 0;
  // Needs no file: the names come from the engine's tables.
  virtual uint32_t GetDeviceSubtypeInfo(_VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO* r) = 0;
  // `length` is the block's: the machine description must lie inside it.
  virtual uint32_t GetVmAdjustInfo(_VIRTUAL_MACHINE_VM_ADJUST_INFO* r, uint32_t length) = 0;
  // `length` is the block's: the folder and file name texts lie inside it.
  // The location made belongs to the caller until FreeDriveLocation.
  virtual uint32_t GetDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r, uint32_t length) = 0;
  // Releases the location of `r` once; a second call finds none.
  virtual void FreeDriveLocation(_VIRTUAL_MACHINE_DRIVE_LOCATION* r) = 0;

  // The database file the object reads on first need.
  virtual const char* GetPath() const = 0;
  // The text of an id the queries gave (P2vTextId), or null for none and
  // for an id that names nothing (any more).
  virtual const char* GetText(P2vTextId id) = 0;

 protected:
  ~TwlP2VDB() = default;
};

// A database over the file at path (at most 255 characters are kept), with
// nothing read yet; null when memory runs out. log, when given, receives
// the database's lines from now on instead of "p2vdb.log".
TwlP2VDB* CreateP2vDbOverXml(const char* path, CLogFile* log);
