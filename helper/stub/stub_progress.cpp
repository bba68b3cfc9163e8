// SPDX-License-Identifier: GPL-2.0-or-later
// The progress table the driver gives the engine during an apply: the
// start of each operation and the main percentage go to the held
// handlers; everything else is only written to the diagnostics.
#include <cstdarg>
#include <cstdio>

#include "helper/stub/stubdriver.h"

namespace stubdriver {

namespace {

// One table and one set of handlers serve the whole process, so each installation replaces the one
// before.
PROGRESS_FUNCTIONS g_table{};
ProgressHandlers g_held;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

uint32_t Open(_PROGRESS_OPERATION_LIST*, void**) {
  Say("pr::open\n");
  return 0;
}
uint32_t Close(void*) {
  Say("pr::close\n");
  return 0;
}
uint32_t SetOperation(void*, uint32_t operation) {
  Say("pr::set oper: %lu\n", static_cast<unsigned long>(operation));
  if (g_held.operation) g_held.operation(operation);
  return 0;
}
uint32_t SetPercent(void*, uint32_t level, uint32_t percent) {
  // Percentages of other levels are dropped.
  if (level == PROGRESS_KIND_MAIN && g_held.percent) g_held.percent(percent);
  return 0;
}
uint32_t Comment(void*, uint32_t, uint32_t, const char* text) {
  Say("pr::comment=%s\n", text ? text : "");
  return 0;
}
// A repair line goes to the general text handler when no layoutRepair handler is held. Null text
// stops before the handlers, which take a std::string that cannot be built from null.
uint32_t Teletype(void*, uint32_t, uint32_t, const char* text, int32_t kind) {
  Say("pr::tt='%s'\n", text ? text : "");
  if (!text) return 0;
  if (kind == kTeletypeLayoutRepair && g_held.layoutRepair)
    g_held.layoutRepair(text);
  else if (g_held.text)
    g_held.text(text);
  return 0;
}
uint32_t Statistics(void*, uint32_t, _PROGRESS_RW_STATISTIC&) { return 0; }
uint32_t SetBreakCallback(PROGRESS_BREAK_PROC) { return 0; }

}  // namespace

// The table is static, so the returned pointer stays valid, but its contents change with the next
// call. Null handlers empty both the table and the held set. Callers do this after an apply
// because handlers may refer to their local variables, as the line list in CheckMacVolume does,
// and must not be called once those are gone.
PROGRESS_FUNCTIONS* stub_progress_get_functions(uint32_t* size, const ProgressHandlers* handlers) {
  g_held = handlers ? *handlers : ProgressHandlers{};
  if (handlers)
    g_table = PROGRESS_FUNCTIONS{&Open,    &Close,    &SetOperation, &SetPercent,
                                 &Comment, &Teletype, &Statistics,   &SetBreakCallback,
                                 nullptr,  nullptr,   nullptr};
  else
    g_table = PROGRESS_FUNCTIONS{};
  *size = sizeof g_table;
  return &g_table;
}

}  // namespace stubdriver
