// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/comp.h"

#include <cstring>

#include <new>

#include "engine/api/objid.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginetexts.h"
#include "prim/guid.h"
#include "prim/ptrslist.h"

namespace {

// A null result covers both an invalid object and an object that is not a disk, so a list walk
// through GetNextDisk ends at the first such entry.
CDisk* AsDisk(CBaseObj* obj) {
  if (!CBaseObj::Valid(obj) || !obj->IsDiskObj()) return nullptr;
  return static_cast<CDisk*>(obj);
}

enum class Identity { Guid, Uuid, MbrId };

// Compares one kind of identity only. GetDiskByID first checks that the id carries that kind, so
// blank identities are not matched against each other here.
bool Matches(CDisk* disk, const ObjID_tag* id, Identity kind) {
  switch (kind) {
    case Identity::Guid:
      return prim::AreGUIDsEqual(disk->GetDiskGUID(), &id->diskGuid);
    case Identity::Uuid:
      return EngineTexts::AreUUIDsEqual(disk->GetDiskLvmUUID(), id->vgMemberUuid);
    case Identity::MbrId:
      // While a restart record stands in sector 0, the disk is still known
      // by the signature the record keeps.
      return disk->GetWindowsDiskSignature() == static_cast<uint32_t>(id->mbrId);
  }
  return false;
}

}  // namespace

CComputer::CComputer() {}

// The cast is unchecked: the argument must really be a CDisk of this computer's list.
CDiskBase* CComputer::DiskAfter(CDiskBase* disk) { return GetNextDisk(static_cast<CDisk*>(disk)); }

// With duplicates accepted, the first disk in list order that carries the identity is returned
// even if another disk carries it too.
CDiskBase* CComputer::GetDiskByIdentity(const ObjID_tag* id) {
  return GetDiskByID(id, DiskIdQuery{.useNumber = true, .acceptDuplicate = true}, nullptr, nullptr,
                     nullptr, nullptr);
}

CComputer::~CComputer() { DeleteDisksList(); }

JRV_STATUS CComputer::GetID(ObjID_tag* id) {
  if (!id) return JRV_E_BAD_PARAMETER;
  std::memset(static_cast<void*>(id), 0, sizeof(*id));
  id->objType = OBJ_TYPE_COMPUTER;
  return JRV_OK;
}

// Without a source only the manager is set and the disk list stays as it is. The source must be
// another computer, because this one's own list is emptied before the source is read.
JRV_STATUS CComputer::Create(CStubMan* man, CComputer* source) {
  SetStubMan(man);
  if (!source) return JRV_OK;
  DeleteDisksList();
  JRV_STATUS rc = JRV_OK;
  for (CDisk* d = source->GetFirstDisk(); d; d = source->GetNextDisk(d)) {
    auto* copy = new (std::nothrow) CDisk;
    if (!copy) {
      DeleteDisksList();
      return JRV_E_NO_MEMORY;
    }
    rc = copy->CreateCopy(this, d);
    // AddTail keeps the source's order. Once added, the copy belongs to the list; a copy that did
    // not get there is deleted below.
    if (rc == JRV_OK && AddTail(copy) == JRV_OK) continue;
    delete copy;
  }
  return rc;
}

// The caller's log wins over the manager's action log. Having neither is not an error: nothing is
// written and the answer is JRV_OK.
JRV_STATUS CComputer::SaveStateToLog(CLogFile* log, int temporary) {
  CStubManBase* man = CStubManBase::Of(GetStubMan());
  if (!log && CStubManBase::Valid(man)) log = man->ActionLog();
  return log ? log->PutCompState(this, temporary) : JRV_OK;
}

// Compares block pointers, not contents, so the caller needs the very block the disk holds.
// CStubMan::CreateVHD uses this to tell whether a drive is already in the model.
CDisk* CComputer::GetDiskByRWBlock(FDISK::CDiskRWBlock* block) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (d->GetDiskRWBlock() == block) return d;
  return nullptr;
}

// The result points into this object and is rebuilt by each call, so a caller that needs the old
// state must copy it first. A letter is set when at least one disk reports it.
const uint8_t* CComputer::GetMountedLetters() {
  std::memset(m_mountedLetters, 0, sizeof m_mountedLetters);
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d)) {
    const uint8_t* letters = d->GetMountedLetters();
    for (int i = 0; i < 26; ++i)
      if (letters[i]) m_mountedLetters[i] = 1;
  }
  return m_mountedLetters;
}

// Like the other partition searches below, this asks the disks in list order and the first hit
// ends the search.
CPartition* CComputer::GetPartByLabel(const char* label) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetPartByLabel(label)) return p;
  return nullptr;
}

CPartition* CComputer::GetPartByLetter(uint16_t letter) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetPartByLetter(letter)) return p;
  return nullptr;
}

CPartition* CComputer::GetPartByPath(char* path, int rewrite) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetPartByPath(path, rewrite)) return p;
  return nullptr;
}

CPartition* CComputer::GetPartBySymLink(const char* link, const char** rest) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetPartBySymLink(link, rest)) return p;
  return nullptr;
}

CPartition* CComputer::GetBkPart() {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetBkPart()) return p;
  return nullptr;
}

CPartition* CComputer::GetBkBootPart(bool checkNeighbours) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (CPartition* p = d->GetBkBootPart(checkNeighbours)) return p;
  return nullptr;
}

JRV_STATUS CComputer::AddDisk(FDISK::IFDiskItem* item, CDisk** out, FDISK::IFDiskManager* manager) {
  // This reference is meant for the new disk, so it must be given back on the paths where the disk
  // never takes the manager.
  if (manager) manager->AddRef();
  if (out) *out = nullptr;
  auto* disk = new (std::nothrow) CDisk;
  if (!disk) {
    if (manager) manager->Release();
    return JRV_E_NO_MEMORY;
  }
  JRV_STATUS rc = disk->Create(this, item, manager);
  // A disk that already has its GetFDisk object is left to deal with the reference itself;
  // releasing it here as well would drop it twice.
  if (rc != JRV_OK && manager && !disk->GetFDisk()) manager->Release();
  if (rc == JRV_OK) rc = InsertDisk(disk);
  if (rc != JRV_OK) {
    delete disk;
    return rc;
  }
  if (out) *out = disk;
  return JRV_OK;
}

CDisk* CComputer::GetNextDisk(CDisk* disk) { return AsDisk(GetNextObj(disk)); }

CDisk* CComputer::GetPrevDisk(CDisk* disk) { return AsDisk(GetPrevObj(disk)); }

CDisk* CComputer::GetDiskBySlot(uint32_t index) { return AsDisk(GetObjectByNumber(index)); }

// CStubMan::CreateVHD counts up from 0 until this returns null to find a free number: with disks
// 0, 1 and 3 a new drive gets 2.
CDisk* CComputer::GetDiskByNumber(uint32_t number) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d))
    if (d->GetDiskNumber() == number) return d;
  return nullptr;
}

CDisk* CComputer::GetDiskByID(const ObjID_tag* id, const DiskIdQuery& query, int* outTried,
                              int* outUnique, PtrsList<CDisk>* exclude, CDisk** outSecond) {
  if (!id) return nullptr;
  if (outTried) *outTried = 0;
  if (outUnique) *outUnique = 1;

  const struct {
    Identity kind;
    bool present;
  } searches[] = {
      {Identity::Guid, !prim::IsEmptyGUID(&id->diskGuid)},
      {Identity::Uuid, !EngineTexts::IsEmptyUUID(id->vgMemberUuid)},
      {Identity::MbrId, static_cast<uint32_t>(id->mbrId) != 0},
  };
  // Identities are tried in table order: GUID, then UUID, then the low 32 bits of the MBR id. A
  // later one is reached only if the earlier ones are absent or gave no acceptable answer.
  for (const auto& search : searches) {
    if (!search.present) continue;
    if (outTried) *outTried = 1;
    CDisk* first = nullptr;
    bool duplicate = false;
    for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d)) {
      if (d->IsDiskInList(exclude) || !Matches(d, id, search.kind)) continue;
      if (!first) {
        first = d;
      } else if (d->GetDiskNumber() != first->GetDiskNumber()) {
        duplicate = true;
        if (outSecond) *outSecond = d;
        break;
      }
    }
    if (first) {
      if (outUnique) *outUnique = duplicate ? 0 : 1;
      if (!duplicate || query.acceptDuplicate) return first;
    }
    // Ends the search after a GUID or UUID that was present, returning null if nothing matched, or
    // the first of several matches even when duplicates are not accepted; outUnique is then 0.
    if (query.stopAfterIdentity && search.kind != Identity::MbrId) return first;
  }

  if (!IsDiskObj(id->objType) && !IsPartObj(id->objType)) return nullptr;
  CDisk* disk = GetDiskByNumber(id->diskNumber);
  // With useNumber unset, the number alone decides. With it set, the disk is returned only if
  // emptyOnly is also set and the disk is empty.
  if (!query.useNumber) return disk;
  if (query.emptyOnly && disk && disk->IsEmpty()) return disk;
  return nullptr;
}

// Keeps the list in ascending disk number. Putting 2 among 0, 1 and 3 stops at disk 1, as 1 < 2 <
// 3, and adds it after that one; putting 0 before 1 and 3 uses the -1 neighbour. An empty list or
// a number already present falls through to the tail.
JRV_STATUS CComputer::InsertDisk(CDisk* disk) {
  if (!CDisk::Valid(disk)) return JRV_E_BAD_PARAMETER;
  disk->SetComputer(this);
  disk->SetStubMan(GetStubMan());
  // Signed, so that the missing neighbours (-1 and 1000) compare right.
  const int64_t n = disk->GetDiskNumber();
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d)) {
    const int64_t dn = d->GetDiskNumber();
    CDisk* nextDisk = GetNextDisk(d);
    CDisk* prevDisk = GetPrevDisk(d);
    const int64_t next = nextDisk ? static_cast<int64_t>(nextDisk->GetDiskNumber()) : 1000;
    const int64_t prev = prevDisk ? static_cast<int64_t>(prevDisk->GetDiskNumber()) : -1;
    if (dn < n && n < next) return AddAfter(disk, d);
    if (n < dn && prev < n) return AddBefore(disk, d);
  }
  return AddTail(disk);
}

// Checks the object itself, not whether it belongs to this computer; the partition overload does
// the same with a different error code.
JRV_STATUS CComputer::Validate(CDisk* disk) {
  return CDisk::Valid(disk) ? JRV_OK : JRV_E_NO_SUCH_DISK;
}

JRV_STATUS CComputer::Validate(CPartition* part) {
  return CPartition::Valid(part) ? JRV_OK : JRV_E_INCOMPATIBLE_DATA;
}
