// SPDX-License-Identifier: GPL-2.0-or-later
// The tables compiled into the engine beside the database file: display
// names and message numbers of the Windows versions, hypervisor targets
// and device types, and the configuration writer of each format. The file
// says what a target offers; these say how the engine names and builds it.
#pragma once
#include <cstddef>
#include <cstdint>

// A message of the message library (mirel getMessage) that a row names; 0
// where the row has none.
using P2vMessageId = uint32_t;
inline constexpr P2vMessageId kP2vNoMessage = 0;

struct P2vOsRow {
  uint32_t os;
  const char* name;
  P2vMessageId message;
};

struct P2vTargetRow {
  uint32_t target;
  const char* name;
  P2vMessageId message;
};

struct P2vFormatRow {
  uint32_t format;
  uint32_t writerKind;  // the configuration type the configuration library makes
  uint32_t ovfVersion;  // 1 for OVF 0.9, 2 for OVF 1.0, else 0
  const char* name;
};

struct P2vSubtypeRow {
  uint32_t subtype;
  const char* name;
  P2vMessageId message;
};

// The slot indexes the per-slot subtype fields of a machine adjustment;
// the "other" row has none.
inline constexpr uint32_t kP2vNoSlot = 0xFFFFFFFFu;
inline constexpr uint32_t kP2vSlotCount = 9;

struct P2vDeviceRow {
  uint32_t type;
  const P2vSubtypeRow* subtypes;
  uint32_t subtypeCount;
  const char* name;
  P2vMessageId message;
  uint32_t slot;
};

extern const P2vOsRow g_P2VOSes[23];
extern const P2vTargetRow g_P2VTargets[10];
extern const P2vFormatRow g_P2VFormats[7];
extern const P2vDeviceRow g_P2VDevices[10];

// True when a row has `value` as its first field; `position` (optional)
// gets the first such row, or 0 when there is none.
bool SearchItem_P2VOSes(uint32_t value, uint32_t* position);
bool SearchItem_P2VTargets(uint32_t value, uint32_t* position);
bool SearchItem_P2VFormats(uint32_t value, uint32_t* position);
bool SearchItem_P2VDevices(uint32_t value, uint32_t* position);

// What P2V_GetLogTxt names.
enum class P2vLogTxtKind : uint32_t {
  target = 0,
  format = 1,
  os = 2,
  deviceType = 3,
  deviceSubtype = 4,  // `id` the device type, `subtype` the subtype
  targetVersion = 5,  // no table holds version names: always empty
};

// The table name of a target, format, OS, device type or subtype, for the
// action log; never null (the empty text when no row matches).
const char* P2V_GetLogTxt(uint32_t kind, uint32_t id, uint32_t subtype);
inline const char* P2V_GetLogTxt(P2vLogTxtKind kind, uint32_t id, uint32_t subtype) {
  return P2V_GetLogTxt(static_cast<uint32_t>(kind), id, subtype);
}

// The configuration writer kind of a format (0 when the table does not
// hold it); `ovfVersion`, when given, gets the format's OVF version.
uint32_t P2V_ConvertFormat(uint32_t format, uint32_t* ovfVersion);

// The message text of a row's message: the empty text for kP2vNoMessage.
const char* P2vMessageText(P2vMessageId message);
