// SPDX-License-Identifier: GPL-2.0-or-later
// The archive restore (272) and the merge of archives (281).
//
// The restore options have no enciphered password field: the archive
// password goes into "pwd" as stored (the only place a script carries a
// password in clear). An archive on a network location is refused, as
// for a backup.
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"
#include "polder/imgref.h"

namespace restorestatement {

constexpr uint8_t kKindMask = 0x7F, kMbrImage = 8, kFirstTrackImage = 9, kLayoutImage = 12;

// Restore flags and options.
constexpr uint32_t kRestoreVerify = 0x1, kRestoreSurfaceTest = 0x2;
constexpr uint16_t kAutoResize = 0x1, kAsIs = 0x20, kAsIsCheck = 0x40, kAdaptive = 0x80,
                   kExclude = 0x100;

// The archive reference behind the fixed part, bounded by what was stored
// (its own size field must lie inside it).
const polder::imgref_* Reference(const void* block, uint32_t length) {
  if (length < sizeof(_RESTORE_INFO) + polder::kRefFixedBytes) return nullptr;
  const auto* ref = reinterpret_cast<const polder::imgref_*>(static_cast<const uint8_t*>(block) +
                                                             sizeof(_RESTORE_INFO));
  const uint32_t size = ref->size;
  if (size < polder::kRefFixedBytes || size > length - sizeof(_RESTORE_INFO)) return nullptr;
  return ref;
}

const ObjID_tag& ReferenceLocation(const polder::imgref_& ref) {
  static_assert(sizeof ref.location == sizeof(ObjID_tag));
  return *reinterpret_cast<const ObjID_tag*>(ref.location);
}

}  // namespace restorestatement

JRV_STATUS CGenScript::Restore(int32_t code, const void* block, uint32_t length) {
  using namespace restorestatement;
  if (!block || length < sizeof(_RESTORE_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _RESTORE_INFO*>(block);
  const polder::imgref_* ref = Reference(block, length);
  if (!ref) return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.credentials)) return JRV_E_NOT_SUPPORTED;
  const char* index = imgRef_GetIdxFName(ref);
  const char* file = imgRef_GetFileName(ref);
  const char* name = index && *index ? index : file;
  if (!name) return JRV_E_BAD_PARAMETER;
  const uint64_t archiveId = imgRef_GetGUID(ref);
  const uint8_t kind = ref->role & kKindMask;
  const ObjID_tag& target = info.targetId;
  const uint32_t type = target.objType;

  // The target is judged before anything is written, so that a refused
  // statement leaves no half of itself behind.
  const bool wholeImageKind = kind == kMbrImage || kind == kFirstTrackImage || kind == kLayoutImage;
  if (!wholeImageKind && type != GenScriptBlock::kDiskType && !GenScriptBlock::IsPartType(type) &&
      type != 0)
    return JRV_E_BAD_OBJECT_TYPE;

  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = PutImagePath(false, 0, &ReferenceLocation(*ref), name, "img", false);
  if (rc != JRV_OK) return rc;
  if (wholeImageKind) {
    rc = Write("%s", kind == kMbrImage          ? "select mbr "
                     : kind == kFirstTrackImage ? "select first track "
                                                : "select parts layout ");
    if (rc == JRV_OK) rc = WriteDiskByID(target);
    if (rc == JRV_OK) rc = Write("\r\n");
    if (rc == JRV_OK) rc = PutSelectImage(archiveId);
  } else if (type == GenScriptBlock::kDiskType) {
    rc = PutDiskOperation(0, target, false);
    if (rc == JRV_OK) rc = Write("delete all\r\n");
    if (rc == JRV_OK) rc = PutSelectImage(archiveId);
  } else if (GenScriptBlock::IsPartType(type)) {
    rc = PutPartOperation(0, target, false);
    if (rc == JRV_OK) rc = PutSelectImage(archiveId);
    const unsigned long long size = info.size;
    if (rc == JRV_OK && size != 0) rc = Write("resize image %llu\r\n", size >> 1);
  } else {
    rc = PutSelectImage(archiveId);
  }
  if (rc != JRV_OK) return rc;

  // The word the record calls `area` carries the verify and surface-test
  // bits; the low half of the next one the restore options.
  const uint32_t flags = info.area;
  const auto options = static_cast<uint16_t>(info.flags & 0xFFFFu);
  const std::string password = GenScriptBlock::Field(info.password, sizeof info.password);
  const unsigned long long start = info.start;
  const bool any = (flags & (kRestoreVerify | kRestoreSurfaceTest)) || !password.empty() ||
                   start != 0 || (options & (kAutoResize | kExclude | kAdaptive | kAsIsCheck));
  if (any) {
    rc = Write("options\r\n");
    if (rc == JRV_OK && (flags & kRestoreSurfaceTest)) rc = Write("\tcbs\r\n");
    if (rc == JRV_OK && (flags & kRestoreVerify)) rc = Write("\trav = 1\r\n");
    if (rc == JRV_OK && !password.empty()) rc = Write("\tpwd = \"%s\"\r\n", password.c_str());
    if (rc == JRV_OK && start != 0) rc = Write("\tstart = %llu\r\n", start);
    if (rc == JRV_OK && (options & kAutoResize)) rc = Write("\tautoresize\r\n");
    if (rc == JRV_OK && (options & kExclude)) rc = Write("\texclude\r\n");
    if (rc == JRV_OK && (options & kAdaptive)) rc = Write("\tadaptive\r\n");
    if (rc == JRV_OK && (options & kAsIsCheck)) rc = Write("\tasis check\r\n");
  }
  if (rc == JRV_OK) rc = WriteLiteral((options & kAsIs) ? "restore asis\r\n" : "restore\r\n");
  if (rc == JRV_OK) rc = Write("\r\n");
  return rc;
}

JRV_STATUS CGenScript::MergeArchives(int32_t code, const void* block, uint32_t length) {
  using namespace restorestatement;
  if (!block || length < sizeof(_MERGE_ARCHIVES_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _MERGE_ARCHIVES_INFO*>(block);
  std::vector<std::string> paths;
  if (!GenScriptBlock::ReadNulList(block, length, sizeof(_MERGE_ARCHIVES_INFO), &paths))
    return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.credentials)) return JRV_E_NOT_SUPPORTED;
  const bool dated = info.dateSuffix != 0;
  JRV_STATUS rc = PutActCode(code);
  for (size_t i = 0; i < paths.size() && rc == JRV_OK; ++i)
    rc = PutImagePath(false, 0, &info.partId, paths[i].c_str(), "img", dated);
  if (rc != JRV_OK) return rc;
  const std::string label = GenScriptBlock::Field(info.label, sizeof info.label);
  const bool password = info.password[0] != '\0';
  if (info.increment != 0 || info.onDiscs != 0 || password || !label.empty()) {
    rc = Write("options\r\n");
    if (rc == JRV_OK && info.increment != 0) rc = Write("\tincrement\r\n");
    if (rc == JRV_OK && info.onDiscs != 0) rc = Write("\tobr\r\n");
    if (rc == JRV_OK) rc = PutPasswordLine("pwde", info.password, sizeof info.password);
    if (rc == JRV_OK && !label.empty()) rc = Write("\tlabel = \"%s\"\r\n", label.c_str());
  }
  if (rc == JRV_OK) rc = Write("store complex\r\n");
  if (rc == JRV_OK) rc = Write("\r\n");
  return rc;
}
