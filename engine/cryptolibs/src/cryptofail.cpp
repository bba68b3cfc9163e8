// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/cryptofail.h"

#include "compat/omvl/services/omvl_services.h"

namespace CRYPTO {

// Passes a failure code to the log, if there is one, and returns it, so that callers report and
// return in one statement.
uint32_t ReportFailure(OMVL::CLog* log, uint32_t code, const char* file, int line) {
  if (log) log->AddError(OMVL::OMVL_ERROR_SOURCE_ID, code, file, line, nullptr, nullptr, 0);
  return code;
}

}  // namespace CRYPTO
