// SPDX-License-Identifier: GPL-2.0-or-later
// CJrvRestartSaver: the record in sector 0, the former sector 0 in a spare
// sector, and the restart data in the spare sectors behind it.
#include "engine/stub1/model/disk/restartsaver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/base/errmap.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/byteorder.h"

namespace {

// Offsets of the record in sector 0.
constexpr uint32_t kInfoAt = 208;
constexpr uint32_t kPlanAt = 251;
constexpr uint32_t kAreaStartAt = 412;
constexpr uint32_t kAreaCountAt = 420;
constexpr uint32_t kDataSizeAt = 424;
constexpr uint32_t kHeaderAt = 432;
// The tag stands in the disk signature's place while the record is there.
constexpr uint32_t kSaverTagAt = FDISK::kMbrSignatureOffset;
constexpr uint32_t kKindAt = 444;

constexpr uint32_t kMsgRestartEnabled = 868;
constexpr uint32_t kMsgRestartDisabled = 869;

// The restart data an area between a GPT's entries and its first
// partition offers at most (the record of a move and a small staged chunk):
// the rest of a 1 MiB gap is left alone, and clearing the area stays one
// short write.
constexpr uint64_t kGapDataMost = 64;

static_assert(kPlanAt == kInfoAt + sizeof(OperationInfo) &&
              kPlanAt + kRestartPlanSize == kAreaStartAt);

// Sector reads and writes answer in the library's family, so that the
// library that called the saver sees its own kind of status; an engine
// code passes as it is.
uint32_t SectorStatus(uint32_t raw) { return raw ? MapOMVLError(raw) : 0; }

// The saver's disk as the library's sector 0 sees it: every transfer in
// the saver's sector size, every write flushed before it counts as done;
// the block's own statuses.
class RestartSaverSectors final : public FDISK::CSectorDevice {
 public:
  RestartSaverSectors(OMVL::CRWBlock* block, uint32_t sectorSize)
      : m_block(block), m_sectorSize(sectorSize) {}
  uint32_t SectorSize() const override { return m_sectorSize; }
  uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) override {
    OMVL::CRWBlock::CBlockSize size(m_block, m_sectorSize);
    return m_block->ReadBlocks(first, buffer, count);
  }
  uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) override {
    OMVL::CRWBlock::CBlockSize size(m_block, m_sectorSize);
    uint32_t raw = m_block->WriteBlocks(first, buffer, count);
    if (raw == 0) raw = m_block->Flush();
    return raw;
  }

 private:
  OMVL::CRWBlock* m_block;
  uint32_t m_sectorSize;
};

bool AllZero(const uint8_t* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// Whether an area's header sector holds the disk's sector 0 as a record
// left it there: the copy made before the record was written, which
// stays until the record's area is cleared. Stop puts it back into sector
// 0 with the table the operation wrote, and with a fresh disk signature
// where the kept one was the record's tag; anything else is the same.
bool IsKeptSectorZero(const uint8_t* kept, const uint8_t* zero, uint32_t sectorSize) {
  constexpr uint32_t sig = FDISK::kMbrSignatureOffset, table = FDISK::kMbrTableOffset;
  if (!FDISK::HasBootSignature(kept)) return false;
  const bool sameSignature =
      std::memcmp(kept + sig, zero + sig, 4) == 0 || le::u32(kept + sig) == kRestartSaverTag;
  return sameSignature && std::memcmp(kept, zero, sig) == 0 &&
         std::memcmp(kept + sig + 4, zero + sig + 4, table - sig - 4) == 0 &&
         std::memcmp(kept + FDISK::kMbrBootSignatureOffset, zero + FDISK::kMbrBootSignatureOffset,
                     sectorSize - FDISK::kMbrBootSignatureOffset) == 0;
}

// Whether the engine's sector beside a record holds what the engine writes
// there: a GPT entry under its mark, and nothing after it.
bool IsEngineSector(const uint8_t* sector, uint32_t sectorSize) {
  return std::memcmp(sector, kRestartIdentityMagic, sizeof kRestartIdentityMagic) == 0 &&
         AllZero(sector + sizeof(RestartEntryIdentity), sectorSize - sizeof(RestartEntryIdentity));
}

}  // namespace

OperationPartition RestartDescriptor(CPartition* part) {
  OperationPartition d{};
  d.firstSector = part->GetStart();
  d.lastSector = part->GetEnd();
  d.lockedLetter = static_cast<uint8_t>(part->GetLockedLetter());
  d.type = part->GetType();
  d.flags = static_cast<uint8_t>((part->IsHidden() ? OPERATION_FLAG_HIDDEN : 0) |
                                 (part->IsBootable() ? OPERATION_FLAG_BOOTABLE : 0));
  CDisk* disk = part->GetDisk();
  if (disk && disk->IsGPT() && disk->IsRetained() && part->IsRetained() &&
      part->GetSlotNumber() < 4)
    d.flags |= static_cast<uint8_t>(OPERATION_FLAG_MIRRORED |
                                    (part->GetSlotNumber() << OPERATION_SLOT_SHIFT));
  return d;
}

bool RestartIdentity(CPartition* part, RestartEntryIdentity* out) {
  const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
  CDisk* disk = part->GetDisk();
  if (!disk || !disk->IsGPT() || part->GetInfoEx(&entry) != JRV_OK || !entry ||
      entry->PartitionStyle != FDISK::PARTITION_STYLE_GPT)
    return false;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->magic, kRestartIdentityMagic, sizeof out->magic);
  out->number = entry->PartitionNumber;
  out->gpt = entry->Gpt;
  return true;
}

CJrvRestartSaver::~CJrvRestartSaver() {
  // A running saver leaves its record on the disk: that is what finds the
  // interrupted operation after a restart.
  m_current = nullptr;
  m_areas.clear();
}

uint32_t CJrvRestartSaver::SectorSize() const {
  const uint32_t size = m_disk ? m_disk->GetSectorSize() : 512;
  return size < 512 ? 512 : size;
}

uint32_t CJrvRestartSaver::ReadSector(uint64_t sector, uint8_t* buffer) {
  RestartSaverSectors sectors(m_rwBlock, SectorSize());
  return SectorStatus(sectors.ReadSectors(sector, 1, buffer));
}

uint32_t CJrvRestartSaver::WriteSector(uint64_t sector, const uint8_t* buffer) {
  return WriteSectors(sector, 1, buffer);
}

uint32_t CJrvRestartSaver::WriteSectors(uint64_t first, uint32_t count, const uint8_t* buffer) {
  RestartSaverSectors sectors(m_rwBlock, SectorSize());
  return SectorStatus(sectors.WriteSectors(first, count, buffer));
}

uint32_t CJrvRestartSaver::ReadSectorZero() {
  RestartSaverSectors sectors(m_rwBlock, SectorSize());
  return SectorStatus(m_zero->Read(sectors));
}

uint32_t CJrvRestartSaver::WriteSectorZero() {
  RestartSaverSectors sectors(m_rwBlock, SectorSize());
  return SectorStatus(m_zero->Write(sectors));
}

bool CJrvRestartSaver::HoldsRecord(const uint8_t* sector) const {
  return le::u32(sector + kSaverTagAt) == kRestartSaverTag;
}

uint32_t CJrvRestartSaver::Init(CDisk* disk) {
  m_disk = disk;
  if (!disk) return OMVL::OMVL_E_BAD_PARAMETER;
  m_rwBlock = disk->GetDiskRWBlock();
  if (!m_rwBlock) return OMVL::OMVL_E_BAD_PARAMETER;
  m_zero.reset(new (std::nothrow) FDISK::CSectorZero);
  if (!m_zero) return OMVL::OMVL_E_NO_MEMORY;
  uint32_t status = ReadSectorZero();
  const uint8_t* s = m_zero->BootArea();
  if (status == 0 && HoldsRecord(s) && le::u64(s + kHeaderAt) != 0 &&
      le::u32(s + kAreaCountAt) != 0 && s[kKindAt] != 0) {
    // An operation was interrupted: its record and its area are adopted.
    auto* info = new (std::nothrow) OperationInfo;
    auto* a = new (std::nothrow) area;
    if (!info || !a) {
      delete info;
      delete a;
      return OMVL::OMVL_E_NO_MEMORY;
    }
    std::memcpy(info, s + kInfoAt, sizeof *info);
    m_info.reset(info);
    a->dataStart = le::u64(s + kAreaStartAt);
    a->sectorCount = le::u32(s + kAreaCountAt);
    a->headerSector = le::u64(s + kHeaderAt);
    a->kind = s[kKindAt];
    m_areas.clear();
    m_areas.addToTail(a);
    m_current = a;
    m_dataSize = le::u64(s + kDataSizeAt);
    m_running = 1;
    m_state = STATE_RUNNING;
  }
  if (status == 0 && !IsRunning()) {
    FindAreas();
    if (m_areas.isEmpty()) return OMVL::OMVL_E_NO_SPACE;
    m_state = STATE_READY;
  }
  return status;
}

void CJrvRestartSaver::FindAreas() {
  m_areas.clear();
  AddTailArea();
  // A GPT disk keeps its record in front of its first partition, where
  // there is room beside it for what a restart needs to write a GPT entry
  // back as it was; the head area's two sectors lie in the same gap, so it
  // serves only where the gap does not.
  if (m_disk->IsGPT()) AddGapArea();
  if (!m_disk->IsGPT() || m_areas.isEmpty()) AddHeadArea();
}

bool CJrvRestartSaver::SectorsEmpty(uint64_t first, uint64_t count) {
  constexpr uint64_t kBatch = 64;
  std::vector<uint8_t> sectors(SectorSize() * kBatch);
  OMVL::CRWBlock::CBlockSize size(m_rwBlock, SectorSize());
  for (uint64_t s = first; s < first + count;) {
    const uint64_t n = std::min(kBatch, first + count - s);
    if (m_rwBlock->ReadBlocks(s, sectors.data(), static_cast<uint32_t>(n)) != 0) return false;
    for (uint64_t i = 0; i < n * SectorSize(); ++i)
      if (sectors[i]) return false;
    s += n;
  }
  return true;
}

uint64_t CJrvRestartSaver::IdentitySector(uint32_t kind, uint64_t headerSector) {
  return kind == AREA_GAP ? headerSector + 1 : 0;
}

bool CJrvRestartSaver::AreaOverlaps(uint64_t first, uint64_t last) const {
  for (auto it = m_areas.begin(); it.isValid(); it++) {
    const uint64_t low = std::min(it->headerSector, it->dataStart);
    const uint64_t high = std::max(it->headerSector, it->dataStart + it->sectorCount - 1);
    if (low <= last && first <= high) return true;
  }
  return false;
}

void CJrvRestartSaver::AddTailArea() {
  CDisk* d = m_disk;
  CPartition* last = d->GetLastPartition();
  if (!last || d->IsDynamic() || d->IsGPT()) return;
  if (d->GetSectorSize() >= 4096 && d->GetSize() >= (1ull << 32)) return;
  uint64_t first = last->IsFreeSpace() ? last->GetEnd() + 1 : d->GetLastUsableSector() + 1;
  const uint64_t end = d->GetEnd();
  // Never on a partition's data: past the end of every allocated
  // partition, logical ones and those in error included.
  for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p))
    if (p->GetEnd() >= first) first = p->GetEnd() + 1;
  for (CPartition* p = d->GetFirstNotFreePartition(); p; p = d->GetNextNotFreePartition(p))
    if (p->GetEnd() >= first) first = p->GetEnd() + 1;
  if (end <= first) return;
  auto* a = new (std::nothrow) area;
  if (!a) return;
  a->headerSector = first;
  a->dataStart = first + 1;
  a->sectorCount = end - first;
  a->kind = AREA_TAIL;
  m_areas.addToTail(a);
}

void CJrvRestartSaver::AddHeadArea() {
  CDisk* d = m_disk;
  if (!d->IsRestartBufferEnable()) return;
  const bool correcting = d->IsBoundariesCorrectionEnabled();
  d->SetBoundariesCorrectionEnabled(1);
  const uint64_t start = d->CorrectPrimaryStart(0);
  d->SetBoundariesCorrectionEnabled(correcting);
  if (start <= SECTOR_SAVE_2) return;
  area a;
  a.dataStart = SECTOR_SAVE_1;
  a.sectorCount = 1;
  a.headerSector = SECTOR_SAVE_2;
  a.kind = AREA_HEAD;
  AddFreeArea(a);
}

// A Mac lays its EFI system partition at sector 40, six sectors after
// the GPT's entries, and often runs its last partition to the last usable
// sector: neither the first track nor the tail is free. The sectors from
// the first usable one up to the first partition are: no partition holds
// them and no table names them. The first of them keeps the former sector
// 0, the second the engine's own sector, the others the restart data;
// they are taken only while they hold nothing, and cleared when the record
// goes.
void CJrvRestartSaver::AddGapArea() {
  CDisk* d = m_disk;
  if (!d->IsGPT() || d->IsDynamic() || d->IsLvm()) return;
  const uint64_t first = d->GetFirstUsableSector();
  if (first < 2) return;
  uint64_t end = d->GetLastUsableSector() + 1;
  for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p))
    if (p->GetStart() < end) end = p->GetStart();
  if (end < first + 3) return;
  area a;
  a.headerSector = first;
  a.dataStart = first + 2;
  a.sectorCount = std::min<uint64_t>(end - first - 2, kGapDataMost);
  a.kind = AREA_GAP;
  AddFreeArea(a);
}

// The sectors in front of the first partition may hold a boot loader's
// code, which Stop does not put back: they are taken only when they hold
// nothing, or only what a cut in a record's life left there.
void CJrvRestartSaver::AddFreeArea(const area& found) {
  const Contents contents = AreaContents(found);
  if (contents == Contents::Foreign) return;
  auto* a = new (std::nothrow) area(found);
  if (!a) return;
  a->leftOver = contents == Contents::LeftOver;
  m_areas.addToTail(a);
}

// What a record's life leaves in its area, at whatever write a cut stops
// it: the header sector is written first, with sector 0 as it stands;
// the engine's sector beside it next, or while the record stands; the
// record in sector 0 follows the header, and the restart data only comes
// after the record. Stop puts sector 0 back, then clears
// the data and the engine's sector, and the header sector last. So
// sectors that are not empty are the area's own leftovers exactly when
// the header still holds sector 0 or the engine's sector its mark; the
// restart data is then whatever the cut left.
CJrvRestartSaver::Contents CJrvRestartSaver::AreaContents(const area& a) {
  const uint32_t ss = SectorSize();
  std::vector<uint8_t> zero(ss), header(ss), engine(ss, 0);
  if (ReadSector(0, zero.data()) != 0 || ReadSector(a.headerSector, header.data()) != 0)
    return Contents::Foreign;
  const uint64_t at = IdentitySector(a.kind, a.headerSector);
  if (at && ReadSector(at, engine.data()) != 0) return Contents::Foreign;
  const bool headerEmpty = AllZero(header.data(), ss);
  const bool engineEmpty = AllZero(engine.data(), ss);
  if (headerEmpty && engineEmpty && SectorsEmpty(a.dataStart, a.sectorCount))
    return Contents::Empty;
  if (at && IsEngineSector(engine.data(), ss)) return Contents::LeftOver;
  if (engineEmpty && IsKeptSectorZero(header.data(), zero.data(), ss)) return Contents::LeftOver;
  return Contents::Foreign;
}

// The header sector goes last: until it is cleared it names the area as
// a record's own, whatever a cut leaves of the rest.
uint32_t CJrvRestartSaver::ClearArea(const area& a, bool header) {
  const uint32_t ss = SectorSize();
  uint32_t status = 0;
  const uint64_t engine = IdentitySector(a.kind, a.headerSector);
  if (a.kind == AREA_GAP && a.dataStart == engine + 1 && a.sectorCount <= kGapDataMost) {
    // The engine's sector and the data lie side by side: one short write.
    const std::vector<uint8_t> zero(ss * (a.sectorCount + 1), 0);
    status = WriteSectors(engine, static_cast<uint32_t>(a.sectorCount + 1), zero.data());
  } else {
    const std::vector<uint8_t> zero(ss, 0);
    for (uint64_t sector = a.dataStart; status == 0 && sector < a.dataStart + a.sectorCount;
         ++sector)
      status = WriteSector(sector, zero.data());
    if (status == 0 && engine) status = WriteSector(engine, zero.data());
  }
  if (status == 0 && header) {
    const std::vector<uint8_t> zero(ss, 0);
    status = WriteSector(a.headerSector, zero.data());
  }
  return status;
}

uint32_t CJrvRestartSaver::ClearLeftOvers(bool* cleared) {
  *cleared = false;
  if (const uint32_t status = CheckInternalState()) return status;
  if (m_state != STATE_READY) return 0;
  for (auto it = m_areas.begin(); it.isValid(); it++) {
    if (!it->leftOver) continue;
    if (const uint32_t status = ClearArea(*it, true)) return status;
    it->leftOver = false;
    *cleared = true;
  }
  return 0;
}

uint32_t CJrvRestartSaver::CheckInternalState() {
  bool ok = false;
  switch (m_state) {
    case STATE_NEW:
      ok = !m_zero && !m_info.get() && !m_current;
      break;
    case STATE_RUNNING:
      ok = m_rwBlock && m_disk && m_running != 0 && m_current && m_zero && m_info.get();
      break;
    case STATE_READY:
      ok = m_dataSize == 0 && m_rwBlock && m_disk && m_running == 0 && !m_current && m_zero;
      break;
    default:
      break;
  }
  return ok ? 0 : OMVL::OMVL_E_BAD_STATE;
}

uint32_t CJrvRestartSaver::Start() {
  if (const uint32_t status = CheckInternalState()) return status;
  area* target = m_current;
  if (!target) target = m_areas.begin().get();
  // The record carries the operation as the saver knows it; without one
  // set, an empty one stands, so that Stop can take the record away again.
  if (!m_info.get()) {
    m_info.reset(new (std::nothrow) OperationInfo);
    if (!m_info.get()) return OMVL::OMVL_E_NO_MEMORY;
    std::memset(m_info.get(), 0, sizeof(OperationInfo));
  }
  const uint32_t status = SwitchArea(target);
  if (status) return status;
  CStub1Teletype(0, kMsgRestartEnabled);
  ++m_running;
  m_state = STATE_RUNNING;
  return 0;
}

void CJrvRestartSaver::PutRecordFields(const area& a) {
  uint8_t* s = m_zero->BootArea();
  if (m_info.get())
    std::memcpy(s + kInfoAt, m_info.get(), sizeof(OperationInfo));
  else
    std::memset(s + kInfoAt, 0, sizeof(OperationInfo));
  le::put<uint64_t>(s + kAreaStartAt, a.dataStart);
  le::put<uint32_t>(s + kAreaCountAt, static_cast<uint32_t>(a.sectorCount));
  le::put<uint64_t>(s + kDataSizeAt, m_dataSize);
  le::put<uint64_t>(s + kHeaderAt, a.headerSector);
  s[kKindAt] = static_cast<uint8_t>(a.kind);
}

uint32_t CJrvRestartSaver::SwitchArea(area* target) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!target) return OMVL::OMVL_E_BAD_PARAMETER;
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status) return status;
  if (HoldsRecord(s) && s[kKindAt] == target->kind) {
    // The record stands for this area: refresh what changed.
    if (m_info.get()) std::memcpy(s + kInfoAt, m_info.get(), sizeof(OperationInfo));
    le::put<uint64_t>(s + kDataSizeAt, m_dataSize);
    return WriteSectorZero();
  }
  // An area that holds an earlier record's leftovers is cleared first:
  // its header sector goes last, so a cut on the way still finds it ours.
  if (target->leftOver) {
    if ((status = ClearArea(*target, false)) != 0) return status;
    target->leftOver = false;
  }
  if (HoldsRecord(s)) {
    // Another area: the record points at the new one first, then the
    // former sector 0 follows it there. Until that copy is made the record
    // names a header sector that does not hold it yet, so the copy is
    // made first.
    const uint64_t kept = le::u64(s + kHeaderAt);
    std::vector<uint8_t> former(SectorSize());
    if ((status = ReadSector(kept, former.data())) != 0) return status;
    if ((status = WriteSector(target->headerSector, former.data())) != 0) return status;
    PutRecordFields(*target);
    if ((status = WriteSectorZero()) != 0) return status;
    m_current = target;
    return 0;
  }
  // The operation begins: the former sector 0 goes to the header sector
  // and is on the disk before sector 0 changes; so does the engine's own
  // sector.
  {
    RestartSaverSectors sectors(m_rwBlock, SectorSize());
    if ((status = SectorStatus(m_zero->WriteCopy(sectors, target->headerSector))) != 0)
      return status;
  }
  if (const uint64_t at = IdentitySector(target->kind, target->headerSector);
      at && !m_identity.empty()) {
    std::vector<uint8_t> sector(SectorSize(), 0);
    std::memcpy(sector.data(), m_identity.data(),
                std::min<size_t>(m_identity.size(), sector.size()));
    if ((status = WriteSector(at, sector.data())) != 0) return status;
  }
  s = m_zero->ReserveBootArea();
  std::memcpy(s, RestartBootCode, kRestartBootCodeSize);
  if (m_hasPlan) std::memcpy(s + kPlanAt, m_plan, kRestartPlanSize);
  PutRecordFields(*target);
  le::put<uint32_t>(s + kSaverTagAt, kRestartSaverTag);
  if ((status = WriteSectorZero()) != 0) return status;
  m_current = target;
  return 0;
}

uint32_t CJrvRestartSaver::Stop() {
  if (const uint32_t status = CheckInternalState()) return status;
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status) return status;
  if (!HoldsRecord(s)) return 0;
  if (--m_running > 0) return 0;
  // The table as it stands now goes back with the former sector 0.
  const FDISK::MbrTable table = m_zero->Table();
  // The area is the record's own: another saver bound to the same record
  // (an inner level) may have moved it since this one looked.
  area used;
  used.dataStart = le::u64(s + kAreaStartAt);
  used.sectorCount = le::u32(s + kAreaCountAt);
  used.headerSector = le::u64(s + kHeaderAt);
  used.kind = s[kKindAt];
  RestartSaverSectors sectors(m_rwBlock, SectorSize());
  if ((status = SectorStatus(m_zero->ReadCopy(sectors, used.headerSector))) != 0) {
    ++m_running;
    return status;
  }
  if (le::u32(s + kSaverTagAt) == kRestartSaverTag)
    m_zero->SetDiskSignature(m_disk->GetUniqueMbrID());
  m_zero->SetTable(table);
  // The block's own status, as the callers of Stop have always read it.
  status = m_zero->Write(sectors);
  if (status) {
    ++m_running;
    return status;
  }
  // The areas in front of the first partition are taken only when they
  // hold nothing of anyone else: once sector 0 is back, they are cleared
  // for the next operation. The record is gone whatever this gives; an
  // area a failed write leaves unclean is known as ours by the next Init,
  // but the failure is still the caller's to report.
  if (used.kind == AREA_HEAD || used.kind == AREA_GAP) status = ClearArea(used, true);
  m_identity.clear();
  CStub1Teletype(0, kMsgRestartDisabled);
  m_info.reset();
  m_current = nullptr;
  m_hasPlan = false;
  m_dataSize = 0;
  m_state = STATE_READY;
  return status;
}

uint32_t CJrvRestartSaver::SetPlan(const uint8_t* bytes, uint32_t length) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!bytes || length > kRestartPlanSize) return OMVL::OMVL_E_BAD_PARAMETER;
  std::memset(m_plan, 0, sizeof m_plan);
  std::memcpy(m_plan, bytes, length);
  m_hasPlan = true;
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status == 0 && HoldsRecord(s)) {
    std::memcpy(s + kPlanAt, m_plan, kRestartPlanSize);
    status = WriteSectorZero();
  }
  return status;
}

uint32_t CJrvRestartSaver::SetIdentity(const uint8_t* bytes, uint32_t length) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!bytes || length > SectorSize()) return OMVL::OMVL_E_BAD_PARAMETER;
  m_identity.assign(bytes, bytes + length);
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status != 0 || !HoldsRecord(s)) return status;
  const uint64_t at = IdentitySector(s[kKindAt], le::u64(s + kHeaderAt));
  if (!at) return 0;
  std::vector<uint8_t> sector(SectorSize(), 0);
  std::memcpy(sector.data(), bytes, length);
  return WriteSector(at, sector.data());
}

uint32_t CJrvRestartSaver::GetIdentity(uint8_t* bytes, uint32_t length) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!bytes || length > SectorSize()) return OMVL::OMVL_E_BAD_PARAMETER;
  uint8_t* s = m_zero->BootArea();
  if (ReadSectorZero() != 0 || !HoldsRecord(s)) return 0xFFFFFFFFu;
  const uint64_t at = IdentitySector(s[kKindAt], le::u64(s + kHeaderAt));
  if (!at) return 0xFFFFFFFFu;
  std::vector<uint8_t> sector(SectorSize());
  if (const uint32_t status = ReadSector(at, sector.data())) return status;
  std::memcpy(bytes, sector.data(), length);
  return 0;
}

uint32_t CJrvRestartSaver::GetPlan(uint8_t* bytes, uint32_t length) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!bytes || length > kRestartPlanSize) return OMVL::OMVL_E_BAD_PARAMETER;
  uint8_t* s = m_zero->BootArea();
  if (ReadSectorZero() != 0 || !HoldsRecord(s)) return 0xFFFFFFFFu;
  std::memcpy(bytes, s + kPlanAt, length);
  return 0;
}

uint32_t CJrvRestartSaver::SetOperationInfo(const OperationInfo* info) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!m_info) {
    m_info.reset(new (std::nothrow) OperationInfo);
    if (!m_info) return OMVL::OMVL_E_NO_MEMORY;
  }
  std::memcpy(m_info.get(), info, sizeof *info);
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status == 0 && HoldsRecord(s)) {
    std::memcpy(s + kInfoAt, info, sizeof *info);
    // What the record now says is done must be on the disk before the
    // record says so, and the record before what comes after it.
    status = m_rwBlock->Flush();
    if (status == 0) status = WriteSectorZero();
    if (status == 0) status = m_rwBlock->Flush();
  }
  return status;
}

uint32_t CJrvRestartSaver::GetOperationInfo(OperationInfo* info) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  if (!m_info) {
    uint8_t* s = m_zero->BootArea();
    if (ReadSectorZero() != 0 || !HoldsRecord(s)) return 0xFFFFFFFFu;
    m_info.reset(new (std::nothrow) OperationInfo);
    if (!m_info) return OMVL::OMVL_E_NO_MEMORY;
    std::memcpy(m_info.get(), s + kInfoAt, sizeof(OperationInfo));
  }
  std::memcpy(info, m_info.get(), sizeof *info);
  return 0;
}

uint32_t CJrvRestartSaver::RecordedOperation(OperationInfo* info) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
  uint8_t* s = m_zero->BootArea();
  if (ReadSectorZero() != 0 || !HoldsRecord(s)) return 0xFFFFFFFFu;
  std::memcpy(info, s + kInfoAt, sizeof *info);
  return 0;
}

uint32_t CJrvRestartSaver::QueryDataSpace(uint64_t* bytes) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!bytes) return OMVL::OMVL_E_BAD_PARAMETER;
  const area* smallest = nullptr;
  for (auto it = m_areas.begin(); it.isValid(); it++)
    if (!smallest || it->sectorCount < smallest->sectorCount) smallest = it.get();
  *bytes = smallest ? smallest->sectorCount * SectorSize() : 0;
  return 0;
}

uint32_t CJrvRestartSaver::AllocData(const uint64_t& bytes) {
  if (const uint32_t status = CheckInternalState()) return status;
  for (auto it = m_areas.begin(); it.isValid(); it++) {
    if (it->sectorCount * SectorSize() < bytes) continue;
    m_dataSize = bytes;
    return SwitchArea(it.get());
  }
  // No area holds that much; nothing is reserved.
  return OMVL::OMVL_E_NO_SPACE;
}

uint32_t CJrvRestartSaver::ResetData() {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!m_current) return OMVL::OMVL_E_BAD_STATE;
  m_dataSize = 0;
  uint8_t* s = m_zero->BootArea();
  uint32_t status = ReadSectorZero();
  if (status != 0 || !HoldsRecord(s)) return status;
  // The size first: a crash between the two writes leaves a record
  // without data, whatever the sector still holds.
  le::put<uint64_t>(s + kDataSizeAt, 0);
  if ((status = WriteSectorZero()) != 0) return status;
  std::vector<uint8_t> zero(SectorSize(), 0);
  return WriteSector(le::u64(s + kAreaStartAt), zero.data());
}

uint32_t CJrvRestartSaver::FreeData() {
  m_dataSize = 0;
  return 0;
}

uint32_t CJrvRestartSaver::GetDataSize(uint64_t* bytes) {
  if (bytes) *bytes = m_dataSize;
  return 0;
}

uint32_t CJrvRestartSaver::ReadData(const uint64_t& offset, uint32_t length, void* buffer) {
  return ReadWriteData(false, offset, length, buffer);
}

uint32_t CJrvRestartSaver::WriteData(const uint64_t& offset, uint32_t length, void* buffer) {
  return ReadWriteData(true, offset, length, buffer);
}

uint32_t CJrvRestartSaver::ReadWriteData(bool write, const uint64_t& offset, uint32_t length,
                                         void* buffer) {
  if (const uint32_t status = CheckInternalState()) return status;
  if (!buffer || offset > m_dataSize || length > m_dataSize - offset || !m_current)
    return OMVL::OMVL_E_BAD_PARAMETER;
  if (length == 0) return 0;
  const uint32_t shift = OMVL::Log2(SectorSize());
  const uint64_t base = m_current->dataStart << shift;
  const uint64_t first = (base + offset) >> shift;
  const uint64_t last = (base + offset + length - 1) >> shift;
  const uint64_t count = last - first + 1;
  std::vector<uint8_t> span;
  try {
    span.resize(count << shift);
  } catch (const std::bad_alloc&) {
    return OMVL::OMVL_E_NO_MEMORY;
  }
  OMVL::CRWBlock* block = m_disk->GetDiskRWBlock();
  if (!block) return OMVL::OMVL_E_NO_DEVICE;
  OMVL::CRWBlock::CBlockSize size(block, SectorSize());
  uint32_t status =
      SectorStatus(block->ReadBlocks(first, span.data(), static_cast<uint32_t>(count)));
  if (status) return status;
  const uint64_t at = offset - ((first - m_current->dataStart) << shift);
  if (!write) {
    std::memcpy(buffer, span.data() + at, length);
    return 0;
  }
  std::memcpy(span.data() + at, buffer, length);
  status = block->WriteBlocks(first, span.data(), static_cast<uint32_t>(count));
  if (status == 0) status = block->Flush();
  return SectorStatus(status);
}
