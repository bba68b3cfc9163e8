// SPDX-License-Identifier: GPL-2.0-or-later
// One drive an operation on whole virtual drives works on: the connected
// drive a locator names, used as it is and left open, or else the drive
// opened here by its locator and closed again when the use ends.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class VIMRWBlock;
class LocalVIMRWBlock;
struct _VIRTUAL_DRIVE_LOCATOR;
struct _EXTERNAL_ERROR;

// The open parameters of a drive that is not connected.
struct VhdOpen {
  uint32_t flags = 0;
  uint32_t mode = 0;
  const char* text = nullptr;  // the open text (password) field, 257 bytes
  _EXTERNAL_ERROR* error = nullptr;
};

// The first failure wins: a later code is the answer only after success.
inline void KeepFirst(JRV_STATUS& status, JRV_STATUS next) {
  if (status == JRV_OK) status = next;
}

class VhdUse {
 public:
  VhdUse() = default;
  VhdUse(const VhdUse&) = delete;
  VhdUse& operator=(const VhdUse&) = delete;
  ~VhdUse() { Release(); }

  // Whether the locator names a connected drive, without opening one.
  static bool IsConnected(const _VIRTUAL_DRIVE_LOCATOR* locator);

  // The connected drive for the locator, or the drive opened with `open`.
  JRV_STATUS Acquire(const _VIRTUAL_DRIVE_LOCATOR* locator, const VhdOpen& open);
  // Takes over a drive this operation made itself.
  void Adopt(VIMRWBlock* block);

  VIMRWBlock* Block() const { return m_block; }
  bool OpenedHere() const { return m_openedHere; }
  // The drive as a local container (an image file), or null.
  LocalVIMRWBlock* Local() const;

  // Closes a drive opened here: what it still held in memory is written
  // out, and a failure to do so is the answer (0 for a connected drive,
  // which stays open).
  JRV_STATUS Release();

 private:
  VIMRWBlock* m_block = nullptr;
  bool m_openedHere = false;
};
