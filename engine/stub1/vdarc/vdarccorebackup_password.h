// SPDX-License-Identifier: GPL-2.0-or-later
// The password check blob of a QVHD archive. The container format keys it
// with the first 13 bytes of the password only (a shorter password is
// padded with zero bytes), and the blob lets anyone who holds the index
// try passwords offline: it tells a wrong password from a right one, it
// is no strong protection of the archive.
#pragma once
#include <cstdint>

struct _VD_BACKUP_TARGET;

namespace VD_ArcCore {

inline constexpr uint32_t kPasswordBlobSize = 100;
// The bytes of the password that key the blob.
inline constexpr uint32_t kPasswordKeyBytes = 13;

// The blob for the request's password and cipher method into `blob`
// (kPasswordBlobSize bytes); false, with the blob untouched, for an empty
// password or when the cipher service fails.
bool MakePasswordBlob(const _VD_BACKUP_TARGET& target, uint8_t* blob);

// The cipher method a request names: 2, 3 or 4 as given, else 1.
uint32_t PasswordBlobMethod(uint32_t requested);

}  // namespace VD_ArcCore
