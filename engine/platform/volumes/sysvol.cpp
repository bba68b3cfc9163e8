// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/sysvol.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "mirel/errorcodes.h"

uint8_t bIsSystemFreezed = 0;

int BIO_IsSystemFreezed() { return bIsSystemFreezed; }

uint32_t BIO_IsPathOnSystemVolume(const char* path, int* onSystem) {
  if (!path || !onSystem) return JRV_E_BAD_PARAMETER;

  char* folder = strdup(path);
  if (!folder) return JRV_E_NO_MEMORY;
  // Measure the folder that holds the file: a path ending in "/" already
  // names one, and a path without "/" is measured as it is.
  size_t len = std::strlen(folder);
  if (len == 0 || folder[len - 1] != '/') {
    if (char* slash = std::strrchr(folder, '/')) slash[1] = 0;
  }

  // The root file system is the one that holds "/": same device.
  struct stat st, root;
  bool ok = stat(folder, &st) == 0 && stat("/", &root) == 0;
  std::free(folder);
  if (!ok) return JRV_E_SYSTEM;
  *onSystem = st.st_dev == root.st_dev ? 1 : 0;
  return 0;
}
