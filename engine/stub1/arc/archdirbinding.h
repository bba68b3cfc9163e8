// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database lives in a folder above the operation layer
// (engine/archdb). It installs this binding when it is part of the engine,
// so that the manager can point it at its place, load it at the engine's
// start and save it at the end without knowing its classes. Without a
// binding the engine runs without an archive database.
#pragma once
#include <cstdint>

class IArchiveDirectoryBinding {
 public:
  // Without reload: the place from the settings, then a load. With reload:
  // a flush, then a load from the place already held. The load's result.
  virtual int Init(bool reload, const char* location, const char* name) = 0;
  // Saves the database and releases it.
  virtual void Free() = 0;
  // Saves the database where it is kept and keeps it loaded.
  virtual void Save() = 0;
  // A flush, the new place, then a load from there; the load's result.
  virtual int Relocate(const char* location, const char* name) = 0;
  // The database's table object for a caller in the same process, made on
  // first use; null when it cannot be made.
  virtual void* Table() = 0;

 protected:
  ~IArchiveDirectoryBinding() = default;
};

// Null until the archive database installs itself.
void SetArchiveDirectoryBinding(IArchiveDirectoryBinding* binding);
IArchiveDirectoryBinding* GetArchiveDirectoryBinding();
