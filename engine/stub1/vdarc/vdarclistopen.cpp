// SPDX-License-Identifier: GPL-2.0-or-later
// Opening an archive for an action: the archive a selector or an
// identifier names, from the list when it is open already, else read from
// its index file (or from the index beside a named container file, or
// from one built for it after asking), its password checked, and listed.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/api/questioncodes.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarclist_internal.h"
#include "mirel/mirel.h"

namespace VD_Arc {

namespace {

// "Archive does not have a valid index.\nDo you want to rebuild it?"
constexpr uint32_t kMsgRebuildIndex = 49;
constexpr const char* kIndexExtension = ".qfi";

// What one opening works on: its own copy of the file description and
// password, wiped when the opening ends, and the record read so far.
struct OpenWork {
  _STUB_FILE_INFO file{};
  char password[kVDArcPasswordChars + 1] = {};
  CPartition* part = nullptr;
  VDArc* arc = nullptr;
  bool rebuild = false;

  OpenWork() = default;
  OpenWork(const OpenWork&) = delete;
  OpenWork& operator=(const OpenWork&) = delete;
  ~OpenWork() {
    listdetail::FreeArc(arc);
    explicit_bzero(password, sizeof password);
    explicit_bzero(&file, sizeof file);
  }
};

_VDGuid SelectorGuid(const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR& s) {
  _VDGuid guid{};
  guid.Set(s.arcGuid);
  return guid;
}

// At most 256 characters and the NUL.
void CopyPassword(char* to, const char* from) {
  const size_t n = strnlen(from, kVDArcPasswordChars);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Steps that name the archive: 0 and either a listed item to answer or a
// file description to read in work.
// A host path relative to the program's folder made full, before the
// archive is read: every path the archive's work derives from it (its
// containers, their parents, the merge's work folder) is then full, and
// an action run later from another folder still names the same files.
JRV_STATUS MakeHostPathFull(_STUB_FILE_INFO& file) {
  // Full already, or a network address ("ftp://host/...").
  if (file.kind != SFI_HOST_PATH || file.path[0] == '/' || file.path[0] == '\\' ||
      std::strstr(file.path, "://"))
    return JRV_OK;
  char here[sizeof file.path];
  if (!getcwd(here, sizeof here)) return JRV_E_BAD_PARAMETER;
  std::string full = std::string(here) + "/" + file.path;
  if (full.size() >= sizeof file.path) return JRV_E_BAD_PARAMETER;
  std::memcpy(file.path, full.c_str(), full.size() + 1);
  return JRV_OK;
}

JRV_STATUS NameArchive(const IMAGE_GUID* id, const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                       const VDArcOpenFlags& flags, OpenWork& work, VDArcListItem** listed) {
  *listed = nullptr;
  if (!id && !selector) return JRV_E_BAD_PARAMETER;
  _VDGuid guid{};
  if (selector && selector->file.path[0]) {
    work.file = selector->file;
    work.file.path[sizeof work.file.path - 1] = '\0';
    CopyPassword(work.password, selector->password);
    return MakeHostPathFull(work.file);
  }
  if (selector) {
    guid = SelectorGuid(*selector);
  } else {
    if (*id == 0) return JRV_E_BAD_PARAMETER;
    guid = VD_Arc_GuidFromImage(*id);
  }
  if (guid.IsNone()) return JRV_E_BAD_PARAMETER;
  VDArcListItem* item = VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr);
  if (!item) return JRV_E_BAD_PARAMETER;
  if (!flags.reread) {
    *listed = item;
    return JRV_OK;
  }
  // Read again from where it was read, with no password: the caller's
  // password, if any, was not given with an identifier.
  work.file = item->selector.file;
  return JRV_OK;
}

JRV_STATUS ReadForList(CStubMan* man, OpenWork& work, const char* path, VDArc** arc) {
  const VDArcListHost& host = listdetail::Host();
  if (!host.readArc) return JRV_E_NOT_IMPLEMENTED;
  return host.readArc(man, work.part, path, &work.file.credentials, arc);
}

void NameIndexFile(OpenWork& work, const char* path) {
  std::strncpy(work.file.path, path, sizeof work.file.path - 1);
  work.file.path[sizeof work.file.path - 1] = '\0';
}

// A container file named in place of its index: the index may lie beside
// it under the same name with the index extension.
JRV_STATUS ReadIndexBeside(CStubMan* man, OpenWork& work, const char* besidePath) {
  VDArc* arc = nullptr;
  const JRV_STATUS rc = ReadForList(man, work, besidePath, &arc);
  if (rc == JRV_OK && arc) {
    work.arc = arc;
    NameIndexFile(work, besidePath);
    return JRV_OK;
  }
  listdetail::FreeArc(arc);
  // An ordinary backup's index lies there: no index of ours is built over it.
  if (rc == JRV_E_NOT_VD_ARCHIVE) work.rebuild = false;
  return JRV_E_NOT_AN_ARCHIVE;
}

bool UserWantsRebuild() {
  const VDArcListHost& host = listdetail::Host();
  if (!host.ask) return false;
  MESSAGE_BOX_QUESTION box{getMessage(kMsgRebuildIndex), MESSAGE_BOX_YES_NO};
  return host.ask(CRITANS_MESSAGE_BOX, &box) != 0;
}

// A file that has no index of its own: one is built for it beside it, once
// the user agreed.
JRV_STATUS RebuildIndex(CStubMan* man, OpenWork& work, const char* besidePath) {
  if (!UserWantsRebuild()) return JRV_E_NOT_AN_ARCHIVE;
  const VDArcListHost& host = listdetail::Host();
  if (!host.createIndex) return JRV_E_NOT_AN_ARCHIVE;
  VDArc* arc = nullptr;
  const JRV_STATUS rc = host.createIndex(man, work.file.path, work.part, besidePath, work.password,
                                         &work.file.credentials, &arc);
  if (rc == JRV_OK && arc) {
    work.arc = arc;
    NameIndexFile(work, besidePath);
    return JRV_OK;
  }
  listdetail::FreeArc(arc);
  return rc == JRV_E_WRONG_PASSWORD ? JRV_E_WRONG_PASSWORD : JRV_E_NOT_AN_ARCHIVE;
}

// The archive record of the named file: read from it, from the index
// beside it, or from one built for it.
JRV_STATUS LoadForList(CStubMan* man, OpenWork& work) {
  const VDArcListHost& host = listdetail::Host();
  uint32_t error = 0;
  if (host.getOmvlPart) {
    work.part = host.getOmvlPart(man, &work.file, &error);
  } else if (work.file.kind == SFI_VOLUME_PATH) {
    error = JRV_E_NOT_IMPLEMENTED;
  }
  if (error) return error;
  JRV_STATUS rc = ReadForList(man, work, work.file.path, &work.arc);
  if (rc != JRV_E_NOT_AN_ARCHIVE) return rc;
  char beside[sizeof work.file.path] = {};
  if (!EnginePaths::FormatPathWithNewExtention(work.file.path, kIndexExtension, beside,
                                               sizeof beside))
    return rc;
  if (strcmp(beside, work.file.path) != 0) rc = ReadIndexBeside(man, work, beside);
  // A file whose name is already an index's (a damaged index, say) holds
  // no disk an index could be built from: the user is not asked to
  // rebuild what cannot be.
  const bool indexNamed = strcasecmp(beside, work.file.path) == 0;
  if (rc == JRV_E_NOT_AN_ARCHIVE && work.rebuild && !indexNamed)
    rc = RebuildIndex(man, work, beside);
  return rc;
}

VDArcListItem* AddOpened(CStubMan* man, OpenWork& work, const char* password,
                         const VDArcOpenFlags& flags, JRV_STATUS* error) {
  const VDArcListHost& host = listdetail::Host();
  const uint64_t size =
      host.arcSize ? host.arcSize(work.arc, work.part, work.file.path, &work.file.credentials) : 0;
  VDArcListItem* item = VD_Arc_VDArcList_AddItem(man, work.arc, &work.file, password, size);
  if (!item) {
    *error = JRV_E_NO_MEMORY;
    return nullptr;
  }
  work.arc = nullptr;  // the item owns it now
  if (flags.registerInDb && host.registerArc)
    item->registered =
        host.registerArc(man, item->arc, work.part, work.file.path, &work.file.credentials, size);
  return item;
}

VDArcListItem* OpenListed(CStubMan* man, const IMAGE_GUID* id,
                          const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector, JRV_STATUS* error,
                          const VDArcOpenFlags& flags) {
  OpenWork work;
  work.rebuild = flags.rebuild;
  VDArcListItem* listed = nullptr;
  *error = NameArchive(id, selector, flags, work, &listed);
  if (*error || listed) return listed;
  if (!man) return nullptr;
  *error = LoadForList(man, work);
  if (*error) return nullptr;
  const _VDGuid guid = listdetail::ArcGuid(work.arc);
  VDArcListItem* before = VD_Arc_VDArcList_GetItem(&guid, &work.file, man);
  const char* passed = nullptr;
  if (flags.password) {
    *error = listdetail::CheckArcPassword(work.arc, before ? before->selector.password : nullptr,
                                          work.password, &passed);
    if (*error) return nullptr;
  }
  if (flags.reuse && before) return before;
  // The password that passed is kept with the item, copied before the
  // item it may come from is replaced.
  char keep[sizeof work.password] = {};
  if (passed) CopyPassword(keep, passed);
  VDArcListItem* item = AddOpened(man, work, keep, flags, error);
  explicit_bzero(keep, sizeof keep);
  return item;
}

}  // namespace

VDArcListItem* VD_Arc_VDArcList_GetItem(CStubMan* man, const IMAGE_GUID* id,
                                        const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                        JRV_STATUS* error, const VDArcOpenFlags& flags) {
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item = OpenListed(man, id, selector, &rc, flags);
  if (error) *error = rc;
  return rc == JRV_OK ? item : nullptr;
}

}  // namespace VD_Arc
