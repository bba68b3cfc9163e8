// SPDX-License-Identifier: GPL-2.0-or-later
// What the file RW block asks of its neighbours that are not built yet:
// the RW-block plug-in manager of the virtual drive back-ends and the
// creator of files inside a partition's volume of the archive layer.
// Small forms of our own until their owners replace them.
#pragma once
#include <cstdint>

class CNAFile;
class CPartitionBase;

// Serves files under "plugin://" paths.
class CRwbxPluginManager {
 public:
  virtual ~CRwbxPluginManager() = default;
  // A new file object for the manager's paths, or null.
  virtual CNAFile* NewFile() = 0;
};

// The process-wide manager; null while none was created (always, so far).
extern CRwbxPluginManager* g_RwbxPluginManager;

// A file object whose paths are served by the manager, or null.
CNAFile* CreateRwbxFile(CRwbxPluginManager* manager);

// A file object for files inside the partition's volume through the
// file-system bridge (readOnly: 0 writable, 1 read-only), or null with the
// reason in the partition's last error.
CNAFile* CreateJrvOMVLFile(CPartitionBase* partition, int readOnly);
