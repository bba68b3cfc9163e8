// SPDX-License-Identifier: GPL-2.0-or-later
// What an engine start does today, on the disks named in VANTRYX_DISKS:
// settings, the three engine logs and the disk table. Grows with the
// engine into the demo of the whole job.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/platform/disktable.h"
#include "engine/platform/hdddescription.h"
#include "engine/stub1/layout.h"
#include "engine/stub1/stubglobals.h"
#include "engine/stub1/stubman.h"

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
  }
  I86Close();
  CloseGlobalLogs();
  return rc == 0 ? 0 : 1;
}
