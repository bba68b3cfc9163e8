// SPDX-License-Identifier: GPL-2.0-or-later
// Failure reporting of the cipher library: every failing operation tells
// its log where it failed, then returns the code unchanged.
#pragma once
#include <cstdint>

namespace OMVL {
class CLog;
}

namespace CRYPTO {

// The code of the file-system driver library's family that a refused AES
// key size, a second counter-mode set-up and a bad key blob return.
inline constexpr uint32_t kCryptoFailed = 0xFFFFFFFF;

// Reports `code` with the source position to `log` when there is one and
// returns `code`.
uint32_t ReportFailure(OMVL::CLog* log, uint32_t code, const char* file, int line);

}  // namespace CRYPTO

#define CRYPTO_FAIL(log, code) ::CRYPTO::ReportFailure((log), (code), __FILE__, __LINE__)
