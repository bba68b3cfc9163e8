// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/vdconnection.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/locator.h"
#include "engine/base/stubmanbase.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

uint32_t CreateConnectionString(const _STUB_FILE_INFO* file, char** text) {
  if (!file || !text) return JRV_E_BAD_PARAMETER;
  ObjID_tag id{};
  const ObjID_tag* partition = nullptr;
  if (file->kind != SFI_HOST_PATH) {
    if (file->partHandle != 0) {
      if (const JRV_STATUS rc = CStubManBase::GetObjID(file->partHandle, &id)) return rc;
    } else {
      id = file->partId;
    }
    partition = &id;
  }
  // The record's path need not end inside its field.
  char path[sizeof file->path + 1] = {};
  std::memcpy(path, file->path, sizeof file->path);
  int length = 0;
  if (const JRV_STATUS rc =
          BuildCustomFilePathString(partition, path, nullptr, &length, &file->credentials))
    return rc;
  auto* out = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (!out) return JRV_E_NO_MEMORY;
  if (const JRV_STATUS rc =
          BuildCustomFilePathString(partition, path, out, &length, &file->credentials)) {
    ReleaseConnectionString(out);
    return rc;
  }
  *text = out;
  return 0;
}

void ReleaseConnectionString(char* text) {
  if (!text) return;
  // A share's password travels in the text: it does not stay behind in
  // freed memory.
  volatile char* p = text;
  while (*p) *p++ = 0;
  std::free(text);
}

}  // namespace VDRIVE
