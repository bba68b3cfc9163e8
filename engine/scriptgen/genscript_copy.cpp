// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy (152): source and target selected, an options block
// when there is something to say, then the copy line.
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

namespace {

// strnlen stops at the first NUL or at size, so a fixed field filled to its last byte, with no
// NUL, is still read within its bounds.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// The three lists lie back to back behind the fixed struct, in the order exclude, writers, masks,
// and only their lengths are stored: each start is the sum of the lengths before it. With lengths
// 10, 0 and 6 the masks begin 10 bytes past the struct, and the block must hold the struct plus 16
// bytes.
bool GenScriptBlock::ReadCopyLists(const Block& b, std::vector<std::string>* exclude,
                                   std::vector<std::string>* writers,
                                   std::vector<std::string>* masks) {
  if (!b.Has(sizeof(_COPY_INFO))) return false;
  const auto* info = reinterpret_cast<const _COPY_INFO*>(b.Chars(0));
  const uint64_t e = info->excludeMasksLength, w = info->excludeWritersLength,
                 m = info->fileMasksLength;
  // Only an address so far: the && chain below lets ParseNulList read from it once Has has
  // accepted all three lengths together.
  const char* at = b.Chars(sizeof(_COPY_INFO));
  return b.Has(sizeof(_COPY_INFO) + e + w + m) && ParseNulList(at, e, exclude) &&
         ParseNulList(at + e, w, writers) && ParseNulList(at + e + w, m, masks);
}

// A copy by files into a network share would carry the share's password
// in clear, and this engine reaches no network: such a copy is refused.
JRV_STATUS CGenScript::CopyPartition(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_COPY_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _COPY_INFO*>(block);
  const Block b(block, length);
  const uint32_t flags = info->flags;
  std::vector<std::string> exclude, writers, masks;
  if (!GenScriptBlock::ReadCopyLists(b, &exclude, &writers, &masks)) return JRV_E_BAD_PARAMETER;

  const bool byFiles = (flags & COPY_FILES) != 0;
  // The masks are parsed whatever the kind of copy, so a list that ParseNulList rejects also fails
  // a copy that is not by files; past that check they count for a copy by files alone.
  if (!byFiles) masks.clear();
  const std::string sourceDir = Field(info->sourceDirectory, sizeof info->sourceDirectory);
  const std::string targetDir = Field(info->targetDirectory, sizeof info->targetDirectory);
  if (byFiles && !targetDir.empty() && info->targetCredentials.kind == NETCRED_SHARE)
    return JRV_E_NOT_SUPPORTED;

  // Each of these flags gives a line of its own in the block below. A flag that gets a line there
  // but is missing here would be dropped whenever nothing else opens the block. COPY_USE_VSS stays
  // out because it only qualifies the hot lines and opens no block by itself.
  constexpr uint32_t kOpeningFlags = COPY_SURFACE_TEST | COPY_VERIFY | COPY_ONE_TO_ONE |
                                     COPY_NO_BOOT_FIX | COPY_OVERWRITE_DYNAMIC |
                                     COPY_OVERWRITE_BASIC | COPY_KEEP_ENCRYPTED | COPY_TARGET_INDEX;
  const bool options = !exclude.empty() || !writers.empty() || (flags & kOpeningFlags) ||
                       GenScriptBlock::HotMode(info->hotMode) ||
                       (byFiles && ((flags & COPY_NO_OVERWRITE) || !masks.empty() ||
                                    !sourceDir.empty() || !targetDir.empty()));

  // The action code goes with the source selection alone; the target passes 0, so the code is
  // handed over once per statement.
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
      rc = GenScriptBlock::WriteHotLines(this, info->hotMode, info->tempLetter,
                                         (flags & COPY_USE_VSS) != 0);
    if (rc == JRV_OK && byFiles) {
      if (flags & COPY_NO_OVERWRITE) rc = Write("\tnooverwrite\r\n");
      if (rc == JRV_OK && !sourceDir.empty())
        rc = Write("\tcopy_source_dir = \"%s\"\r\n", sourceDir.c_str());
      if (rc == JRV_OK && !targetDir.empty())
        rc = Write("\tcopy_target_dir = \"%s\"\r\n", targetDir.c_str());
      if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file_mask", masks);
    }
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("copy%s", byFiles ? " files" : "");
  if (rc == JRV_OK) {
    // A position other than 0 wins over COPY_PLACE_AT_END: 2048 with the flag set gives "/position
    // = 2048", while 0 with the flag gives "end" and 0 without it "beginning".
    const unsigned long long position = info->position;
    if (position != 0)
      rc = Write(" /position = %llu", position);
    else
      rc = Write(" /position = %s", (flags & COPY_PLACE_AT_END) ? "end" : "beginning");
  }
  // A size in the block counts only with COPY_RESIZE; it is converted against the target's id, not
  // the source's.
  if (rc == JRV_OK && (flags & COPY_RESIZE))
    rc = Write(" /size = %llu",
               static_cast<unsigned long long>(SizeInKiB(info->targetId, info->size)));
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}
