// SPDX-License-Identifier: GPL-2.0-or-later
// The password check of a protected QVHD archive at its opening: the
// archive keeps a 100-byte blob made from the password's first 13 bytes
// with one of the engine's ciphers; a password is right when one of the
// ciphers accepts the blob with it.
#include <strings.h>

#include <cstring>

#include "engine/base/errmap.h"
#include "engine/base/omvllogfile.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/vdarc/vdarclist_internal.h"

namespace VD_Arc::listdetail {

namespace {

constexpr uint16_t kQvhdContainerType = 7;
// Only this much of a password counts, as when the blob was made.
constexpr uint32_t kPasswordKeyBytes = 13;
constexpr uint32_t kBlobBytes = sizeof(VDArc::passwordBlob);
// Cipher methods: the engine's own, then AES with 128, 192 and 256 bits.
constexpr uint32_t kFirstMethod = 1;
constexpr uint32_t kLastMethod = 4;
constexpr uint32_t kProviderKind = 0x10000;

bool NeedsPassword(const VDArc* arc) {
  return arc->containerType == kQvhdContainerType && (arc->typeOptions & VDARC_QVHD_PASSWORD) != 0;
}

void NoteMethod(VDArc* arc, uint32_t method) {
  const uint16_t options = arc->typeOptions;
  arc->typeOptions =
      static_cast<uint16_t>((options & ~VDARC_QVHD_METHOD_MASK) |
                            ((method << VDARC_QVHD_METHOD_SHIFT) & VDARC_QVHD_METHOD_MASK));
}

// 0 when a cipher accepts the blob with the password, 0x10036 when none
// does, or the cipher service's own failure.
JRV_STATUS TryPassword(VDArc* arc, const char* password) {
  char buffer[kVDArcPasswordChars + 1] = {};
  std::strncpy(buffer, password, sizeof buffer - 1);
  static COmvlLogFile errors("CryptoErr");
  OMVL::ICryptIo* io = nullptr;
  if (const uint32_t rc = CRYPTO::CreateCryptIo(&errors, OMVL_GetMemoryManager(), &io)) {
    explicit_bzero(buffer, sizeof buffer);
    return MapOMVLError(rc);
  }
  if (!io) return JRV_E_NO_MEMORY;
  JRV_STATUS result = JRV_E_WRONG_PASSWORD;
  for (uint32_t method = kFirstMethod; method <= kLastMethod; ++method) {
    OMVL::ICrypt* cipher = nullptr;
    if (io->CreateProvider(method | kProviderKind, &cipher) != 0 || !cipher) continue;
    const uint32_t rc =
        cipher->CheckBlobKey(buffer, kPasswordKeyBytes, arc->passwordBlob, kBlobBytes);
    cipher->Destroy();
    if (rc == 0) {
      NoteMethod(arc, method);
      result = JRV_OK;
      break;
    }
  }
  io->Destroy();
  explicit_bzero(buffer, sizeof buffer);
  return result;
}

}  // namespace

bool SecretsEqual(const char* a, const char* b, size_t n) {
  // Every byte is looked at, whatever the texts hold.
  unsigned char diff = 0;
  bool endA = false, endB = false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = endA ? 0 : static_cast<unsigned char>(a[i]);
    const unsigned char cb = endB ? 0 : static_cast<unsigned char>(b[i]);
    diff |= static_cast<unsigned char>(ca ^ cb);
    endA = endA || ca == 0;
    endB = endB || cb == 0;
  }
  return diff == 0;
}

JRV_STATUS CheckArcPassword(VDArc* arc, const char* kept, const char* given, const char** passed) {
  if (passed) *passed = nullptr;
  if (!NeedsPassword(arc)) return JRV_OK;
  const bool hasGiven = given && given[0];
  // A caller without a password is asked for it again: the one an earlier
  // caller opened the archive with is not lent to it.
  if (!hasGiven) return JRV_E_WRONG_PASSWORD;
  const size_t n = sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR::password);
  const char* candidate = given;
  if (kept && kept[0] && SecretsEqual(kept, given, n)) candidate = kept;
  const JRV_STATUS rc = TryPassword(arc, candidate);
  if (rc == JRV_OK && passed) *passed = candidate;
  return rc;
}

}  // namespace VD_Arc::listdetail
