// SPDX-License-Identifier: GPL-2.0-or-later
// Custom file path strings: host paths, "omvl://" paths inside partitions
// named by their stable identifiers, and "smb://" paths with credentials.
#include <cstring>
#include <new>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/locator.h"
#include "engine/base/stubmanbase.h"

namespace {

// Converts between custom file path strings and their parts. Parsing picks a form by prefix: a
// partition path is resolved step by step against the engine's model, a network path is split into
// credentials and rest, and other text passes through as a host path. Results are gathered in
// locals and handed out after success. Building sends its pieces through one writer that either
// copies or just counts, so measuring and writing follow the same path.
constexpr char kOmvlPrefix[] = "omvl://";
constexpr char kSmbPrefix[] = "smb://";
// One byte less than the field, so that a cut name still ends in a zero.
constexpr size_t kUserMax = sizeof(_NetCredentials::share.userName) - 1;
constexpr size_t kPasswordMax = sizeof(_NetCredentials::share.password) - 1;

// The prefix test reads a backslash as a slash, so "omvl:\\" matches too.
bool HasPrefix(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its own terminating zero, so nothing behind it is
  // read.
  for (size_t i = 0; prefix[i]; ++i) {
    const char c = text[i] == '\\' ? '/' : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Moves the position past the word only on a match, so alternatives can be tried one after
// another.
bool Keyword(const char** p, const char* word) {
  const size_t n = std::strlen(word);
  if (std::strncmp(*p, word, n) != 0) return false;
  *p += n;
  return true;
}

// A decimal number of that many bytes; no digits read as 0.
uint64_t Number(const char** p, uint32_t size) {
  uint64_t v = 0;
  *p += str2num(*p, 0xFFFFFFFFu, &v, 10, size);
  return v;
}

// Treats the GUID as four little-endian 32-bit words, index 0 to 3; GuidWord reads them back the
// same way, which keeps built and parsed text in step.
void PutGuidWord(_GUID* guid, int index, uint32_t value) {
  le::put<uint32_t>(reinterpret_cast<uint8_t*>(guid) + 4 * index, value);
}

uint32_t GuidWord(const _GUID& guid, int index) {
  return le::u32(reinterpret_cast<const uint8_t*>(&guid) + 4 * index);
}

// Expects a zeroed id. The fields read from the text are stored in it first, since it also serves
// as the search key for the disk.
JRV_STATUS ParseOmvl(const char* p, ObjID_tag* id, const char** rest) {
  CComputerBase* computer = CStubManBase::Root()->GetComputer();
  CDiskBase* disk = nullptr;
  if (Keyword(&p, "hard")) {
    id->objType = OBJ_TYPE_DISK;
    id->diskNumber = static_cast<uint32_t>(Number(&p, 4));
    if (computer) disk = computer->GetDiskByNumber(id->diskNumber);
  } else if (Keyword(&p, "diskguid")) {
    for (int i = 0; i < 4; ++i) {
      PutGuidWord(&id->diskGuid, i, static_cast<uint32_t>(Number(&p, 4)));
      // The dot between the words is skipped when present but not demanded.
      if (i < 3 && *p == '.') ++p;
    }
    id->objType = OBJ_TYPE_DISK;
    if (computer) disk = computer->GetDiskByIdentity(id);
  } else if (Keyword(&p, "diskmbrid")) {
    id->objType = OBJ_TYPE_DISK;
    id->mbrId = static_cast<uint32_t>(Number(&p, 4));
    if (computer) disk = computer->GetDiskByIdentity(id);
  }
  // Reached with null for an unknown keyword, a missing computer object and a disk that was not
  // found alike.
  if (!disk) return JRV_E_DISK_NOT_VALID;

  // Also catches numbers that were refused. In "hard4294967296/" the value does not fit 4 bytes,
  // so it reads as 0 with no character consumed; if disk 0 exists, the position is still at "4"
  // and the text is rejected here.
  if (!IsSeparator(*p)) return JRV_E_BAD_PARAMETER;
  ++p;

  CPartitionBase* part = nullptr;
  if (Keyword(&p, "partstart")) {
    id->objType = OBJ_TYPE_BASIC_VOLUME;
    id->partStart = Number(&p, 8);
    id->partFlags = id->partFlags | OBJID_START64_VALID;
    part = disk->GetPartByStart(id->partStart);
  } else if (Keyword(&p, "primary")) {
    id->objType = OBJ_TYPE_BASIC_VOLUME;
    id->partNumber = static_cast<uint32_t>(Number(&p, 4));
    id->partFlags = id->partFlags | OBJID_PRIMARY;
    part = disk->GetPrimaryPartByNumber(id->partNumber);
  } else if (Keyword(&p, "logical")) {
    id->objType = OBJ_TYPE_BASIC_VOLUME;
    id->partNumber = static_cast<uint32_t>(Number(&p, 4));
    // No flag is set here; the builder writes "logical" when OBJID_PRIMARY is absent.
    part = disk->GetLogicalPartByNumber(id->partNumber);
  }
  if (!part) return JRV_E_BAD_PARTITION_ID;
  const JRV_STATUS st = CStubManBase::GetObjID(part, id);
  if (st != JRV_OK) return st;

  if (!IsSeparator(*p)) return JRV_E_BAD_PARAMETER;
  *rest = p;
  return JRV_OK;
}

// "user:password@rest", "user:rest" or plain "rest".
JRV_STATUS ParseSmb(const char* p, const char** rest, _NetCredentials** credentials) {
  // The first colon ends the user name, and the first "@" after it ends the password.
  // "bob:pw@srv/x" gives bob, pw and "srv/x"; "bob:srv/x" gives bob, an empty password and
  // "srv/x".
  const char* colon = std::strchr(p, ':');
  if (!colon) {
    *rest = p;
    return JRV_OK;
  }
  const char* at = std::strchr(colon + 1, '@');
  if (credentials) {
    // Zero-initialized, so the copies below, which stop one byte short of each field, leave
    // terminated strings. Longer values are cut.
    auto* cred = new (std::nothrow) _NetCredentials{};
    if (!cred) return JRV_E_NO_MEMORY;
    cred->kind = NETCRED_SHARE;
    size_t n = static_cast<size_t>(colon - p);
    std::memcpy(cred->share.userName, p, n < kUserMax ? n : kUserMax);
    if (at) {
      n = static_cast<size_t>(at - colon - 1);
      std::memcpy(cred->share.password, colon + 1, n < kPasswordMax ? n : kPasswordMax);
    }
    *credentials = cred;
  }
  *rest = at ? at + 1 : colon + 1;
  return JRV_OK;
}

// Collects the pieces of a built string; writes only when a target exists.
class Writer {
 public:
  explicit Writer(char* target) : m_target(target) {}
  // The length grows even without a target, which is how a measuring call learns the size to
  // allocate.
  void Put(const char* text, size_t n) {
    if (m_target) std::memcpy(m_target + m_length, text, n);
    m_length += n;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void PutNumber(uint64_t value) {
    // Enough for the largest 64-bit value, which has 20 decimal digits.
    char digits[24];
    Put(digits, num2str(value, digits, sizeof digits, 0, 10, 0));
  }
  // Backslashes become slashes.
  void PutPath(const char* path) {
    for (const char* c = path; *c; ++c) Put(*c == '\\' ? "/" : c, 1);
  }
  size_t Length() const { return m_length; }

 private:
  char* m_target;
  size_t m_length = 0;
};

// A field filled to its last byte has no terminating zero; its whole size is then the length.
size_t BoundedLength(const char* text, size_t size) {
  const void* end = std::memchr(text, 0, size);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : size;
}

bool IsAllZero(const _GUID& guid) {
  static const _GUID kZero{};
  return std::memcmp(&guid, &kZero, sizeof(_GUID)) == 0;
}

}  // namespace

JRV_STATUS ParseCustomFilePathString(const char* text, ObjID_tag* id, const char** rest,
                                     _NetCredentials** credentials) {
  if (!CStubManBase::Root()) return JRV_E_NOT_INITIALIZED;
  if (!text) return JRV_E_BAD_PARAMETER;
  // Cleared before parsing, so a text without credentials, or one that fails to parse, leaves
  // null.
  if (credentials) *credentials = nullptr;

  ObjID_tag found;
  std::memset(static_cast<void*>(&found), 0, sizeof(found));
  const char* after = text;
  JRV_STATUS st = JRV_OK;
  if (HasPrefix(text, kOmvlPrefix))
    st = ParseOmvl(text + sizeof(kOmvlPrefix) - 1, &found, &after);
  else if (HasPrefix(text, kSmbPrefix))
    st = ParseSmb(text + sizeof(kSmbPrefix) - 1, &after, credentials);
  if (st != JRV_OK) return st;

  if (id) std::memcpy(static_cast<void*>(id), &found, sizeof(found));
  if (rest) *rest = after;
  return JRV_OK;
}

JRV_STATUS BuildCustomFilePathString(const ObjID_tag* id, const char* path, char* target,
                                     int* length, const _NetCredentials* credentials) {
  if (length) *length = 0;
  if (!path) return JRV_E_BAD_PARAMETER;
  Writer out(target);
  if (!id) {
    if (!CStubManBase::IsWin32PathUnc(path)) {
      out.Put(path);
    } else {
      if (credentials && credentials->kind == NETCRED_SHARE &&
          (credentials->share.userName[0] || credentials->share.password[0])) {
        out.Put(kSmbPrefix);
        out.Put(credentials->share.userName,
                BoundedLength(credentials->share.userName, sizeof(credentials->share.userName)));
        out.Put(":");
        out.Put(credentials->share.password,
                BoundedLength(credentials->share.password, sizeof(credentials->share.password)));
        out.Put("@");
      }
      out.Put("\\\\");
      out.PutPath(path + 2);
    }
  } else {
    out.Put(kOmvlPrefix);
    if (!IsAllZero(id->diskGuid)) {
      out.Put("diskguid");
      for (int i = 0; i < 4; ++i) {
        if (i) out.Put(".");
        out.PutNumber(GuidWord(id->diskGuid, i));
      }
    } else if (static_cast<uint32_t>(id->mbrId) != 0) {
      out.Put("diskmbrid");
      out.PutNumber(id->mbrId);
    } else {
      out.Put("hard");
      out.PutNumber(id->diskNumber);
    }
    out.Put("/");
    const uint64_t start = id->GetPartStart();
    // A start of 0 counts as not known, and the partition is named by its kind and number instead.
    if (start != 0) {
      out.Put("partstart");
      out.PutNumber(start);
    } else {
      out.Put((id->partFlags & OBJID_PRIMARY) ? "primary" : "logical");
      out.PutNumber(id->partNumber);
    }
    // No separator is added here, so the path has to begin with one for the result to parse again.
    out.PutPath(path);
  }
  if (length) *length = static_cast<int>(out.Length());
  return JRV_OK;
}
