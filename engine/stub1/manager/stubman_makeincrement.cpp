// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the increment of an object (action 370). Each partition of the
// target is brought up to date with its source partition by the model's
// incremental copy (copy/partitionincrement.h), which writes only what
// changed. The target is a partition, an extended partition or a disk of
// the model, or a virtual drive the request names, connected for the run
// and disconnected on every path. The sources are paired with the
// target's partitions in order, or found one by one through the records
// of the source index file.
//
// What a cut leaves is what the copy leaves (its file sync and sector
// difference, run again, finish the work); the source is only read. A
// failure stops the walk at its partition: those already processed stay
// processed, and the request's count says how many they were.
#include <string.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdlocator.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/partitionincrement.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/records/storedaction.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

// Named apart: the manager's files are compiled together.
namespace makeincrement {
namespace {

// The fixed part of the request and the first byte of its lists.
constexpr uint32_t kFixedPart = sizeof(_MAKE_INCREMENT_INFO) + 1;
static_assert(kFixedPart == 6640);
static_assert(sizeof(rwstat_) == 56);
// "Create increment for partition %u (disk %u)"
constexpr uint32_t kMsgCreateIncrement = 703;
// The password of the virtual drive: 257 bytes from its field on.
constexpr uint32_t kPasswordAt = offsetof(_MAKE_INCREMENT_INFO, password);
static_assert(kPasswordAt == 6366);
// The hot-processing mode in which a source in use is read while it
// changes; the walks collect only such sources.
constexpr int kHotProcessingService = 1;
// The hot-backup choices a collecting run asks with: one partition, and
// the partitions of a walk.
constexpr uint32_t kHotModeOnePartition = 5;
constexpr uint32_t kHotModeWalk = 6;

enum class Kind { Partition, Extended, Disk };

Kind KindOf(CBaseObj* object) {
  if (object->IsDiskObj()) return Kind::Disk;
  return object->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION ? Kind::Extended : Kind::Partition;
}

// The computer an object of the model belongs to (null when none).
CComputer* ComputerOf(CBaseObj* object) {
  if (object->IsDiskObj()) return static_cast<CDisk*>(object)->GetComputer();
  CDisk* disk = static_cast<CPartition*>(object)->GetDisk();
  return CBaseObj::Valid(disk) ? disk->GetComputer() : nullptr;
}

// The allocated partitions of a disk (logical ones in place of their
// extended partition) or of an extended partition, in list order.
class PartWalk {
 public:
  explicit PartWalk(CBaseObj* object)
      : m_disk(object->IsDiskObj() ? static_cast<CDisk*>(object) : nullptr),
        m_extended(m_disk ? nullptr : static_cast<CExtendedPartition*>(object)) {}
  CPartition* First() {
    return m_disk ? m_disk->GetFirstNotFreePartitionEx() : m_extended->GetFirstNotFreePartition();
  }
  CPartition* Next(CPartition* part) {
    return m_disk ? m_disk->GetNextNotFreePartitionEx(part)
                  : m_extended->GetNextNotFreePartition(part);
  }

 private:
  CDisk* m_disk;
  CExtendedPartition* m_extended;
};

// The engine's read/write statistics belong to one copy at a time: the
// increment starts and leaves them clear.
struct ClearedStatistics {
  ClearedStatistics() { std::memset(&RWStat, 0, sizeof RWStat); }
  ~ClearedStatistics() { std::memset(&RWStat, 0, sizeof RWStat); }
  ClearedStatistics(const ClearedStatistics&) = delete;
  ClearedStatistics& operator=(const ClearedStatistics&) = delete;
};

class IncrementAction {
 public:
  IncrementAction(CStubMan& man, _MAKE_INCREMENT_INFO* request, uint32_t length,
                  PtrsList<CPartition>* objects, CLogFile* log)
      : m_man(man),
        m_request(request),
        m_length(length),
        m_options(request->options),
        m_objects(objects),
        m_log(log) {}
  IncrementAction(const IncrementAction&) = delete;
  IncrementAction& operator=(const IncrementAction&) = delete;
  ~IncrementAction() { DisconnectDrive(); }

  JRV_STATUS Run();

 private:
  bool Option(uint32_t bit) const { return (m_options & bit) != 0; }
  bool ToDrive() const { return Option(INC_TO_IMAGE); }
  bool FromIndex() const { return Option(INC_BASE_INDEX); }
  bool Collecting() const { return m_objects != nullptr; }

  CBaseObj* OwnObject(uint64_t handle);
  JRV_STATUS FindSource();
  JRV_STATUS FindTarget(CBaseObj** out);
  JRV_STATUS CheckDriveRecord() const;
  JRV_STATUS ConnectDrive();
  void DisconnectDrive();
  JRV_STATUS TargetOnDrive(CBaseObj** out);
  static JRV_STATUS CheckTarget(CBaseObj* target);
  JRV_STATUS Copy(CBaseObj* target);
  JRV_STATUS OnePartition(CPartition* target);
  JRV_STATUS WalkWithIndex(CBaseObj* target);
  JRV_STATUS WalkPairs(CBaseObj* target);
  JRV_STATUS Increment(CPartition* source, CPartition* target, bool single);
  void Count() { m_request->count = m_request->count + 1; }

  CStubMan& m_man;
  _MAKE_INCREMENT_INFO* m_request;
  uint32_t m_length;
  uint16_t m_options;
  PtrsList<CPartition>* m_objects;
  CLogFile* m_log;
  CComputer* m_computer = nullptr;
  CBaseObj* m_source = nullptr;  // null: found for each partition from the index
  CDisk* m_drive = nullptr;      // the virtual drive this run connected
};

// An object handle of the request names an object of this manager's
// model: a stale handle, or one of another step's model, names nothing the
// action may touch.
CBaseObj* IncrementAction::OwnObject(uint64_t handle) {
  CBaseObj* object = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(object) || !(object->IsDiskObj() || object->IsPartObj())) return nullptr;
  CComputer* computer = m_man.GetComputer();
  return !computer || ComputerOf(object) == computer ? object : nullptr;
}

JRV_STATUS IncrementAction::FindSource() {
  const uint64_t handle = le::get<uint64_t>(m_request->head);
  CBaseObj* found = nullptr;
  if (handle != 0) {
    if (!(found = OwnObject(handle))) return JRV_E_BAD_OBJECT_TYPE;
  } else {
    ObjID_tag id = m_request->source;
    found = m_man.GetObjByID(&id, 0, nullptr);
  }
  if (found) {
    if (!CBaseObj::Valid(found) || !(found->IsDiskObj() || found->IsPartObj()))
      return JRV_E_BAD_OBJECT_TYPE;
    m_source = found;
    return JRV_OK;
  }
  // Without a source each one is found from the source index.
  return FromIndex() ? JRV_OK : JRV_E_BAD_OBJECT_TYPE;
}

JRV_STATUS IncrementAction::FindTarget(CBaseObj** out) {
  *out = nullptr;
  const uint64_t handle = le::get<uint64_t>(m_request->unused164);
  CBaseObj* found = nullptr;
  if (handle != 0) {
    if (!(found = OwnObject(handle))) return JRV_E_BAD_OBJECT_TYPE;
  } else {
    ObjID_tag id = m_request->target;
    found = m_man.GetObjByID(&id, 0, nullptr);
    if (!found) {
      const JRV_STATUS rc = m_man.GetLastError();
      return rc != JRV_OK ? rc : JRV_E_BAD_OBJECT_TYPE;
    }
  }
  if (!CBaseObj::Valid(found) || !(found->IsDiskObj() || found->IsPartObj()))
    return JRV_E_BAD_OBJECT_TYPE;
  *out = found;
  return JRV_OK;
}

// The drive's locator lies behind the exclude and writer lists, whole
// inside the block: before them it would be read from the request's own
// fields, past the block from the caller's memory beyond it.
JRV_STATUS IncrementAction::CheckDriveRecord() const {
  const uint64_t lists = uint64_t{kFixedPart} + uint32_t{m_request->excludeListLength} +
                         uint32_t{m_request->writerListLength};
  const uint64_t at = uint32_t{m_request->targetRecordOffset};
  if (at < lists || at + sizeof(_VIRTUAL_DRIVE_LOCATOR) > m_length) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

// The drive the request's locator names, opened with the request's
// password and connected as a disk of this manager's computer (a drive
// already listed is taken as it is).
JRV_STATUS IncrementAction::ConnectDrive() {
  std::vector<uint8_t> record;
  try {
    record.assign(kVirtualDrivesHead + sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(record.data());
  drives->count = 1;
  const auto* block = reinterpret_cast<const uint8_t*>(m_request);
  std::memcpy(drives->password, block + kPasswordAt, sizeof drives->password);
  drives->password[sizeof drives->password - 1] = '\0';
  std::memcpy(&drives->locators[0], block + uint32_t{m_request->targetRecordOffset},
              sizeof(_VIRTUAL_DRIVE_LOCATOR));
  SetVdLocatorDiskHandle(drives->locators[0], 0);
  JRV_STATUS rc = m_man.ConnectVHDs(drives, nullptr, nullptr, false);
  const uint64_t handle = VdLocatorDiskHandle(drives->locators[0]);
  explicit_bzero(record.data(), record.size());
  if (rc != JRV_OK) return rc;
  CBaseObj* disk = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(disk) || !disk->IsDiskObj()) return JRV_E_INTERNAL;
  m_drive = static_cast<CDisk*>(disk);
  return JRV_OK;
}

void IncrementAction::DisconnectDrive() {
  if (!m_drive) return;
  // Whatever the increment's status: a drive this run connected never
  // stays connected after it.
  m_man.DisconnectVHD(m_drive, nullptr);
  m_drive = nullptr;
}

// The partition of the connected drive the request names by its start
// (0: the first allocated one), or the drive's disk itself.
JRV_STATUS IncrementAction::TargetOnDrive(CBaseObj** out) {
  *out = nullptr;
  if (!Option(INC_POSITION)) {
    *out = m_drive;
    return JRV_OK;
  }
  const uint64_t start = uint64_t{m_request->position};
  CPartition* part = start ? m_drive->GetPartByStart(start) : m_drive->GetFirstNotFreePartition();
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  *out = part;
  return JRV_OK;
}

JRV_STATUS IncrementAction::CheckTarget(CBaseObj* target) {
  if (target->IsDiskObj()) return CBaseObj::Valid(target) ? JRV_OK : JRV_E_DISK_NOT_VALID;
  auto* part = CPartition::FromObject(target);
  return part && !part->IsFreeSpace() ? JRV_OK : JRV_E_INCOMPATIBLE_DATA;
}

// One pair: in a collecting run the source joins the list when it is
// read while in use; else its increment into the target.
JRV_STATUS IncrementAction::Increment(CPartition* source, CPartition* target, bool single) {
  if (Collecting()) {
    CPartition::hotProcessingModes mode = CPartition::HOT_PROCESSING_NONE;
    HotModeQuery query;
    query.snapshot = true;
    query.hotBackupMode = single ? kHotModeOnePartition : kHotModeWalk;
    const JRV_STATUS asked = source->GetHotProcessingMode(mode, query);
    if (asked != JRV_OK || mode != kHotProcessingService)
      return single ? JRV_E_HOT_PROCESSING_UNAVAILABLE : JRV_OK;
    if (m_objects->isInList(source)) return JRV_OK;
    return m_objects->addToTail(source).isValid() ? JRV_OK : JRV_E_NO_MEMORY;
  }
  CStub1Teletype(0, kMsgCreateIncrement, source->GetPartNumber(), source->GetDiskNumber());
  return CPartitionIncrement(*m_computer)
      .Run(m_request, m_length, source, target, m_log, 0.0f, 100.0f);
}

JRV_STATUS IncrementAction::OnePartition(CPartition* target) {
  CPartition* source = nullptr;
  if (m_source) {
    // A disk or an extended partition has no volume to copy from.
    if (KindOf(m_source) != Kind::Partition) return JRV_E_BAD_OBJECT_TYPE;
    source = static_cast<CPartition*>(m_source);
  } else if (const JRV_STATUS rc = IF_Stub::IF_GetSrcPart(&m_man, &source, target, m_request);
             rc != JRV_OK) {
    return rc;
  }
  const JRV_STATUS rc = Increment(source, target, true);
  if (rc == JRV_OK && !Collecting()) Count();
  return rc;
}

// Each allocated partition of the target with the source its index
// record names.
JRV_STATUS IncrementAction::WalkWithIndex(CBaseObj* target) {
  PartWalk walk(target);
  CPartition* part = walk.First();
  JRV_STATUS rc = part ? JRV_OK : JRV_E_INCOMPATIBLE_DATA;
  for (; part && rc == JRV_OK; part = walk.Next(part)) {
    CPartition* source = nullptr;
    rc = IF_Stub::IF_GetSrcPart(&m_man, &source, part, m_request);
    if (rc == JRV_OK) rc = Increment(source, part, false);
    if (rc == JRV_OK && !Collecting()) Count();
  }
  // The disk itself counts as one more object processed.
  if (target->IsDiskObj()) Count();
  return rc;
}

// The allocated partitions of source and target paired in order; the two
// must have as many.
JRV_STATUS IncrementAction::WalkPairs(CBaseObj* target) {
  if (KindOf(m_source) != KindOf(target)) return JRV_E_BAD_OBJECT_TYPE;
  PartWalk sources(m_source), targets(target);
  CPartition* source = sources.First();
  CPartition* part = targets.First();
  JRV_STATUS rc = JRV_OK;
  for (; source && part && rc == JRV_OK; source = sources.Next(source), part = targets.Next(part))
    rc = Increment(source, part, false);
  if (rc == JRV_OK && (source || part)) rc = JRV_E_LAYOUT_MISMATCH;
  return rc;
}

JRV_STATUS IncrementAction::Copy(CBaseObj* target) {
  ClearedStatistics statistics;
  if (KindOf(target) == Kind::Partition) return OnePartition(static_cast<CPartition*>(target));
  return FromIndex() ? WalkWithIndex(target) : WalkPairs(target);
}

JRV_STATUS IncrementAction::Run() {
  JRV_STATUS rc = FindSource();
  if (rc != JRV_OK) return rc;
  CBaseObj* target = nullptr;
  if (!ToDrive()) {
    if ((rc = FindTarget(&target)) != JRV_OK) return rc;
  } else if ((rc = CheckDriveRecord()) != JRV_OK) {
    return rc;
  }
  // A step being planned copies nothing; a collecting run only reads.
  if (!CBaseObj::IsWriteEnable() && !Collecting()) return JRV_OK;
  if (!(m_computer = m_man.GetComputer())) return JRV_E_BAD_COMPUTER;
  m_request->count = 0;
  if (ToDrive()) {
    if ((rc = ConnectDrive()) == JRV_OK) rc = TargetOnDrive(&target);
  } else {
    // The connection may have rebuilt the model: the target is found anew.
    rc = FindTarget(&target);
  }
  if (rc == JRV_OK) rc = CheckTarget(target);
  if (rc == JRV_OK) rc = Copy(target);
  DisconnectDrive();
  return rc;
}

}  // namespace
}  // namespace makeincrement

JRV_STATUS CStubMan::MakeIncrement(void* block, uint32_t length, _STUBACTION* stored,
                                   PtrsList<CPartition>* objects, CLogFile* log) {
  if (const JRV_STATUS rc = actdispatch::BlockRefusal(block, length, makeincrement::kFixedPart);
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  makeincrement::IncrementAction action(*this, static_cast<_MAKE_INCREMENT_INFO*>(block), length,
                                        objects, log);
  return action.Run();
}

namespace makeincrement {
namespace {

JRV_STATUS MakeIncrement370(CActionContext* context, void* block, uint32_t length,
                            _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->MakeIncrement(block, length, stored, nullptr, nullptr) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kMakeIncrementHandler[] = {
    {ActCode::makeIncrement, &MakeIncrement370},
};

}  // namespace
}  // namespace makeincrement

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_makeincrement_handler;
constinit const actdispatch::HandlerRows vx_stub1_makeincrement_handler{
    makeincrement::kMakeIncrementHandler};
