// SPDX-License-Identifier: GPL-2.0-or-later
// One adaptation action read from an action file: copy, rename or delete a
// driver file of an offline Windows installation, or add or delete an
// entry of its SYSTEM hive. The text fields point into the parsed document
// (never copied), so the document outlives every list of these records.
#pragma once
#include <cstdint>

// The kinds of action, as the file names their elements.
enum P2ActionKind : int32_t {
  P2_ACTION_NONE = 0,
  P2_ACTION_FILE_COPY = 1,
  P2_ACTION_FILE_RENAME = 2,
  P2_ACTION_FILE_DELETE = 3,
  P2_ACTION_ADD_REG = 4,
  P2_ACTION_DEL_REG = 5,
};

struct _P2_ACTION {
  const char* modelName;  // "model.name" of the configuration
  const char* deviceId;   // "DeviceID" of the configuration
  const char* osList;     // "os" of the configuration, as written
  const char* infPath;    // "path" of the "inputfile" element, or null
  uint32_t configIndex;   // configurations that yielded actions, counted from 1
  int32_t kind;           // P2ActionKind
  uint32_t flags;         // "flags" (hexadecimal) of copies and registry actions
  const char* source;     // "source" (file kinds) or "key" (registry kinds)
  const char* target;     // "target" (file kinds) or "value" (registry kinds)
  const char* data;       // "dir" (rename) or "data" (registry kinds)
  int32_t regType;        // "type" of registry kinds, as a registry type number
};

// "FileCopy" .. "DelReg" for kinds 1 to 5, else "Unknown".
const char* getP2ActionDescription(int32_t kind);
// The number of a registry type name ("REG_DWORD" ...; any case); any
// other text read as a decimal number; null or unreadable text 0.
int32_t getRegTypeByDescription(const char* text);
// The name of a registry type number, or "REG_UNKNOWN".
const char* getRegTypeDescription(int32_t type);
