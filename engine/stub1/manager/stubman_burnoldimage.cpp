// SPDX-License-Identifier: GPL-2.0-or-later
// Action 288: an archive written earlier as a set of split files on a
// partition goes onto optical discs, file by file, in the order of the old
// split names.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/oldsplitnames.h"
#include "engine/stub1/manager/arcprogressframe.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

namespace {

enum : uint32_t {
  kMsgSessionOpening = 680,  // "Session opening..."
  kMsgSessionClosing = 681,  // "Session closing (it may take about a minute)..."
  kMsgDataBurning = 684,     // "Data burning..."
  kMsgBurningFile = 706,     // "Burning file %s to CD (%u/%u)..."
};

constexpr uint32_t kCopyBytes = 0x200000;
constexpr size_t kPathRoom = 256;

// The partition's volume, lent for the time of one file.
class VolumeLoan {
 public:
  explicit VolumeLoan(CPartition* part)
      : m_part(part), m_block(part ? part->GetVolumeRWBlock(kVolumeForReading) : nullptr) {}
  ~VolumeLoan() {
    if (m_block) m_part->ReleaseVolumeRWBlock();
  }
  VolumeLoan(const VolumeLoan&) = delete;
  VolumeLoan& operator=(const VolumeLoan&) = delete;
  OMVL::CRWBlock* block() const { return m_block; }

 private:
  CPartition* m_part;
  OMVL::CRWBlock* m_block;
};

bool omvlFileExists(CPartition* part, const char* path) {
  if (!part) return false;
  VolumeLoan volume(part);
  if (!volume.block()) return false;
  COMVLFile* file = OMVLOpenFile(volume.block(), OMVL_NAME_UTF8, path, "r");
  if (!file) return false;
  OMVLCloseFile(file);
  return true;
}

// The first burner; the drive list answers "not enough memory" with the
// count it needs when asked without room.
JRV_STATUS getFirstBurner(uint8_t* drive) {
  uint8_t count = 0;
  const JRV_STATUS first = OBR_GetDrives(nullptr, &count);
  if (first != JRV_E_NO_MEMORY) return first;
  std::vector<uint8_t> drives;
  try {
    drives.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  if (const JRV_STATUS rc = OBR_GetDrives(drives.data(), &count)) return rc;
  if (count > 0) *drive = drives[0];
  return JRV_OK;
}

const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  return slash ? slash + 1 : path;
}

}  // namespace

JRV_STATUS CStubMan::BurnFile(uint8_t drive, const char* discName, CPartition* part,
                              const char* path, uint32_t count) {
  VolumeLoan volume(part);
  COMVLFile* source =
      volume.block() ? OMVLOpenFile(volume.block(), OMVL_NAME_UTF8, path, "r") : nullptr;
  if (!source) return OMVLGetLastError();
  CStub1Teletype(0, kMsgSessionOpening);
  std::unique_ptr<COBRFile> disc(OBR_CreateFile(drive, OBR_SPEED_FASTEST));
  // Without a disc file object the copy fails with the plain status 1.
  JRV_STATUS rc = disc ? JRV_STATUS{JRV_OK} : JRV_STATUS{1};
  uint64_t size = 0;
  if (rc == JRV_OK) rc = OMVLGetFileSize(source, &size);
  if (rc == JRV_OK) rc = disc->SetFileSize(size);
  if (rc == JRV_OK) rc = disc->OpenCreateFile(discName, 0x8000, 0, 0);
  COperStatistic* stat = g_pOperStat;
  const float base = stat ? stat->GetOperPercent() : 0.0f;
  if (rc == JRV_OK) {
    CStub1Teletype(0, kMsgDataBurning);
    std::vector<uint8_t> buffer(kCopyBytes);
    for (uint64_t done = 0; done < size && rc == JRV_OK;) {
      if (GetBreakFlags() != 0) break;
      uint32_t got = 0;
      rc = OMVLReadFile(source, buffer.data(), kCopyBytes, &got);
      if (rc == JRV_OK && got == 0) rc = JRV_E_READ_FILE;
      if (rc == JRV_OK) rc = disc->WriteFile(buffer.data(), got);
      done += got;
      const float percent = static_cast<float>(done) * 100.0f / static_cast<float>(size);
      if (stat) {
        stat->SetSubOperPercent(percent);
        stat->SetOperPercent(base + percent / static_cast<float>(count), nullptr);
      }
    }
  }
  CStub1Teletype(0, kMsgSessionClosing);
  if (disc) disc->CloseFile();
  disc.reset();
  OMVLCloseFile(source);
  return rc;
}

JRV_STATUS CStubMan::BurnOldImage(uint64_t manager, const char* label, const char* firstPath) {
  CStubMan* man = stubGetMan(manager);
  if (!man || !label || !firstPath) return JRV_E_BAD_PARAMETER;
  uint8_t drive = 0;
  uint8_t count = 0;
  if (OBR_GetDrives(nullptr, &count) == JRV_E_NO_MEMORY)
    if (const JRV_STATUS rc = getFirstBurner(&drive)) return rc;
  CComputer* computer = man->GetComputer();
  CPartition* part = computer ? computer->GetPartByLabel(label) : nullptr;
  if (!part) return JRV_E_NO_ARCHIVE_TO_BURN;

  ArcProgressFrame progress(static_cast<uint32_t>(ActCode::burnOldImage));
  uint32_t files = 0;
  if (const JRV_STATUS rc = CountOldSplitFiles(
          firstPath, [part](const char* path) { return omvlFileExists(part, path); }, &files))
    return rc;
  char path[kPathRoom] = {};
  std::strncpy(path, firstPath, kPathRoom - 1);
  JRV_STATUS rc = JRV_OK;
  for (uint32_t j = 0; j < files && rc == JRV_OK && GetBreakFlags() == 0; ++j) {
    CStub1Teletype(0, kMsgBurningFile, path, j + 1, files);
    rc = BurnFile(drive, FileNameOf(path), part, path, files);
    if (rc == JRV_OK) getNextOldFileName(path);
    if (COperStatistic* stat = g_pOperStat)
      stat->SetOperPercent(static_cast<float>(j + 1) * 100.0f / static_cast<float>(files), nullptr);
  }
  // The last disc is finished here: left open it would never be closed.
  const JRV_STATUS closed = OBR_CloseSessions(true);
  return rc != JRV_OK ? rc : closed;
}

namespace {

constexpr actdispatch::HandlerRow kBurnOldImageHandler[] = {
    {ActCode::burnOldImage,
     [](CActionContext* c, void* b, uint32_t l, _STUBACTION*) -> JRV_STATUS {
       auto* man = dynamic_cast<CStubMan*>(c);
       if (!man || !b || l < sizeof(_BURN_OLD_IMAGE_INFO)) return JRV_E_BAD_PARAMETER;
       const auto* info = static_cast<const _BURN_OLD_IMAGE_INFO*>(b);
       return man->BurnOldImage(HandleOf(man), info->label, info->firstPath);
     }},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_burnoldimage_handler;
constinit const actdispatch::HandlerRows vx_stub1_burnoldimage_handler{kBurnOldImageHandler};
