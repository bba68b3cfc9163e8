// SPDX-License-Identifier: GPL-2.0-or-later
// Statements that place or make a partition: move, alignment, create and
// format.
#include <cstring>
#include <string>

#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

namespace {

// The value indexes the list directly, and a value at or past its end gives an empty string
// instead of reading beyond it. With NEVER, ONCE and ALWAYS, 2 gives ALWAYS and 3 leaves nothing
// between the quotes of the option.
const char* PickName(uint32_t value, std::initializer_list<const char*> names) {
  return value < names.size() ? names.begin()[value] : "";
}

}  // namespace

// Writes the partition selection, an optional moveoptions section, then one move line made of
// size, position and switches. Each step runs only while rc is still JRV_OK, so the first failure
// skips the later writes and is the value handed to EndLine.
JRV_STATUS CGenScript::MovePartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kFlagsAt = 0, kPositionAt = 4, kSizeAt = 12, kIdAt = 28;
  constexpr uint32_t kCbs = 0x1, kCas = 0x2;
  static const GenScriptBlock::FlagLine kSwitches[] = {
      {0x8, " move_left"},
      {0x4, " move_right"},
      {0x10, " move_resize"},
      {0x20, " auto_resize_extended"},
      {0x80, " move_shift_extended_start_max"},
      {0x40, " move_shift_extended_start_min"},
      {0x200, " move_shift_extended_end_max"},
      {0x100, " move_shift_extended_end_min"},
  };
  const Block b(block, length);
  // The identifier is the last field in the block that is read here, so a length that covers it
  // also covers the flags, position and size in front of it.
  if (!b.Has(kIdAt + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  const uint32_t flags = b.U16(kFlagsAt);
  const ObjID_tag id = b.Id(kIdAt);
  JRV_STATUS rc = PutPartOperation(code, id, false);
  if (rc == JRV_OK && (flags & (kCbs | kCas))) {
    rc = Write("moveoptions\r\n");
    // The section is opened once for either bit. With both set, cas comes before cbs although cbs
    // has the lower bit.
    if (rc == JRV_OK && (flags & kCas)) rc = Write("\tcas\r\n");
    if (rc == JRV_OK && (flags & kCbs)) rc = Write("\tcbs\r\n");
  }
  if (rc == JRV_OK) rc = Write("move ");
  // The size goes through SizeInKiB together with the identifier, while the position below is
  // written exactly as stored.
  if (rc == JRV_OK)
    rc = Write("/size = %llu", static_cast<unsigned long long>(SizeInKiB(id, b.U64(kSizeAt))));
  if (rc == JRV_OK)
    rc = Write(" /position = %llu", static_cast<unsigned long long>(b.U64(kPositionAt)));
  if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, flags, kSwitches);
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::AlignPartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kTracksAt = 164, kSectorsAt = 168, kOffsetAt = 172,
                     kOptimizeAt = 176, kHotAt = 180, kCheckAt = 184, kRestartAt = 185;
  const Block b(block, length);
  // The restart byte has the highest offset used, so this one test covers the other fields too.
  if (!b.Has(kRestartAt + 1)) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("align_partition");
  if (rc == JRV_OK) rc = Write(" /trackspercylinder = %u", b.U32(kTracksAt));
  if (rc == JRV_OK) rc = Write(" /sectorspertrack = %u", b.U32(kSectorsAt));
  // Offset, /optimize and /usewarmlix appear only for non-zero values, whereas the two geometry
  // values above are written even when they are zero.
  if (rc == JRV_OK && b.U32(kOffsetAt) != 0) rc = Write(" /offset = %u", b.U32(kOffsetAt));
  if (rc == JRV_OK && b.U32(kOptimizeAt) != 0) rc = Write(" /optimize");
  if (rc == JRV_OK && b.U32(kHotAt) != 0) rc = Write(" /usewarmlix");
  if (rc == JRV_OK)
    rc = Write(" /checkfs = \"%s\"", PickName(b.U8(kCheckAt), {"NEVER", "ONCE", "ALWAYS"}));
  if (rc == JRV_OK)
    rc = Write(" /restart = \"%s\"", PickName(b.U8(kRestartAt), {"OFF", "FAST", "SAFE"}));
  return GenScriptBlock::EndLine(this, rc);
}

namespace {

// The boot-manager options of a hidden backup partition made bootable.
JRV_STATUS PutBootManagerOptions(CGenScript* g, const Block& b) {
  // CreatePartition has already required 6196 bytes, which is past the end of these fields, so no
  // length test is repeated here. The message field is 98 bytes wide, from 5918 up to 6016.
  constexpr uint32_t kPresentAt = 5909, kTimeoutAt = 5913, kKeyAt = 5917, kMessageAt = 5918,
                     kMessageWidth = 6016 - 5918;
  // Zero means that no options section is written. Once it is non-zero, the opening and closing
  // lines appear even if timeout, key and message are all unset.
  if (b.U32(kPresentAt) == 0) return JRV_OK;
  const uint16_t timeout = b.U16(kTimeoutAt);
  const uint8_t key = b.U8(kKeyAt);
  const std::string message = b.Text(kMessageAt, kMessageWidth);
  JRV_STATUS rc = g->Write("bm options\r\n");
  if (rc == JRV_OK && timeout != 0) rc = g->Write("      timeout = %u\r\n", timeout);
  if (rc == JRV_OK && key != 0) {
    // PC keyboard scan codes of the function keys F1 to F10, F11, F12.
    int f = 1;
    // 0x3B gives 1, 0x44 gives 10, 0x85 gives 11 and 0x86 gives 12. Other non-zero codes keep the
    // initial 1 and come out as KEY_F1.
    if (key >= 0x3B && key <= 0x44)
      f = key - 0x3B + 1;
    else if (key == 0x85 || key == 0x86)
      f = key - 0x85 + 11;
    // The key line is left open on purpose of layout: the message text below starts with a line
    // break, and without a message the else branch supplies it.
    rc = g->Write("      key     = KEY_F%d", f);
  }
  if (rc == JRV_OK && !message.empty())
    rc = g->Write("\r\n      message = \"%s\"\r\n", message.c_str());
  else if (rc == JRV_OK && key != 0)
    rc = g->Write("\r\n");
  if (rc == JRV_OK) rc = g->Write("endoptions\r\n");
  return rc;
}

}  // namespace

// The order of output matters to the statement: partition selection, then for a bootable backup
// partition the boot selection and its options, then the create line. The boot fields at the end
// of the block must be present even when the flags do not ask for them.
JRV_STATUS CGenScript::CreatePartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kPositionAt = 172, kSizeAt = 180, kFlagsAt = 188, kBootIdAt = 6024,
                     kBootPositionAt = 6180, kBootSizeAt = 6188;
  constexpr uint8_t kExtended = 0x1, kPrimary = 0x2, kLogical = 0x4, kBackupKist = 0x8,
                    kWithBoot = 0x10, kAutoResize = 0x20, kAsIs = 0x80;
  const Block b(block, length);
  if (!b.Has(kBootSizeAt + 8)) return JRV_E_BAD_PARAMETER;
  const uint8_t flags = b.U8(kFlagsAt);
  // Both bits are needed; kWithBoot without kBackupKist has no effect.
  const bool bootable = (flags & kBackupKist) && (flags & kWithBoot);
  const ObjID_tag id = b.Id(kIdAt);
  const uint64_t size = b.U64(kSizeAt);

  JRV_STATUS rc = PutPartOperation(code, id, false);
  if (rc == JRV_OK && bootable) {
    const ObjID_tag boot = b.Id(kBootIdAt);
    // A zero object type means there is no separate boot object to select. The second selection is
    // passed code 0 and true, as for the second object in the merge and add-boot statements.
    if (boot.objType != 0) rc = PutPartOperation(0, boot, true);
    if (rc == JRV_OK) rc = PutBootManagerOptions(this, b);
  }
  // The extended bit wins over the backup bit, and a partition with neither is created as
  // unformatted.
  if (rc == JRV_OK)
    rc = Write("create /fs = %s ", (flags & kExtended)     ? "extended"
                                   : (flags & kBackupKist) ? "backup_kist"
                                                           : "unformatted");
  if (rc == JRV_OK)
    rc = Write("/position = %llu ", static_cast<unsigned long long>(b.U64(kPositionAt)));
  // With kAsIs the stored number is written unchanged and marked asis; otherwise it is converted
  // first. The marker and the choice of number must stay tied to the same bit.
  if (rc == JRV_OK)
    rc = Write("/size = %llu%s",
               static_cast<unsigned long long>((flags & kAsIs) ? size : SizeInKiB(id, size)),
               (flags & kAsIs) ? " asis" : "");
  // Without one of the three kind bits no /type is written. If several are set, extended goes
  // before primary and primary before logical.
  if (rc == JRV_OK && (flags & (kExtended | kPrimary | kLogical)))
    rc = Write(" /type = %s", (flags & kExtended)  ? "extended"
                              : (flags & kPrimary) ? "primary"
                                                   : "logical");
  if (rc == JRV_OK && (flags & kAutoResize)) rc = Write(" auto_resize_extended");
  if (rc == JRV_OK && bootable) {
    const unsigned long long position = b.U64(kBootPositionAt);
    const uint64_t bootSize = b.U64(kBootSizeAt);
    rc = Write("/boot = on ");
    if (rc == JRV_OK && position != 0) rc = Write("/bootposition = %llu ", position);
    if (rc == JRV_OK && bootSize != 0)
      rc = Write("/bootsize = %llu ", static_cast<unsigned long long>(SizeInKiB(id, bootSize)));
  }
  return GenScriptBlock::EndLine(this, rc);
}

namespace {

// Codes 0 and 1 share one name, and gaps such as 3 or 9 fall through to OTHER, so the result is
// never null.
const char* FormatFsName(uint8_t fs) {
  switch (fs) {
    case 0:
    case 1:
      return "FAT";
    case 2:
      return "FAT32";
    case 4:
      return "NTFS";
    case 5:
      return "LINUXEXT2";
    case 6:
      return "LINUXSWAP";
    case 7:
      return "LINUXSWAP2";
    case 8:
      return "LINUXEXT3";
    case 22:
      return "BACKUP_KIST";
    case 23:
      return "HFS";
    case 24:
      return "LINUXEXT4";
    case 25:
      return "EXFAT";
    case 26:
      return "REFS";
    case 27:
      return "XFS";
    default:
      return "OTHER";
  }
}

// A label padded with blanks to the eleven characters of a FAT label
// loses the padding; any other label is kept as stored.
std::string FormatLabel(const Block& b, uint32_t at) {
  constexpr size_t kWidth = 258, kPadded = 11;
  char label[kWidth + 1] = {};
  const std::string stored = b.Text(at, kWidth);
  std::memcpy(label, stored.data(), stored.size());
  // Walks back from the eleventh character. DATA followed by seven blanks becomes DATA, while a
  // label shorter than eleven characters has a null there and stops the loop at once.
  for (size_t i = kPadded; i-- > 0 && label[i] == ' ';) label[i] = '\0';
  return std::string(label, strnlen(label, kWidth));
}

}  // namespace

JRV_STATUS CGenScript::FormatPartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kFsAt = 168, kClusterAt = 169, kBootAt = 181, kRootAt = 193,
                     kLabelAt = 225;
  const Block b(block, length);
  // Only the first byte of the label has to be present, since the label is the last field.
  if (!b.Has(kLabelAt + 1)) return JRV_E_BAD_PARAMETER;
  const uint8_t fs = b.U8(kFsAt);
  const std::string label = FormatLabel(b, kLabelAt);
  const uint32_t cluster = b.U32(kClusterAt), root = b.U32(kRootAt), boot = b.U32(kBootAt);
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  // The quoted text depends only on whether the file system is one of the two swap codes; the real
  // label follows later as an option.
  if (rc == JRV_OK)
    rc = Write("format \"%s\" /fs = ", fs == 6 || fs == 7 ? "LINUXSWAP" : "NO NAME");
  if (rc == JRV_OK) rc = Write("%s ", FormatFsName(fs));
  if (rc != JRV_OK) return rc;
  // An empty label drops the whole /label option. Both forms end with a blank line themselves, so
  // EndLine is not called here.
  if (!label.empty())
    return Write("/label = \"%s\" /cluster = %u /root = %u /boot = %u\r\n\r\n", label.c_str(),
                 cluster, root, boot);
  return Write("/cluster = %u /root = %u /boot = %u\r\n\r\n", cluster, root, boot);
}
