// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/layout/dltrace.h"

#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/src/layout/dltext.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

// Prints partition tables, disk data, SCO slices and raw memory as text through _FDiskTrace,
// changing none of them. TraceLayoutEx picks the printer by partition style, and both layout
// generations share the MBR header and line printers. Table offsets and lengths are held in bytes
// but shown in sectors, so the public functions work out a shift first and pass it down. A null
// record prints nothing.
uint32_t ShiftOf(uint32_t shiftOrSectorSize) {
  // Values up to 32 are taken as a shift already, larger ones as a sector size: 9 stays 9, while
  // 512 goes through SectorShift.
  return shiftOrSectorSize <= 32 ? shiftOrSectorSize : SectorShift(shiftOrSectorSize);
}

unsigned long long Sectors(uint64_t bytes, uint32_t shift) {
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such a shift yields 0. With a
  // shift of 9, 0x100000 bytes show as 0x800 sectors.
  return static_cast<unsigned long long>(shift >= 64 ? 0 : bytes >> shift);
}

void TraceMbrHeader(uint32_t diskNumber, uint32_t signature, uint32_t count) {
  _FDiskTrace("\n============== Layout of PhysicalDrive %d (Mbr partition style) ===========\n",
              static_cast<int>(diskNumber));
  _FDiskTrace("Signature       0x%x\n", signature);
  _FDiskTrace("PartitionCount  %u\n", count);
  // An empty table ends after its count, without column titles.
  if (count) {
    _FDiskTrace(
        "PartEntry#   StartingOffSet   PartitionLength   HidSect  PartNumber  PT  BI  Recgnz\n");
    _FDiskTrace(
        "----------   --------------   ---------------   -------  ----------  --  --  ------\n");
  }
}

void TraceMbrLine(uint32_t index, const PARTITION_INFORMATION& e, uint32_t shift) {
  // The partition number is shown only for a recognized entry; others show 0 whatever their record
  // holds.
  _FDiskTrace("  %7u  %16llX  %16llX  %8X  %10X  %02X  %02X %7u\n", index,
              Sectors(e.StartingOffset, shift), Sectors(e.PartitionLength, shift),
              static_cast<uint32_t>(e.HiddenSectors),
              e.RecognizedPartition ? static_cast<uint32_t>(e.PartitionNumber) : 0u,
              e.PartitionType, e.BootIndicator, e.RecognizedPartition);
}

// A GPT name: the low byte of each unit up to 36 units or a zero low byte.
int NameBytes(const PARTITION_INFORMATION_GPT& g, char* out) {
  int n = 0;
  while (n < 36 && (g.Name[n] & 0xFF) != 0) {
    out[n] = static_cast<char>(g.Name[n] & 0xFF);
    ++n;
  }
  // No terminator is written; the caller must print exactly the returned number of characters.
  return n;
}

void TraceGpt(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t diskNumber, uint32_t shift) {
  char guid[40];
  char type[40];
  const uint32_t count = layout->PartitionCount;
  _FDiskTrace("\n============== Layout of PhysicalDrive %d (Gpt partition style) ===========\n",
              static_cast<int>(diskNumber));
  // The text goes without braces, which the format strings add. The same buffer is used again
  // below for each partition's id.
  Guid2String(&layout->Gpt.DiskId, guid, sizeof guid, 0);
  _FDiskTrace("DiskId                : {%s}\n", guid);
  _FDiskTrace("PartitionCount        : %u\n", count);
  _FDiskTrace("StartingUsableOffset  : 0x%llx sec\n",
              Sectors(layout->Gpt.StartingUsableOffset, shift));
  _FDiskTrace("UsableLength          : 0x%llx sec\n", Sectors(layout->Gpt.UsableLength, shift));
  _FDiskTrace("MaxPartitionCount     : 0x%x\n",
              static_cast<uint32_t>(layout->Gpt.MaxPartitionCount));
  if (!count) return;
  _FDiskTrace(
      " #    StartingOffSet   PartitionLength   PartNum                   Type                     "
      "         Id                       Attributes        Name\n");
  _FDiskTrace(
      "---   --------------   ---------------   ------  ------------------------------------   "
      "------------------------------------  ----------------  -------------------\n");
  for (uint32_t i = 0; i < count; ++i) {
    const auto& e = layout->Entry(i);
    char name[37];
    const int n = NameBytes(e.Gpt, name);
    Guid2String(&e.Gpt.PartitionType, type, sizeof type, 0);
    Guid2String(&e.Gpt.PartitionId, guid, sizeof guid, 0);
    // The name is limited by n through the precision, since the buffer is not terminated.
    _FDiskTrace("%3u %16llX  %16llX %8X {%s} {%s} %16llX  %.*s\n", i,
                Sectors(e.StartingOffset, shift), Sectors(e.PartitionLength, shift),
                static_cast<uint32_t>(e.PartitionNumber), type, guid,
                static_cast<unsigned long long>(e.Gpt.Attributes), n, name);
  }
  _FDiskTrace("\n");
}

void TraceApt(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t diskNumber, uint32_t shift) {
  const uint32_t count = layout->PartitionCount;
  _FDiskTrace("\n============== Layout of PhysicalDrive %d (Apt partition style) ===========\n",
              static_cast<int>(diskNumber));
  _FDiskTrace("PartitionCount        : %u\n", count);
  _FDiskTrace("UsableLength          : 0x%llx sec\n", Sectors(layout->Apt.DiskSize, shift));
  if (!count) return;
  _FDiskTrace(
      " #    StartingOffSet   PartitionLength   PartNum Status               Name                  "
      "            Type                       Processor\n");
  _FDiskTrace(
      "---   --------------   ---------------   ------  -------  --------------------------------  "
      "------------------------------- -------------------------------\n");
  for (uint32_t i = 0; i < count; ++i) {
    const auto& e = layout->Entry(i);
    char processor[17];
    std::memcpy(processor, e.Apt.Processor, 16);
    // The 16-byte field may be full and carry no zero, and the format would read up to 32
    // characters, so a terminated copy is printed.
    processor[16] = '\0';
    // The precision of 32 stops the reading of Name and Type even when no zero byte ends them.
    _FDiskTrace("%3u %16llX  %16llX %8X %8X  %32.32s %32.32s %.32s\n", i,
                Sectors(e.StartingOffset, shift), Sectors(e.PartitionLength, shift),
                static_cast<uint32_t>(e.PartitionNumber), static_cast<uint32_t>(e.Apt.PartStatus),
                e.Apt.Name, e.Apt.Type, processor);
  }
  _FDiskTrace("\n");
}

// The text of a fixed field from its first non-blank character, or null
// when a zero byte or the field's end comes first.
const char* FieldText(const char* field, size_t size, char* out) {
  // Blanks are skipped only in front; those inside or behind the text stay. A field of "  A1"
  // followed by zeros gives "A1", and an all-blank one gives null, so its line is left out.
  size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  if (i == size || field[i] == '\0') return nullptr;
  size_t n = 0;
  while (i < size && field[i] != '\0') out[n++] = field[i++];
  // A field without blanks or zeros fills size characters, so out needs size + 1 bytes.
  out[n] = '\0';
  return out;
}

}  // namespace

void TraceLayout(const DRIVE_LAYOUT_INFORMATION* layout, uint32_t diskNumber,
                 uint32_t shiftOrSectorSize) {
  if (!layout) return;
  // Callers may pass either a shift or a sector size.
  const uint32_t shift = ShiftOf(shiftOrSectorSize);
  const uint32_t count = layout->PartitionCount;
  TraceMbrHeader(diskNumber, layout->Signature, count);
  for (uint32_t i = 0; i < count; ++i) TraceMbrLine(i, layout->Entry(i), shift);
}

void TraceLayoutEx(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t diskNumber,
                   uint32_t shiftOrSectorSize) {
  if (!layout) return;
  const uint32_t shift = ShiftOf(shiftOrSectorSize);
  switch (layout->PartitionStyle) {
    case PARTITION_STYLE_MBR: {
      const uint32_t count = layout->PartitionCount;
      TraceMbrHeader(diskNumber, layout->Mbr.Signature, count);
      for (uint32_t i = 0; i < count; ++i) {
        PARTITION_INFORMATION e;
        // The entry is turned into the older record in a local copy, so that TraceMbrLine serves
        // both layouts.
        TranslatePartitionExInfo(&layout->Entry(i), &e);
        TraceMbrLine(i, e, shift);
      }
      break;
    }
    case PARTITION_STYLE_GPT:
      TraceGpt(layout, diskNumber, shift);
      break;
    case PARTITION_STYLE_APT:
      TraceApt(layout, diskNumber, shift);
      break;
    // Any other style value ends here too, and no entry is read.
    default:
      _FDiskTrace("Raw disk\n");
      break;
  }
}

void TraceDiskInfo(const DISK_INFORMATION* info, uint32_t diskNumber) {
  if (!info) return;
  const uint32_t shift = SectorShift(info->BytesPerSector);
  const uint64_t total = info->TotalSectors;
  const uint64_t bytes = total << shift;
  // Hundredths come from the remainder below 1 GB, scaled down by 256 first so that the product
  // stays small. For 1610612736 bytes the whole part is 1; the remainder 536870912 becomes
  // 2097152, times 100 and shifted by 22 gives 50, hence 1.50.
  _FDiskTrace("\n============== PhysicalDrive %d ,%5.u.%02u Gb ==============\n",
              static_cast<int>(diskNumber), static_cast<unsigned>(bytes >> 30),
              static_cast<unsigned>((((bytes & ((1ull << 30) - 1)) >> 8) * 100) >> 22));
  // One buffer serves the model, firmware and serial texts in turn, so each field must be shorter
  // than 96 bytes.
  char text[96];
  if (info->Model[0]) {
    // The whole field is copied and then terminated, as the model may fill it; unlike the two
    // fields below, it keeps its leading blanks.
    std::memcpy(text, info->Model, sizeof info->Model);
    text[sizeof info->Model] = '\0';
    _FDiskTrace("  Model             : \"%s\"\n", text);
  }
  // FieldText fills text itself; its result only tells whether there is anything to print.
  if (FieldText(info->FirmwareRev, sizeof info->FirmwareRev, text))
    _FDiskTrace("  FirmwareRev       : \"%s\"\n", text);
  if (FieldText(info->SerialNumber, sizeof info->SerialNumber, text))
    _FDiskTrace("  SerialNumber      : \"%s\"\n", text);
  const uint32_t media = info->MediaType;
  _FDiskTrace("  Media type        : %s\n", media == DISK_MEDIA_REMOVABLE
                                                ? "Removable media other than floppy"
                                            : media == DISK_MEDIA_FIXED ? "Fixed hard disk"
                                                                        : "Unknown");
  const unsigned long long cylinders = info->Cylinders;
  const uint32_t heads = info->TracksPerCylinder;
  const uint32_t spt = info->SectorsPerTrack;
  const uint32_t bps = info->BytesPerSector;
  // With a precision of zero, printf formatting leaves the decimal column blank for 0; the
  // hexadecimal value beside it still shows.
  _FDiskTrace("  Cylinders         : %10.llu, 0x%llx\n", cylinders, cylinders);
  _FDiskTrace("  TracksPerCylinder : %10.u, 0x%x\n", heads, heads);
  _FDiskTrace("  SectorsPerTrack   : %10.u, 0x%x\n", spt, spt);
  _FDiskTrace("  BytesPerSector    : %10.u, 0x%x\n", bps, bps);
  _FDiskTrace("  Total sectors     : %10.llu, 0x%llx\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(total));
  // cylinders is 64 bits wide and comes first, so the whole product is computed in 64 bits: 1024 *
  // 255 * 63 gives 16450560.
  const unsigned long long chs = cylinders * heads * spt;
  _FDiskTrace("  C*H*S             : %10.llu, 0x%llx\n", chs, chs);
  // The subtraction is unsigned and would wrap if the geometry covered more than the total, so the
  // line is then left out.
  if (total >= chs) {
    const unsigned long long delta = total - chs;
    const uint64_t deltaBytes = delta << shift;
    // A delta of 3072 sectors of 512 bytes is 1572864 bytes: 1 whole MB and a remainder of 524288,
    // which gives 50 hundredths, so 1.50 MB.
    _FDiskTrace("  delta             : %10.llu, 0x%llx, %u.%02u MB\n", delta, delta,
                static_cast<unsigned>(deltaBytes >> 20),
                static_cast<unsigned>(((deltaBytes & ((1u << 20) - 1)) * 100) >> 20));
  }
  _FDiskTrace("==========================================================\n");
}

void TraceSco(const SCO_INFORMATION* sco, uint32_t sectorSize) {
  if (!sco) return;
  // The record is read by byte offset: the parent offset at 0, eight slices of 20 bytes from 32,
  // and the division offset at 192, right where the slices end. It must therefore span at least
  // 196 bytes.
  const auto* b = reinterpret_cast<const uint8_t*>(sco);
  const uint32_t shift = SectorShift(sectorSize);
  _FDiskTrace("\n====================== Sco partition =====================================\n");
  _FDiskTrace("  Parent offset : 0x%llx\n", Sectors(le::u64(b), shift));
  _FDiskTrace("  DivisionOffset: 0x%x\n", le::u32(b + 192));
  _FDiskTrace("  Slices (1024 byte blocks)\n");
  _FDiskTrace("  -------------------------------------\n");
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t* s = b + 32 + 20 * i;
    // Each slice has two 32-bit numbers, then texts at 8 and 12 whose precisions of 4 and 6 keep
    // the reading inside the slice.
    _FDiskTrace("%3u  0x%08x  0x%08x  %.4s  %.6s\n", i, le::u32(s), le::u32(s + 4),
                reinterpret_cast<const char*>(s + 8), reinterpret_cast<const char*>(s + 12));
  }
}

}  // namespace FDISK

// Each output line holds an offset, up to 16 bytes in hexadecimal and the same bytes as
// characters.
extern "C" void FDISK_DumpMemory(const void* data, uint32_t size) {
  if (!data) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Adding 15 in 64 bits avoids a wrap for sizes near 4 GB. A size of 20 gives 2 lines; a size of
  // 0 gives none, only the closing line feed.
  const uint32_t lines = static_cast<uint32_t>((static_cast<uint64_t>(size) + 15) / 16);
  for (uint32_t line = 0; line < lines; ++line) {
    // A full line takes 6 characters of offset, 48 of hexadecimal, 2 blanks, 16 of text, a line
    // feed and the terminator: 74 in all.
    char text[96];
    char* p = text;
    *p++ = FDISK::GetDigit(line >> 8);
    *p++ = FDISK::GetDigit(line >> 4);
    *p++ = FDISK::GetDigit(line);
    *p++ = '0';
    *p++ = ':';
    *p++ = ' ';
    const uint32_t first = line * 16;
    // For 20 bytes the second line starts at 16 and has 4; blanks replace the other 12 so that the
    // text column stays aligned.
    const uint32_t n = size - first < 16 ? size - first : 16;
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < n) {
        *p++ = FDISK::GetDigit(bytes[first + i] >> 4);
        *p++ = FDISK::GetDigit(bytes[first + i]);
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      *p++ = ' ';
    }
    *p++ = ' ';
    *p++ = ' ';
    for (uint32_t i = 0; i < n; ++i) {
      // A zero byte would cut the string short and line breaks or feeds would split the row, so
      // these become dots; other bytes pass unchanged.
      const char c = static_cast<char>(bytes[first + i]);
      *p++ = (c == '\r' || c == '\n' || c == '\0' || c == '\f' || c == '\v') ? '.' : c;
    }
    *p++ = '\n';
    *p = '\0';
    // The text goes in as an argument, not as the format, so a percent sign in the data prints as
    // itself.
    _FDiskTrace("%s", text);
  }
  _FDiskTrace("\n");
}
