// SPDX-License-Identifier: GPL-2.0-or-later
// An index made for existing containers (vdarcsupp_createindex.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_createindex.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarcindex.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/diskinfo.h"
#include "engine/api/questioncodes.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "mirel/mirel.h"

namespace createindexwork {

using VD_Arc::VDArc;
using VD_Arc::VDArcCreateOptions;
using VD_ArcCore::_VDDiskBDesc;
using VD_ArcCore::_VDPartBDesc;

// "The existing image file will be overwritten. Confirm that please."
constexpr uint32_t kMsgOverwrite = 1292;
// The open flags of a new archive's containers, and read-only: an index
// is made over containers that nobody asked to change.
constexpr uint32_t kConnectExisting = 8 | VDF_READONLY;
// The longest archive name FillRequest copies into the request. A longer one is cut without an
// error, so a name of 100 characters keeps its first 79.
constexpr size_t kNameChars = 79;
// Appended to the name as it stands, so a name that already ends in ".qfi" gets the extension
// twice.
constexpr char kIndexExtension[] = ".qfi";

// FillRequest copies a whole basic info over the tail of the target in one memcpy. The two sizes
// have to match exactly: a field added to one structure alone would shift or overrun that copy,
// and stops the build here instead.
static_assert(offsetof(_VD_BACKUP_TARGET, containerKind) + sizeof(_VIRTUAL_DRIVE_BASIC_INFO) ==
                  sizeof(_VD_BACKUP_TARGET),
              "a backup request carries the containers' description from its kind on");

// The containers connected as disks while the record is made; they leave
// the model again on every path.
struct ConnectedDrives {
  // Null until Connect has sized the list; the destructor does nothing while it is null.
  CStubMan* man = nullptr;
  std::vector<CDisk*> disks;

  // Two holders of the same disks would both disconnect them, so copying is off. Declaring the
  // copy constructor also removes the implicit default one, which is why it is asked for here.
  ConnectedDrives() = default;
  ConnectedDrives(const ConnectedDrives&) = delete;
  ConnectedDrives& operator=(const ConnectedDrives&) = delete;
  ~ConnectedDrives() {
    if (man && !disks.empty())
      man->DisconnectVHDs(disks.data(), static_cast<uint32_t>(disks.size()));
  }
};

// Builds one request block, a head with one file locator per path, and has the disks put into
// out->disks. Path i, locator i and disks[i] belong together, and the later steps walk the disks
// in this same order.
JRV_STATUS Connect(CStubMan* man, PtrsList<char>* paths, CPartition* part, const char* password,
                   const _NetCredentials* credentials, CLogFile* log, ConnectedDrives* out) {
  const uint32_t count = paths->getCount();
  // The zero fill matters: only the flags, the count, the password and each locator's kind and
  // file are set below, and a shorter password gets its end from the zeros.
  std::vector<uint8_t> block(VirtualDrivesBlockLength(count), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  drives->flags = kConnectExisting;
  drives->count = count;
  if (password) std::memcpy(drives->password, password, strnlen(password, kVDArcPasswordChars));
  uint32_t i = 0;
  // Bounded by the count as well as by the list, so that no locator is written beyond the block,
  // which was sized for exactly that many.
  for (auto it = paths->begin(); it.isValid() && i < count; it++, ++i) {
    _VIRTUAL_DRIVE_LOCATOR* locator = VirtualDrivesLocator(drives, i);
    locator->kind = VDL_FILE;
    CStubMan::SFI_Create(part, it.get(), credentials, &locator->file);
  }
  // Both members are set before the connect, so the caller's ConnectedDrives cleans up after a
  // failed one too. The vector needs its full size by now, because the connect gets only a bare
  // pointer and the count.
  out->man = man;
  out->disks.assign(count, nullptr);
  const JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_ConnectVHDs(man, drives, out->disks.data(), count, log, false, false);
  // Wiped whatever the connect answered, before the block goes back to the heap. A plain memset
  // just before a free could be dropped by the optimizer; explicit_bzero is not.
  explicit_bzero(drives->password, sizeof drives->password);
  return rc;
}

// The description the containers give of themselves: the first one's
// without a password; with one, that of the first enciphered QVHD
// container (the last container's when none is), the password put in.
JRV_STATUS ContainersBasicInfo(const std::vector<CDisk*>& disks, const char* password,
                               _VIRTUAL_DRIVE_BASIC_INFO* out) {
  std::unique_ptr<_DISK_INFO> info(new (std::nothrow) _DISK_INFO);
  if (!info) return JRV_E_NO_MEMORY;
  // An empty password counts as none, so the first container's description is then taken as it is.
  const bool withPassword = password && *password;
  // Each round overwrites the description of the round before. With a password and three disks of
  // which only the second is enciphered, the first is copied and passed over, the second is
  // copied, given the password and ends the loop, and the third is not asked.
  for (CDisk* disk : disks) {
    std::memset(info.get(), 0, sizeof *info);
    // The description is filled whatever the answer says of the disk's
    // other fields.
    disk->GetInfo(info.get());
    std::memcpy(out, info->basicInfo, sizeof *out);
    if (!withPassword) break;
    if (uint32_t{out->containerType} == VD_CONTAINER_QVHD && uint32_t{out->qvhdCipher} != 0) {
      // Cleared first, so that nothing the container reported in this field remains behind a
      // shorter password.
      std::memset(out->password, 0, sizeof out->password);
      std::memcpy(out->password, password, strnlen(password, kVDArcPasswordChars));
      break;
    }
  }
  return JRV_OK;
}

// A full backup's request naming the connected disks whole: the form the
// selection and the archive records are made from.
struct SyntheticRequest {
  std::vector<uint8_t> bytes;

  // The description inside the request can hold the archive's password, so the whole block is
  // wiped. In DescribeConnected this happens on return, after the record has been made from it.
  ~SyntheticRequest() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  // Usable only once FillRequest has sized the bytes; sizing them again would leave an earlier
  // pointer dangling.
  _BACKUP_TO_VIRTUAL_DRIVES_INFO* get() {
    return reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(bytes.data());
  }
};

// Lays the request out as one flat block: the head, then one item per disk directly behind it, so
// two disks give the head plus two items. What is not set here stays zero, which also ends a
// shortened name or comment.
void FillRequest(const std::vector<CDisk*>& disks, const _VIRTUAL_DRIVE_BASIC_INFO& basic,
                 const VDArcCreateOptions& options, SyntheticRequest* request) {
  const size_t count = disks.size();
  request->bytes.assign(
      sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + count * sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM), 0);
  _BACKUP_TO_VIRTUAL_DRIVES_INFO* r = request->get();
  if (options.name) std::memcpy(r->target.name, options.name, strnlen(options.name, kNameChars));
  if (options.comment)
    std::memcpy(r->target.label, options.comment,
                strnlen(options.comment, sizeof r->target.label - 1));
  std::memcpy(reinterpret_cast<uint8_t*>(&r->target) + offsetof(_VD_BACKUP_TARGET, containerKind),
              &basic, sizeof basic);
  r->itemCount = static_cast<uint32_t>(count);
  auto* items = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(r + 1);
  for (size_t i = 0; i < count; ++i) items[i].handle = HandleOf(disks[i]);
}

// Null tells the callers that there are no logical partitions to visit.
CExtendedPartition* ExtendedOf(CPartition* part) {
  return part->IsExtended() ? dynamic_cast<CExtendedPartition*>(part) : nullptr;
}

// Every disk and every allocated partition of it (the logical ones after
// their extended partition) gets its descriptor.
JRV_STATUS AddDescriptors(const std::vector<CDisk*>& disks, VD_ArcSupp::VDPartSelectList* selection,
                          PtrsList<_VDDiskBDesc>* diskDescs, PtrsList<_VDPartBDesc>* partDescs) {
  for (CDisk* disk : disks) {
    auto* desc = new (std::nothrow) _VDDiskBDesc();
    if (!desc) return JRV_E_NO_MEMORY;
    VD_Arc::VD_Arc_FillVDDiskHandle(&desc->source, disk);
    // The list owns the descriptor once it has taken it; only a refused one is still ours to
    // delete.
    if (!diskDescs->addToTail(desc).isValid()) {
      delete desc;
      return JRV_E_NO_MEMORY;
    }
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_AddPartDesc(true, selection, partDescs, p, false))
        return rc;
      CExtendedPartition* ext = ExtendedOf(p);
      if (!ext) continue;
      // The logical partitions are visited through their extended one, as the walk over the disk
      // handles just the partitions it yields itself.
      for (CPartition* l = ext->GetFirstNotFreePartition(); l; l = ext->GetNextNotFreePartition(l))
        if (JRV_STATUS rc =
                VD_ArcSupp::VD_ArcSupp_AddPartDesc(true, selection, partDescs, l, false))
          return rc;
    }
  }
  return JRV_OK;
}

// Each container is its own copy: the descriptors read as if every
// partition had been copied onto itself.
JRV_STATUS MarkCopiedOntoItself(const std::vector<CDisk*>& disks, PtrsList<_VDDiskBDesc>* diskDescs,
                                PtrsList<_VDPartBDesc>* partDescs, CLogFile* log) {
  PtrsList<CDisk> connected;
  // This list only lends the disks to VD_ArcCore_SetVolumeDesc. They belong to the model, and must
  // not be deleted when the list goes out of scope.
  connected.setNoDelete(true);
  for (CDisk* disk : disks) connected.addToTail(disk);
  // Stepped once per disk alongside the loop: AddDescriptors added the descriptors in the order of
  // the same vector, so the n-th one describes the n-th disk. Running out of descriptors early
  // means that this pairing is broken.
  auto desc = diskDescs->begin();
  for (CDisk* disk : disks) {
    if (!desc.isValid()) return JRV_E_INTERNAL;
    VD_Arc::VD_Arc_FillVDDiskHandle(&desc->target, disk);
    desc++;
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      CExtendedPartition* ext = ExtendedOf(p);
      if (!ext) {
        if (JRV_STATUS rc = VD_ArcCore::VD_ArcCore_SetVolumeDesc(true, partDescs, p, p, false,
                                                                 p->IsProcessOneToOne(true), log,
                                                                 &connected, &connected))
          return rc;
        continue;
      }
      // Turned false by the first logical partition and handed on with the extended one. This is
      // why the extended partition is marked after its logical ones here, while AddDescriptors
      // adds it before them: with two logical partitions the calls are first, second, extended
      // with empty false.
      bool empty = true;
      for (CPartition* l = ext->GetFirstNotFreePartition(); l;
           l = ext->GetNextNotFreePartition(l)) {
        empty = false;
        if (JRV_STATUS rc = VD_ArcCore::VD_ArcCore_SetVolumeDesc(true, partDescs, l, l, false,
                                                                 l->IsProcessOneToOne(true), log,
                                                                 &connected, &connected))
          return rc;
      }
      if (JRV_STATUS rc = VD_ArcCore::VD_ArcCore_SetVolumeDesc(true, partDescs, p, p, empty, false,
                                                               log, nullptr, nullptr))
        return rc;
    }
  }
  return JRV_OK;
}

// Each step runs only while rc is still JRV_OK, so a failure falls through to the clean-up with
// *out untouched. The description goes into the request, the request yields the selection, the
// selection the descriptors, and the record is made from all of them. The disks must stay
// connected throughout.
JRV_STATUS DescribeConnected(CStubMan* man, VDArc** out, const std::vector<CDisk*>& disks,
                             PtrsList<char>* paths, CPartition* part, const char* indexPath,
                             const char* password, const VDArcCreateOptions& options,
                             CLogFile* log) {
  _VIRTUAL_DRIVE_BASIC_INFO basic{};
  JRV_STATUS rc = JRV_OK;
  if (options.basicInfo)
    basic = *options.basicInfo;
  else
    rc = ContainersBasicInfo(disks, password, &basic);
  SyntheticRequest request;
  if (rc == JRV_OK) FillRequest(disks, basic, options, &request);
  // The request has its own copy by now, so this one, which may hold the password, is wiped on
  // success and failure alike.
  explicit_bzero(&basic, sizeof basic);
  VD_ArcSupp::VDPartSelectList selection;
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_CreateBackupPartSelectList(man, request.get(), request.bytes.size(),
                                                           &selection, VD_Arc::VDVolumeMembers::All,
                                                           VD_ArcSupp::VDFileEntries::Keep);
  PtrsList<_VDDiskBDesc> diskDescs;
  PtrsList<_VDPartBDesc> partDescs;
  if (rc == JRV_OK) rc = AddDescriptors(disks, &selection, &diskDescs, &partDescs);
  if (rc == JRV_OK) rc = MarkCopiedOntoItself(disks, &diskDescs, &partDescs, log);
  VDArc* arc = nullptr;
  if (rc == JRV_OK)
    rc = VD_ArcCore::VD_ArcCoreBackup_CreateVDArc(man, &arc, const_cast<CDisk**>(disks.data()),
                                                  &diskDescs, &partDescs, paths, part, indexPath,
                                                  false, request.get(), options.snapshot,
                                                  options.hyperv, log, nullptr, 0, nullptr);
  if (rc == JRV_OK && arc) {
    // The operator widens both sides to int, hence the cast back to the 16 bits of the field.
    arc->flags = static_cast<uint16_t>(arc->flags | VD_Arc::VDARC_INDEX_AFTERWARDS);
    *out = arc;
  }
  selection.clear();
  return rc;
}

// The folder of a file record's path, with its separator.
std::string FolderOf(const _STUB_FILE_INFO& file) {
  const std::string path(file.path, strnlen(file.path, sizeof file.path));
  // "/img/a.qvhd" gives "/img/", and a bare "a.qvhd" gives an empty folder.
  return path.substr(
      0, static_cast<size_t>(EnginePaths::GetFileNameFromPath(path.c_str()) - path.c_str()));
}

// Two containers in one folder of one place (the host, or the same
// partition).
bool SamePlace(const _STUB_FILE_INFO& a, const _STUB_FILE_INFO& b) {
  // Folders are compared byte by byte: "/img/" and "/IMG/" count as two places, and so do two
  // spellings of one folder.
  return a.kind == b.kind && uint64_t{a.partHandle} == uint64_t{b.partHandle} &&
         std::memcmp(&a.partId, &b.partId, sizeof a.partId) == 0 && FolderOf(a) == FolderOf(b);
}

// Only an answer that agrees lets an index go: a host that fails (a
// negative answer) refuses as a "no" does.
JRV_STATUS ConfirmReplace(CPartition* part, const char* indexPath,
                          const _NetCredentials* credentials) {
  // With nothing to replace the host is not asked at all.
  if (!ZVR_FileExists(part, indexPath, credentials)) return JRV_OK;
  MESSAGE_BOX_QUESTION record{getMessage(kMsgOverwrite), MESSAGE_BOX_CONFIRM_OVERWRITE};
  // An answer of 1 agrees; 0 and -1 both end in JRV_E_BROKEN_BY_USER.
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) > 0 ? JRV_OK : JRV_E_BROKEN_BY_USER;
}

}  // namespace createindexwork

namespace VD_Arc {

JRV_STATUS VD_Arc_CreateVDArc(CStubMan* man, VDArc** out, PtrsList<char>* containerPaths,
                              CPartition* part, const char* indexPath, const char* password,
                              const _NetCredentials* credentials, const VDArcCreateOptions& options,
                              CLogFile* log) {
  if (!man || !out || !indexPath || !*indexPath) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  if (!containerPaths || containerPaths->isEmpty()) return JRV_E_INTERNAL;
  // Declared outside Connect so that the disks outlive DescribeConnected; its destructor
  // disconnects them on return, also when Connect itself failed.
  createindexwork::ConnectedDrives connected;
  JRV_STATUS rc =
      createindexwork::Connect(man, containerPaths, part, password, credentials, log, &connected);
  if (rc == JRV_OK)
    rc = createindexwork::DescribeConnected(man, out, connected.disks, containerPaths, part,
                                            indexPath, password, options, log);
  return rc;
}

JRV_STATUS VD_Arc_CreateWriteVDArc(CStubMan* man, PtrsList<char>* containerPaths, CPartition* part,
                                   const char* indexPath, const char* password,
                                   const _NetCredentials* credentials, VDArc** out,
                                   const VDArcCreateOptions& options, CLogFile* log) {
  if (out) *out = nullptr;
  VDArc* arc = nullptr;
  JRV_STATUS rc = VD_Arc_CreateVDArc(man, &arc, containerPaths, part, indexPath, password,
                                     credentials, options, log);
  // Asked only after the record could be made, so the user is not troubled about an overwrite when
  // the containers cannot be connected or described. The containers are already disconnected while
  // the question is open.
  if (rc == JRV_OK) rc = createindexwork::ConfirmReplace(part, indexPath, credentials);
  if (rc == JRV_OK) {
    VD_ArcSupp::NewIndexOptions write;
    write.pinned = options.pinned;
    // Set even when no index was there, since by this point replacing is either needless or agreed
    // to.
    write.replace = true;
    rc =
        VD_ArcSupp::VD_ArcSupp_WriteNewArcIndex(man, arc, part, indexPath, credentials, write, log);
  }
  if (rc == JRV_OK && out) {
    *out = arc;
    // The caller owns the record now; clearing the local pointer keeps the free below from taking
    // it away again.
    arc = nullptr;
  }
  VD_ArcCore::VD_ArcCoreBackup_FreeVDArc(arc);
  return rc;
}

}  // namespace VD_Arc

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_GetCreateIndexLocators(const void* block, uint64_t length,
                                             const _VIRTUAL_DRIVE_LOCATOR** locators,
                                             uint32_t* count) {
  if (!block || !locators || !count) return JRV_E_BAD_PARAMETER;
  *locators = nullptr;
  *count = 0;
  // Checked before the count is read, so that the head is known to lie inside the block. A block
  // this long whose count is 0 passes, and answers with no locators.
  if (length < CreateArcIndexBlockLength(1)) return JRV_E_PARAM_TOO_SMALL;
  const auto* request = static_cast<const _CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO*>(block);
  const uint32_t n = request->locatorCount;
  // Every locator the block counts must lie inside it.
  if (CreateArcIndexBlockLength(n) > length) return JRV_E_PARAM_TOO_SMALL;
  *locators = reinterpret_cast<const _VIRTUAL_DRIVE_LOCATOR*>(static_cast<const uint8_t*>(block) +
                                                              kCreateArcIndexHead);
  *count = n;
  return JRV_OK;
}

// Works in two passes, because the folder to compare with is that of the last container, which is
// known only after the first pass. Paths appended before a refusal stay in the list for the caller
// to free. With a count of 0 the answer is JRV_OK and *last is not written.
JRV_STATUS VD_ArcSupp_GetCreateIndexPaths(const _VIRTUAL_DRIVE_LOCATOR* locators, uint32_t count,
                                          VD_ArcCore::RecordList<char>* paths, uint32_t* last,
                                          CreateIndexRefusal* refused) {
  if ((!locators && count) || !paths || !last || !refused) return JRV_E_BAD_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    const _VIRTUAL_DRIVE_LOCATOR& locator = locators[i];
    const size_t n = strnlen(locator.file.path, sizeof locator.file.path);
    // Containers of other places would be left out of the archive
    // unseen; a path that fills its field has no end.
    if (uint32_t{locator.kind} != VDL_FILE || n == 0 || n == sizeof locator.file.path) {
      *refused = {CreateIndexRefusal::Why::NotAFile, i};
      return JRV_E_BAD_PARAMETER;
    }
    // The zeroed buffer supplies the terminator, as only the n characters of the path are copied.
    // It comes from calloc because the list's owner frees it with std::free.
    auto* copy = static_cast<char*>(std::calloc(1, kVDArcPathBytes));
    if (!copy) return JRV_E_NO_MEMORY;
    std::memcpy(copy, locator.file.path, n);
    if (!paths->addToTail(copy).isValid()) {
      std::free(copy);
      return JRV_E_NO_MEMORY;
    }
    *last = i;
  }
  if (count == 0) return JRV_OK;
  const _STUB_FILE_INFO& index = locators[*last].file;
  for (uint32_t i = 0; i < count; ++i)
    if (!createindexwork::SamePlace(locators[i].file, index)) {
      *refused = {CreateIndexRefusal::Why::AnotherFolder, i};
      return JRV_E_BAD_PARAMETER;
    }
  return JRV_OK;
}

// "/img/disk0.qvhd" with the name "full" gives "/img/full.qfi"; a bare "disk0.qvhd" gives
// "full.qfi".
bool VD_ArcSupp_FormatCreateIndexPath(const char* containerPath, const char* name, char* out) {
  if (!containerPath || !name || !out) return false;
  const char* file = EnginePaths::GetFileNameFromPath(containerPath);
  std::string index(containerPath, static_cast<size_t>(file - containerPath));
  if (!index.empty() && index.back() != '/' && index.back() != '\\') index += '/';
  index += name;
  index += createindexwork::kIndexExtension;
  // A length equal to the buffer is refused too, as the terminator needs the last byte. Nothing
  // has been written to out at this point.
  if (index.size() >= kVDArcPathBytes) return false;
  std::memcpy(out, index.c_str(), index.size() + 1);
  return true;
}

const _STUB_FILE_INFO* VD_ArcSupp_GetVDArcIndexInfo(CStubMan* man, const IMAGE_GUID* id) {
  // A zero identifier names no archive, and is turned away before the list is searched.
  if (!id || *id == 0) return nullptr;
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = true;
  flags.password = true;
  VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(man, id, nullptr, nullptr, flags);
  // Points into the list's own item, not to a copy, so the caller must not free it.
  return item ? &item->selector.file : nullptr;
}

}  // namespace VD_ArcSupp
