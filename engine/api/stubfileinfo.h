// SPDX-License-Identifier: GPL-2.0-or-later
// _STUB_FILE_INFO: how an action block names a file (a host path, or a path
// inside a partition that the engine reaches itself), with the credentials
// of a network location. Part of the engine API; the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

enum : uint8_t {
  NETCRED_SHARE = 1,  // a Windows network share: user name and password
  NETCRED_FTP = 2,    // an FTP or SFTP server
};

#pragma pack(push, 1)
struct _NetCredentials {
  uint8_t kind;  // NETCRED_*; any other kind carries nothing
  union {
    struct {
      char userName[277];
      char password[33];
      uint8_t unused[343];
    } share;
    struct {
      char userName[65];
      char password[33];
      char privateKeyPath[261];
      char publicKeyPath[261];
      char passPhrase[33];
    } ftp;
  };
};

enum : uint8_t {
  SFI_HOST_PATH = 0,
  SFI_VOLUME_PATH = 1,  // a path inside the partition below
};

struct _STUB_FILE_INFO {
  uint8_t kind;        // SFI_*
  le::U64 partHandle;  // handle-table id of the partition, 0 when only the id is known
  ObjID_tag partId;
  char path[1024];
  _NetCredentials credentials;
};
#pragma pack(pop)

// True when the record names no one to log in as (no user, password, key
// or pass phrase), and for a null record or one of another kind.
inline bool IsNetCredentialsEmpty(const _NetCredentials* c) {
  if (!c) return true;
  if (c->kind == NETCRED_SHARE) return !c->share.userName[0] && !c->share.password[0];
  if (c->kind == NETCRED_FTP)
    return !c->ftp.userName[0] && !c->ftp.password[0] && !c->ftp.privateKeyPath[0] &&
           !c->ftp.publicKeyPath[0] && !c->ftp.passPhrase[0];
  return true;
}

static_assert(sizeof(_NetCredentials) == 654);
static_assert(offsetof(_NetCredentials, share.password) == 278);
static_assert(offsetof(_NetCredentials, ftp.password) == 66);
static_assert(offsetof(_NetCredentials, ftp.privateKeyPath) == 99);
static_assert(offsetof(_NetCredentials, ftp.publicKeyPath) == 360);
static_assert(offsetof(_NetCredentials, ftp.passPhrase) == 621);

static_assert(sizeof(_STUB_FILE_INFO) == 1843);
static_assert(offsetof(_STUB_FILE_INFO, partHandle) == 1);
static_assert(offsetof(_STUB_FILE_INFO, partId) == 9);
static_assert(offsetof(_STUB_FILE_INFO, path) == 165);
static_assert(offsetof(_STUB_FILE_INFO, credentials) == 1189);
