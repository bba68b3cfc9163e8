// SPDX-License-Identifier: GPL-2.0-or-later
// The host's init block of stubInit (engine/stub1/manager/stubentry.h), as
// the engine keeps it. The suffix pointer itself is copied, so its text
// must outlive the engine.
#pragma once

struct STUB_INIT_PARAMS {
  const char* logNameSuffix;
  char logsDirectory[1024];
};

static_assert(sizeof(STUB_INIT_PARAMS) == sizeof(const char*) + 1024);
