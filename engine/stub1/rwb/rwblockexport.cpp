// SPDX-License-Identifier: GPL-2.0-or-later
// The exported block-device access (rwblockexport.h). A partition's block
// is lent with the partition locked, so that nothing of the engine writes
// it while the borrower reads; the lock goes with the block's return.
#include "engine/stub1/rwb/rwblockexport.h"

#include <cstring>
#include <map>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"

namespace {

using blockfield::Put;

// The archive-handle request (278) and the archive block request (320,
// 321).
constexpr uint32_t kArcRequestFixed = 1097;
constexpr uint32_t kArcHandleAt = 4, kArcTextAt = 12, kArcTextSize = 256, kArcPartitionAt = 923,
                   kArcIdAt = 1087, kArcReferenceAt = 1095;
constexpr uint32_t kArcBlockRequestSize = 12;

// The blocks lent and the partition (by handle) each came from: a block
// comes back to the partition that lent it, and one that was not lent
// here is ignored.
std::map<const void*, uint64_t>& Lent() {
  static std::map<const void*, uint64_t> lent;
  return lent;
}

CStubMan* RootManager() {
  CStubMan* man = stubGetMan(0);
  return man && CBaseObj::Valid(man) ? man : nullptr;
}

CPartition* Selected(CStubMan* man, const t_VolumeHandle& s) {
  const uint32_t kind = s.kind;
  if (kind == VOLSEL_BY_LETTER)
    return man->GetPartByLetter(static_cast<uint16_t>(uint32_t{s.disk}));
  if (kind != VOLSEL_BY_VOLUME_NUMBER && kind != VOLSEL_BY_SECTOR) return nullptr;
  CComputer* computer = man->GetComputer();
  CDisk* disk = computer ? computer->GetDiskByNumber(s.disk) : nullptr;
  if (!disk) return nullptr;
  const uint64_t where = s.where;
  if (kind == VOLSEL_BY_VOLUME_NUMBER) return disk->GetVolumeByNumber(static_cast<uint32_t>(where));
  return disk->GetPartByAddress(static_cast<uint32_t>(where));
}

}  // namespace

OMVL::CRWBlock* GetRWBlock(const t_VolumeHandle* selector) {
  CStubMan* man = selector ? RootManager() : nullptr;
  if (!man) return nullptr;
  CPartition* part = Selected(man, *selector);
  if (!part) return nullptr;
  part->EnableLock();
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{
      .readOnly = uint32_t{selector->first} != 0, .lock = uint32_t{selector->second} != 0});
  if (!block || part->GetLastError() != JRV_OK)
    part->DisableLock();
  else
    Lent()[block] = HandleOf(part);
  return block;
}

void ReleaseRWBlock(void* block) {
  CStubMan* man = block ? RootManager() : nullptr;
  if (!man) return;
  const auto it = Lent().find(block);
  if (it == Lent().end()) return;
  CBaseObj* o = ObjectFromHandle(it->second);
  Lent().erase(it);
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) return;
  auto* part = static_cast<CPartition*>(o);
  part->ReleaseVolumeRWBlock();
  part->DisableLock();
}

void* GetArcRWBlock(unsigned long long* archive, IMAGE_GUID id, const char* reference,
                    const char* text, unsigned int disk, unsigned int volume, int onPartition) {
  CStubMan* man = reference && archive ? RootManager() : nullptr;
  if (!man) return nullptr;
  const size_t referenceLength = std::strlen(reference);
  std::vector<uint8_t> request(kArcRequestFixed + referenceLength, 0);
  Put<uint32_t>(request.data(), 0, static_cast<uint32_t>(request.size()));
  if (text) std::memcpy(&request[kArcTextAt], text, strnlen(text, kArcTextSize - 1));
  if (onPartition) {
    CComputer* computer = man->GetComputer();
    CDisk* d = computer ? computer->GetDiskByNumber(disk) : nullptr;
    CPartition* p = d ? d->GetVolumeByNumber(volume) : nullptr;
    if (p && CBaseObj::Valid(p)) Put<uint64_t>(request.data(), kArcPartitionAt, HandleOf(p));
  }
  Put<uint64_t>(request.data(), kArcIdAt, id);
  std::memcpy(&request[kArcReferenceAt], reference, referenceLength);
  const JRV_STATUS opened = man->ActCodes(static_cast<int32_t>(ActCode::getArchiveHandle),
                                          request.data(), static_cast<uint32_t>(request.size()));
  *archive = 0;
  if (opened != JRV_OK) return nullptr;
  const uint64_t handle = blockfield::Get<uint64_t>(request.data(), kArcHandleAt);
  uint8_t blockRequest[kArcBlockRequestSize] = {};
  Put<uint64_t>(blockRequest, 0, handle);
  const JRV_STATUS got =
      man->ActCodes(static_cast<int32_t>(ActCode::archive320), blockRequest, kArcBlockRequestSize);
  *archive = handle;
  if (got != JRV_OK) return nullptr;
  // The archive's block travels in a 32-bit word of the request.
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(blockfield::Get<uint32_t>(blockRequest, 8)));
}

void ReleaseArcRWBlock(void* block, unsigned long long archive) {
  CStubMan* man = RootManager();
  if (!man) return;
  uint8_t request[kArcBlockRequestSize] = {};
  Put<uint64_t>(request, 0, archive);
  Put<uint32_t>(request, 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
  man->ActCodes(static_cast<int32_t>(ActCode::archive321), request, kArcBlockRequestSize);
}
