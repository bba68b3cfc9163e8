// SPDX-License-Identifier: GPL-2.0-or-later
// The formatters that print the engine's own state into a log: the
// banners, the map of all disks and the description of one partition,
// disk or virtual-drive location. Everything goes through the line
// printers, so the prefix, the report-errors flag and super.log apply.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/vdlocator.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/timehelpers.h"
#include "mirel/mirel.h"

namespace {

constexpr char kStateBanner[] =
    "################################################################################";
static_assert(sizeof(kStateBanner) == 81);

constexpr char kVersionText[] = "1.0.4244";

constexpr uint32_t kProductNameMessage = 1306;

struct FlagLine {
  uint32_t bit;
  const char* text;
};
constexpr FlagLine kInitFlags[] = {
    {1, "\tRestart after rebooting\n"},
    {2, "\tReiniting stub engine\n"},
    {4, "\tUsing EBIOS\n"},
    {8, "\tNo using CHS\n"},
    {16, "\tEnabling CD Burner emulator\n"},
};

// A fixed-size text field of a record, which need not hold a terminator.
std::string StateFieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

const char* DiskKind(CDiskBase* disk) {
  if (disk->IsDynamic()) {
    if (disk->IsLvm()) return "(LVM)    ";
    return disk->IsRetained() ? "(rLDM)   " : "(LDM)    ";
  }
  if (disk->IsGPT()) return disk->IsRetained() ? "(rGPT)   " : "(GPT)    ";
  if (disk->IsAPT()) return "(APT)    ";
  return "(Basic)  ";
}

const char* PartKind(CPartitionBase* part) {
  if (part->IsExtended()) return "Extended ";
  if (part->IsFreeSpace()) return part->IsPrimary() ? "Free     " : "  Free   ";
  return part->IsPrimary() ? "Primary  " : "  Logical";
}

// The partition's letter, or a blank when it has none (the model answers
// 0 or a value beyond a byte for that).
char LetterOf(CPartitionBase* part) {
  const uint16_t letter = part->GetLetter();
  if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))
    return static_cast<char>(letter);
  return ' ';
}

struct Chs {
  unsigned long long cylinder;
  unsigned head;
  unsigned sector;
};

Chs ChsOf(CDiskBase* disk, CPartitionBase* part, uint64_t sector) {
  if (disk) return {disk->GetCylinder(sector), disk->GetSide(sector), disk->GetSector(sector)};
  return {part->GetCylinder(sector), part->GetSide(sector), part->GetSector(sector)};
}

CPartitionBase* AsPartition(CBaseObj* obj) {
  if (!CBaseObj::Valid(obj)) return nullptr;
  return dynamic_cast<CPartitionBase*>(obj);
}

}  // namespace

const char* GetJRVVersion() { return kVersionText; }

JRV_STATUS CLogFile::PutStubInit(uint32_t flags) {
  char time[32] = {};
  GetStrTime(time);
  char os[256] = {};
  LogGetOSVersion(os);

  JRV_STATUS status = LogPrint(this, "%s\n", kStateBanner);
  if (status == JRV_OK) status = LogPrint(this, "New initialization of stub engine.\n");
  if (status == JRV_OK) status = LogPrint(this, "Time: %s\n", time);
  if (status == JRV_OK) status = LogPrint(this, "OS Version: %s\n", os);
  if (status == JRV_OK)
    status = LogPrint(this, "Stub Version: %s (0x%X)\n", GetJRVVersion(), JRV_VERSION_CODE);
  if (status == JRV_OK) status = LogPrint(this, "Stub Build on: %s, %s\n", __DATE__, __TIME__);
  if (status == JRV_OK)
    status = LogPrint(this, "Product name: %s\n", getMessage(kProductNameMessage));
  if (status == JRV_OK) {
    status = LogPrint(this, "PARAMETERS:\n");
    bool any = false;
    for (const FlagLine& line : kInitFlags) {
      if (status != JRV_OK) break;
      if (!(flags & line.bit)) continue;
      any = true;
      status = LogPrint(this, "%s", line.text);
    }
    if (status == JRV_OK && !any) status = LogPrint(this, "\tDefault\n");
  }
  if (status == JRV_OK) status = LogPrint(this, "%s\n\n", kStateBanner);
  return Result(status);
}

namespace {

JRV_STATUS PutClosingBanner(CLogFile* log, const char* what) {
  char time[32] = {};
  GetStrTime(time);
  JRV_STATUS status = LogPrint(log, "\n%s\n", kStateBanner);
  if (status == JRV_OK) status = LogPrint(log, "%s", what);
  if (status == JRV_OK) status = LogPrint(log, "Time: %s\n", time);
  if (status == JRV_OK) status = LogPrint(log, "%s\n\n", kStateBanner);
  return status;
}

}  // namespace

JRV_STATUS CLogFile::PutStubApply() {
  return Result(PutClosingBanner(this, "Applying a set of operations.\n"));
}

JRV_STATUS CLogFile::PutStubDone() {
  return Result(PutClosingBanner(this, "Closing stub engine.\n"));
}

JRV_STATUS CLogFile::PutOSVer() {
  char os[256] = {};
  LogGetOSVersion(os);
  return Result(PutParam("OS Version", static_cast<const char*>(os)));
}

JRV_STATUS CLogFile::PutMasks(const char* list, const char* title) {
  PutStr("");
  PutStr(title);
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) PutStr(p);
  return JRV_OK;
}

JRV_STATUS CLogFile::PutCompState(CComputerBase* computer, int temporary) {
  if (!CBaseObj::Valid(computer)) return Result(JRV_E_BAD_PARAMETER);
  JRV_STATUS status;
  if (temporary) {
    status = PutStr("");
    if (status == JRV_OK) status = PutStr("[Temporary disks map]");
  } else {
    status = LogPrint(this, "\n%s\n", kStateBanner);
  }
  for (CDiskBase* disk = computer->GetFirstDisk(); disk && status == JRV_OK;
       disk = computer->GetNextDisk(disk))
    status = PutDiskState(disk);
  if (status == JRV_OK)
    status =
        temporary ? PutStr("[End of temporary disks map]") : LogPrint(this, "%s\n\n", kStateBanner);
  return Result(status);
}

// The disk information record is not built yet: its sector counts come
// from the disk's size; model, serial and the image locator are unknown.
JRV_STATUS CLogFile::PutDiskState(CDiskBase* disk) {
  if (!CDiskBase::Valid(disk)) return JRV_E_DISK_NOT_VALID;

  const uint32_t sectorSize = disk->GetSectorSize();
  const uint64_t sectors = disk->GetSize();
  const uint64_t fullSectors = disk->GetSize();
  const uint64_t mib = (sectors * sectorSize) >> 20;
  const uint64_t gib = mib >> 10;
  const uint64_t chs = disk->GetCHSSize(false);
  const char* model = "";
  const char* serial = "";

  char text[kStateLineSize];
  std::snprintf(text, sizeof(text),
                "Disk %u %s  Size: %llu GB (%llu MB)  Model: %s  Serial: %s\n\n"
                "Online     : %u\nCHSSectors : 0x%016llX(%llu)\nFullSectors: 0x%016llX(%llu)\n"
                "SectorSize : 0x%X(%u)\nMbrID      : 0x%08X\n",
                disk->GetDiskNumber(), DiskKind(disk), static_cast<unsigned long long>(gib),
                static_cast<unsigned long long>(mib), model, serial, disk->IsOnline() ? 1u : 0u,
                static_cast<unsigned long long>(chs), static_cast<unsigned long long>(chs),
                static_cast<unsigned long long>(fullSectors),
                static_cast<unsigned long long>(fullSectors), sectorSize, sectorSize,
                disk->GetMbrID());

  PutBreakLine();
  PutStr(text);
  const unsigned long long cylinders = disk->GetCylinders();
  const uint32_t heads = disk->GetHeads();
  const uint32_t perTrack = disk->GetTrackSize();
  std::snprintf(text, sizeof(text), "C: 0x%016llX(%llu)\nH: 0x%08X(%u)\nS: 0x%08X(%u)\n", cylinders,
                cylinders, heads, heads, perTrack, perTrack);
  PutStr(text);
  PutStr(
      "  PARTITION  L SLOT TYPE FSTYPE _____START______ ______END_______ ______SIZE______ "
      "____FS_SIZE_____ ______USED______ CLST START__________C___H___S "
      "END____________C___H___S A H LABEL");

  JRV_STATUS status = JRV_OK;
  for (CPartitionBase* part = disk->GetFirstPartition(); part && status == JRV_OK;
       part = disk->GetNextPartition(part)) {
    status = PutPartState(disk, part, text);
    if (status != JRV_OK || !part->IsExtended()) continue;
    for (CPartitionBase* logical = part->GetLogicalPartition(nullptr); logical && status == JRV_OK;
         logical = part->GetLogicalPartition(logical))
      status = PutPartState(disk, logical, text);
  }
  if (status == JRV_OK) {
    if (CPartitionBase* remainder = disk->GetOver2TbRemainderPartition())
      status = PutPartState(disk, remainder, text);
  }
  PutStr("");
  return Result(status);
}

JRV_STATUS CLogFile::PutPartState(CDiskBase* disk, CPartitionBase* part, char* buffer) {
  if (!part || !buffer) return JRV_OK;
  char slot[8];
  const uint8_t slotNumber = part->GetSlotNumber();
  if (slotNumber == PART_NO_SLOT)
    std::strcpy(slot, "N_A");
  else
    std::snprintf(slot, sizeof(slot), "%3d", slotNumber);

  char type[8];
  const uint8_t typeByte = part->GetType();
  const bool plainGpt = disk && disk->IsGPT() && !disk->IsRetained();
  if (typeByte == 0 || plainGpt)
    std::strcpy(type, "N_A");
  else
    std::snprintf(type, sizeof(type), "%3X", typeByte);

  char cluster[16];
  const uint32_t clusterSize = part->GetClusterSize();
  if (clusterSize == 0)
    std::strcpy(cluster, "N_A");
  else
    std::snprintf(cluster, sizeof(cluster), "%3X", clusterSize);

  const uint64_t start = part->GetStart();
  const uint64_t end = part->GetEnd();
  const Chs first = ChsOf(disk, part, start);
  const Chs last = ChsOf(disk, part, end);
  const bool primary = part->IsPrimary();
  const char* label = part->GetLabel();

  std::snprintf(buffer, kStateLineSize,
                "  %s  %c  %s %s  %s %016llX %016llX %016llX %016llX %016llX %s  %016llX %3X %3X "
                "%016llX %3X %3X %c %c %s",
                PartKind(part), LetterOf(part), slot, type, part->GetLogFsName(),
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(part->GetSize()),
                static_cast<unsigned long long>(part->GetFSSize()),
                static_cast<unsigned long long>(part->GetUsedSize()), cluster, first.cylinder,
                first.head, first.sector, last.cylinder, last.head, last.sector,
                primary && part->IsBootable() ? 'A' : ' ', primary && part->IsHidden() ? 'H' : ' ',
                label ? label : "");
  PutStr(buffer);
  return JRV_OK;
}

JRV_STATUS CLogFile::PutPart(CPartitionBase* part, int source) {
  if (!part) return JRV_E_BAD_PARAMETER;
  PutStr(source ? "[Source]" : "[Target]");
  PutParam("DiskNumber", static_cast<uint32_t>(part->GetDiskNumber()));
  PutDiskParams(part->GetDisk());
  PutParam("PartitionNumber", static_cast<uint32_t>(part->GetPartRelativeNumber()));
  PutFlag("Primary", part->IsPrimary() ? 1u : 0u);
  PutFS(part);
  PutLetter(part);
  PutStr("");
  return JRV_OK;
}

JRV_STATUS CLogFile::PutDiskParams(CDiskBase* disk) {
  if (!disk) return JRV_E_DISK_NOT_VALID;
  PutFlag("DiskDynamic", disk->IsDynamic() ? 1u : 0u);
  PutFlag("DiskRetained", disk->IsRetained() ? 1u : 0u);
  PutFlag("DiskVirtual", disk->IsVHD() ? 1u : 0u);
  const char* kind = disk->IsMBR()   ? "Mbr"
                     : disk->IsGPT() ? "Gpt"
                     : disk->IsAPT() ? "Apt"
                                     : "Unknown";
  PutParam("DiskType", kind);
  return JRV_OK;
}

// The partition information record is not built yet; the mount point comes
// from the partition's own mount path.
JRV_STATUS CLogFile::PutLetter(CPartitionBase* part) {
  if (!part) return JRV_E_BAD_PARAMETER;
  char mountPoint[1024] = {};
  part->GetMountPathByPart(mountPoint, CPartitionBase::PATH_AS_IS);
  return Result(PutParam("Mount point", static_cast<const char*>(mountPoint)));
}

JRV_STATUS CLogFile::PutFS(CPartitionBase* part) {
  if (!part) return JRV_E_BAD_PARAMETER;
  const char* name;
  if (part->IsExtended())
    name = "Extended";
  else if (part->IsFreeSpace())
    name = "Free";
  else if (part->IsFormatted())
    name = getFTypeName(part->GetFSType() & 0xFF);
  else
    name = "Unformatted";
  return Result(PutParam("FSType", name));
}

JRV_STATUS CLogFile::PutVirtualDriveLoc(CStubManBase* man, _VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!locator) return JRV_E_BAD_PARAMETER;
  switch (static_cast<uint32_t>(locator->kind)) {
    case VDL_FILE: {
      const _STUB_FILE_INFO& file = locator->file;
      PutParam("Type", "path");
      if (file.kind == SFI_VOLUME_PATH) {
        PutStr("Partition");
        CPartitionBase* part = nullptr;
        if (file.partHandle != 0)
          part = AsPartition(ObjectFromHandle(file.partHandle));
        else if (CStubManBase::Valid(man))
          part = AsPartition(man->GetObjByID(&file.partId, 0, nullptr));
        if (CPartitionBase::Valid(part))
          PutPart(part, 0);
        else
          PutStr("Unknown partition!");
      }
      PutParam("File path", StateFieldText(file.path, sizeof(file.path)).c_str());
      break;
    }
    case VDL_ESX: {
      const ESX_PARAMS_& esx = locator->esx;
      PutParam("Type", "esx");
      PutStr("Connection");
      PutParam("Server name", StateFieldText(esx.server, sizeof(esx.server)).c_str());
      const uint32_t port = esx.port;
      if (port != 0) PutParam("Port", port);
      PutParam("Disk", StateFieldText(esx.disk, sizeof(esx.disk)).c_str());
      break;
    }
    case VDL_REMOTE_AGENT:
      PutParam("Type", "qrm");
      PutParam("Ref",
               StateFieldText(locator->agent.reference, sizeof(locator->agent.reference)).c_str());
      PutParam("Flags", static_cast<uint32_t>(locator->agent.flags));
      break;
    default:
      PutParam("Type", "unknown");
      break;
  }
  return JRV_OK;
}
