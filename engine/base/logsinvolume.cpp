// SPDX-License-Identifier: GPL-2.0-or-later
// The flush of a log body into a file inside a volume, and the resolution
// of a logs folder that lies there.
#include "engine/base/logsinvolume.h"

#include <cstring>
#include <memory>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/locator.h"
#include "engine/base/logfilebasic.h"
#include "engine/base/partbase.h"
#include "engine/base/platformlink.h"
#include "engine/base/stubmanbase.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

// Without the no-buffering bit: a volume file opened with it pads its
// written end to whole sectors with zeros, and every flush appends at the
// end, so a log would fill with runs of NULs between its entries.
constexpr uint32_t kReadWrite = NAFILE_READ | NAFILE_WRITE;

bool ClimbsOut(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Sets the re-entry guard for the length of a flush.
class FlushGuard {
 public:
  FlushGuard() { CLogFileBasic::m_FlushOMVL_Lock = 1; }
  ~FlushGuard() { CLogFileBasic::m_FlushOMVL_Lock = 0; }
  FlushGuard(const FlushGuard&) = delete;
  FlushGuard& operator=(const FlushGuard&) = delete;
};

}  // namespace

JRV_STATUS ResolveLogsFolderInVolume(CStubManBase* man, const char* text, ObjID_tag* id,
                                     std::string* folder) {
  if (!man) return JRV_E_NOT_INITIALIZED;
  if (!text || !id || !folder) return JRV_E_BAD_PARAMETER;
  ObjID_tag parsed{};
  const char* rest = nullptr;
  const JRV_STATUS status = ParseCustomFilePathString(text, &parsed, &rest, nullptr);
  if (status != JRV_OK) return status;
  std::string inner = rest ? rest : "";
  if (ClimbsOut(inner)) return JRV_E_BAD_PARAMETER;
  *id = parsed;
  *folder = inner;
  return JRV_OK;
}

JRV_STATUS CLogFileBasic::FlushOMVL(CStubManBase* man) {
  FlushGuard guard;
  if (!man) return JRV_E_NOT_INITIALIZED;
  if (!IsFlushEnabled()) return JRV_OK;

  auto* part = dynamic_cast<CPartitionBase*>(man->GetObjByID(&m_logsPartitionId, 1, nullptr));
  if (!CPartitionBase::Valid(part)) return JRV_E_BAD_PARAMETER;

  part->EnableLock();
  JRV_STATUS status = JRV_OK;
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  std::unique_ptr<CNAFile> file;
  if (!block) {
    status = part->GetLastError();
  } else {
    file.reset(platform_link::CreateVolumeFile(block));
    if (!file) status = JRV_E_FILE_IO;
  }
  if (file) {
    uint32_t rc = file->OpenCreateFile(
        m_fileName, m_truncate ? NAFILE_CREATE_ALWAYS : NAFILE_OPEN_EXISTING, kReadWrite, 0);
    if (rc != 0 && !m_truncate)
      rc = file->OpenCreateFile(m_fileName, NAFILE_CREATE_ALWAYS, kReadWrite, 0);
    if (rc == 0) rc = file->SetFilePointer(file->GetFileSize());
    if (rc == 0) {
      m_truncate = 0;
      for (uint32_t i = 0; i <= m_index && i < kChunkCount; ++i) {
        if (!m_chunks[i]) break;
        const uint32_t size = i < m_index ? kChunkSize : m_used;
        if ((rc = file->WriteFile(m_chunks[i].get(), size)) != 0) break;
      }
      PurgeBuffers();
    }
    status = rc;
    const uint32_t closeRc = file->CloseFile();
    if (status == JRV_OK) status = closeRc;
    file.reset();
  }
  if (block) part->ReleaseVolumeRWBlock();
  part->DisableLock();
  return status;
}
