// SPDX-License-Identifier: GPL-2.0-or-later
// The legacy restart record of the restart drive (sectors 0, 56 and 62).
//
// What must hold: the drive's former sector 0 is in sector 62 before the
// restart boot sector replaces sector 0, and closing puts it back with the
// partition table the work left in sector 0. Every write is read back and
// compared, and no user break can cut one off.
#include "engine/stub1/restart/restartlegacy.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/boot/boxrestart.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/services/writeswitch.h"
#include "polder/imgref.h"
#include "prim/byteorder.h"

LegacyRestartRecord RRec{};
int32_t g_RestartMbrSaved = 0;

namespace {

constexpr uint32_t kBaseDrv = 0x80;
// The tag stands in the disk signature's place.
constexpr uint32_t kTagAt = FDISK::kMbrSignatureOffset;
constexpr uint32_t kCmosRestart = 8;
constexpr uint32_t kSkipDriveFlag = 0x40;
constexpr uint32_t kWriteVerified = ABSRW_WRITE | ABSRW_VERIFY;
constexpr uint32_t kMessageRestartEnabled = 868;   // "(Restart enabled)\n"
constexpr uint32_t kMessageRestartDisabled = 869;  // "(Restart disabled)\n"
constexpr uint32_t kMessageRebuilding = 724;       // "Rebuilding partitions info..."
constexpr int kNoRecord = 1, kNoWork = 13, kReadFailed = 128;

struct SavrState {
  dprms_ params{};
  uint8_t flags = 0;  // bit 0 writer initialised, bit 1 restart boot sector in sector 0
};
SavrState SRc;
std::vector<uint8_t> g_SaveRRecBuf;

// The restart boot sector: our restart boot program, the tag, an empty
// table whose first entry is active, the boot signature.
std::vector<uint8_t> RestartBootSector() {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(s.data(), RestartBootCode, kRestartBootCodeSize);
  le::put<uint32_t>(s.data() + kTagAt, kLegacyRestartTag);
  FDISK::MbrSlot(s.data(), 0)->Status = FDISK::kMbrBootable;
  FDISK::PutBootSignature(s.data());
  return s;
}
std::vector<uint8_t> RMBR = RestartBootSector();

uint32_t SectorBytes(const dprms_& p) {
  const uint32_t n = p.blockSize;
  return n >= 512 ? n : 512;
}

bool HasTag(const std::vector<uint8_t>& sector) {
  return le::u32(sector.data() + kTagAt) == kLegacyRestartTag;
}

// Writes under disabled break checks, enabled again when they were.
uint32_t WriteQuiet(dprms_* p, uint64_t sector, std::vector<uint8_t>& buffer) {
  const bool was = IsBrkEnabled();
  BrkDisable();
  const uint32_t st = AbsRw(kWriteVerified, p, sector, 1, buffer.data());
  if (was) BrkEnable();
  return st;
}

// The first drive code at or after `from` (up to `to`) whose sector 0
// carries the tag.
uint32_t FindRestartDrive(uint32_t from, uint32_t to) {
  for (uint32_t code = from; code <= to; ++code) {
    dprms_ p{};
    if (GetDPrm_(code, &p, 0) != 0 || (static_cast<uint32_t>(p.flags) & kSkipDriveFlag)) continue;
    std::vector<uint8_t> sector(SectorBytes(p));
    if (AbsRw(0, &p, 0, 1, sector.data()) == 0 && HasTag(sector)) return code;
  }
  return 0;
}

}  // namespace

extern "C" int Restart(int mode, uint32_t drive) {
  uint32_t use = 0;
  if (g_RestartDrv && mode != 0 && drive == 0) {
    use = g_RestartDrv;
  } else {
    if (drive == 0 && mode != 0) return kNoRecord;
    const uint32_t found = drive ? FindRestartDrive(drive, drive) : FindRestartDrive(kBaseDrv, 255);
    if (found) {
      g_RestartDrv = found;
      use = found;
    } else if (drive && drive < 255 && g_RestartDrv) {
      use = g_RestartDrv;
    } else {
      return kNoRecord;
    }
  }
  dprms_ p{};
  if (GetDPrm_(use, &p, 0) != 0) return kNoRecord;
  std::vector<uint8_t> sector(SectorBytes(p));
  if (AbsRw(0, &p, 0, 1, sector.data()) != 0) return kReadFailed;
  if (!HasTag(sector)) return kNoRecord;
  SRc.flags |= 2;
  if (AbsRw(0, &p, kLegacyRecordSector, 1, sector.data()) != 0) return kReadFailed;
  std::memcpy(&RRec, sector.data(), sizeof RRec);
  if (mode == 2) {
    if (g_RestartDrv >= kBaseDrv && GetDPrm_(g_RestartDrv, &SRc.params, 0) == 0) SRc.flags |= 1;
    ClosSavr();
    return 0;
  }
  if (RRec.kind != kLegacyActionRecord) return (RRec.flags & 1) ? 0 : kNoWork;
  if (mode == 0) return 0;
  const uint32_t length = RRec.paramLength <= sizeof RRec.params ? RRec.paramLength : 0;
  return static_cast<int>(stubRestartAct(RRec.code, RRec.params, length));
}

extern "C" int ChkRst(uint32_t drive) { return Restart(0, drive) == 0 ? 1 : 0; }

extern "C" int Restrt(uint32_t drive) {
  BrkClear();
  BrkEnable();
  const int r = Restart(1, drive);
  BrkDisable();
  return r;
}

extern "C" int DelRst(uint32_t drive) { return Restart(2, drive); }

extern "C" int InitSavr() {
  if (g_RestartDrv < kBaseDrv) return 0;
  const uint32_t st = GetDPrm_(g_RestartDrv, &SRc.params, 0);
  if (st == 0) SRc.flags |= 1;
  return static_cast<int>(st);
}

extern "C" int SavRRec() {
  if (!(SRc.flags & 1)) return 0;
  if (g_SaveRRecBuf.empty()) g_SaveRRecBuf.assign(SectorBytes(SRc.params), 0);
  std::memcpy(g_SaveRRecBuf.data(), &RRec, sizeof RRec);
  return static_cast<int>(WriteQuiet(&SRc.params, kLegacyRecordSector, g_SaveRRecBuf));
}

extern "C" int BegSavr() {
  if (!(SRc.flags & 1)) return 1;
  const bool was = IsBrkEnabled();
  BrkDisable();
  std::vector<uint8_t> sector(SectorBytes(SRc.params));
  int result = 0;
  const bool bootSectorThere = SRc.flags & 2;
  if (!bootSectorThere) {
    if (AbsRw(0, &SRc.params, 0, 1, sector.data()) != 0) result = kReadFailed;
    // A sector 0 that is already the restart boot sector must not
    // overwrite the former sector 0 kept in sector 62.
    if (!result && !HasTag(sector) && WriteQuiet(&SRc.params, kLegacyFormerSector, sector) != 0)
      result = kReadFailed;
    if (!result) FDISK::PutMbrTable(RMBR.data(), FDISK::TakeMbrTable(sector.data()));
  }
  if (!result) {
    if (g_RestartMbrSaved == 0) RRec.cmos = static_cast<uint8_t>(GetCMOS(kCmosRestart));
    RRec.code = 0;
    if (SavRRec() != 0) result = kReadFailed;
  }
  if (!result && bootSectorThere) {
    SetCMOS(kCmosRestart, 0);
  } else if (!result) {
    std::memcpy(sector.data(), RMBR.data(), RMBR.size());
    const uint32_t st = WriteQuiet(&SRc.params, 0, sector);
    SRc.flags |= 2;
    if (st != 0) {
      result = 1;
    } else {
      CStub1Teletype(2, kMessageRestartEnabled);
      SetCMOS(kCmosRestart, 0);
    }
  }
  if (was) BrkEnable();
  return result;
}

extern "C" int ClosSavr() {
  if (!(SRc.flags & 1)) return 0;
  if (g_RestartMbrSaved != 0) {
    RRec.kind = 0;
    SavRRec();
    return 0;
  }
  SRc.flags &= static_cast<uint8_t>(~1u);
  const bool was = IsBrkEnabled();
  BrkDisable();
  int result = 0;
  if (SRc.flags & 2) {
    std::vector<uint8_t> current(SectorBytes(SRc.params)), former(current.size());
    if (AbsRw(0, &SRc.params, 0, 1, current.data()) != 0 ||
        AbsRw(0, &SRc.params, kLegacyFormerSector, 1, former.data()) != 0) {
      result = 1;
    } else {
      FDISK::PutMbrTable(former.data(), FDISK::TakeMbrTable(current.data()));
      if (WriteQuiet(&SRc.params, 0, former) != 0) {
        result = 1;
      } else {
        SetCMOS(kCmosRestart, RRec.cmos);
        CStub1Teletype(2, kMessageRestartDisabled);
        SRc.flags &= static_cast<uint8_t>(~2u);
      }
    }
  }
  g_SaveRRecBuf.clear();
  if (was) BrkEnable();
  return result;
}

extern "C" void SavStage(uint32_t a, uint32_t b) {
  if (!(SRc.flags & 1)) return;
  const uint32_t m = b % 12 + 1;
  SetCMOS(kCmosRestart, (m / 10) * 16 + m % 10);
  const uint32_t stage = a | ((b / 12) * 256);
  if (stage == RRec.code) return;
  RRec.code = stage;
  SavRRec();
}

extern "C" int SaveOper(uint32_t disk, uint64_t currentFirst, uint64_t newFirst, uint64_t newCount,
                        uint8_t type, uint8_t letter, uint8_t flags) {
  le::put<uint64_t>(RRec.params + kLegacyCurrentFirstAt, currentFirst);
  le::put<uint64_t>(RRec.params + kLegacyNewFirstAt, newFirst);
  le::put<uint64_t>(RRec.params + kLegacyNewCountAt, newCount);
  RRec.params[kLegacyDiskAt] = static_cast<uint8_t>(disk >= kBaseDrv ? disk - kBaseDrv : disk);
  RRec.params[kLegacyTypeAt] = type;
  RRec.params[kLegacyFlagsAt] = flags;
  RRec.params[kLegacyLetterAt] = letter;
  RRec.flags |= 1;
  return 1;
}

namespace {

// The root manager as the restart operations see it; null while the
// engine is not started.
IRestartHost* LegacyRestartRoot() { return dynamic_cast<IRestartHost*>(CStubManBase::Root()); }

// The box restart: the saved volume changes go back onto their volumes.
uint32_t RunBoxRestart(IRestartHost& man) {
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  if (!handler) return JRV_E_NO_MEMORY;
  handler->Init(nullptr, true, nullptr, nullptr);
  return MapOMVLError(TwlBoxRestart(man.GetFDiskManager(), OMVL_GetMemoryManager(),
                                    OMVL_GetStringsService(), OMVL_GetTimeService(),
                                    handler.get()));
}

}  // namespace

bool SetRestoreToItselfRecord(const void* ref, uint32_t length, bool needsPassword) {
  if (!ref || length + kLegacyPasswordTrailer > sizeof RRec.params) return false;
  RRec.kind = kLegacyActionRecord;
  RRec.code = kLegacyRestoreToItself;
  RRec.paramLength = length;
  std::memset(RRec.params, 0, sizeof RRec.params);
  std::memcpy(RRec.params, ref, length);
  RRec.params[length + kLegacyPasswordNeededAt] = needsPassword ? 1 : 0;
  return true;
}

namespace {

// The restore onto the archive's own volume carried on: the record names
// the archive by a hidden-area reference whose start lies inside the
// partition to restore. The parameters are the record's area, read from a
// disk: the reference and the password behind it must lie inside it.
uint32_t ResumeRestoreToItself(IRestartHost& man, const uint8_t* params, uint32_t length) {
  polder::RefAndText area;
  if (!params || length < polder::kRefFixedBytes + 1 ||
      !polder::ReadRefAndText(params, sizeof RRec.params, &area))
    return JRV_E_BAD_PARAMETER;
  ObjID_tag id;
  std::memcpy(&id, params + offsetof(polder::imgref_, location), sizeof id);
  CBaseObj* named = man.GetObjByID(&id, 0, nullptr);
  if (!named) {
    CStubManBase* base = CStubManBase::Root();
    return base && base->GetLastError() != JRV_OK ? base->GetLastError() : JRV_E_BAD_OBJECT_TYPE;
  }
  auto* disk = dynamic_cast<CDisk*>(named);
  if (!disk || !disk->Valid()) return JRV_E_BAD_OBJECT_TYPE;
  CPartition* part = disk->GetPartByAddress(id.GetPartStart());
  if (!part || !part->Valid() || part->IsFreeSpace()) return JRV_E_BAD_OBJECT_TYPE;
  // A password text behind the reference (records of older writers); this
  // engine writes none and notes only that one is needed, which no one is
  // here to give.
  std::string password(area.text);
  if (password.empty() && area.rest && area.rest[kLegacyPasswordNeededAt - 1] != 0)
    return JRV_E_WRONG_PASSWORD;
  const uint32_t st =
      man.RestoreToItselfAfterRestart(part, reinterpret_cast<const polder::imgref_*>(params),
                                      password.empty() ? nullptr : password.c_str());
  explicit_bzero(password.data(), password.size());
  return st;
}

}  // namespace

// Only the two codes an action record may carry are carried out.
extern "C" uint32_t stubRestartAct(uint32_t code, const void* params, uint32_t length) {
  IRestartHost* man = LegacyRestartRoot();
  if (RRec.kind != kLegacyActionRecord) return JRV_E_BAD_PARAMETER;
  if (!man || !man->GetComputer()) return JRV_E_INTERNAL;
  WriteSwitch::EnableWrite();
  uint32_t st = JRV_OK;
  if (code == kLegacyRestoreToItself) {
    st = ResumeRestoreToItself(*man, static_cast<const uint8_t*>(params), length);
  } else if (code == kLegacyBoxRestart) {
    st = RunBoxRestart(*man);
  }
  WriteSwitch::DisableWrite();
  return st;
}

namespace {

// The recorded extent must lie inside the disk's usable sectors.
bool InsideDisk(CDisk* d, uint64_t first, uint64_t count) {
  return count != 0 && first >= d->GetFirstUsableSector() && first <= d->GetLastUsableSector() &&
         count <= d->GetLastUsableSector() - first + 1;
}

int DoPartitionOperation(IRestartHost& man, CDisk* disk) {
  CDisk* d = disk;
  if (!d) {
    CComputer* comp = man.GetComputer();
    d = comp ? comp->GetDiskByNumber(RRec.params[kLegacyDiskAt]) : nullptr;
  }
  if (!d) return 0;
  const uint64_t current = le::u64(RRec.params + kLegacyCurrentFirstAt);
  uint64_t newFirst = le::u64(RRec.params + kLegacyNewFirstAt);
  const uint64_t newCount = le::u64(RRec.params + kLegacyNewCountAt);
  if (!InsideDisk(d, newFirst, newCount)) {
    logprintf("Legacy restart record does not fit disk %u; left alone.\n", d->GetDiskNumber());
    return 0;
  }
  const uint8_t type = RRec.params[kLegacyTypeAt];
  const uint8_t flags = RRec.params[kLegacyFlagsAt];
  const uint8_t letter = RRec.params[kLegacyLetterAt];
  WriteSwitch::EnableWrite();
  int result = 0;
  CPartition* p = d->GetPartByStart(current);
  if (p && !p->IsFreeSpace()) {
    const uint32_t ss = p->GetSectorSize();
    const uint64_t size0 = p->GetSize();
    p->Dismount();
    JRV_STATUS st = CPartitionEntryMove(*p).MoveResize(newFirst, &newCount);
    if (st == JRV_OK) p->SetPartType(p->GetCorrectedTypeByType(type));
    DelRst(d->GetDiskBIOSNumber());
    CTableCommit(*d).Commit();
    if (st == JRV_OK || p->GetStart() != current || p->GetSize() != size0)
      p->Reg_Correct_PartMovRsz(current * ss, size0 * ss);
    result = 1;
  } else {
    CPartition* q = d->GetPartByAddress(newFirst);
    CPartition* r = nullptr;
    if (q && q->IsFreeSpace() && d->CreatePartition1(type, newFirst, newCount, &r, 0) == JRV_OK &&
        r) {
      _PARTITION_INFO info{};
      r->GetInfo(&info);
      if (r->GetFileSystem()) r->GetFileSystem()->CreateFileSystem(&info, nullptr);
      if (flags & 1) r->MakeBootable(0);
      if (flags & 2) r->HidePartition();
      DelRst(disk ? disk->GetDiskBIOSNumber() : 0);
      CTableCommit(*d).Commit();
      (void)letter;  // drive letters are not mounted on this platform
      result = 1;
    }
  }
  WriteSwitch::DisableWrite();
  return result;
}

}  // namespace

int DoOper(IRestartHost& man, CDisk* disk) {
  int result = 0;
  if (RRec.kind == kLegacyActionRecord) {
    if (RRec.code != 0) {
      DelRst(disk ? disk->GetDiskBIOSNumber() : 0);
      result = 1;
    }
  } else if (RRec.flags & 1) {
    result = DoPartitionOperation(man, disk);
  }
  if (result == 1 && !disk) {
    CStub1Teletype(0, kMessageRebuilding);
    man.RebuildEngine();
  }
  return result;
}
