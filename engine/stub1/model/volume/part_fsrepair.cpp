// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the file-system check and repair through the file-system
// library, and the surface test of the volume.
//
// A check without repair opens the volume read-only: it never writes. Only
// a check that ends clean clears the partition's check-needed mark, so a
// volume found damaged stays marked and every resize refuses it.
//
// When the check before a resize finds an HFS+ volume damaged, the text of
// its result code says, until the next check, what was found and which
// command of our checker repairs the volume: the code's own text ("Run OS
// built-in tools...") names nothing that exists here.
#include <cstdarg>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "compat/omvl/omvl_checknotes.h"
#include "compat/omvl/omvl_fs.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/hfs/checkhfs.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/mirel.h"

namespace {

// The first word of the check report.
constexpr uint32_t kCheckFoundInconsistent = 1, kCheckFoundCrossLinked = 2;
// The report handed to the host after a check the user asked for.
constexpr uint32_t kQuestionCheckReport = 277;
// Progress lines of the surface test.
constexpr uint32_t kMsgBadBlocksList = 1060, kMsgBadBlock = 1061, kMsgNoBadBlocks = 1062;

bool CheckableFs(uint32_t type) {
  switch (type) {
    case FS_NTFS:
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_HFSPLUS:
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
    case FS_LSWAP:
    case FS_LSWAP2:
    case FS_EXFAT:
    case FS_REFS:
      return true;
    default:
      return false;
  }
}

// The library's messages during a check, which are its findings, kept
// (the first few) for the text of a failed check.
class CheckMessages : public OMVLBasicMessagesHandler {
 public:
  using OMVLBasicMessagesHandler::OMVLBasicMessagesHandler;
  uint32_t PutMessage(OMVL::MsgType type, const char* format, ...) override {
    if (!format) return 0;
    va_list ap;
    va_start(ap, format);
    const char* made = FormatMessage(format, ap);
    va_end(ap);
    if (!made) return 0;
    const std::string text = made;
    if (findings.size() < kKept) findings.push_back(text);
    return OMVLBasicMessagesHandler::PutMessage(type, "%s", text.c_str());
  }
  static constexpr size_t kKept = 16;
  std::vector<std::string> findings;
};

// The codes whose text a failed HFS+ check replaces, with their own texts.
struct ReplacedText {
  JRV_STATUS code;
  std::string own;
  bool replaced = false;
};
ReplacedText g_checkTexts[] = {{JRV_E_INCOMPATIBLE_DATA, {}}, {JRV_E_FS_ALLOCATION, {}}};

void RestoreCheckTexts() {
  for (ReplacedText& t : g_checkTexts) {
    if (!t.replaced) continue;
    setErrorDescription(t.code, t.own.c_str());
    t.replaced = false;
  }
}

void TellHfsRepair(CPartition* p, JRV_STATUS rc, const std::vector<std::string>& findings) {
  for (ReplacedText& t : g_checkTexts) {
    if (t.code != rc) continue;
    std::string disk;
    if (CDisk* d = p->GetDisk()) {
      dprms_ params{};
      d->GetDiskParams(&params);
      if (const diskrec_* rec = DiskRecordOf(params.driveCode)) disk = rec->mediaPath;
    }
    const uint64_t ss = p->GetSectorSize() ? p->GetSectorSize() : 512;
    const std::string advice =
        HfsRepairAdvice(disk, p->GetStart() * ss, p->GetSize() * ss, findings);
    if (!t.replaced) {
      const char* own = getErrorDescription(t.code);
      t.own = own ? own : "";
    }
    setErrorDescription(t.code, advice.c_str());
    t.replaced = true;
  }
}

}  // namespace

JRV_STATUS CPartition::FixFS(const FixFsOptions& options) {
  const bool repair = options.fixErrors, checkBads = options.checkBads,
             automatic = options.automatic;
  if (!IsFormatted() || IsError() || !IsWriteEnable()) return JRV_OK;
  if (!CheckableFs(GetFSType())) return JRV_E_NOT_IMPLEMENTED;
  RestoreCheckTexts();
  std::unique_ptr<CheckMessages> handler(new (std::nothrow) CheckMessages(0, true, 0.0f, 100.0f));
  if (!handler) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = handler->Init(nullptr, true, nullptr, nullptr);
  if (rc != JRV_OK) return rc;
  // Read-only unless a repair was asked for.
  OMVL::CRWBlock* block = GetVolumeRWBlock(RWBlockLoan{.readOnly = !repair, .lock = true});
  if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  uint32_t report[4] = {};
  {
    BreakGuard guard;
    const int32_t libType = FsCodeMap::ConvertOmvlFsType(GetFSType(), 0);
    OMVL::OptCheck check{};
    const t_Layout* layout = EngineSettings::GetLayout();
    check.showMinorErrors = layout && layout->flag(LF_SHOW_CHECK_FS_MINOR) ? 1 : 0;
    check.fixErrors = repair ? 1 : 0;
    check.checkBadClusters = checkBads ? 1 : 0;
    rc = MapOMVLError(OMVL::CheckFs(static_cast<uint32_t>(libType), OMVL_GetMemoryManager(),
                                    OMVL_GetStringsService(), block, OMVL_GetTimeService(),
                                    handler.get(), &check, GetLabel(), report));
    if (!automatic) report[2] = GetFSType();
    if (rc == JRV_OK && report[0] == kCheckFoundInconsistent) rc = JRV_E_INCOMPATIBLE_DATA;
    if (rc == JRV_OK && report[0] == kCheckFoundCrossLinked) rc = JRV_E_FS_ALLOCATION;
    if (GetFSType() == FS_REFS && rc == JRV_E_NOT_IMPLEMENTED) rc = JRV_OK;
    if (rc == JRV_OK && repair && IsFsDirty()) SetFsDirty(0);
  }
  m_resizeInterruptedNoted = false;
  m_onlyLeakNoted = !handler->findings.empty() && handler->findings.size() < CheckMessages::kKept;
  for (const std::string& f : handler->findings) {
    if (f == OMVL::kNoteInterruptedResize) m_resizeInterruptedNoted = true;
    const std::string_view leak = OMVL::kFindingLeakedClusters;
    // A mirror one record behind $MFT, and a boot sector's copy one write
    // behind the boot sector (NTFS, or FAT32's backup), are the other
    // things a cut write leaves; the repair (its mount, its check) makes
    // them follow.
    const bool leaked =
        f.size() >= leak.size() && f.compare(f.size() - leak.size(), leak.size(), leak) == 0;
    if (!leaked && f != OMVL::kFindingMirrorBehind && f != OMVL::kFindingBootCopyBehind &&
        f != OMVL::kFindingFatBootBackupBehind)
      m_onlyLeakNoted = false;
  }
  if (automatic && IsHFS()) TellHfsRepair(this, rc, handler->findings);
  handler.reset();
  ReleaseVolumeRWBlock();
  if (!automatic) {
    CallCritAns(kQuestionCheckReport, report);
  } else if (rc == JRV_E_FS_ALLOCATION) {
    const t_Layout* layout = EngineSettings::GetLayout();
    if (layout && layout->flag(LF_AUTO_DUMP_FS)) DumpFSAuto();
  }
  if (rc == JRV_OK) SetFsChkNeeded(0);
  return rc;
}

JRV_STATUS CPartition::TestSurface(int* found) {
  if (!IsWriteEnable()) return JRV_OK;
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
  if (!handler) return JRV_E_NO_MEMORY;
  handler->Init(&RWStat, true, nullptr, nullptr);
  OMVL::CRWBlock* block = GetVolumeRWBlock(RWBlockLoan{.lock = true});
  if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  JRV_STATUS rc = JRV_OK;
  {
    BreakGuard guard;
    OMVL::BadSectorRange* bad = nullptr;
    rc = MapOMVLError(::VerifySectors(0, GetVolumeSize(), block, OMVL_GetMemoryManager(),
                                      handler.get(), 0, &bad));
    if (bad) {
      if (found) *found = 1;
      CStub1Teletype(0, kMsgBadBlocksList);
      for (const OMVL::BadSectorRange* r = bad; r->count != 0; ++r) {
        const uint64_t first = r->first, count = r->count;
        CStub1Teletype(0, kMsgBadBlock, static_cast<unsigned long long>(count),
                       static_cast<unsigned long long>(first),
                       static_cast<unsigned long long>(first + count));
      }
      OMVL_GetMemoryManager()->Free(bad);
    } else {
      CStub1Teletype(0, kMsgNoBadBlocks);
    }
  }
  ReleaseVolumeRWBlock();
  return rc;
}
