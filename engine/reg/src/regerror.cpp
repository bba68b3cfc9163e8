// SPDX-License-Identifier: GPL-2.0-or-later
// RegError: a failure of the hive engine shown on the host as a progress
// line and written to the engine log. Look-ups that find nothing are not
// failures: callers probe for keys and values that may well be missing.
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regstatus.h"

namespace REGNT {

namespace {
// "Registry error: %#x. Please see logs for more information."
constexpr uint32_t kRegistryErrorMessage = 736;
}  // namespace

void RegError(uint32_t code, const char* unit, int line) {
  if (code == REG_E_NOT_FOUND || code == REG_E_NO_SUCH_VALUE) return;
  CStub1Teletype(0, kRegistryErrorMessage, code);
  logprintf("RegError: %#X, in %s, line %d\n", code, unit ? unit : "", line);
}

}  // namespace REGNT
