// SPDX-License-Identifier: GPL-2.0-or-later
// Maintenance statements: disk online, MBR update, partitioning style, the
// boot repairs, file-system conversion, merge, split, MFT compaction,
// defragmentation, file-system repair, dedup base update and the
// adjustment of a Windows system to other hardware. Each reads its stored
// block by the owner's offsets, inside the stored length.
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

namespace {

// The blocks whose identifier sits at the same place and whose statement
// is one word after a selection.
struct SimpleStatement {
  // Operation code that selects the row; it is also passed on to the selection.
  int32_t code;
  bool partition;  // the partition selection; else the disk selection
  const char* word;
};

constexpr uint32_t kIdAt12 = 12;
// Adding a statement here is enough only if its block keeps the identifier at offset 12 and the
// statement needs no further options.
constexpr SimpleStatement kSimple[] = {
    {9, false, "onlinedisk"},    {11, false, "update mbr"}, {27, false, "fix_gptefiboot"},
    {539, false, "fix_bootini"}, {523, true, "fix_boot"},
};

// Returns null for a code without a row, which the caller has to test before it uses the result.
const SimpleStatement* FindSimple(int32_t code) {
  for (const SimpleStatement& s : kSimple)
    if (s.code == code) return &s;
  return nullptr;
}

}  // namespace

namespace {

// A selection of the block's identifier and the statement's one word.
JRV_STATUS PutSimpleStatement(CGenScript* g, int32_t code, const void* block, uint32_t length) {
  const SimpleStatement* s = FindSimple(code);
  const Block b(block, length);
  // The null test comes before the first use of s, and both tests come before the first write, so
  // a refused block leaves no output.
  if (!s || !b.Has(kIdAt12 + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  const ObjID_tag id = b.Id(kIdAt12);
  JRV_STATUS rc =
      s->partition ? g->PutPartOperation(code, id, false) : g->PutDiskOperation(code, id, false);
  // The word is passed as an argument and not as the format, so its characters are written as they
  // are.
  if (rc == JRV_OK) rc = g->Write("%s", s->word);
  return GenScriptBlock::EndLine(g, rc);
}

}  // namespace

// This and the next four methods share one helper, which goes by the code alone. The word written
// therefore depends on the code passed in and not on which of the methods was called.
JRV_STATUS CGenScript::OnlineDisk(int32_t code, const void* block, uint32_t length) {
  return PutSimpleStatement(this, code, block, length);
}
JRV_STATUS CGenScript::UpdateMBR(int32_t code, const void* block, uint32_t length) {
  return PutSimpleStatement(this, code, block, length);
}
JRV_STATUS CGenScript::FixGptEfiBoot(int32_t code, const void* block, uint32_t length) {
  return PutSimpleStatement(this, code, block, length);
}
JRV_STATUS CGenScript::FixBI(int32_t code, const void* block, uint32_t length) {
  return PutSimpleStatement(this, code, block, length);
}
JRV_STATUS CGenScript::FixBR(int32_t code, const void* block, uint32_t length) {
  return PutSimpleStatement(this, code, block, length);
}

// BCD repair and the firmware boot-menu repair name a disk or no object.
JRV_STATUS CGenScript::FixBCD(int32_t code, const void* block, uint32_t length) {
  // Also serves FixGptEfiNvramSetBoot, so two different statements come out of this body.
  const Block b(block, length);
  if (!b.Has(kIdAt12 + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  const ObjID_tag id = b.Id(kIdAt12);
  // A disk identifier writes a disk selection; with another kind only the operation code is
  // written and the statement names no object.
  JRV_STATUS rc = GenScriptBlock::IsDisk(id) ? PutDiskOperation(code, id, false) : PutActCode(code);
  // Code 540 gives fix_bcd and the other codes give fix_gptefinvram.
  if (rc == JRV_OK) rc = Write("%s", code == 540 ? "fix_bcd" : "fix_gptefinvram");
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::FixGptEfiNvramSetBoot(int32_t code, const void* block, uint32_t length) {
  // Relies on its code not being 540, since FixBCD picks the word by that number.
  return FixBCD(code, block, length);
}

// Reads two identifiers: the first decides how the statement is opened, and the second is the disk
// added to the selection. Testing the length for the second covers the first as well.
JRV_STATUS CGenScript::FixGptEfiNvramAddBoot(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kFirstAt = 8, kTargetAt = 172;
  const Block b(block, length);
  if (!b.Has(kTargetAt + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  const ObjID_tag first = b.Id(kFirstAt);
  JRV_STATUS rc;
  if (GenScriptBlock::IsDisk(first)) {
    rc = PutDiskOperation(code, first, false);
  } else {
    rc = PutActCode(code);
    // Without a first disk the selection is cleared explicitly, so that the disk added next does
    // not join objects selected by an earlier statement.
    if (rc == JRV_OK) rc = Write("unselect all\r\n");
  }
  if (rc == JRV_OK) rc = PutDiskOperation(0, b.Id(kTargetAt), true);
  if (rc == JRV_OK) rc = Write("fix_gptefinvram addefiboot");
  return GenScriptBlock::EndLine(this, rc);
}

// Both option bytes are translated by fixed tables: style 1 and type 0 give /style = "GPT" /type =
// "BASIC". A value outside the tables still writes the option, with an empty text.
JRV_STATUS CGenScript::SetDiskLayout(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kStyleAt = 164, kTypeAt = 165;
  const Block b(block, length);
  if (!b.Has(kTypeAt + 1)) return JRV_E_BAD_PARAMETER;
  const uint8_t style = b.U8(kStyleAt), type = b.U8(kTypeAt);
  JRV_STATUS rc = PutDiskOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("set layout");
  if (rc == JRV_OK) rc = Write(" /style = \"%s\"", style == 0 ? "MBR" : style == 1 ? "GPT" : "");
  if (rc == JRV_OK)
    rc = Write(" /type = \"%s\"", type == 0 ? "BASIC" : type == 1 ? "LDM" : type == 2 ? "LVM" : "");
  return GenScriptBlock::EndLine(this, rc);
}

// The exclude list is parsed before the first write, so a malformed list is refused without
// leaving part of a statement behind.
JRV_STATUS CGenScript::Convert(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kFsAt = 172, kClusterAt = 173, kListLengthAt = 185, kListAt = 189;
  const Block b(block, length);
  // The list starts at this offset, so only the fixed fields are required here; a block without a
  // list may end exactly at 189.
  if (!b.Has(kListAt)) return JRV_E_BAD_PARAMETER;
  const uint32_t listLength = b.U32(kListLengthAt);
  std::vector<std::string> exclude;
  // The sum is made in 64 bits because the length comes from the block. In 32 bits, 189 plus
  // 0xFFFFFFFF would wrap to 188 and pass the test.
  if (listLength > 0 && (!b.Has(uint64_t{kListAt} + listLength) ||
                         !GenScriptBlock::ParseNulList(b.Chars(kListAt), listLength, &exclude)))
    return JRV_E_BAD_PARAMETER;
  // The numbers agree with those in FormatFsName, but 0 and the two swap codes have no row and so
  // cannot be conversion targets.
  struct {
    uint8_t code;
    const char* name;
  } const kNames[] = {{1, "fat"},       {2, "fat32"}, {4, "ntfs"},       {5, "linuxext2"},
                      {8, "linuxext3"}, {23, "hfs"},  {24, "linuxext4"}, {25, "exfat"},
                      {26, "refs"},     {27, "xfs"}};
  const char* name = nullptr;
  for (const auto& row : kNames)
    if (row.code == b.U8(kFsAt)) name = row.name;

  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  // An empty list leaves out the convertoptions section altogether.
  if (rc == JRV_OK && !exclude.empty()) {
    rc = Write("convertoptions\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
  }
  if (rc == JRV_OK) rc = Write("convert_fs ");
  if (rc == JRV_OK) rc = Write("to ");
  // A failed write is returned before the name is looked at, so it takes precedence over the
  // unknown file system error.
  if (rc != JRV_OK) return rc;
  if (!name) return JRV_E_UNKNOWN_FS_TYPE;
  rc = Write("%s", name);
  // A zero cluster size leaves the option out.
  if (rc == JRV_OK && b.U32(kClusterAt) != 0) rc = Write(" /clustersize = %u", b.U32(kClusterAt));
  return GenScriptBlock::EndLine(this, rc);
}

// The first identifier is the partition that is selected first, and the second is added to that
// selection. Both texts are read and checked before the first write.
JRV_STATUS CGenScript::MergePartitions(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kKeptAt = 12, kMergedAt = 176, kExcludeOffsetAt = 332, kFolderAt = 336;
  const Block b(block, length);
  if (!b.Has(kFolderAt + 1)) return JRV_E_BAD_PARAMETER;
  const uint32_t excludeAt = b.U32(kExcludeOffsetAt);
  std::vector<std::string> exclude;
  // The list is found by an offset counted from the start of the block, with 0 meaning no list.
  // The offset must be below the block length before the subtraction, which would otherwise wrap
  // to a huge unsigned length. The list runs to the end of the block.
  if (excludeAt > 0 &&
      (excludeAt >= b.Length() ||
       !GenScriptBlock::ParseNulList(b.Chars(excludeAt), b.Length() - excludeAt, &exclude)))
    return JRV_E_BAD_PARAMETER;
  std::string folder;
  if (!b.EndedText(kFolderAt, &folder)) return JRV_E_BAD_PARAMETER;

  JRV_STATUS rc = PutPartOperation(code, b.Id(kKeptAt), false);
  if (rc == JRV_OK) rc = PutPartOperation(0, b.Id(kMergedAt), true);
  // The test is on the stored offset and not on the parsed list, unlike in Convert, so an offset
  // with an empty list still opens the section.
  if (rc == JRV_OK && excludeAt > 0) {
    rc = Write("mergeoptions\r\n");
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
  }
  if (rc == JRV_OK) rc = Write("merge_fs");
  if (rc == JRV_OK) rc = Write(" \"%s\"", folder.c_str());
  return GenScriptBlock::EndLine(this, rc);
}

// Two lists follow the fixed fields back to back: first the excluded names, whose length is
// stored, then the files, which take the rest of the block.
JRV_STATUS CGenScript::SplitPartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kLetterAt = 172, kSizeAt = 174, kFilesAt = 214,
                     kExcludeLengthAt = 218, kListsAt = 222;
  const Block b(block, length);
  if (!b.Has(kListsAt)) return JRV_E_BAD_PARAMETER;
  const uint32_t excludeLength = b.U32(kExcludeLengthAt);
  // Checked in 64 bits so that a large stored length cannot wrap. It must pass before filesAt is
  // computed and the remaining length is subtracted below.
  if (!b.Has(uint64_t{kListsAt} + excludeLength)) return JRV_E_BAD_PARAMETER;
  std::vector<std::string> exclude, files;
  if (excludeLength > 0 &&
      !GenScriptBlock::ParseNulList(b.Chars(kListsAt), excludeLength, &exclude))
    return JRV_E_BAD_PARAMETER;
  // An exclude length of 30 puts the file list at 252. With no excludes it starts at 222, directly
  // after the fixed fields.
  const uint32_t filesAt = kListsAt + excludeLength;
  // The stored number only tells whether there is a file list; it is not compared with the number
  // of names parsed.
  if (b.U32(kFilesAt) > 0 &&
      !GenScriptBlock::ParseNulList(b.Chars(filesAt), b.Length() - filesAt, &files))
    return JRV_E_BAD_PARAMETER;
  const uint16_t letter = b.U16(kLetterAt);
  // Letters outside C to Z, including zero, A and B, mean that no childdrive line is written. The
  // range also makes the later cast to char lossless.
  const bool drive = letter >= 'C' && letter <= 'Z';
  const ObjID_tag id = b.Id(kIdAt);

  JRV_STATUS rc = PutPartOperation(code, id, false);
  // The section is opened only if at least one of the three has something to put in it.
  if (rc == JRV_OK && (drive || !exclude.empty() || !files.empty())) {
    rc = Write("splitoptions\r\n");
    if (rc == JRV_OK && drive) rc = Write("\tchilddrive %c\r\n", static_cast<char>(letter));
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "file", files);
    if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", exclude);
  }
  if (rc == JRV_OK) rc = Write("split_fs");
  if (rc == JRV_OK)
    rc = Write(" /size = %llu", static_cast<unsigned long long>(SizeInKiB(id, b.U64(kSizeAt))));
  return GenScriptBlock::EndLine(this, rc);
}

// The two option bits are independent. The value 3 gives compact mft truncate_unused_records
// move_records, with the higher bit written first.
JRV_STATUS CGenScript::CompactMFT(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 0, kOptionsAt = 164;
  const Block b(block, length);
  if (!b.Has(kOptionsAt + 1)) return JRV_E_BAD_PARAMETER;
  const uint8_t options = b.U8(kOptionsAt);
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("compact mft");
  if (rc == JRV_OK && (options & 0x02)) rc = Write(" truncate_unused_records");
  if (rc == JRV_OK && (options & 0x01)) rc = Write(" move_records");
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::DefragmentPartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 0, kFlagsAt = 164, kMapSizeAt = 168;
  constexpr uint32_t kMftOnly = 0x400;
  // Each text starts with a line break and a tab, so an option closes the line before it and
  // leaves its own open. The last one is closed by EndLine. A new row has to keep this form.
  static const GenScriptBlock::FlagLine kLines[] = {
      {0x200, "\r\n\tskip swap"},
      {0x001, "\r\n\tsort time ascending"},
      {0x002, "\r\n\tsort time asis"},
      {0x004, "\r\n\tsort time descending"},
      {0x008, "\r\n\tsort largest first"},
      {0x010, "\r\n\tsort largest asis"},
      {0x020, "\r\n\tsort largest last"},
      {0x040, "\r\n\tsort directories first"},
      {0x080, "\r\n\tsort directories asis"},
      {0x100, "\r\n\tsort directories last"},
      {0x800, "\r\n\tusefastdefrag"},
  };
  const Block b(block, length);
  if (!b.Has(kMapSizeAt + 4)) return JRV_E_BAD_PARAMETER;
  const uint32_t flags = b.U32(kFlagsAt), mapSize = b.U32(kMapSizeAt);
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc != JRV_OK) return rc;
  // The MFT bit takes over the whole statement: sort flags and map size are then ignored, even if
  // they are set.
  if (flags & kMftOnly) return GenScriptBlock::EndLine(this, Write("defragment mft"));
  rc = Write("defragment partition");
  if (rc == JRV_OK) rc = GenScriptBlock::WriteFlagLines(this, flags, kLines);
  // Zero leaves the option out.
  if (rc == JRV_OK && mapSize > 0) rc = Write("\r\n\tclusters_map_size = %u", mapSize);
  return GenScriptBlock::EndLine(this, rc);
}

// The two option bits add to the word fixfs independently; with neither set the word stands alone.
JRV_STATUS CGenScript::FixFS(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kOptionsAt = 164;
  const Block b(block, length);
  if (!b.Has(kOptionsAt + 1)) return JRV_E_BAD_PARAMETER;
  const uint8_t options = b.U8(kOptionsAt);
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("fixfs");
  if (rc == JRV_OK && (options & 0x01)) rc = Write(" fix_errors");
  if (rc == JRV_OK && (options & 0x02)) rc = Write(" check_bads");
  return GenScriptBlock::EndLine(this, rc);
}

// A base or data folder on a network share would put the share's
// password into the script in clear, and this engine reaches no network:
// such an update is refused.
JRV_STATUS CGenScript::UpdateDedupBase(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kCompressionAt = 164, kBaseFileAt = 165, kDataFolderAt = 2008;
  const Block b(block, length);
  // The data folder is the last structure in the block, so requiring it in full also covers the
  // base file and the compression byte.
  if (!b.Has(kDataFolderAt + sizeof(_STUB_FILE_INFO))) return JRV_E_BAD_PARAMETER;
  constexpr uint32_t kCredentials = offsetof(_STUB_FILE_INFO, credentials);
  // Either of the two places is enough to refuse, and the test stands before the first write so
  // that nothing of the statement reaches the script.
  if (b.U8(kBaseFileAt + kCredentials) == NETCRED_SHARE ||
      b.U8(kDataFolderAt + kCredentials) == NETCRED_SHARE)
    return JRV_E_NOT_SUPPORTED;
  const ObjID_tag id = b.Id(kIdAt);
  // Disks and partition kinds are accepted; another kind is refused here, before
  // PutObjectSelection is called.
  if (!GenScriptBlock::IsDisk(id) && !GenScriptBlock::IsPartKind(id)) return JRV_E_BAD_OBJECT_TYPE;
  const uint8_t compression = b.U8(kCompressionAt);
  constexpr uint32_t kPath = offsetof(_STUB_FILE_INFO, path);

  JRV_STATUS rc = GenScriptBlock::PutObjectSelection(this, code, id);
  // Compression 0 writes no options section, so the script then carries no cmp value.
  if (rc == JRV_OK && compression != 0) {
    rc = Write("dedup_base_options\r\n");
    if (rc == JRV_OK) rc = Write("\tcmp = %u\r\n", compression);
  }
  if (rc == JRV_OK) rc = Write("dedup_base update");
  // Each path is optional on its own. An empty one leaves out its option, and with both empty the
  // statement is just dedup_base update.
  if (rc == JRV_OK && !b.Text(kBaseFileAt + kPath, 1024).empty())
    rc = GenScriptBlock::PutFile(this, " /target_base_file", b, kBaseFileAt, false);
  if (rc == JRV_OK && !b.Text(kDataFolderAt + kPath, 1024).empty())
    rc = GenScriptBlock::PutFile(this, " /target_data_dir", b, kDataFolderAt, false);
  return GenScriptBlock::EndLine(this, rc);
}

// 355 adjusts a system to new physical hardware, 356 to a virtual machine.
JRV_STATUS CGenScript::FixP2(int32_t code, const void* block, uint32_t length) {
  // The nine hardware values take four bytes each from 1361, so they end at 1397, exactly where
  // the device flag stands.
  constexpr uint32_t kIdAt = 8, kFormatAt = 164, kDriverAt = 168, kMaskAt = 1357, kValuesAt = 1361,
                     kDeviceFlagAt = 1397, kDevicesAt = 1398;
  const Block b(block, length);
  if (!b.Has(kDevicesAt)) return JRV_E_BAD_PARAMETER;
  const ObjID_tag id = b.Id(kIdAt);
  if (!GenScriptBlock::IsDisk(id) && !GenScriptBlock::IsPartKind(id)) return JRV_E_BAD_OBJECT_TYPE;
  // Only 355 takes the first form; the other codes go on to the virtual machine form below.
  const bool newHardware = code == 355;
  std::vector<std::string> devices;
  // The device list is read only for new hardware, with a non-zero flag and with bytes after the
  // fixed fields. A block that ends at 1398 simply has no devices and is not an error.
  if (newHardware && b.U8(kDeviceFlagAt) != 0 && b.Length() > kDevicesAt &&
      !GenScriptBlock::ParseNulList(b.Chars(kDevicesAt), b.Length() - kDevicesAt, &devices))
    return JRV_E_BAD_PARAMETER;

  JRV_STATUS rc = GenScriptBlock::PutObjectSelection(this, code, id);
  if (newHardware) {
    if (rc == JRV_OK && !devices.empty()) {
      rc = Write("fix_ar_options\r\n");
      // Pairs of texts; a lone last text has no partner and names nothing.
      for (size_t i = 0; rc == JRV_OK && i + 1 < devices.size(); i += 2)
        rc = Write("\tar_device = \"%s %s\"\r\n", devices[i].c_str(), devices[i + 1].c_str());
    }
    if (rc == JRV_OK) rc = Write("fix_ar");
    // Returning here keeps the mask, format and driver fields out of the new hardware statement.
    return GenScriptBlock::EndLine(this, rc);
  }

  // The position in this list is the bit number in the mask and also the index of the value, so
  // the order must not change.
  static const char* const kHardware[] = {"processor", "memory", "ide",      "scsi", "sata",
                                          "network",   "floppy", "harddisk", "cdrom"};
  const uint32_t mask = b.U32(kMaskAt);
  if (rc == JRV_OK && mask != 0) {
    rc = Write("vmoptions\r\n");
    // Bit i chooses both the name and the value at 1361 + 4 * i. A mask of 0x5 writes vm_processor
    // from 1361 and vm_ide from 1369. Bits above the ninth are ignored.
    for (uint32_t i = 0; i < 9 && rc == JRV_OK; ++i)
      if (mask & (1u << i))
        rc = Write("\tvm_%s = 0x%u\r\n", kHardware[i], b.U32(kValuesAt + 4 * i));
  }
  struct {
    uint32_t code;
    const char* name;
  } const kFormats[] = {
      {1, "VMWARE_WORKSTATION"},     {2, "VMWARE_ESX"},
      {4, "VMWARE_ESX_OVF"},         {8, "VIRTUAL_PC"},
      {16, "VIRTUAL_SERVER"},        {32, "HYPER_V"},
      {64, "PARALLELS_WORKSTATION"}, {128, "VIRTUAL_BOX"},
      {256, "VIRTUAL_BOX_OVF"},      {512, "HYPER_V_2012"},
      {1024, "LINUX_KVM"},
  };
  // The format must equal one row exactly. The codes are powers of two but are not combined, so 3
  // matches nothing and leaves the text empty.
  const char* format = "";
  for (const auto& row : kFormats)
    if (row.code == b.U32(kFormatAt)) format = row.name;
  if (rc == JRV_OK) rc = Write("fix_p2v");
  if (rc == JRV_OK) rc = Write(" /format = \"%s\"", format);
  // The driver option is written only when its path is not empty.
  if (rc == JRV_OK && !b.Text(kDriverAt + offsetof(_STUB_FILE_INFO, path), 1024).empty())
    rc = GenScriptBlock::PutFile(this, " /driver", b, kDriverAt, false);
  return GenScriptBlock::EndLine(this, rc);
}
