// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy (152): source and target selected, an options block
// when there is something to say, then the copy line.
#include <cstring>
#include <string>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/scripts/genscript.h"

namespace {

// One NUL list of the block: texts, each ended by a NUL, the list ended by
// an empty text, inside `length` bytes.
struct NulList {
  const char* at = nullptr;
  uint32_t length = 0;

  bool Present() const { return length != 0 && at[0] != '\0'; }
  // A list whose texts run past its bytes is not one.
  bool WellFormed() const {
    if (length == 0) return true;
    for (uint32_t i = 0; i < length;) {
      const size_t n = strnlen(at + i, length - i);
      if (i + n >= length) return false;
      if (n == 0) return true;
      i += static_cast<uint32_t>(n) + 1;
    }
    return false;
  }
};

constexpr uint32_t kHotOptional = 4, kHotLockImpossible = 5, kHotAlways = 6;

bool HotMode(uint32_t mode) { return mode >= kHotOptional && mode <= kHotAlways; }

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

namespace {

JRV_STATUS WriteList(CGenScript* g, const char* keyword, const NulList& list) {
  if (!list.Present()) return JRV_OK;
  for (uint32_t i = 0; i < list.length;) {
    const char* text = list.at + i;
    if (*text == '\0') break;
    const JRV_STATUS rc = g->Write("\t%s = \"%s\"\r\n", keyword, text);
    if (rc != JRV_OK) return rc;
    i += static_cast<uint32_t>(std::strlen(text)) + 1;
  }
  return JRV_OK;
}

JRV_STATUS WriteHotLines(CGenScript* g, uint32_t mode, uint8_t letter, bool vss) {
  if (!HotMode(mode)) return JRV_OK;
  const char* word = mode == kHotOptional         ? "optional"
                     : mode == kHotLockImpossible ? "lockimpossible"
                                                  : "always";
  JRV_STATUS rc = g->Write("\thotbackup %s\r\n", word);
  if (rc == JRV_OK && letter != 0) rc = g->Write("\ttempdrive %c\r\n", letter);
  if (rc == JRV_OK && vss) rc = g->Write("\tusevss\r\n");
  return rc;
}

}  // namespace

// A copy by files into a network share would carry the share's password
// in clear, and this engine reaches no network: such a copy is refused.
JRV_STATUS CGenScript::CopyPartition(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_COPY_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _COPY_INFO*>(block);
  const auto* lists = static_cast<const char*>(block) + sizeof(_COPY_INFO);
  const uint64_t room = length - sizeof(_COPY_INFO);
  const uint32_t flags = info->flags;
  NulList exclude{lists, info->excludeMasksLength};
  NulList writers{lists + exclude.length, info->excludeWritersLength};
  NulList masks{writers.at + writers.length, info->fileMasksLength};
  if (uint64_t(exclude.length) + writers.length + masks.length > room) return JRV_E_BAD_PARAMETER;
  if (!exclude.WellFormed() || !writers.WellFormed() || !masks.WellFormed())
    return JRV_E_BAD_PARAMETER;

  const bool byFiles = (flags & COPY_FILES) != 0;
  if (!byFiles) masks.length = 0;
  const std::string sourceDir = Field(info->sourceDirectory, sizeof info->sourceDirectory);
  const std::string targetDir = Field(info->targetDirectory, sizeof info->targetDirectory);
  if (byFiles && !targetDir.empty() && info->targetCredentials.kind == NETCRED_SHARE)
    return JRV_E_NOT_SUPPORTED;

  constexpr uint32_t kOpeningFlags = COPY_SURFACE_TEST | COPY_VERIFY | COPY_ONE_TO_ONE |
                                     COPY_NO_BOOT_FIX | COPY_OVERWRITE_DYNAMIC |
                                     COPY_OVERWRITE_BASIC | COPY_KEEP_ENCRYPTED | COPY_TARGET_INDEX;
  const bool options = exclude.Present() || writers.Present() || (flags & kOpeningFlags) ||
                       HotMode(info->hotMode) ||
                       (byFiles && ((flags & COPY_NO_OVERWRITE) || masks.Present() ||
                                    !sourceDir.empty() || !targetDir.empty()));

  JRV_STATUS rc = PutPartOperation(code, info->sourceId, false);
  if (rc == JRV_OK) rc = PutPartOperation(0, info->targetId, true);
  if (rc == JRV_OK && options) {
    struct {
      uint32_t flag;
      const char* line;
    } const kFlagLines[] = {
        {COPY_ONE_TO_ONE, "\tcas\r\n"},
        {COPY_SURFACE_TEST, "\tcbs\r\n"},
        {COPY_VERIFY, "\trav = 1\r\n"},
        {COPY_NO_BOOT_FIX, "\tnobootfix\r\n"},
        {COPY_OVERWRITE_BASIC, "\toverbasic\r\n"},
        {COPY_OVERWRITE_DYNAMIC, "\toverdynamic\r\n"},
    };
    rc = Write("copyoptions\r\n");
    for (const auto& row : kFlagLines)
      if (rc == JRV_OK && (flags & row.flag)) rc = WriteLiteral(row.line);
    if (rc == JRV_OK && (flags & COPY_TARGET_INDEX))
      rc = PutSimplePath(
          "\tindex", info->targetIndex.kind != SFI_HOST_PATH, &info->targetIndex.partId,
          Field(info->targetIndex.path, sizeof info->targetIndex.path).c_str(), true, false);
    if (rc == JRV_OK && (flags & COPY_KEEP_ENCRYPTED)) rc = Write("\tkeepencrypted\r\n");
    if (rc == JRV_OK)
      rc = WriteHotLines(this, info->hotMode, info->tempLetter, (flags & COPY_USE_VSS) != 0);
    if (rc == JRV_OK && byFiles) {
      if (flags & COPY_NO_OVERWRITE) rc = Write("\tnooverwrite\r\n");
      if (rc == JRV_OK && !sourceDir.empty())
        rc = Write("\tcopy_source_dir = \"%s\"\r\n", sourceDir.c_str());
      if (rc == JRV_OK && !targetDir.empty())
        rc = Write("\tcopy_target_dir = \"%s\"\r\n", targetDir.c_str());
      if (rc == JRV_OK) rc = WriteList(this, "file_mask", masks);
    }
    if (rc == JRV_OK) rc = WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("copy%s", byFiles ? " files" : "");
  if (rc == JRV_OK) {
    const unsigned long long position = info->position;
    if (position != 0)
      rc = Write(" /position = %llu", position);
    else
      rc = Write(" /position = %s", (flags & COPY_PLACE_AT_END) ? "end" : "beginning");
  }
  if (rc == JRV_OK && (flags & COPY_RESIZE))
    rc = Write(" /size = %llu",
               static_cast<unsigned long long>(SizeInKiB(info->targetId, info->size)));
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}
