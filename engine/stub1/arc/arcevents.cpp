// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcevents.h"

#include <cstring>
#include <string>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/errorcodes.h"
#include "polder/archprms.h"
#include "polder/imgref.h"

namespace {

using polder::ArchEvent;

// Events 0: the reference names the part just filled; it is turned into
// the next part's name in place. Without an archive the last character of
// the name steps on by one.
int32_t NextPart(polder::imgref_* ref, CArchive* arc) {
  if (ref == nullptr || ref->size < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  if (arc != nullptr) return arc->GetNextSplitName(ref, nullptr, 1) ? JRV_OK : JRV_E_BAD_PARAMETER;
  const char* name = imgRef_GetFileName(ref);
  if (name == nullptr || name[0] == 0) return JRV_E_BAD_PARAMETER;
  std::string next(name);
  next.back() = static_cast<char>(next.back() + 1);
  return polder::ReplaceRefFileName(ref, next) ? JRV_OK : JRV_E_BAD_PARAMETER;
}

int32_t PartFile(const polder::imgref_* ref, CArchive* arc, void** out, const void* extra) {
  if (out == nullptr) return JRV_E_BAD_PARAMETER;
  const uint32_t readOnly = extra != nullptr ? *static_cast<const uint32_t*>(extra) : 0;
  uint32_t error = 0;
  CNAFile* file = CArchive::CreateArcFileInternal(ref, arc, readOnly, &error);
  *out = file;
  if (file != nullptr) return JRV_OK;
  return static_cast<int32_t>(error != 0 ? error : JRV_E_NO_MEMORY);
}

}  // namespace

int32_t insertDiskCallback(uint8_t event, void* data, void* context, void** out, void* extra) {
  const auto code = static_cast<ArchEvent>(event);
  // The progress events carry their percent where the others carry the
  // archive: that pointer is no object and is not looked at.
  if (code == ArchEvent::kWriteProgress || code == ArchEvent::kReadProgress) return JRV_OK;
  auto* arc = static_cast<CArchive*>(context);
  if (!CArchive::Valid(arc)) arc = nullptr;
  switch (code) {
    case ArchEvent::kNextPart:
      return NextPart(static_cast<polder::imgref_*>(data), arc);
    case ArchEvent::kNextPartMediaFull:
      // Another medium needs the user; none is asked here.
      return static_cast<int32_t>(JRV_E_NO_DISK_SPACE);
    case ArchEvent::kFileObject:
      return PartFile(static_cast<const polder::imgref_*>(data), arc, out, extra);
    case ArchEvent::kPartCreated:
    case ArchEvent::kPartChanged:
      stub1NewSubOperation();
      return JRV_OK;
    case ArchEvent::kMissingPart:
    case ArchEvent::kBaseMissing:
      // Only the user can point at a part that is not where it was.
      return static_cast<int32_t>(JRV_E_BROKEN_BY_USER);
    case ArchEvent::kBadCrc:
      // A damaged block is never read as good without the user's word.
      return polder::kBadCrcAbort;
    case ArchEvent::kOpticalFileObject:
      return static_cast<int32_t>(JRV_E_NOT_IMPLEMENTED);
    default:
      return JRV_OK;
  }
}
