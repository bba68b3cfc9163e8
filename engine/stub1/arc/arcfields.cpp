// SPDX-License-Identifier: GPL-2.0-or-later
// The archive-database field lists of archives, disks and partitions
// (arcfields.h), and an archive's row put into the database once it has
// been opened and read.
//
// Every path that goes into the database passes the credential filter
// first: the database is a plain text file, and an ftp or sftp location
// may carry a user name and password.
#include "engine/stub1/arc/arcfields.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/archtable/srcdesc.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/cnafile.h"

namespace ArchiveDirectory {

namespace {

// The room the records are formatted into.
constexpr size_t kDiskDescriptionRoom = 240;
constexpr size_t kPartDescriptionRoom = 505;
constexpr size_t kTotalArchivesRoom = 200;
constexpr size_t kHostAddressRoom = 300;
constexpr size_t kOmvPathRoom = 500;
constexpr size_t kFlagsRoom = 300;
constexpr size_t kPathRoom = 2048;

// Archive types of the ArchiveType column.
constexpr int kTypePartition = 2;
constexpr int kTypeCompound = 5;
// Parent types of the ParentType column.
constexpr int kParentDisk = 1;
constexpr int kParentCompound = 5;

using FilePtr = std::unique_ptr<CNAFile>;

// Opens an existing file for reading and closes it again: whether it is there.
bool FileOpens(CNAFile& file, const char* path) {
  if (!path[0] || file.OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return false;
  file.CloseFile();
  return true;
}

std::string Filtered(const char* path) { return CArchive::arcFilterCredentials(path ? path : ""); }

// The path with its file name's extension replaced; false when there is no
// file name to give one.
bool WithExtension(const std::string& path, const char* extension, char (&out)[kPathRoom]) {
  std::memset(out, 0, sizeof out);
  return CArchive::FormatFilePathWithNewExtention(path.c_str(), extension, out, sizeof out) == 1;
}

bool RefInsideVolume(CArchive& arc) {
  const polder::imgref_* ref = arc.GetArchiveRef();
  return ref && CImgRefHelper(const_cast<polder::imgref_*>(ref)).IsOMVL();
}

_BACKUP_INFO* BackupBlock(CArchive& arc) { return const_cast<_BACKUP_INFO*>(arc.GetBackupInfo()); }

// The volume the archive was written into or lies in, as an identifier;
// null when neither is known.
ObjID_tag* VolumeOf(CArchive& arc) {
  ObjID_tag* id = nullptr;
  if (_BACKUP_INFO* backup = BackupBlock(arc)) id = CBackupInfoHelper(backup).OMVLObjID();
  if (CObjIdHelper(id).IsPartition()) return id;
  const polder::imgref_* ref = arc.GetArchiveRef();
  if (ref && RefInsideVolume(arc))
    return CImgRefHelper(const_cast<polder::imgref_*>(ref)).OMVLObjID();
  return id;
}

// The locator of the volume that holds the archive, or of the disc burner
// it goes to; empty when there is none.
std::string HostAddressOf(CArchive& arc) {
  if (_BACKUP_INFO* backup = BackupBlock(arc); backup && CBackupInfoHelper(backup).FlagBurnToCD()) {
    char burner[kHostAddressRoom] = {};
    CBackupInfoHelper(backup).OBRPath(burner, sizeof burner);
    return burner;
  }
  ObjID_tag* id = VolumeOf(arc);
  if (!CObjIdHelper(id).IsPartition()) return {};
  CStubManBase* man = CStubManBase::Of(arc.GetStubMan());
  if (!CStubManBase::Valid(man)) man = CStubManBase::Root();
  if (!CStubManBase::Valid(man)) return {};
  CPartition* part = CPartition::FromObject(man->GetObjByID(id, 0, nullptr));
  char path[kOmvPathRoom] = {};
  if (!part || part->GetOmvPath(path, sizeof path) != JRV_OK) return {};
  path[sizeof path - 1] = 0;
  return path;
}

void PutSource(FieldList& fields, CArcInfoHelper& info) {
  const int type = info.ArcType();
  if (type == kTypePartition) {
    CPartInfoHelper part(info.PartInfo(), info.DiskInfo());
    fields << part;
  } else if (type == kTypeCompound) {
    char text[kTotalArchivesRoom] = {};
    std::snprintf(text, sizeof text, "TotalArchives=%u", info.Files() - 1u);
    fields << CTableField(SourceDescription, text);
  } else if (type == 1 || type == 3 || type == 4) {
    fields << info.DiskInfo();
  }
}

}  // namespace

FieldList& operator<<(FieldList& fields, const CDiskInfoHelper& disk) {
  char serial[20];
  disk.SerialNumber(serial);
  char description[kDiskDescriptionRoom] = {};
  disk.Describe3(description, sizeof description);
  fields << CTableField(SourceID, serial) << CTableField(SourceDescription, description);
  return fields;
}

FieldList& operator<<(FieldList& fields, CPartInfoHelper& part) {
  char description[kPartDescriptionRoom] = {};
  part.Describe7(description, sizeof description);
  // The field keeps the first 499 characters: the disk record and the
  // part record's fixed fields survive, a long label is cut.
  fields << CTableField(SourceID, static_cast<int>(part.SerialNumber()))
         << CTableField(SourceDescription, description);
  return fields;
}

FieldList& operator<<(FieldList& fields, _DISK_INFO* disk) {
  return fields << CDiskInfoHelper(disk);
}

FieldList& operator<<(FieldList& fields, _PARTITION_INFO* part) {
  CPartInfoHelper helper(part);
  return fields << helper;
}

FieldList& operator<<(FieldList& fields, CDisk& disk) {
  _DISK_INFO info{};
  if (disk.GetInfo(&info) != JRV_OK) return fields;
  return fields << &info;
}

FieldList& operator<<(FieldList& fields, CPartition& part) {
  _PARTITION_INFO info{};
  if (part.GetInfo(&info) != JRV_OK) return fields;
  _DISK_INFO diskInfo{};
  _DISK_INFO* diskRecord = nullptr;
  auto* disk = dynamic_cast<CDisk*>(ObjectFromHandle(uint64_t(info.diskHandle)));
  if (CBaseObj::Valid(disk) && disk->GetInfo(&diskInfo) == JRV_OK) diskRecord = &diskInfo;
  CPartInfoHelper helper(&info, diskRecord);
  return fields << helper;
}

FieldList& operator<<(FieldList& fields, CArchive& arc) {
  auto record = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(record.get(), 0, sizeof *record);
  if (arc.GetInfo2(record.get()) != JRV_OK) return fields;
  uint32_t commentLength = 0;
  const uint8_t* comment = arc.GetInfoList(CArchive::InfoList::AdditionalData, &commentLength);
  const std::string longComment(
      reinterpret_cast<const char*>(comment),
      comment ? strnlen(reinterpret_cast<const char*>(comment), commentLength) : 0);
  CArcInfoHelper info(record.get(), longComment.c_str());

  ARC_GUID guid{0, 0};
  info.Guid(guid);
  fields << CTableField(ArchiveID, guid);
  if (info.FlagIncrement()) {
    ARC_GUID base{0, 0};
    info.BaseGuid(base);
    fields << CTableField(BaseArchiveID, base);
  }
  fields << CTableField(ArchiveType, info.ArcType());
  PutSource(fields, info);

  char size[24];
  std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(info.Size()));
  fields << CTableField(Size, size);

  const char* name = arc.GetArchiveName();
  fields << CTableField(Location, Filtered(name).c_str());
  // A name with a drive letter names no volume of this machine.
  if (name && name[0] && name[1] != ':') {
    const std::string host = HostAddressOf(arc);
    if (!host.empty()) fields << CTableField(HostAddress, host.c_str());
  }
  fields << CTableField(Created, static_cast<int>(info.CreationTime()));
  fields << CTableField(Description, info.Label());
  if (const char* text = info.LongComment()) fields << CTableField(LongComment, text);

  char flags[kFlagsRoom] = {};
  info.Describe(flags, sizeof flags - 1);
  std::strncat(flags, "!", sizeof flags - std::strlen(flags) - 1);
  fields << CTableField(ArchiveFlags, flags);
  return fields;
}

FieldList& PutQfmLocation(FieldList& fields, CArchive& arc, const ARC_GUID& guid) {
  char path[kPathRoom];
  if (!WithExtension(Filtered(arc.GetArchiveName()), ".qfm", path)) return fields;

  // A map beside an archive on a volume is named without looking: the
  // volume may not be mounted while the database is written.
  if (_BACKUP_INFO* backup = BackupBlock(arc)) {
    if (CObjIdHelper(CBackupInfoHelper(backup).OMVLObjID()).IsPartition())
      return fields << CTableField(MapLocation, path);
  } else if (RefInsideVolume(arc)) {
    return fields << CTableField(MapLocation, path);
  }

  FilePtr file(CreateArcFile());
  if (!file) return fields;
  if (!FileOpens(*file, path)) {
    std::memset(path, 0, sizeof path);
    char folder[kPathRoom] = {};
    if (CNewArchive::FormatQFMLibrPath(folder, sizeof folder) && folder[0] &&
        CNewArchive::FormatQFMLibrFilePath(folder, guid.low, guid.high, path, sizeof path) &&
        !FileOpens(*file, path))
      std::memset(path, 0, sizeof path);
  }
  if (path[0]) fields << CTableField(MapLocation, path);
  return fields;
}

FieldList& PutIndexLocation(FieldList& fields, CArchive& arc, const ARC_GUID& /*guid*/) {
  const polder::imgref_* ref = arc.GetArchiveRef();
  if ((ref && (ref->role & ARCREF_NO_INDEX)) || arc.IsBurnToCD() || arc.UseNoDirectAccessFile())
    return fields;
  if (const _BACKUP_INFO* backup = arc.GetBackupInfo();
      backup && !(backup->options & BACKUP_OPT_INDEX_FILE))
    return fields;

  const std::string index = Filtered(arc.GetIndexName());
  char path[kPathRoom];
  if (!WithExtension(index, ".qfi", path)) std::snprintf(path, sizeof path, "%s", index.c_str());

  if (!RefInsideVolume(arc)) {
    FilePtr file(CreateArcFile());
    if (!file) return fields;
    if (!FileOpens(*file, path)) {
      path[0] = 0;
      if (ref) {
        // Remembered in the archive's own reference, never in its parent's.
        std::unique_ptr<polder::imgref_, decltype(&std::free)> copy(
            static_cast<polder::imgref_*>(std::malloc(ref->size)), &std::free);
        if (copy) {
          std::memcpy(copy.get(), ref, ref->size);
          copy->role |= ARCREF_NO_INDEX;
          arc.SetArchiveRef(copy.get());
        }
      }
    }
  }
  if (path[0]) fields << CTableField(IndexLocation, path);
  return fields;
}

bool getArcHdrGuid(const CBaseObj* obj, ARC_GUID& guid) {
  guid = ARC_GUID{0, 0};
  if (!CArchive::Valid(obj)) return false;
  auto* arc = const_cast<CArchive*>(static_cast<const CArchive*>(obj));
  return getArcHdrGuid(arc->GetHeader(), guid);
}

}  // namespace ArchiveDirectory

// ---- The archive's row -----------------------------------------------------------------

namespace {

// ParentID and ParentType of an archive inside a disk or compound archive.
void PutParent(ArchiveDirectory::FieldList& fields, CArchive& arc) {
  using namespace ArchiveDirectory;
  CArchive* parent = arc.GetParentArchive();
  if (!parent || !parent->GetRawHeader()) return;
  ARC_GUID parentGuid{0, 0};
  getArcHdrGuid(parent->GetRawHeader(), parentGuid);
  fields << CTableField(ParentID, parentGuid)
         << CTableField(ParentType, parent->IsArcDisk(1) ? kParentDisk : kParentCompound);
}

}  // namespace

// Runs while the archive is open and its information was read: the raw
// header names the archive. Without a database, or for an archive that
// carries no GUID, there is nothing to record.
JRV_STATUS CArchive::RecordInArchiveTable() {
  using namespace ArchiveDirectory;
  ARC_GUID guid{0, 0};
  if (!getArcHdrGuid(GetRawHeader(), guid)) return JRV_OK;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;

  IsArcGUID sameId(guid, ArchiveID);
  PredicateList byId;
  byId << sameId;
  const bool existed = table->exists_(byId);

  FieldList fields;
  fields << *this;
  if (CPartition* source = GetIndexPartition()) fields << *source;
  PutQfmLocation(fields, *this, guid);
  PutIndexLocation(fields, *this, guid);
  PutParent(fields, *this);

  ITransaction* transaction = table->transaction_();
  if (existed)
    table->update_(fields, byId);
  else
    table->insert_(fields, nullptr, false);
  JRV_STATUS status = JRV_OK;
  if (IsArcDisk(1) || IsArcComplex(1)) status = GetChildren(nullptr, nullptr, 1);
  if (transaction) transaction->commit();
  return status;
}
