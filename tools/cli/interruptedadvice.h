// SPDX-License-Identifier: GPL-2.0-or-later
// What vantryx-cli says of an operation a crash cut off, found while the
// engine starts, and what it answers the engine. A move, a resize, a table
// update or a redistribution is finished with --yes; a cut-off restore is
// finished only by running that restore again (this program restores
// nothing), so --yes cannot finish it and the command says so instead of
// claiming it did.
#pragma once
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/api/restartquestion.h"

namespace vxcli {

struct InterruptedAdvice {
  std::string line;       // what is printed, without its newline
  int answer = 2;         // to the engine: 1 finishes, anything else leaves it
  bool finished = false;  // the answer finishes it
};

inline const char* InterruptedName(uint32_t kind, bool redistribution) {
  if (redistribution) return "redistribution";
  switch (kind) {
    case RESTART_KIND_MOVE:
      return "partition move";
    case RESTART_KIND_RESIZE:
      return "file-system resize";
    case RESTART_KIND_ENTRY:
      return "partition table update";
    case RESTART_KIND_RESTORE:
      return "restore";
    default:
      return "operation";
  }
}

// The restore as the engine named it: the archive, and the partition's
// sectors or the whole disk.
inline std::string CutRestore(uint64_t archiveGuid, uint64_t first, uint64_t last) {
  char archive[40];
  if (archiveGuid)
    std::snprintf(archive, sizeof archive, "of archive %016" PRIX64 " ", archiveGuid);
  else
    archive[0] = 0;
  char onto[80];
  if (first)
    std::snprintf(onto, sizeof onto, "onto the partition at sectors %" PRIu64 "-%" PRIu64, first,
                  last);
  else
    std::snprintf(onto, sizeof onto, "onto the whole disk");
  return std::string("restore ") + archive + onto;
}

inline InterruptedAdvice AdviseInterrupted(uint32_t disk, uint32_t kind, bool redistribution,
                                           uint64_t archiveGuid, uint64_t first, uint64_t last,
                                           bool finish) {
  InterruptedAdvice a;
  const std::string at = "disk " + std::to_string(disk) + ": ";
  if (kind == RESTART_KIND_RESTORE && !redistribution) {
    a.line = at + "an interrupted " + CutRestore(archiveGuid, first, last) +
             " was found; the target holds neither its old data nor the archive's. Only "
             "running that restore again, with the program that started it, finishes it; "
             "until then the disk stays waiting" +
             (finish ? " (vantryx-cli cannot finish it)" : "");
    return a;
  }
  a.answer = finish ? 1 : 2;
  a.finished = finish;
  a.line = at + "an interrupted " + InterruptedName(kind, redistribution) + " was found; " +
           (finish ? "finishing it" : "it is left as it is (`vantryx-cli --yes scan` finishes it)");
  return a;
}

}  // namespace vxcli
