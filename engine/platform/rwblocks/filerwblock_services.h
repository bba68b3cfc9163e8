// SPDX-License-Identifier: GPL-2.0-or-later
// What the file RW block asks of its neighbours: file objects for
// "plugin://" paths, which the RW-block plug-in manager of the operation
// layer (above this one) serves, and the creator of files inside a
// partition's volume.
#pragma once
#include <cstdint>

class CNAFile;
class CPartitionBase;

// While the plug-in manager exists, the engine's start installs here the
// maker of its file objects (a new, closed file, or null); null while there
// is no manager.
using PluginFileMaker = CNAFile* (*)();
extern PluginFileMaker g_pluginFileMaker;

// A file object for files inside the partition's volume through the
// file-system bridge (readOnly: 0 writable, 1 read-only), or null with the
// reason in the partition's last error.
CNAFile* CreateJrvOMVLFile(CPartitionBase* partition, int readOnly);
