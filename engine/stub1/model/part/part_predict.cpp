// SPDX-License-Identifier: GPL-2.0-or-later
// How large an archive of the partition will become, shown before a backup
// and used to plan its parts: the used size as it stands, the used size at
// the compression level's usual ratio, or the ratio that a trial backup of
// a sample of the partition into a null archive reaches. Every estimate
// adds the room of the container's header and first block.
#include <cstring>
#include <iterator>

#include "engine/api/actblocks_backup.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/predicttriallink.h"
#include "engine/stub1/services/writeswitch.h"
#include "polder/archprms.h"

namespace {

constexpr const char* kSource = "jrv/jrvsdk/stub1/part_predict";
// The container's header and first block come on top of the data.
constexpr uint64_t kArchiveOverheadBytes = 2097152;
// The sample count a sampled trial's archive is given (the fill compresses
// one run more); an unlimited trial may take every run.
constexpr uint32_t kSampledTrialRuns = 10;
constexpr uint32_t kUnlimitedTrialRuns = 0xFFFFFFFFu;
constexpr uint32_t kMsgApproximateSize = 719;  // "Getting approximate archive size..."
constexpr int kTextKindProgress = 1;
constexpr char kNullTarget[] = "/dev/null";

// The part of the data left after compression, in thousandths, by level
// 0 to 10. Level 7 leaves 60 %, between its neighbours' 62 % and 59 %.
constexpr uint32_t kCompressedPerMille[] = {1000, 900, 700, 680, 660, 640, 620, 600, 590, 580, 800};

// The parameter block of a trial: a backup into the null target at the
// level, in one part, the target's path behind the fixed part. A zero
// split size would close a part after every block, and each new part of
// a trial would ask the host where it goes.
struct TrialBlock {
  static constexpr uint32_t kBytes = sizeof(_BACKUP_INFO) + sizeof kNullTarget + 1;
  alignas(8) uint8_t bytes[kBytes] = {};

  explicit TrialBlock(uint8_t level) {
    auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes);
    info->length = kBytes;
    info->flags = BACKUP_NULL_TARGET;
    info->compression = level;
    info->splitSize = polder::kNoPartLimit;
    std::memcpy(bytes + sizeof(_BACKUP_INFO), kNullTarget, sizeof kNullTarget);
  }
  const _BACKUP_INFO* Info() const { return reinterpret_cast<const _BACKUP_INFO*>(bytes); }
};

// The sectors the used data shrinks to in the trial backup. Writing stays
// off while the trial runs: the null archive must not count as a step's
// real work. Without a manager there is no trial and no estimate below
// the partition's size.
uint64_t TrialSectors(CPartition& part, uint8_t level, uint8_t type, CNewArchive* base) {
  CStubMan* man = part.GetStubMan();
  if (!man) return part.GetSize();
  const TrialBlock block(level);
  const bool wasWriting = CBaseObj::IsWriteEnable() != 0;
  if (wasWriting) {
    WriteSwitch::DisableWrite();
    CStub1Teletype(kTextKindProgress, kMsgApproximateSize);
  }
  PredictTrialRequest request;
  request.block = block.Info();
  request.sampleRuns = type == PREDICT_SAMPLED_TRIAL ? kSampledTrialRuns : kUnlimitedTrialRuns;
  request.base = base;
  double ratio = 1.0;
  // A trial that fails leaves the ratio of what it compressed before, or
  // 1.0 when it wrote nothing, which counts the used size whole.
  const JRV_STATUS rc = predicttrial::Run(&part, man, request, &ratio);
  if (rc != JRV_OK) JrvError(rc, kSource, __LINE__);
  const auto sectors = static_cast<uint64_t>(ratio * static_cast<double>(part.GetUsedSize()));
  if (wasWriting) WriteSwitch::EnableWrite();
  return sectors;
}

}  // namespace

uint32_t CPartition::CompressedPerMille(uint8_t level) {
  return level < std::size(kCompressedPerMille) ? kCompressedPerMille[level] : 1000;
}

uint64_t CPartition::CompressedSectors(uint64_t usedSectors, uint8_t level) {
  const uint64_t perMille = CompressedPerMille(level);
  return usedSectors / 1000 * perMille + usedSectors % 1000 * perMille / 1000;
}

uint64_t CPartition::ArcPredictArchiveSize(uint8_t level, uint8_t type, CNewArchive* base) {
  const uint64_t sectorBytes = GetSectorSize();
  uint64_t used = GetUsedSize();
  // A partition copied sector by sector is archived whole.
  if (IsProcessOneToOne(true)) {
    type = PREDICT_FIXED_RATIO;
    used = GetSize();
  }
  uint64_t sectors = used;
  if (level != 0 && type == PREDICT_FIXED_RATIO)
    sectors = CompressedSectors(used, level);
  else if (level != 0 && type != PREDICT_USED_SIZE)
    sectors = TrialSectors(*this, level, type, base);
  return sectors * sectorBytes + kArchiveOverheadBytes;
}

uint8_t CPartition::GetPredictType() {
  if (IsNTFS() || IsFAT() || IsHFS() || IsBackupKist()) return PREDICT_SAMPLED_TRIAL;
  return PREDICT_FIXED_RATIO;
}

uint64_t CPartition::GetBackupSizeBytes(void* params) {
  const auto* info = static_cast<const _BACKUP_INFO*>(params);
  if (!info || (info->flags & BACKUP_ONE_TO_ONE)) return GetSize() * GetSectorSize();
  const uint8_t type = info->predictType != 0 ? uint8_t{info->predictType} : GetPredictType();
  return ArcPredictArchiveSize(static_cast<uint8_t>(info->compression & 0xFF), type, nullptr);
}
