// SPDX-License-Identifier: GPL-2.0-or-later
// What the exported recording and disc reading functions do first and
// last: find the recording core, tracing its absence under the function's
// name, and trace a failing exit with the function's source position.
#pragma once
#include "obr/obr.h"
#include "obr/os/obri_Trace.h"

namespace obri {

// The file the exported functions' traces name as their source.
inline constexpr const char* kApiSource = "obr/obr.cpp";

// The core, or null with its missing-core line traced.
inline Cobr_Core* CoreFor(const char* name) {
  if (!g__PCobr_Core) obri_TraceLine("%s(): g__PCobr_Core was NOT created\n", name);
  return g__PCobr_Core;
}

// A function that traces its exit: the missing-core line and every
// failing exit carry the source position header.
class ExitTrace {
 public:
  ExitTrace(const char* name, int line) : m_Name(name), m_Line(line) {}
  ExitTrace(const ExitTrace&) = delete;
  ExitTrace& operator=(const ExitTrace&) = delete;

  bool HasCore() const {
    if (g__PCobr_Core) return true;
    obri_TraceLineAt(kApiSource, m_Line, m_Name, "g__PCobr_Core was NOT created\n");
    return false;
  }
  int Exit(int status) const {
    if (status)
      obri_TraceLineAt(kApiSource, m_Line, m_Name,
                       "Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
    return status;
  }

 private:
  const char* m_Name;
  int m_Line;
};

}  // namespace obri
