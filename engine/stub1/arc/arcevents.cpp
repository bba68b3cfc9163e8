// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcevents.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/pathparams.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/arc/arcfiletoread.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/arcquestions.h"
#include "engine/stub1/arc/arcrwblock.h"
#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/errorcodes.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imgref.h"

namespace {

using polder::ArchEvent;
using polder::imgref_;

// Events without a name of their own in the container library.
constexpr uint8_t kHostQuestionEvent = 1;
constexpr uint8_t kLastEvent = 13;

constexpr uint32_t kMsgProcessingFile = 690;  // "Processing file: %s"
// Volume blocks for measuring free space only.
constexpr uint32_t kFreeSpaceBlock = 0x10000000;

bool UsableRef(const imgref_* ref) { return ref != nullptr && ref->size >= polder::kRefFixedBytes; }

// ---- Next part (events 0 and 12) ----

// A part written to optical discs: the disc session names it and says on
// which disc it goes; the label tells the discs of this run apart.
JRV_STATUS OpticalNextPart(imgref_* ref) {
  const polder::RefStrings s =
      polder::GetRefStrings(reinterpret_cast<const uint8_t*>(ref), ref->size);
  std::string name(s.fileName);
  uint32_t disc = 0;
  if (const uint32_t rc = OBR_GetNextSplitName(name.data(), &disc)) return rc;
  name.resize(std::strlen(name.c_str()));
  const polder::ARCHIV_GUID* run = naGetSessionGuid();
  char label[32];
  std::snprintf(label, sizeof label, "%08x:%08x:%u", run ? uint32_t{run->high} : 0u,
                run ? uint32_t{run->low} : 0u, disc + 1);
  const std::string index(s.indexName);
  return polder::PutRefStrings(ref, label, name, index) ? JRV_OK : JRV_E_NO_MEMORY;
}

// Asks where the next part goes (question 256) and takes the answer.
JRV_STATUS AskNextPartPlace(imgref_* ref, CArchive* arc) {
  CStubMan* man = arc->GetMan();
  PathQuestion question(ref, man);
  if (!question.Made()) return JRV_E_NO_MEMORY;
  const bool network = CArchive::UseNetCredentialsRef(ref);
  if (network)
    std::memcpy(&question.Handed()->credentials, arc->GetNetCredentials(), sizeof(_NetCredentials));
  if (question.Ask(CRITANS_NEXT_PART_PLACE) == 0) return JRV_E_NO_DISK_SPACE;
  if (const JRV_STATUS rc = question.WriteBack(ref, man)) return rc;
  if (CArchive::UseNetCredentialsRef(ref)) arc->SetNetCredentials(&question.Handed()->credentials);
  return JRV_OK;
}

JRV_STATUS NextPart(imgref_* ref, CArchive* arc, bool mediaFull) {
  if (!UsableRef(ref)) return JRV_E_BAD_PARAMETER;
  if (!arc) {
    const char* name = imgRef_GetFileName(ref);
    if (name == nullptr || name[0] == 0) return JRV_E_BAD_PARAMETER;
    std::string next(name);
    next.back() = static_cast<char>(next.back() + 1);
    return polder::ReplaceRefFileName(ref, next) ? JRV_OK : JRV_E_BAD_PARAMETER;
  }
  if (arc->IsBurnToCD()) return OpticalNextPart(ref);
  // After a full medium the user is asked even when parts name themselves:
  // only the user can say where there is room.
  uint32_t ask = mediaFull ? 1 : 0;
  if (!arc->GetNextSplitName(ref, &ask, mediaFull ? 0 : 1)) return JRV_E_BAD_PARAMETER;
  return ask ? AskNextPartPlace(ref, arc) : JRV_OK;
}

// ---- Missing part (events 2 and 13) ----

// The archive's own reference, when its information names a live
// container archive whose reference differs from the one given and fits
// in its record.
bool TakeOwnReference(imgref_* ref, CArchive* arc) {
  if (!arc->IsArcInfoLoaded()) return false;
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  if (arc->GetInfo2(info.get()) != JRV_OK) return false;
  CBaseObj* named = ObjectFromHandle(info->archiveHandle);
  if (!CArchive::Valid(named) || named->GetObjType() != OBJ_TYPE_NEW_ARCHIVE) return false;
  const imgref_* own = static_cast<CArchive*>(named)->GetArchiveRef();
  if (!UsableRef(own)) return false;
  const size_t ownBytes = own->size;
  const size_t room = ref->size;
  if (ownBytes > room) return false;
  if (ownBytes == room && std::memcmp(own, ref, room) == 0) return false;
  std::memset(ref, 0, room);
  std::memcpy(ref, own, ownBytes);
  return true;
}

JRV_STATUS MissingPart(imgref_* ref, CArchive* arc, bool child) {
  if (!UsableRef(ref)) return JRV_E_BAD_PARAMETER;
  CStubMan* man = arc ? arc->GetMan() : nullptr;
  switch (AskForDisc(ref, man)) {
    case DiscAnswer::kNoMemory:
      return JRV_E_NO_MEMORY;
    case DiscAnswer::kAborted:
      return JRV_E_BROKEN_BY_USER;
    case DiscAnswer::kInserted:
      return JRV_OK;
    case DiscAnswer::kNotAsked:
    case DiscAnswer::kChooseFile:
      break;
  }
  if (child && arc && TakeOwnReference(ref, arc)) return JRV_OK;
  return ArcStub1GetFileToRead(ref, man, arc, nullptr);
}

// ---- The other events ----

int32_t PartFile(const imgref_* ref, CArchive* arc, void** out, const void* extra) {
  if (out == nullptr) return JRV_E_BAD_PARAMETER;
  const uint32_t readOnly = extra != nullptr ? *static_cast<const uint32_t*>(extra) : 0;
  uint32_t error = 0;
  CNAFile* file = CArchive::CreateArcFileInternal(ref, arc, readOnly, &error);
  *out = file;
  if (file != nullptr) return JRV_OK;
  return static_cast<int32_t>(error != 0 ? error : JRV_E_NO_MEMORY);
}

// A part written onto discs goes through the disc backup session.
int32_t OpticalPartFile(CArchive* arc, void** out) {
  if (out == nullptr) return JRV_E_BAD_PARAMETER;
  COBRFile* file = OBR_CreateFile(arc ? arc->GetOBRDrive() : 0, arc ? arc->GetOBRSpeed() : 0);
  *out = static_cast<CNAFile*>(file);
  if (file == nullptr) return JRV_E_NO_MEMORY;
  if (arc) file->SetFileSize(arc->GetPredictSize());
  return JRV_OK;
}

int32_t BadBlock(const polder::imgblk_* block) {
  if (block == nullptr) return polder::kBadCrcAbort;
  // A damaged block is never read as good without the user's word: with
  // no host to ask, the read stops.
  if (CritAns == nullptr) return polder::kBadCrcAbort;
  uint64_t sectors[2];
  sectors[0] = block->GetStartSct();
  sectors[1] = sectors[0] + uint32_t{block->clusters};
  // Only "ignore" reads on; a question closed without an answer, or an
  // answer nobody defined, stops the read rather than pass the block.
  const int32_t answer = CallCritAns(CRITANS_BAD_BLOCK, sectors);
  return answer == polder::kBadCrcIgnoreAll ? answer : polder::kBadCrcAbort;
}

void PartOpenedForReading(const imgref_* ref) {
  // A read through the archived volume's block device opens parts at
  // random; each is no step of the operation.
  if (g_sbIsDirectAccess) return;
  stub1NewSubOperation();
  const char* name = UsableRef(ref) ? imgRef_GetFileName(ref) : nullptr;
  const std::string shown = CArchive::arcFilterCredentials(name ? name : "");
  CStub1Teletype(0, kMsgProcessingFile, shown.c_str());
}

int32_t FreeSpace(void* data, CArchive* arc) {
  if (data == nullptr || arc == nullptr) return JRV_OK;
  ArcFreeSpaceQuery query;
  std::memcpy(&query, data, sizeof query);
  const auto* ref = static_cast<const imgref_*>(query.ref);
  CStubManBase* man = CStubManBase::Of(arc->GetMan());
  if (!UsableRef(ref) || !CStubManBase::Valid(man)) return JRV_OK;
  ObjID_tag id = arclookup::LocationOf(ref);
  CPartition* part = CPartition::FromObject(man->GetObjByID(&id, 0, nullptr));
  if (!CBaseObj::Valid(part)) return JRV_OK;
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(kFreeSpaceBlock);
  if (block == nullptr) return JRV_OK;
  query.freeBytes = GetOMVLFreeSpace(block);
  part->ReleaseVolumeRWBlock();
  std::memcpy(data, &query, sizeof query);
  return JRV_OK;
}

}  // namespace

int32_t insertDiskCallback(uint8_t event, void* data, void* context, void** out, void* extra) {
  const auto code = static_cast<ArchEvent>(event);
  // The progress events carry their percent where the others carry the
  // archive: that pointer is no object and is not looked at.
  if (code == ArchEvent::kWriteProgress || code == ArchEvent::kReadProgress) return JRV_OK;
  if (event > kLastEvent) return JRV_OK;
  auto* arc = static_cast<CArchive*>(context);
  if (!CArchive::Valid(arc)) arc = nullptr;
  if (event == kHostQuestionEvent) return CallCritAns(CRITANS_ARCHIVE_EVENT, nullptr);
  switch (code) {
    case ArchEvent::kNextPart:
      return static_cast<int32_t>(NextPart(static_cast<imgref_*>(data), arc, false));
    case ArchEvent::kNextPartMediaFull:
      return static_cast<int32_t>(NextPart(static_cast<imgref_*>(data), arc, true));
    case ArchEvent::kMissingPart:
      return static_cast<int32_t>(MissingPart(static_cast<imgref_*>(data), arc, false));
    case ArchEvent::kBaseMissing:
      return static_cast<int32_t>(MissingPart(static_cast<imgref_*>(data), arc, true));
    case ArchEvent::kFileObject:
      return PartFile(static_cast<const imgref_*>(data), arc, out, extra);
    case ArchEvent::kOpticalFileObject:
      return OpticalPartFile(arc, out);
    case ArchEvent::kBadCrc:
      return BadBlock(static_cast<const polder::imgblk_*>(data));
    case ArchEvent::kPartCreated:
      stub1NewSubOperation();
      return JRV_OK;
    case ArchEvent::kPartChanged:
      PartOpenedForReading(static_cast<const imgref_*>(data));
      return JRV_OK;
    case ArchEvent::kFreeSpace:
      return FreeSpace(data, arc);
    default:
      return JRV_OK;
  }
}
