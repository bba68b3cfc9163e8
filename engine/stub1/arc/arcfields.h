// SPDX-License-Identifier: GPL-2.0-or-later
// The field lists of archive-database rows, built from the engine's
// objects: an archive's own fields, the source fields of the disk or
// partition it was made from, and the places of its file map and index
// file. Every builder appends to the list and returns it; one that cannot
// read its object leaves the list as it was. Callers put the archive's
// fields first and the source's after, and the table applies a list in
// order, so a later field of one column is the value that stands.
#pragma once
#include "engine/archtable/archtable.h"

class CArchive;
class CBaseObj;
class CDisk;
class CPartition;
struct _DISK_INFO;
struct _PARTITION_INFO;

namespace ArchiveDirectory {

class CDiskInfoHelper;
class CPartInfoHelper;

// SourceID (the serial number text) and SourceDescription (the disk record).
FieldList& operator<<(FieldList& fields, const CDiskInfoHelper& disk);
// SourceID (the volume serial number, signed) and SourceDescription (the
// disk record when the helper has one, then the part record, cut to 499
// characters).
FieldList& operator<<(FieldList& fields, CPartInfoHelper& part);
FieldList& operator<<(FieldList& fields, _DISK_INFO* disk);
// Without a disk record.
FieldList& operator<<(FieldList& fields, _PARTITION_INFO* part);
FieldList& operator<<(FieldList& fields, CDisk& disk);
FieldList& operator<<(FieldList& fields, CPartition& part);
FieldList& operator<<(FieldList& fields, CArchive& arc);

// MapLocation when the archive has a file map: beside an archive on a
// volume without looking, else the map beside the archive or the library's
// copy, whichever file exists.
FieldList& PutQfmLocation(FieldList& fields, CArchive& arc, const ARC_GUID& guid);
// IndexLocation when the archive has an index file. An index file that
// cannot be opened is remembered in the archive's reference, so that later
// calls skip it without trying again.
FieldList& PutIndexLocation(FieldList& fields, CArchive& arc, const ARC_GUID& guid);

// The archive GUID of the container header an archive object holds.
bool getArcHdrGuid(const CBaseObj* obj, ARC_GUID& guid);

}  // namespace ArchiveDirectory
