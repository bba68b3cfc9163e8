// SPDX-License-Identifier: GPL-2.0-or-later
// Statements that change one partition's properties: label, delete,
// flags, serial number, partition type, primary/logical, mount, undelete,
// check, dump and surface test. Each reads its stored block by the
// owner's offsets, inside the stored length.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/api/stubfileinfo.h"
#include "engine/fdisk/guid2string.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

namespace {

// The partition description (_PARTITION_INFO) as these statements read it.
namespace PartInfo {
// Byte offsets into the stored description. kEnd is 1509, just after the eight bytes of the GPT
// attributes, so one test against it covers the other fields listed here, including those copied
// directly with memcpy.
constexpr uint32_t kId = 12, kFsType = 368, kFlags = 1126, kChanged = 1154, kGptChanged = 1164,
                   kSerial = 1170, kSerialLength = 1186, kLabel = 1187, kLabelWidth = 259,
                   kMbrType = 1451, kGptType = 1453, kGptAttributes = 1501, kEnd = 1509;
constexpr uint32_t kHidden = 0x4, kActive = 0x8;
// These bits belong to the kChanged word and tell which property was altered; the bits above
// belong to kFlags and hold the value itself.
constexpr uint32_t kHiddenChanged = 0x20000, kActiveChanged = 0x40000;
// Bit 62 of the GPT attributes is the hidden attribute of a basic data partition.
constexpr uint64_t kGptHidden = 1ull << 62;
}  // namespace PartInfo

constexpr uint8_t kFsLinuxSwap = 6, kFsLinuxSwap2 = 7;

// Gives the same two quoted texts that FormatPartition writes after the word format.
const char* DeleteName(uint8_t fs) {
  return fs == kFsLinuxSwap || fs == kFsLinuxSwap2 ? "LINUXSWAP" : "NO NAME";
}

}  // namespace

// Primary, logical and check: a selection and a fixed text.
JRV_STATUS CGenScript::SetPrimary(int32_t code, const void* block, uint32_t length) {
  // Serves three methods and chooses the text by code alone: 175 and 176 convert, and other codes
  // write a check. SetLogical and CheckFS therefore depend on being called with their own codes.
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  const char* text = code == 175   ? "convert to primary\r\n\r\n"
                     : code == 176 ? "convert to logical\r\n\r\n"
                                   : "check\r\n\r\n";
  const JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  return rc == JRV_OK ? WriteLiteral(text) : rc;
}
JRV_STATUS CGenScript::SetLogical(int32_t code, const void* block, uint32_t length) {
  return SetPrimary(code, block, length);
}
JRV_STATUS CGenScript::CheckFS(int32_t code, const void* block, uint32_t length) {
  return SetPrimary(code, block, length);
}

// The label is copied out before the selection is written and is passed as an argument, so a
// percent sign in it is not read as a format. An empty label still writes the option, with nothing
// between the quotes.
JRV_STATUS CGenScript::SetLabel(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  const std::string label = b.Text(PartInfo::kLabel, PartInfo::kLabelWidth);
  const JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  return rc == JRV_OK ? Write("label /setlabel = \"%s\"\r\n\r\n", label.c_str()) : rc;
}

// The quoted text comes from the file system type and not from the partition's own label.
JRV_STATUS CGenScript::DeletePartition(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  return rc == JRV_OK ? Write("delete \"%s\"\r\n\r\n", DeleteName(b.U8(PartInfo::kFsType))) : rc;
}

// Writes only properties marked as changed; their current values then decide the wording. If
// nothing is marked, the selection is the whole output.
JRV_STATUS CGenScript::SetFlags(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  const uint32_t flags = b.U32(PartInfo::kFlags), changed = b.U32(PartInfo::kChanged);
  const bool gptChanged = (b.U16(PartInfo::kGptChanged) & 1) != 0;
  const bool gptHidden = (b.U64(PartInfo::kGptAttributes) & PartInfo::kGptHidden) != 0;
  const bool hiddenChanged = (changed & PartInfo::kHiddenChanged) != 0;

  JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  // The active change comes first and ends with a single line break, so a hide or unhide line can
  // follow directly under the same selection.
  if (rc == JRV_OK && (changed & PartInfo::kActiveChanged))
    rc = WriteLiteral((flags & PartInfo::kActive) ? "set active\r\n" : "set inactive\r\n");
  if (rc == JRV_OK && (hiddenChanged || gptChanged)) {
    // The MBR flag and the GPT attribute lead to one common line. A side counts only if it was
    // changed, and hiding wins: MBR changed to visible together with GPT changed to hidden gives
    // hide.
    const bool hide = (hiddenChanged && (flags & PartInfo::kHidden)) || (gptChanged && gptHidden);
    rc = WriteLiteral(hide ? "hide\r\n\r\n" : "unhide\r\n\r\n");
  }
  return rc;
}

JRV_STATUS CGenScript::SetSerial(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  uint8_t bytes[16] = {};
  const uint8_t stored = b.U8(PartInfo::kSerialLength);
  // The copy is limited to the 16 bytes of the buffer whatever length is stored, and bytes not
  // copied stay zero.
  std::memcpy(bytes, b.Chars(PartInfo::kSerial), stored < 16 ? stored : 16);
  // The number is stored least significant byte first and written most
  // significant word first.
  const int words = stored == 16 ? 8 : stored == 8 ? 4 : 2;
  // Eight words of four digits need 32 characters and the closing null.
  char text[33] = {};
  // Bytes 78 56 34 12 with a length of 4 start at word 1, which is 0x1234, then word 0, which is
  // 0x5678, giving 12345678. The shrinking size passed to snprintf leaves five bytes for the
  // eighth word, just enough for four digits and the null.
  for (int w = words - 1, at = 0; w >= 0; --w, at += 4)
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%04hX",
                  static_cast<unsigned short>(bytes[2 * w] | bytes[2 * w + 1] << 8));
  const JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  return rc == JRV_OK ? Write("serial /setserial = \"%s\"\r\n\r\n", text) : rc;
}

// A non-zero MBR type decides for partitionid; zero means that the GPT type is used instead.
JRV_STATUS CGenScript::SetType(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  if (!b.Has(PartInfo::kEnd)) return JRV_E_BAD_PARAMETER;
  const uint8_t mbrType = b.U8(PartInfo::kMbrType);
  GUID type{};
  // Copied and not read through a pointer, because offset 1453 does not fit the alignment of a
  // GUID.
  std::memcpy(&type, b.Chars(PartInfo::kGptType), sizeof type);
  char text[40] = {};
  // The GUID is turned into text only when it is needed, and before the selection is written, so a
  // failed conversion leaves no output.
  if (mbrType == 0 && Guid2String(&type, text, sizeof text, GUID2STRING_UPPER) == 0)
    return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutPartOperation(code, b.Id(PartInfo::kId), false);
  if (rc == JRV_OK)
    rc = mbrType != 0 ? Write("partitionid /setid = 0x%x\r\n", mbrType)
                      : Write("gpttype /settype = \"%s\"\r\n", text);
  // Adds the blank line after the statement, common to both forms.
  return rc == JRV_OK ? Write("\r\n") : rc;
}

JRV_STATUS CGenScript::MountPartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 22, kUnmountAt = 347, kMountPointAt = 348;
  const Block b(block, length);
  std::string point;
  // This is the only length check in the method. The mount point lies behind the identifier and
  // the unmount byte, so the text must be readable even for an unmount, which does not use it.
  if (!b.EndedText(kMountPointAt, &point)) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK)
    rc = b.U8(kUnmountAt) == 1 ? Write("umount") : Write("mount \"%s\"", point.c_str());
  return GenScriptBlock::EndLine(this, rc);
}

// The sector bounds lie in front of the identifier, so testing for the identifier covers them.
// Both are written in hexadecimal with a 0x prefix, unlike the decimal positions of move and
// create.
JRV_STATUS CGenScript::UndeletePartition(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kFirstAt = 0, kLastAt = 8, kIdAt = 16;
  const Block b(block, length);
  if (!b.Has(kIdAt + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("undelete");
  if (rc == JRV_OK)
    rc = Write(" /startsector = 0x%llx", static_cast<unsigned long long>(b.U64(kFirstAt)));
  if (rc == JRV_OK)
    rc = Write(" /endsector = 0x%llx", static_cast<unsigned long long>(b.U64(kLastAt)));
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::DumpFS(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kFileAt = 164;
  const Block b(block, length);
  // Requires the file description only up to its credentials member, so a block that stops there
  // is accepted.
  if (!b.Has(kFileAt + offsetof(_STUB_FILE_INFO, credentials))) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutPartOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("dumpfs");
  if (rc == JRV_OK) rc = GenScriptBlock::PutFile(this, " /path", b, kFileAt, true);
  return rc == JRV_OK ? Write("\r\n") : rc;
}

JRV_STATUS CGenScript::TestSurface(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 12;
  const Block b(block, length);
  if (!b.Has(kIdAt + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  const ObjID_tag id = b.Id(kIdAt);
  // An identifier that is neither a disk nor a partition kind leaves rc at JRV_OK, and the
  // surfacetest line is then written without a selection.
  JRV_STATUS rc = JRV_OK;
  if (GenScriptBlock::IsDisk(id))
    rc = PutDiskOperation(code, id, false);
  else if (GenScriptBlock::IsPartKind(id))
    rc = PutPartOperation(code, id, false);
  return rc == JRV_OK ? Write("surfacetest\r\n\r\n") : rc;
}
