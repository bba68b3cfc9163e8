// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: how small the partition's content becomes once the user's
// masked files are left out, converted to another file system, or moved
// to a new partition by a split. The file-system library walks the volume
// (opened read-only and locked) and answers in bytes.
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"

namespace {

constexpr char kEstimateUtf16 = 2;

bool HasEstimateMasks(const char* masks) { return masks && masks[0]; }

// What one estimate borrows: the mask lists, the computer's scratch block,
// the messages handler and the volume block; all returned on destruction.
class EstimateLoans {
 public:
  explicit EstimateLoans(CPartition* part) : m_part(part) {}
  ~EstimateLoans() {
    if (m_block) m_part->ReleaseVolumeRWBlock();
    m_handler.reset();
    delete[] static_cast<uint8_t*>(first);
    delete[] static_cast<uint8_t*>(second);
    // The computer lends the scratch space as a file block.
    delete static_cast<CFileRWBlock*>(temp);
  }
  EstimateLoans(const EstimateLoans&) = delete;
  EstimateLoans& operator=(const EstimateLoans&) = delete;

  void BorrowScratch(CComputer* computer) {
    computer->GetTmpRWBlock(m_part, nullptr, &temp, 0, nullptr);
  }
  // The handler and the volume, read-only and locked.
  JRV_STATUS Open() {
    m_handler.reset(new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
    if (!m_handler) return JRV_E_NO_MEMORY;
    if (JRV_STATUS rc = m_handler->Init(nullptr, true, nullptr, nullptr); rc != JRV_OK) return rc;
    m_block = m_part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true});
    if (!m_block) return m_part->GetLastError() ? m_part->GetLastError() : JRV_E_INTERNAL;
    return JRV_OK;
  }
  OMVL::CRWBlock* block() const { return m_block; }
  OMVL::IMessage* handler() const { return m_handler.get(); }

  void* first = nullptr;
  void* second = nullptr;
  OMVL::CRWBlock* temp = nullptr;

 private:
  CPartition* m_part;
  std::unique_ptr<OMVLBasicMessagesHandler> m_handler;
  OMVL::CRWBlock* m_block = nullptr;
};

// The computer that lends the scratch block; an estimate needs the
// partition's operation manager as well.
JRV_STATUS EstimateComputer(CPartition* part, CComputer** computer) {
  if (!part->GetStubMan()) return JRV_E_NO_STUB_MANAGER;
  *computer = part->GetComputer();
  return *computer ? JRV_OK : JRV_E_BAD_COMPUTER;
}

}  // namespace

JRV_STATUS CPartition::GetEstimateMinSize(uint8_t targetFsType, uint32_t value1, uint32_t value2,
                                          const char* masks, const char* secondMasks,
                                          const char* third, int excludeMode, uint64_t* size) {
  if (!size || (!HasEstimateMasks(masks) && !HasEstimateMasks(secondMasks))) return JRV_OK;
  if (!IsActionEnable(ACTION_FS_AWARE_COPY)) return JRV_OK;
  CComputer* computer = nullptr;
  if (JRV_STATUS rc = EstimateComputer(this, &computer); rc != JRV_OK) return rc;
  EstimateLoans loans(this);
  JRV_STATUS rc =
      GetMasksListForOmvl(masks, secondMasks, third, 0, &loans.first, kEstimateUtf16, nullptr, 0);
  if (rc != JRV_OK) return rc;
  loans.BorrowScratch(computer);
  if ((rc = loans.Open()) != JRV_OK) return rc;
  BreakGuard guard;
  uint32_t answer = 0;
  if (targetFsType != 0) {
    const int32_t type = FsCodeMap::ConvertOmvlFsType(targetFsType, 0);
    answer =
        OMVL::ITE_EstimateMinSize(loans.block(), OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                  OMVL_GetTimeService(), uint32_t(type), value1, value2,
                                  kEstimateUtf16, loans.first, loans.temp, loans.handler(), size);
  } else {
    answer = OMVL::ITE_EstimateExcludes(
        loans.block(), OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
        kEstimateUtf16, loans.first, loans.temp, excludeMode != 0 ? 1 : 0, loans.handler(), size);
  }
  return MapOMVLError(answer);
}

JRV_STATUS CPartition::GetEstimateSplitMinSize(const char* moving, const char* leftOut,
                                               uint64_t* stays, uint64_t* moves) {
  if (!stays || !moves) return JRV_OK;
  CComputer* computer = nullptr;
  if (JRV_STATUS rc = EstimateComputer(this, &computer); rc != JRV_OK) return rc;
  EstimateLoans loans(this);
  JRV_STATUS rc = JRV_OK;
  if (HasEstimateMasks(moving))
    rc = GetMasksListForOmvl(moving, nullptr, nullptr, 0, &loans.first, kEstimateUtf16, nullptr, 0);
  if (rc == JRV_OK && IsActionEnable(ACTION_FS_AWARE_COPY) && HasEstimateMasks(leftOut))
    rc = GetMasksListForOmvl(leftOut, nullptr, nullptr, 0, &loans.second, kEstimateUtf16, nullptr,
                             0);
  if (rc != JRV_OK) return rc;
  if (loans.first || loans.second) loans.BorrowScratch(computer);
  if ((rc = loans.Open()) != JRV_OK) return rc;
  {
    BreakGuard guard;
    rc = MapOMVLError(OMVL::ITE_EstimateSplitSize(
        loans.block(), OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
        loans.temp, loans.handler(), kEstimateUtf16, loans.first, loans.second, stays, moves));
  }
  if (rc != JRV_OK) return rc;
  // Both parts and the cylinder a new partition's alignment may cost must
  // fit in the partition.
  const uint64_t sector = GetSectorSize();
  const uint64_t sectors = uint64_t(m_info.Size) ? uint64_t(m_info.Size) : GetSize();
  const uint64_t needed = *stays + *moves + uint64_t(GetCylinderSize()) * sector;
  return needed > sectors * sector ? JRV_E_NO_DISK_SPACE : JRV_OK;
}
