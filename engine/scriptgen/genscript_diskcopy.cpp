// SPDX-License-Identifier: GPL-2.0-or-later
// Disk copies: the whole disk (1), its migration (26), a selection of its
// partitions (30) and its partitioning style alone (32). Each selects the
// source, then the target with the copy form of the selection, gives an
// options block when there is something to say, and ends with the copy
// line.
#include <cstddef>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

// Everything that can be refused from the block's own layout is checked before the first write.
// The statement then grows in a fixed order: source, target, options block, copy line. Once a step
// fails, rc holds its status and the later writes are skipped.
JRV_STATUS CGenScript::CopyDisk(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(sizeof(_COPY_INFO))) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _COPY_INFO*>(block);
  // ReadCopyLists parses its three lists together, so masks is needed as a place for the third
  // even though a disk copy writes no mask line.
  std::vector<std::string> exclude, writers, masks;
  if (!GenScriptBlock::ReadCopyLists(b, &exclude, &writers, &masks)) return JRV_E_BAD_PARAMETER;
  const uint32_t flags = info->flags;
  // The partition style is a small number kept inside the flags from bit 16 up, not a set of
  // separate bits. A masked value of 0x20000 shifts down to 2 and gives "gpt"; 0 or a number
  // without a name leaves styleName null, and then no partstyle line is written.
  const uint32_t style = (flags & COPY_DISK_STYLE_MASK) >> 16;
  const char* styleName = style == 1 ? "mbr" : style == 2 ? "gpt" : style == 3 ? "target" : nullptr;

  // These flags decide whether "copyoptions" is opened at all, so a new option line needs its flag
  // here as well as below. The style and the hot mode are tested apart, since neither is a single
  // flag; COPY_USE_VSS alone opens nothing.
  constexpr uint32_t kOpening = COPY_SURFACE_TEST | COPY_VERIFY | COPY_ONE_TO_ONE | COPY_DISK_RAW |
                                COPY_NO_BOOT_FIX | COPY_DISK_IDENTITY | COPY_VOLUME_GUID |
                                COPY_DISK_KEEP_LAYOUT | COPY_DISK_ADD_EFI_BOOT | COPY_TEST_FILE |
                                COPY_KEEP_ENCRYPTED | COPY_TARGET_INDEX;
  const bool options = !exclude.empty() || !writers.empty() || (flags & kOpening) || styleName ||
                       GenScriptBlock::HotMode(info->hotMode);
  // Only flags that map to one fixed line stand here. The raw and one-to-one pair, which exclude
  // each other, and the two options that carry a file are written separately below.
  static const GenScriptBlock::FlagLine kLines[] = {
      {COPY_SURFACE_TEST, "\tcbs\r\n"},
      {COPY_VERIFY, "\trav = 1\r\n"},
      {COPY_NO_BOOT_FIX, "\tnobootfix\r\n"},
      {COPY_DISK_IDENTITY, "\tcopydiskmetaid\r\n"},
      {COPY_VOLUME_GUID, "\tcopypartmetaid\r\n"},
      {COPY_DISK_ADD_EFI_BOOT, "\taddefiboot\r\n"},
      {COPY_DISK_KEEP_LAYOUT, "\tkeeplayout\r\n"},
      {COPY_KEEP_ENCRYPTED, "\tkeepencrypted\r\n"},
  };

  JRV_STATUS rc = PutDiskOperation(code, info->sourceId, false);
  if (rc == JRV_OK) rc = PutDiskOperation(0, info->targetId, true);
  if (rc == JRV_OK && options) {
    rc = Write("copyoptions\r\n");
    // Raw processing takes precedence: with both flags set only "hddrawprocess" is written and
    // "cas" is left out.
    if (rc == JRV_OK && (flags & COPY_DISK_RAW))
      rc = Write("\thddrawprocess\r\n");
    else if (rc == JRV_OK && (flags & COPY_ONE_TO_ONE))
      rc = Write("\tcas\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, flags, kLines);
    if (rc == JRV_OK && styleName) rc = Write("\tpartstyle %s\r\n", styleName);
    // PutFile gets the place of the file description as an offset into the block, not as a
    // pointer; the size check at the top already covers it, as it lies inside _COPY_INFO.
    if (rc == JRV_OK && (flags & COPY_TARGET_INDEX))
      rc = GenScriptBlock::PutFile(this, "\tindex", b, offsetof(_COPY_INFO, targetIndex), true);
    if (rc == JRV_OK && (flags & COPY_TEST_FILE))
      rc = GenScriptBlock::PutFile(this, "\tcopytestfile", b, offsetof(_COPY_INFO, copyTestFile),
                                   true);
    if (rc == JRV_OK)
      rc = GenScriptBlock::WriteHotLines(this, info->hotMode, info->tempLetter,
                                         (flags & COPY_USE_VSS) != 0);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("copydisk");
  if (rc == JRV_OK && (flags & COPY_NO_FREE_SPACES)) rc = Write(" no_freespaces");
  // Without COPY_RESIZE the line has no proportional clause, whatever the size field holds. With
  // it, a size of 0 means "max" and any other is converted against the target disk.
  if (rc == JRV_OK && (flags & COPY_RESIZE)) {
    if (info->size == 0)
      rc = Write(" proportional max");
    else
      rc = Write(" proportional %llu",
                 static_cast<unsigned long long>(SizeInKiB(info->targetId, info->size)));
  }
  return GenScriptBlock::EndLine(this, rc);
}

// The migration has a fixed block without trailing lists, so one size check bounds all that is
// read here. Unlike CopyDisk it has no resize flag to test: the proportional clause is written
// every time, with "max" for a size of 0.
JRV_STATUS CGenScript::MigrateDisk(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(sizeof(_MIGRATE_DISK_INFO))) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _MIGRATE_DISK_INFO*>(block);
  const uint8_t options = info->options;
  static const GenScriptBlock::FlagLine kLines[] = {
      {MIGRATE_SURFACE_TEST, "\tcbs\r\n"},
      {MIGRATE_VERIFY, "\trav = 1\r\n"},
      {MIGRATE_DISK_IDENTITY, "\tcopydiskmetaid\r\n"},
      {MIGRATE_HYBRID_MBR, "\tretain\r\n"},
  };
  constexpr uint8_t kOpening =
      MIGRATE_SURFACE_TEST | MIGRATE_VERIFY | MIGRATE_DISK_IDENTITY | MIGRATE_HYBRID_MBR;

  JRV_STATUS rc = PutDiskOperation(code, info->sourceId, false);
  if (rc == JRV_OK) rc = PutDiskOperation(0, info->targetId, true);
  // MIGRATE_USE_VSS is absent from kOpening: it is passed on to WriteHotLines, and on its own it
  // opens no options block.
  if (rc == JRV_OK && ((options & kOpening) || GenScriptBlock::HotMode(info->hotMode))) {
    rc = Write("copyoptions\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, options, kLines);
    if (rc == JRV_OK)
      rc = GenScriptBlock::WriteHotLines(this, info->hotMode, info->tempLetter,
                                         (options & MIGRATE_USE_VSS) != 0);
  }
  if (rc == JRV_OK) rc = Write("copydisk");
  if (rc == JRV_OK && (options & MIGRATE_NO_FREE_SPACES)) rc = Write(" no_freespaces");
  if (rc == JRV_OK) {
    if (info->size == 0)
      rc = Write(" proportional max");
    else
      rc = Write(" proportional %llu",
                 static_cast<unsigned long long>(SizeInKiB(info->targetId, info->size)));
  }
  if (rc == JRV_OK) rc = Write(" migrate");
  return GenScriptBlock::EndLine(this, rc);
}

// Takes the same block as CopyDisk but uses just the two disk ids; flags, size and the lists
// behind the struct are neither checked nor written.
JRV_STATUS CGenScript::CopyDiskExtents(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(sizeof(_COPY_INFO))) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _COPY_INFO*>(block);
  JRV_STATUS rc = PutDiskOperation(code, info->sourceId, false);
  if (rc == JRV_OK) rc = PutDiskOperation(0, info->targetId, true);
  if (rc == JRV_OK) rc = Write("copydisk");
  if (rc == JRV_OK) rc = Write(" layout");
  return GenScriptBlock::EndLine(this, rc);
}

// CopyDiskEx calls this once for each entry, after checking that the whole array lies inside the
// block; the entry itself carries no length to check here.
JRV_STATUS CGenScript::CopyDiskExPutPartition(const COPY_PARTITION_INFO* entry) {
  if (!entry) return JRV_E_BAD_PARAMETER;
  const uint16_t flags = entry->flags;
  std::vector<std::string> exclude, writers, masks;
  // These lists are fetched through the model, not from bytes behind the entry as in
  // ReadCopyLists. All are read before the entry's first write. The file masks are looked at only
  // with COPYPART_FILES; otherwise masks stays empty and neither opens the options block nor gives
  // a line.
  if (!GenScriptBlock::CustomList(model, entry->excludeMasks, &exclude) ||
      !GenScriptBlock::CustomList(model, entry->excludeWriters, &writers) ||
      ((flags & COPYPART_FILES) && !GenScriptBlock::CustomList(model, entry->fileMasks, &masks)))
    return JRV_E_BAD_PARAMETER;
  static const GenScriptBlock::FlagLine kLines[] = {
      {COPYPART_SURFACE_TEST, "\tcbs\r\n"},
      {COPYPART_VERIFY, "\trav = 1\r\n"},
      {COPYPART_ONE_TO_ONE, "\tcas\r\n"},
      {COPYPART_USE_VSS, "\tusevss\r\n"},
      {COPYPART_KEEP_ENCRYPTED, "\tkeepencrypted\r\n"},
  };
  constexpr uint16_t kOpening = COPYPART_SURFACE_TEST | COPYPART_VERIFY | COPYPART_ONE_TO_ONE |
                                COPYPART_USE_VSS | COPYPART_KEEP_ENCRYPTED;

  JRV_STATUS rc = PutPartOperation(0, entry->sourceId, false);
  if (rc == JRV_OK &&
      (!exclude.empty() || !writers.empty() || !masks.empty() || (flags & kOpening))) {
    rc = Write("copyoptions\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, flags, kLines);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file_mask", masks);
  }
  if (rc == JRV_OK) rc = Write("copydiskex_partition");
  // Three outcomes: the resize flag with a size gives "/size", no resize flag gives "/noresize",
  // and the flag with a size of 0 gives neither switch. The size is converted against the source
  // partition, where the disk copies use the target disk.
  if (rc == JRV_OK && (flags & COPYPART_RESIZE) && entry->newSize != 0)
    rc = Write(" /size = %llu",
               static_cast<unsigned long long>(SizeInKiB(entry->sourceId, entry->newSize)));
  if (rc == JRV_OK && !(flags & COPYPART_RESIZE)) rc = Write(" /noresize");
  return GenScriptBlock::EndLine(this, rc);
}

// The partitions come first, each as a complete statement of its own, and only then the disks, the
// disk-wide options and the "copydiskex" line. With a count of 0 the loop writes nothing and the
// disk statement still follows.
JRV_STATUS CGenScript::CopyDiskEx(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(sizeof(ACT_COPY_DISK_IOSTRUCT))) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const ACT_COPY_DISK_IOSTRUCT*>(block);
  const uint32_t count = info->partitionsNumber;
  // The product is taken in 64 bits because the count comes from the block: in 32 bits, 0x04000000
  // entries of, say, 64 bytes would wrap to 0 and pass the check.
  if (!b.Has(sizeof(ACT_COPY_DISK_IOSTRUCT) + uint64_t{count} * sizeof(COPY_PARTITION_INFO)))
    return JRV_E_BAD_PARAMETER;
  std::vector<std::string> exclude, writers;
  if (!GenScriptBlock::CustomList(model, info->diskExcludeMasks, &exclude) ||
      !GenScriptBlock::CustomList(model, info->diskExcludeWriters, &writers))
    return JRV_E_BAD_PARAMETER;
  const uint16_t flags = info->flags;
  const auto* entries =
      reinterpret_cast<const COPY_PARTITION_INFO*>(b.Chars(sizeof(ACT_COPY_DISK_IOSTRUCT)));

  JRV_STATUS rc = JRV_OK;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    rc = CopyDiskExPutPartition(&entries[i]);
    // The error check follows every partition statement, not just the last.
    if (rc == JRV_OK) rc = PutCheckErrorCall(noCheck_);
  }
  // The partition statements above pass 0 as their code; the action code itself is handed over
  // here, with the source disk.
  if (rc == JRV_OK) rc = PutDiskOperation(code, info->sourceId, false);
  if (rc == JRV_OK) rc = PutDiskOperation(0, info->targetId, true);

  static const GenScriptBlock::FlagLine kLines[] = {
      {COPYDISK_SURFACE_TEST, "\tcbs\r\n"},
      {COPYDISK_VERIFY, "\trav = 1\r\n"},
      {COPYDISK_RAW, "\thddrawprocess\r\n"},
      {COPYDISK_NO_BOOT_FIXUPS, "\tnobootfix\r\n"},
      {COPYDISK_DISK_IDENTITY, "\tcopydiskmetaid\r\n"},
      {COPYDISK_VOLUME_IDENTITY, "\tcopypartmetaid\r\n"},
      {COPYDISK_ADD_TO_EFI_MENU, "\taddefiboot\r\n"},
      {COPYDISK_KEEP_LAYOUT, "\tkeeplayout\r\n"},
  };
  // Keeping the layout alone asks for nothing the copy would not do.
  constexpr uint16_t kOpening = COPYDISK_SURFACE_TEST | COPYDISK_VERIFY | COPYDISK_RAW |
                                COPYDISK_TARGET_INDEX | COPYDISK_TEST_FILE |
                                COPYDISK_ADD_TO_EFI_MENU | COPYDISK_NO_BOOT_FIXUPS |
                                COPYDISK_DISK_IDENTITY | COPYDISK_VOLUME_IDENTITY;
  if (rc == JRV_OK && (!exclude.empty() || !writers.empty() || (flags & kOpening) ||
                       GenScriptBlock::HotMode(info->HBOptions))) {
    rc = Write("copyoptions\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, flags, kLines);
    if (rc == JRV_OK && (flags & COPYDISK_TARGET_INDEX))
      rc = GenScriptBlock::PutFile(this, "\tindex", b,
                                   offsetof(ACT_COPY_DISK_IOSTRUCT, targetIndex), true);
    if (rc == JRV_OK && (flags & COPYDISK_TEST_FILE))
      rc =
          GenScriptBlock::PutFile(this, "\tcopytestfile", b,
                                  offsetof(ACT_COPY_DISK_IOSTRUCT, copyTestPartitionPresent), true);
    if (rc == JRV_OK)
      rc = GenScriptBlock::WriteHotLines(this, info->HBOptions,
                                         static_cast<uint8_t>(info->tempDrive),
                                         (flags & COPYDISK_VSS) != 0);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", writers);
  }
  if (rc == JRV_OK) rc = Write("copydiskex");
  // A start of 0 means that none was asked for, so the switch is left out rather than written as
  // 0.
  if (rc == JRV_OK && info->NewStart != 0)
    rc = Write(" /start = %llu", static_cast<unsigned long long>(info->NewStart));
  if (rc == JRV_OK && (flags & COPYDISK_RESIZE_PROPORTIONALY)) {
    if (info->NewSize == 0)
      rc = Write(" /proportional = max");
    else
      rc = Write(" /proportional = %llu",
                 static_cast<unsigned long long>(SizeInKiB(info->targetId, info->NewSize)));
  }
  const uint8_t alignment = info->destinationAlignment;
  if (rc == JRV_OK)
    rc = Write(" /alignment = %s", alignment == 0   ? "Legacy"
                                   : alignment == 1 ? "Vista"
                                   : alignment == 2 ? "Inheritance"
                                   : alignment == 4 ? "Manual"
                                                    : "");
  // Only manual alignment takes a geometry. Alignment 4 with 255 tracks and 63 sectors gives "
  // /alignment = Manual /trackspercylinder = 255 /sectorspertrack = 63"; with alignment 1 the line
  // ends after "Vista" and both numbers are ignored.
  if (rc == JRV_OK && alignment == 4) {
    rc = Write(" /trackspercylinder = %u",
               static_cast<uint32_t>(info->destinationTracksPerCylinder));
    if (rc == JRV_OK)
      rc = Write(" /sectorspertrack = %u", static_cast<uint32_t>(info->destinationSectorsPerTrack));
  }
  return GenScriptBlock::EndLine(this, rc);
}
