// SPDX-License-Identifier: GPL-2.0-or-later
// What an engine start does today, on the disks named in VANTRYX_DISKS:
// settings, the three engine logs, the disk table, each disk's partition
// table, and a read-only look at every volume the file-system library
// knows (type, size, free space, check, smallest size). Grows with the
// engine into the demo of the whole job.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/hdddescription.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "mirel/settings/layout.h"

namespace {

const char* FsName(uint32_t bits) {
  switch (bits) {
    case 0x2:
      return "NTFS";
    case 0x4:
      return "FAT16";
    case 0x8:
      return "FAT32";
    case 0x10:
      return "exFAT";
    case 0x20:
      return "HFS+";
    case 0x40:
      return "ext";
    case 0x200:
      return "FAT12";
    default:
      return "unknown";
  }
}

// Keeps the texts the library puts out; the rest of a message handler's
// work has nothing to show here.
class LineCollector : public OMVL::IMessage {
 public:
  virtual ~LineCollector() = default;
  uint32_t OpenBar(const char*, ...) override { return 0; }
  uint32_t CloseBar() override { return 0; }
  uint32_t NewProgress(uint32_t, const uint64_t&, const char*, ...) override { return 0; }
  uint64_t GetMax() override { return 0; }
  void SetPos(const uint64_t&) override {}
  uint64_t GetPos() override { return 0; }
  void StepIt(const uint64_t&) override {}
  uint32_t GetPercent() override { return 0; }
  uint32_t PutMessage(OMVL::MsgType, const char* format, ...) override {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    texts.push_back(text);
    return 0;
  }
  uint32_t MessageBox(uint32_t, const char*, ...) override { return 0; }
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  bool IsBreak(bool) override { return false; }

  std::vector<std::string> texts;
};

// Looks at one partition through a window of the disk, read-only.
void ShowVolume(CDisk* disk, uint64_t firstSector, uint64_t sectors, uint32_t sectorSize) {
  CFloatRWBlock window(true);
  // The window is [first, end).
  if (window.Create(disk, firstSector, firstSector + sectors) != 0) {
    std::printf("      (no window)\n");
    return;
  }
  OMVL::COMVL volume(OMVL_GetMemoryManager());
  uint32_t bits = 0;
  uint32_t rc = volume.Init(OMVL_GetStringsService(), &window, 0xFFFFFFFF, OMVL_GetTimeService(),
                            &bits, 0x10, nullptr);
  if (rc != 0) {
    if (bits == 0) {
      std::printf("      no file system the library knows (0x%08X)\n", rc);
      return;
    }
    // A damaged volume: its kind, and what the check says is wrong.
    std::printf("      %-6s damaged, not mounted (0x%08X)\n", FsName(bits), rc);
    LineCollector lines;
    OMVL::OptCheck check{};
    uint32_t report[4] = {};
    OMVL::CheckFs(bits, OMVL_GetMemoryManager(), OMVL_GetStringsService(), &window,
                  OMVL_GetTimeService(), &lines, &check, "", report);
    for (const std::string& line : lines.texts) std::printf("      %s\n", line.c_str());
    return;
  }
  uint64_t freeClusters = 0, totalClusters = 0;
  uint32_t clusterSize = 0;
  char label[64] = "";
  volume.GetVolumeInfo(&freeClusters, &totalClusters, &clusterSize, nullptr, OMVL::STR_TYPE_8BIT,
                       label, sizeof label);
  uint64_t minBytes = 0;
  uint32_t returned = 0, zero = 0;
  const bool haveMin = volume.FsIoControl(OMVL::FSCTL_MIN_SIZE, &zero, sizeof zero, &minBytes,
                                          sizeof minBytes, &returned) == 0;
  volume.Dtor();
  std::printf("      %-6s \"%s\"  %llu of %llu clusters of %u bytes free", FsName(bits), label,
              static_cast<unsigned long long>(freeClusters),
              static_cast<unsigned long long>(totalClusters), clusterSize);
  if (haveMin)
    std::printf(", smallest size %llu MiB", static_cast<unsigned long long>(minBytes >> 20));
  std::printf("\n");
  uint32_t report[4] = {};
  OMVL::OptCheck check{};
  rc = OMVL::CheckFs(bits, OMVL_GetMemoryManager(), OMVL_GetStringsService(), &window,
                     OMVL_GetTimeService(), nullptr, &check, label, report);
  std::printf("      check: %s (0x%08X, report %u)\n",
              rc == 0 && report[0] == 0 ? "clean" : "problems", rc, report[0]);
  (void)sectorSize;
}

void ShowPartitions(uint32_t index, const dprms_& params) {
  // Disk blocks are heap objects that end with Destroy.
  CJrvRWBlock* block = new CJrvRWBlock(true);
  FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t size = 0;
  const bool read = block->Create(index) == 0 &&
                    GetDriveLayoutEx(block, OMVL_GetMemoryManager(), &layout, &size) == 0 && layout;
  block->Destroy();
  if (!read) {
    std::printf("    no partition table read\n");
    return;
  }
  const uint32_t style = layout->PartitionStyle;
  std::printf("    %s partition table, %u entries\n",
              style == FDISK::PARTITION_STYLE_GPT   ? "GPT"
              : style == FDISK::PARTITION_STYLE_MBR ? "MBR"
                                                    : "other",
              uint32_t(layout->PartitionCount));
  CDisk disk;
  disk.SetDiskNumber(index);
  disk.SetDiskParams(params);
  const uint32_t sectorSize = params.blockSize;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i);
    const uint64_t start = e.StartingOffset, length = e.PartitionLength;
    if (length == 0) continue;
    std::printf("    #%u  start %llu  %llu MiB\n", uint32_t(e.PartitionNumber),
                static_cast<unsigned long long>(start / sectorSize),
                static_cast<unsigned long long>(length >> 20));
    ShowVolume(&disk, start / sectorSize, length / sectorSize, sectorSize);
  }
  OMVL_GetMemoryManager()->Free(layout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
    return 2;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  const std::string logs = work + "logs/";
  mkdir(work.c_str(), 0700);
  mkdir(logs.c_str(), 0700);

  // The host hands the engine its working and logs folders.
  static std::string current = work;
  g_currentDirectory = current.data();
  static STUB_INIT_PARAMS params{};
  params.logNameSuffix = "";
  std::snprintf(params.logsDirectory, sizeof params.logsDirectory, "%s", logs.c_str());
  gs_pStubInitParams = &params;

  t_Layout* layout = CStubMan::GetLayout();
  if (!layout) {
    std::fprintf(stderr, "no settings record\n");
    return 1;
  }
  OpenGlobalLogs();
  int rc = I86Init(127, 8192);
  std::printf("I86Init: %d, %u disk(s)\n", rc, DPrs_Count);
  for (uint32_t i = 0; i < DPrs_Count; ++i) {
    dprms_ d{};
    if (GetDPrm_(0x80 + i, &d, 0) != 0) continue;
    hdd_description_ desc{};
    GetHDDDescription(i, &desc);
    char name[256] = "";
    DriveName(i, name, sizeof name);
    std::printf("  drive 0x%02X  %-28s %12llu sectors of %u bytes  CHS %llu/%u/%u\n", 0x80 + i,
                name, static_cast<unsigned long long>(uint64_t(d.sectors)), uint32_t(d.blockSize),
                static_cast<unsigned long long>(uint64_t(d.cylinders)), uint32_t(d.heads),
                uint32_t(d.sectorsPerTrack));
    logprintf("Demo: drive 0x%02X %s, %llu sectors\n", 0x80 + i, name,
              static_cast<unsigned long long>(uint64_t(d.sectors)));
    ShowPartitions(i, d);
  }
  I86Close();
  CloseGlobalLogs();
  return rc == 0 ? 0 : 1;
}
