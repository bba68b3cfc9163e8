// SPDX-License-Identifier: GPL-2.0-or-later
// CArchive: what the list of open archives asks of an archive before it
// hands it out again or lists it for the first time: does the caller's
// password open it, do the caller's network credentials agree with the
// ones the archive was found with, and can it be opened and read at all.
//
// Secrets are compared without an early exit: the time a refusal takes
// must not tell how many leading characters were right. A secret the
// archive holds is never passed by an empty one: an empty password is no
// way into a protected archive.
#include <cstddef>
#include <cstring>

#include "engine/stub1/arc/archive.h"

namespace {

// Texts are compared over this window, whatever their lengths; it holds
// the largest field that carries a secret or a name.
constexpr size_t kSecretWindow = 512;
static_assert(CArchive::kPasswordChars < kSecretWindow);

// Equal texts, compared over the whole window: the texts are copied into
// zero-filled windows first, so that the comparison itself touches every
// byte whatever the texts hold. `size` is a text's room with its
// terminator; a text that fills it without one never matches.
bool SameSecret(const char* given, const char* stored, size_t size) {
  unsigned char a[kSecretWindow] = {};
  unsigned char b[kSecretWindow] = {};
  const size_t givenLength = strnlen(given, size);
  const size_t storedLength = strnlen(stored, size);
  std::memcpy(a, given, givenLength);
  std::memcpy(b, stored, storedLength);
  unsigned char diff = 0;
  for (size_t i = 0; i < kSecretWindow; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  explicit_bzero(a, sizeof a);
  explicit_bzero(b, sizeof b);
  return diff == 0 && givenLength < size && storedLength < size;
}

// One stored field against the given one: a field the archive does not
// hold passes; one it holds must be given, and equal.
template <size_t N>
bool FieldAgrees(const char (&given)[N], const char (&stored)[N]) {
  static_assert(N <= kSecretWindow);
  if (!stored[0]) return true;
  return SameSecret(given, stored, N);
}

}  // namespace

int CArchive::IsValidArcPassword(const char* password) const {
  if (!m_password[0]) return 1;
  // The archive has a password: nothing else opens it.
  if (!password || !password[0]) return 0;
  return SameSecret(password, m_password, sizeof m_password) ? 1 : 0;
}

JRV_STATUS CArchive::ValidateNetCredentials(const _NetCredentials* credentials) const {
  if (!credentials) return JRV_OK;
  const _NetCredentials& stored = m_credentials;
  if (credentials->kind == NETCRED_SHARE) {
    // Both fields are always compared, so that the time does not tell
    // which one differed.
    const bool user = FieldAgrees(credentials->share.userName, stored.share.userName);
    const bool word = FieldAgrees(credentials->share.password, stored.share.password);
    return user && word ? JRV_OK : JRV_E_LOGON_FAILURE;
  }
  if (credentials->kind == NETCRED_FTP) {
    bool same = FieldAgrees(credentials->ftp.userName, stored.ftp.userName);
    same &= FieldAgrees(credentials->ftp.password, stored.ftp.password);
    same &= FieldAgrees(credentials->ftp.privateKeyPath, stored.ftp.privateKeyPath);
    same &= FieldAgrees(credentials->ftp.publicKeyPath, stored.ftp.publicKeyPath);
    same &= FieldAgrees(credentials->ftp.passPhrase, stored.ftp.passPhrase);
    return same ? JRV_OK : JRV_E_LOGIN_FAILED;
  }
  return JRV_OK;
}

// The container library hands out the header with its handle area already
// deciphered (the header the archive keeps); its raw header stays as the
// file holds it and is not deciphered here: deciphering it in place would
// change the header the library itself keeps checking parts against.
JRV_STATUS CArchive::ValidateArchive() {
  // A pipe can be read once only: nothing is opened to look at it.
  if (UseNoAccessFile()) return JRV_OK;
  JRV_STATUS rc = Open(1, 1);
  const bool opened = rc == JRV_OK;
  if (opened) {
    _GET_ARCHIVE_INFO info{};
    rc = GetInfo2(&info);
    // Only the first or only part of a real archive is recorded; the
    // database's answer is no part of the archive's validity.
    if (rc == JRV_OK && !IsNULL() && IsSplit() == 0) static_cast<void>(RecordInArchiveTable());
    Close(0);
  }
  return rc;
}
