// SPDX-License-Identifier: GPL-2.0-or-later
// The cipher of an archive's pieces: the keystream each piece (a block
// header, a chunk header, a chunk, a raw bitmap or payload, a filler run,
// the handle area) is enciphered with.
//
// Formats before kVersionPieceKeys (imghdr.h) keyed every piece with the password
// itself from keystream position 0, so all pieces of all such containers
// of one password shared one keystream: such containers are still read
// that way, and never written. From kVersionPieceKeys on the archive key
// is derived from the password and a random salt by PBKDF2-HMAC-SHA256,
// and each piece gets a key and IV of its own: an HMAC of the archive key
// over the piece's place, that is the random nonce of its part file (or of
// the handle area) and the piece's offset in that file. No two pieces of
// one container, nor of two containers, share a keystream.
//
// A rewrite of a piece in place (sectors of a one-to-one archive) uses
// the keystream of the piece it rewrites.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace polder {

inline constexpr uint32_t kPieceNonceBytes = 16;
inline constexpr uint32_t kPieceSaltBytes = 16;
inline constexpr uint32_t kPieceCheckBytes = 32;

enum class PieceKdf : uint32_t {
  kPbkdf2HmacSha256 = 1,
};

// The iterations new containers are written with, and the bounds a
// stored count must keep (a header is untrusted: a huge count would hang
// the open).
inline constexpr uint32_t kPieceKdfIterations = 600000;
inline constexpr uint32_t kPieceKdfMinIterations = 1000;
inline constexpr uint32_t kPieceKdfMaxIterations = 10000000;

// IMGHDR::key_blob of formats from kVersionPieceKeys on; stored in clear.
#pragma pack(push, 1)
struct PieceKeyBlob {
  le::U32 kdf;  // PieceKdf
  le::U32 iterations;
  uint8_t salt[kPieceSaltBytes];
  uint8_t check[kPieceCheckBytes];        // HMAC of the archive key: the password check
  uint8_t partNonce[kPieceNonceBytes];    // this part file's
  uint8_t handleNonce[kPieceNonceBytes];  // the handle area's, new at each encipherment
  uint8_t reserved[12];
};
#pragma pack(pop)
static_assert(sizeof(PieceKeyBlob) == 100);
static_assert(offsetof(PieceKeyBlob, salt) == 8 && offsetof(PieceKeyBlob, check) == 24 &&
              offsetof(PieceKeyBlob, partNonce) == 56 && offsetof(PieceKeyBlob, handleNonce) == 72);

// Where a piece lies: the nonce of its file (or of the handle area) and
// the offset of its first byte there.
struct PiecePlace {
  const uint8_t* nonce = nullptr;  // kPieceNonceBytes
  uint64_t offset = 0;
};

class PieceCipher {
 public:
  PieceCipher() = default;
  PieceCipher(const PieceCipher&) = delete;
  PieceCipher& operator=(const PieceCipher&) = delete;
  ~PieceCipher();

  // A container of an older format: the password is the key of every
  // piece, each from keystream position 0.
  void UseLegacy(const char* password);
  // A new container: a fresh salt and the password check into `blob`.
  // JRV_E_INTERNAL when the system gives no random bytes or the key
  // cannot be derived.
  JRV_STATUS Create(const char* password, PieceKeyBlob* blob);
  // An existing container: JRV_E_WRONG_PASSWORD when the password does
  // not pass the check, JRV_E_INVALID_ARCHIVE for a key function or an
  // iteration count this library does not write.
  JRV_STATUS Open(const char* password, const PieceKeyBlob& blob);

  bool IsLegacy() const { return m_Legacy; }

  // XORs `length` bytes, which stand `position` bytes into the piece at
  // `place`, with that piece's keystream. Enciphering and deciphering are
  // the same operation. Legacy containers ignore the place.
  void Apply(uint8_t* data, uint32_t length, const PiecePlace& place, uint32_t position) const;

 private:
  void Forget();
  bool Derive(const char* password, const PieceKeyBlob& blob);
  void Check(uint8_t* out) const;

  bool m_Legacy = false;
  uint8_t m_Key[32] = {};
};

}  // namespace polder
