// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/archguid.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cstring>

namespace {
// Keeps one process-wide session identifier in static storage and draws new identifiers from
// libuuid after a short sleep.
constexpr uint32_t kNewGuidPauseMs = 20;
polder::ARCHIV_GUID g_session{};
const polder::ARCHIV_GUID* g_sessionSet = nullptr;
}  // namespace

void naSetSessionGuid(const polder::ARCHIV_GUID* guid) {
  if (guid == nullptr) {
    g_sessionSet = nullptr;
    return;
  }
  // Overwrites the static in place, so a pointer obtained earlier from naGetSessionGuid shows the
  // new value too.
  std::memcpy(&g_session, guid, sizeof g_session);
  g_sessionSet = &g_session;
}

const polder::ARCHIV_GUID* naGetSessionGuid() { return g_sessionSet; }

int32_t naGetNewGUID(polder::ARCHIV_GUID* out) {
  naSleep(kNewGuidPauseMs);
  uuid_t u;
  uuid_generate(u);
  if (out != nullptr) std::memcpy(out, u, sizeof *out);
  return 1;
}

int32_t naSleep(uint32_t milliseconds) { return usleep(useconds_t{milliseconds} * 1000); }
