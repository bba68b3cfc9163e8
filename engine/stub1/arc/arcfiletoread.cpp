// SPDX-License-Identifier: GPL-2.0-or-later
// Finding an archive file with the user's help: the disc it lies on, the
// file the user chooses, and opening it through the list of open
// archives.
#include "engine/stub1/arc/arcfiletoread.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/platform/volumes/mountcdrom.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/arcquestions.h"
#include "polder/imgref.h"

namespace {

constexpr size_t kMaxDiscPath = 1024;

// The folder of a path on a disc: up to its last '/', or its last '\'
// without one; the whole path without either.
std::string DiscFolder(const char* path) {
  std::string folder(path, strnlen(path, kMaxDiscPath));
  size_t cut = folder.rfind('/');
  if (cut == std::string::npos) cut = folder.rfind('\\');
  if (cut != std::string::npos) folder.resize(cut);
  return folder;
}

// The optical drive a path lies on.
bool OpticalDriveOf(const char* path, uint32_t* number) {
  if (!path) return false;
  return GetCDROMNumberByMountPath(DiscFolder(path).c_str(), number) == 0;
}

// The extension of a path's file name (after its last '.'), or "".
std::string PathExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot || std::strpbrk(dot, "/\\")) return {};
  return dot + 1;
}

bool HasPathExtension(const char* path, const std::string& extension) {
  const std::string own = PathExtension(path);
  return strcasecmp(own.c_str(), extension.c_str()) == 0;
}

void TakeChosenCredentials(const _NetCredentials& from, CArchive* archive,
                           _NetCredentials* credentials) {
  if (archive)
    archive->SetNetCredentials(&from);
  else if (credentials)
    std::memcpy(credentials, &from, sizeof from);
}

}  // namespace

void CArchive::ArcStub1EjectCD(const char* path) {
  uint32_t drive = 0;
  if (OpticalDriveOf(path, &drive)) EjectCDROM(drive);
}

int CArchive::ArcStub1IsCDMounted(const char* path) {
  uint32_t drive = 0;
  if (!OpticalDriveOf(path, &drive)) return 1;
  return IsCDROMmounted(drive) ? 1 : 0;
}

JRV_STATUS ArcStub1GetFileToRead(polder::imgref_* ref, CStubMan* man, CArchive* archive,
                                 _NetCredentials* credentials) {
  if (!ref) return JRV_E_BAD_PARAMETER;
  if (!CArchive::Valid(archive)) archive = nullptr;
  bool first = true;
  std::string extension;
  // Each round asks: a host that keeps giving a place the reference cannot
  // take is asked again, never passed over.
  for (;;) {
    PathQuestion question(ref, man);
    if (!question.Made()) return JRV_E_NO_MEMORY;
    if (first) {
      extension = PathExtension(question.Handed()->path);
      first = false;
    }
    const bool network = CArchive::UseNetCredentialsRef(ref);
    const _NetCredentials* handOut = archive ? archive->GetNetCredentials() : credentials;
    if (network && handOut) std::memcpy(&question.Handed()->credentials, handOut, sizeof *handOut);
    if (question.Ask(CRITANS_CHOOSE_ARCHIVE) == 0) return JRV_E_BROKEN_BY_USER;
    if (!extension.empty() && !HasPathExtension(question.AnswerPath(), extension)) continue;
    if (question.WriteBack(ref, man) != JRV_OK) continue;
    if (CArchive::UseNetCredentialsRef(ref))
      TakeChosenCredentials(question.Handed()->credentials, archive, credentials);
    return JRV_OK;
  }
}

JRV_STATUS CArchive::GetArcFileToRead(CStubMan* man, polder::imgref_* ref, uint8_t refType,
                                      CArchive** out, CArchive* archive, const char* password,
                                      _NetCredentials* credentials) {
  if (!ref || ref->size < polder::kRefFixedBytes) return JRV_E_BAD_PARAMETER;
  if (!Valid(archive)) archive = nullptr;
  JRV_STATUS rc = JRV_OK;
  do {
    ref->kind = refType;
    const DiscAnswer disc = AskForDisc(ref, man);
    if (disc == DiscAnswer::kNoMemory) return JRV_E_NO_MEMORY;
    if (disc == DiscAnswer::kAborted) return JRV_E_BROKEN_BY_USER;
    rc = disc == DiscAnswer::kInserted ? JRV_OK
                                       : ArcStub1GetFileToRead(ref, man, archive, credentials);
    if (rc != JRV_OK) break;
    const char* usePassword =
        archive && archive->GetArcPassword() ? archive->GetArcPassword() : password;
    const _NetCredentials* useCredentials = archive ? archive->GetNetCredentials() : credentials;
    CArchive* found = arclookup::GetArcHandle(man, arclookup::LocationOf(ref), ref, usePassword,
                                              useCredentials, 1, &rc);
    if (found && out) *out = found;
  } while (rc == JRV_E_FILE_IO || rc == JRV_E_INVALID_ARCHIVE);
  return rc;
}
