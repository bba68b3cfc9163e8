// SPDX-License-Identifier: GPL-2.0-or-later
// What an engine start does today, on the disks named in VANTRYX_DISKS,
// seen from outside the engine as a host sees it: the engine started in a
// working folder of its own (settings, the three engine logs), the disks
// it found, each disk's partition table, and a read-only look at every
// partition the engine describes (kind, label, size, used space, smallest
// size). Only the engine's entry points and the records of its API are
// used, as every program does.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/stubinitparams.h"
#include "engine/stub1/manager/stubentry.h"

namespace {

// A NUL-terminated text field of a record, never read past the field.
template <size_t N>
std::string DemoText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

uint32_t DemoAct(ActCode code, void* block, uint32_t length) {
  return stubAct(0, Code(code), block, length);
}

unsigned long long Mib(uint64_t bytes) { return static_cast<unsigned long long>(bytes >> 20); }

uint64_t NextPartition(uint64_t disk, uint64_t part) {
  _NEIGHBOUR_QUERY query{};
  query.diskHandle = disk;
  query.partHandle = part;
  query.flags = NBQ_NEXT | NBQ_SKIP_FREE | NBQ_INTO_EXTENDED;
  if (DemoAct(ActCode::getNeighbourPartition, &query, sizeof query) != 0) return 0;
  return query.found;
}

// One partition as the engine describes it, read-only.
void ShowPartition(uint64_t handle) {
  _PARTITION_INFO info{};
  info.partHandle = handle;
  if (DemoAct(ActCode::getPartitionInfo, &info, sizeof info) != 0) {
    std::printf("    (no description)\n");
    return;
  }
  const uint64_t sectorSize = info.sectorSize;
  std::printf("    #%u  start %llu  %llu MiB  %s\n", uint32_t(info.linuxNumber),
              static_cast<unsigned long long>(uint64_t(info.relativeSector)),
              Mib(info.Size * sectorSize), DemoText(info.gptTypeDescription).c_str());
  if (!(info.stateFlags & PINFO_FORMATTED)) {
    std::printf("      no file system the engine knows\n");
    return;
  }
  std::printf("      \"%s\"  %llu of %llu MiB used, clusters of %u bytes",
              DemoText(info.VolumeLabel).c_str(), Mib(info.volumeUsedSize * sectorSize),
              Mib(info.volumeSize * sectorSize), uint32_t(info.ClusterSize * sectorSize));
  if (info.minSize != 0) std::printf(", smallest size %llu MiB", Mib(info.minSize * sectorSize));
  std::printf("\n");
}

void ShowDisk(uint32_t index, uint64_t handle) {
  _DISK_INFO info{};
  info.handle = handle;
  if (DemoAct(ActCode::getDiskInfo, &info, sizeof info) != 0) {
    std::printf("  disk %u: no description\n", index);
    return;
  }
  std::printf("  drive 0x%02X  %-28s %12llu sectors of %u bytes  CHS %llu/%u/%u\n",
              uint32_t(info.biosNumber), DemoText(info.model).c_str(),
              static_cast<unsigned long long>(uint64_t(info.size)), uint32_t(info.bytesPerSector),
              static_cast<unsigned long long>(uint64_t(info.cylinders)), uint32_t(info.heads),
              uint32_t(info.sectorsPerTrack));
  std::printf("    %s partition table, %u entries\n",
              (info.properties[0] & DINFO_GPT) ? "GPT" : "MBR", uint32_t(info.partitions));
  for (uint64_t part = NextPartition(handle, 0); part != 0; part = NextPartition(handle, part))
    ShowPartition(part);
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

  // The engine keeps its settings in its working folder, named before it
  // starts; its logs go where the init block says.
  std::string folder = work;
  DemoAct(ActCode::setCurrentDirectory, folder.data(), static_cast<uint32_t>(folder.size() + 1));
  static STUB_INIT_PARAMS params{};
  params.logNameSuffix = "";
  std::snprintf(params.logsDirectory, sizeof params.logsDirectory, "%s", logs.c_str());
  const uint32_t rc = stubInit(0, &params);
  PCHandle__ computer{};
  if (rc == 0) DemoAct(ActCode::buildPcHandle, &computer, sizeof computer);
  const uint32_t disks = computer.diskCount < kPcHandleDisks ? computer.diskCount : kPcHandleDisks;
  std::printf("stubInit: 0x%08X, %u disk(s)\n", rc, disks);
  for (uint32_t i = 0; i < disks; ++i) ShowDisk(i, computer.disks[i]);
  stubDone();
  return rc == 0 ? 0 : 1;
}
