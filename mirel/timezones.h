// SPDX-License-Identifier: GPL-2.0-or-later
// The time-zone list of libmirel. The settings reader takes the GMT offset
// from here when a settings record holds only the zone's index, so this
// header stays free of everything else in the library.
#pragma once
#include <cstdint>

struct TimeZoneRow {
  const char* text;  // display name, e.g. "(GMT-03:30) Newfoundland"
  int16_t minutes;   // offset from GMT, east positive
};

extern "C" {
extern const TimeZoneRow TimeZones[];
extern const uint32_t TimeZonesSize;  // rows; the list has no end row

// Stores the row count through `count` when it is not null.
const TimeZoneRow* getTimeZones(uint32_t* count);
}
