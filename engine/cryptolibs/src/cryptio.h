// SPDX-License-Identifier: GPL-2.0-or-later
// The encryption service of the engine: a factory of providers, each a
// password-protected key blob plus in-place encryption of data blocks.
//
// Provider kinds (low 16 bits; the high 16 bits are ignored):
//   1 Ketra, 2/3/4 AES with a 16/24/32-byte key in counter mode.
//
// Stored key blob (N bytes, N >= 100; every user uses 100):
//   0 .. N-5   key material enciphered with the password key and a zero IV;
//              its first key-size bytes are the data key
//   N-4 .. N-1 CRC-32 of the plain key material, little-endian, in clear
// The password key is the password's first key-size bytes, zero-padded.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_crypt.h"

namespace OMVL {
class CLog;
class CMemoryManager;
}  // namespace OMVL

namespace CRYPTO {

uint32_t CreateCryptIo(OMVL::CLog* log, OMVL::CMemoryManager* mm, OMVL::ICryptIo** cryptIo);

}  // namespace CRYPTO
