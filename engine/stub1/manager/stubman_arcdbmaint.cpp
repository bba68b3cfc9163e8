// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database kept in step with the archives that really exist:
// a folder searched for index files whose archives are registered (336),
// stored locations moved after the archives were moved or dropped with
// their folder (335), and the rows of archives whose files are gone
// removed (338). Every path a caller gives is data for the table's
// predicates and row functions, never text of a query.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcdbmaint.h"
#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_parthandle.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/pathupdate.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/vdarc/vdarclist.h"

namespace {

using namespace ArchiveDirectory;

constexpr int kSearchTextKind = 1;
constexpr uint32_t kMsgEstimating = 1087, kMsgScanning = 1088, kMsgTotal = 1089,
                   kMsgArchiveFound = 1090;
constexpr char kVolumePrefix[] = "omvl:";

bool HasIndexExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot && strcasecmp(dot, ".qfi") == 0;
}

// The search over one folder tree, with what every level shares.
struct ArchiveSearch {
  CStubMan* man = nullptr;
  bool countOnly = true;
  uint32_t count = 0;
  float percent = 0, step = 0;
  CPartition* part = nullptr;
  OMVL::CRWBlock* volume = nullptr;
  uint8_t flags = 0;
  const _NetCredentials* credentials = nullptr;
};

// The information action answers for an archive that opened, whether or
// not its rows could be written (a path too long for the database, a
// table that could not take them): the item it listed says which.
bool VirtualArchiveRegistered(const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO& answer) {
  const VD_Arc::_VDGuid guid = VD_Arc::VD_Arc_GuidFromImage(answer.arcGuid);
  const VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr);
  return item && item->registered;
}

// The file sent to the container information action and to the handle
// action, so that opening it records its archive; true when either
// registered it.
bool RegisterIndex(ArchiveSearch& s, const std::string& path, JRV_STATUS* fatal) {
  if (!(s.flags & ARCSEARCH_SKIP_VIRTUAL)) {
    // The archive is named by its index file only; the request asks for
    // no index to be offered a rebuild: a search must not ask the user
    // about every index file of another kind.
    std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info(new (std::nothrow)
                                                               _GET_VIRTUAL_DRIVES_ARCHIVE_INFO{});
    if (!info) {
      *fatal = JRV_E_NO_MEMORY;
      return false;
    }
    _STUB_FILE_INFO& file = info->selector.file;
    // Inside a volume the file is named by its partition: without it the
    // index would be looked for on the host.
    if (s.part) {
      file.kind = SFI_VOLUME_PATH;
      file.partHandle = HandleOf(s.part);
    }
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    info->noRebuild = 1;
    if (s.man->ActCodes(static_cast<int32_t>(Code(ActCode::getVirtualDrivesArchiveInfo)),
                        info.get(), sizeof *info) == JRV_OK &&
        VirtualArchiveRegistered(*info)) {
      CStub1Teletype(kSearchTextKind, kMsgArchiveFound, "VD", path.c_str());
      return true;
    }
  }
  if (s.flags & ARCSEARCH_SKIP_CONTAINER) return false;
  const size_t length = offsetof(_GET_ARCHIVE_HANDLE, names) + path.size() + 2;
  std::vector<uint8_t> block;
  try {
    block.assign(length, 0);
  } catch (const std::bad_alloc&) {
    *fatal = JRV_E_NO_MEMORY;
    return false;
  }
  auto* request = reinterpret_cast<_GET_ARCHIVE_HANDLE*>(block.data());
  request->length = static_cast<uint32_t>(length);
  if (s.credentials) request->credentials = *s.credentials;
  if (s.part) request->partition = HandleOf(s.part);
  std::memcpy(request->names, path.c_str(), path.size());
  if (s.man->ActCodes(static_cast<int32_t>(Code(ActCode::getArchiveHandle)), block.data(),
                      static_cast<uint32_t>(length)) != JRV_OK)
    return false;
  CStub1Teletype(kSearchTextKind, kMsgArchiveFound, "QBF", path.c_str());
  return true;
}

// One folder level of the search; sub-folders by recursion, so that the
// first error ends the whole walk.
JRV_STATUS SearchAddArchivesToDBCore(ArchiveSearch& s, const std::string& folder) {
  CStub1Teletype(kSearchTextKind, "%s", folder.c_str());
  void* cursor = nullptr;
  tbi_FindData entry{};
  JRV_STATUS rc = JRV_OK;
  while (rc == JRV_OK && BI_EnumFiles(s.volume, &cursor, entry, folder.c_str(), s.credentials)) {
    const std::string name = entry.name;
    const bool directory = entry.isDirectory != 0, hidden = entry.isHidden != 0;
    entry = tbi_FindData{};
    if (name == "." || name == ".." || name.empty() || hidden) continue;
    std::string path = folder;
    path += '/';
    path += name;
    if (directory) {
      rc = SearchAddArchivesToDBCore(s, path);
      continue;
    }
    if (!HasIndexExtension(name.c_str())) continue;
    if (s.countOnly) {
      ++s.count;
      continue;
    }
    JRV_STATUS fatal = JRV_OK;
    const bool registered = RegisterIndex(s, path, &fatal);
    if (fatal != JRV_OK) rc = fatal;
    s.percent += s.step;
    stub1SetOperPercent(s.percent, 0, 100);
    if (registered) ++s.count;
  }
  BI_CloseEnumFiles(s.volume, cursor);
  return rc;
}

// The searched folder itself must be there: a folder that cannot be
// listed is the search's failure, not an empty result. The root of a
// volume always is.
bool FolderExists(const ArchiveSearch& s, const std::string& folder) {
  if (s.volume && (folder.empty() || folder == "/")) return true;
  tbi_FindData data{};
  return BI_FindFile(s.volume, folder.c_str(), data, s.credentials) && data.isDirectory;
}

JRV_STATUS SearchTree(CStubMan* man, _SEARCH_ARCHIVES_TO_DB& request, uint32_t* total) {
  _STUB_FILE_INFO& info = request.folder;
  info.path[sizeof info.path - 1] = '\0';
  man->SFI_CheckPath(&info);
  uint32_t lookup = JRV_OK;
  CPartition* part = man->SFI_GetOmvlPart(&info, &lookup);
  if (info.kind != SFI_HOST_PATH && !part) return lookup != JRV_OK ? lookup : JRV_E_BAD_PARAMETER;

  ArchiveSearch s;
  s.man = man;
  s.flags = request.flags;
  s.credentials = &info.credentials;
  if (part && part->IsOmvlRequired(0, 1)) {
    s.volume = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
    if (!s.volume) return part->GetLastError() != JRV_OK ? part->GetLastError() : JRV_E_FILE_IO;
    s.part = part;
  }
  std::string folder = info.path;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();

  JRV_STATUS rc = FolderExists(s, folder) ? JRV_OK : JRV_E_INVALID_PATH;
  if (rc == JRV_OK) {
    CStub1Teletype(kSearchTextKind, kMsgEstimating);
    rc = SearchAddArchivesToDBCore(s, folder);
  }
  if (rc == JRV_OK && s.count > 0) {
    s.step = 100.0f / static_cast<float>(s.count);
    s.count = 0;
    s.percent = 0;
    s.countOnly = false;
    CStub1Teletype(kSearchTextKind, kMsgScanning, folder.c_str());
    stub1SetOperPercent(0, 0, 100);
    rc = SearchAddArchivesToDBCore(s, folder);
  }
  if (s.volume) s.part->ReleaseVolumeRWBlock();
  *total = s.countOnly ? 0 : s.count;
  return rc;
}

}  // namespace

// The count is of the archives registered; one that does not register is
// counted out, not an error. The action fails only when the folder could
// not be searched at all (not found, not a folder, its volume not
// readable) or memory ran out: a host must not read "0 archives" from a
// search that never looked.
JRV_STATUS CStubMan::SearchAddArchivesToDB(void* block, uint32_t length) {
  if (const JRV_STATUS refused =
          actdispatch::BlockRefusal(block, length, sizeof(_SEARCH_ARCHIVES_TO_DB)))
    return refused;
  _SEARCH_ARCHIVES_TO_DB request;
  std::memcpy(&request, block, sizeof request);
  bool created = false, enabled = false, forced = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  const uint32_t operation = Code(ActCode::searchAddArchivesToDB);
  OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, operation);
  uint32_t total = 0;
  JRV_STATUS rc = JRV_OK;
  if ((request.flags & ARCSEARCH_SKIP_ALL) != ARCSEARCH_SKIP_ALL)
    rc = SearchTree(this, request, &total);
  CStub1Teletype(kSearchTextKind, kMsgTotal, total);
  OpenCloseProgress(false, &created, &enabled, &forced, &list, rc, operation);
  return rc;
}

namespace {

bool EndsWithSeparator(const char* text) {
  const size_t n = std::strlen(text);
  return n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\');
}

bool IsVolumeFolder(const char* folder) {
  return std::strncmp(folder, kVolumePrefix, sizeof kVolumePrefix - 1) == 0;
}

// The folder field without its first `cut` bytes, zero-filled behind.
void CutFront(char (&field)[1024], size_t cut) {
  std::memmove(field, field + cut, sizeof field - cut);
  std::memset(field + sizeof field - cut, 0, cut);
}

// An "omvl://hardD/partitionV/..." folder: the prefix stripped from the
// folder (and from the new folder, which must lie on the same volume), the
// volume's host address into `host`.
JRV_STATUS VolumeOfFolder(CStubMan* man, _UPDATE_PATH_ARCHIVE_DB& request, char (&host)[500]) {
  int disk = -1, volume = -1;
  if (std::sscanf(request.oldFolder, "omvl://hard%i/partition%i/", &disk, &volume) != 2 ||
      disk < 0 || volume < 0)
    return JRV_E_BAD_PARAMETER;
  char prefix[64] = {};
  const int n = std::snprintf(prefix, sizeof prefix, "omvl://hard%i/partition%i", disk, volume);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof prefix) return JRV_E_INTERNAL;
  const size_t cut = static_cast<size_t>(n);
  if (std::strncmp(request.oldFolder, prefix, cut) != 0) return JRV_E_BAD_PARAMETER;
  // A move from one volume into another cannot be written as one rewrite
  // of the rows of the first: cutting the prefix off the other volume's
  // path would make a path that names nothing.
  if (request.newFolder[0] && std::strncmp(request.newFolder, prefix, cut) != 0)
    return JRV_E_BAD_PARAMETER;
  CComputer* computer = man->GetComputer();
  if (!CBaseObj::Valid(computer)) return JRV_E_INTERNAL;
  CDisk* d = computer->GetDiskByNumber(static_cast<uint32_t>(disk));
  if (!CBaseObj::Valid(d)) return JRV_E_DISK_NOT_VALID;
  CPartition* part = d->GetVolumeByNumber(static_cast<uint32_t>(volume));
  if (!CBaseObj::Valid(part)) return JRV_E_BAD_PARAMETER;
  if (part->GetOmvPath(host, sizeof host) != JRV_OK) return JRV_E_INTERNAL;
  CutFront(request.oldFolder, cut);
  if (request.newFolder[0]) CutFront(request.newFolder, cut);
  return JRV_OK;
}

}  // namespace

JRV_STATUS CStubMan::UpdateArcPathInDB(void* block, uint32_t length) {
  if (const JRV_STATUS refused =
          actdispatch::BlockRefusal(block, length, sizeof(_UPDATE_PATH_ARCHIVE_DB)))
    return refused;
  _UPDATE_PATH_ARCHIVE_DB request;
  std::memcpy(&request, block, sizeof request);
  request.oldFolder[sizeof request.oldFolder - 1] = '\0';
  request.newFolder[sizeof request.newFolder - 1] = '\0';
  if (!request.oldFolder[0]) return JRV_E_BAD_PARAMETER;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;

  const bool remove = request.newFolder[0] == '\0';
  if (!remove && EndsWithSeparator(request.oldFolder) != EndsWithSeparator(request.newFolder)) {
    char* longer = EndsWithSeparator(request.oldFolder) ? request.oldFolder : request.newFolder;
    longer[std::strlen(longer) - 1] = '\0';
  }
  const bool onVolume = IsVolumeFolder(request.oldFolder);
  char host[500] = {};
  if (onVolume) {
    if (const JRV_STATUS rc = VolumeOfFolder(this, request, host)) return rc;
  }

  ITransaction* transaction = table->transaction_();
  if (remove) {
    IsArcSuperLocation under(request.oldFolder);
    IsArcLocation ofVolume(host, HostAddress);
    PredicateList predicates(under);
    if (onVolume) predicates << static_cast<IPredicat*>(ofVolume);
    table->delete_(predicates);
  } else {
    CPathUpdate update(&request, onVolume ? host : nullptr);
    FunctionList functions(update);
    table->for_each_row_(functions);
  }
  if (transaction) transaction->commit();
  return JRV_OK;
}

namespace {

// One row as the walk of 338 needs it: copied out first, because the
// deletions change the selection under the walk.
struct StoredRow {
  ARC_GUID id{};
  std::string location, host;
};

// The partition of an "omv://disk..." host address into *part when its
// files are read through the file-system library (else null: the file is
// the host's); false when the address names no partition of this model.
bool PartitionOfHost(CStubMan* man, const std::string& host, CPartition** part) {
  *part = nullptr;
  int disk = -1, unused = -1, number = -1;
  char primary[8] = {};
  if (std::sscanf(host.c_str(), "omv://disk%d.part%d.partlog%d.primary%7s", &disk, &unused, &number,
                  primary) < 3 ||
      disk < 0 || number < 0)
    return false;
  if (number > 0) --number;
  CComputer* computer = man->GetComputer();
  CDisk* d =
      CBaseObj::Valid(computer) ? computer->GetDiskByNumber(static_cast<uint32_t>(disk)) : nullptr;
  if (!CBaseObj::Valid(d)) return false;
  _PARTITION_HANDLE_QUERY query{};
  query.byPrimarySlot = std::strcmp(primary, "yes") == 0 ? 1 : 0;
  query.number = static_cast<uint32_t>(number);
  query.diskHandle = HandleOf(d);
  if (man->ActCodes(static_cast<int32_t>(Code(ActCode::getPartitionHandle)), &query,
                    sizeof query) != JRV_OK)
    return false;
  CPartition* found = CPartition::FromObject(ObjectFromHandle(query.partHandle));
  if (!found) return false;
  if (found->IsOmvlRequired(0, 1)) *part = found;
  return true;
}

}  // namespace

JRV_STATUS CStubMan::ClearArchiveDB() {
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_E_INTERNAL;
  table->select_(PredicateList());
  std::vector<StoredRow> rows;
  for (CTableRow* row : table->selection()) {
    if (!row) continue;
    StoredRow r;
    row->fieldAsGUID(ArchiveID, r.id);
    r.location = row->fieldAsString(Location);
    r.host = row->fieldAsString(HostAddress);
    rows.push_back(std::move(r));
  }
  ITransaction* transaction = nullptr;
  std::set<std::pair<uint32_t, uint32_t>> gone;
  for (const StoredRow& r : rows) {
    const auto key = std::make_pair(r.id.high, r.id.low);
    if (r.id != ARC_GUID{} && gone.count(key)) continue;
    CPartition* part = nullptr;
    // A row of a volume that is not on this computer now cannot be judged:
    // it stays until its volume is back.
    if (!r.host.empty() && !PartitionOfHost(this, r.host, &part)) continue;
    if (ZVR_FileExists(part, r.location.c_str(), nullptr)) continue;
    if (!transaction) transaction = table->transaction_();
    IsArcGUID same(r.id, ArchiveID);
    // Rows without an identifier share the zero one: such a row goes
    // alone, by its place, so that it takes no present archive with it.
    IsArcLocation at(r.location.c_str(), Location);
    IsArcLocation on(r.host.c_str(), HostAddress);
    PredicateList predicates(same);
    if (r.id == ARC_GUID{})
      predicates << static_cast<IPredicat*>(at) << static_cast<IPredicat*>(on);
    table->delete_(predicates);
    gone.insert(key);
  }
  if (transaction) transaction->commit();
  return JRV_OK;
}

namespace {

CStubMan* UpkeepManagerOf(CActionContext* context) { return dynamic_cast<CStubMan*>(context); }

constexpr actdispatch::HandlerRow kArchiveDbUpkeepHandlers[] = {
    {ActCode::searchAddArchivesToDB,
     [](CActionContext* c, void* b, uint32_t l, _STUBACTION*) {
       CStubMan* man = UpkeepManagerOf(c);
       return man ? man->SearchAddArchivesToDB(b, l) : JRV_E_BAD_PARAMETER;
     }},
    {ActCode::updateArcPathInDB,
     [](CActionContext* c, void* b, uint32_t l, _STUBACTION*) {
       CStubMan* man = UpkeepManagerOf(c);
       return man ? man->UpdateArcPathInDB(b, l) : JRV_E_BAD_PARAMETER;
     }},
    {ActCode::clearArchiveDB,
     [](CActionContext* c, void*, uint32_t, _STUBACTION*) {
       CStubMan* man = UpkeepManagerOf(c);
       return man ? man->ClearArchiveDB() : JRV_E_BAD_PARAMETER;
     }},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_arcdbupkeep_handlers;
constinit const actdispatch::HandlerRows vx_stub1_arcdbupkeep_handlers{kArchiveDbUpkeepHandlers};
