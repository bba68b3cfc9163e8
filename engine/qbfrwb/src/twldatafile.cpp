// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/twldatafile.h"

#include <cstring>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {

constexpr uint32_t kListSumAt = 8;
constexpr uint32_t kListPadAt = 13;

void BuildFooter(uint8_t* footer) {
  std::memset(footer, 0, kFooterSize);
  std::memcpy(footer, kListFileMagic, 4);
  footer[kListSumAt] = ByteSum(footer, kFooterSize, kListSumAt);
}

// A file error is logged with the file's own code and answered as an
// internal error.
uint32_t FileFailure(OMVL::CLog* log, uint32_t rc, int32_t line) {
  Fail(log, rc, kUnitHeader, line);
  return Fail(log, JRV_E_INTERNAL, kUnitHeader, line);
}

}  // namespace

TwlDataFile::~TwlDataFile() {
  free(m_footer);
  if (m_list) m_list->Destroy();
}

uint32_t TwlDataFile::Init() {
  auto* footer = static_cast<uint8_t*>(malloc(kFooterSize));
  auto* list = new (m_pMemMgr) TwlDataList(m_pMemMgr, m_log);
  if (!footer || !list) {
    free(footer);
    if (list) list->Destroy();
    return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  }
  BuildFooter(footer);
  free(m_footer);
  if (m_list) m_list->Destroy();
  m_footer = footer;
  m_list = list;
  return 0;
}

uint32_t TwlDataFile::Open(OMVL::IFile* file) {
  if (!file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  uint64_t size = 0;
  if (const uint32_t rc = file->GetSize(&size)) return FileFailure(m_log, rc, __LINE__);
  if (size < kFooterSize) return JRV_E_ARCHIVE_UNSUPPORTED;
  auto* footer = static_cast<uint8_t*>(malloc(kFooterSize));
  if (!footer) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  if (const uint32_t rc = file->ReadBytes(size - kFooterSize, footer, kFooterSize)) {
    free(footer);
    return FileFailure(m_log, rc, __LINE__);
  }
  // A file of another kind is not an error of ours: the caller may open it
  // as something else, so this answer is not logged.
  if (std::memcmp(footer, kListFileMagic, 4) != 0 ||
      ByteSum(footer, kFooterSize, kListSumAt) != footer[kListSumAt]) {
    free(footer);
    return JRV_E_ARCHIVE_UNSUPPORTED;
  }
  auto* list = new (m_pMemMgr) TwlDataList(m_pMemMgr, m_log);
  if (!list) {
    free(footer);
    return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  }
  uint32_t rc = 0;
  // The list must end before the footer.
  if (size > kFooterSize) rc = list->Load(file, size - kFooterSize);
  if (rc) {
    free(footer);
    list->Destroy();
    return Fail(m_log, rc, kUnitHeader, __LINE__);
  }
  free(m_footer);
  if (m_list) m_list->Destroy();
  m_footer = footer;
  m_list = list;
  return 0;
}

uint32_t TwlDataFile::Save(OMVL::IFile* file) {
  if (!file || !m_footer || !m_list)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  const uint64_t listSize = m_list->CalcSize();
  const uint64_t total = (listSize + kFooterSize + kFooterSize - 1) / kFooterSize * kFooterSize;
  if (const uint32_t rc = file->SetSize(total)) return FileFailure(m_log, rc, __LINE__);
  BuildFooter(m_footer);
  if (const uint32_t rc = m_list->Save(file)) return rc;
  const uint64_t pad = total - listSize - kFooterSize;
  if (pad) {
    auto* zeros = static_cast<uint8_t*>(calloc(1, pad));
    if (!zeros) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
    const uint32_t rc = file->WriteBytes(listSize, zeros, static_cast<uint32_t>(pad));
    free(zeros);
    if (rc) return FileFailure(m_log, rc, __LINE__);
  }
  if (const uint32_t rc = file->WriteBytes(total - kFooterSize, m_footer, kFooterSize))
    return FileFailure(m_log, rc, __LINE__);
  return 0;
}

void TwlDataFile::TraceInfo() const {
  if (!m_log) return;
  if (m_footer) {
    m_log->AddMessage("Footer");
    m_log->AddMessage("Magic:             0x%08x", le::u32(m_footer));
    m_log->AddMessage("Version:           0x%08x", le::u32(m_footer + 4));
    m_log->AddMessage("Checksum:          0x%02x", m_footer[kListSumAt]);
    const uint32_t padLen = kFooterSize - kListPadAt;
    if (safe_memchk(m_footer + kListPadAt, 0, padLen)) {
      char row[8 * 4 + 4];
      const uint32_t n = DumpBytes(m_footer + kListPadAt, row, 8);
      std::memcpy(row + n, " ...", 5);
      m_log->AddMessage("padding:           %s", row);
    } else if (!TraceRows(m_pMemMgr, m_log, m_footer + kListPadAt, padLen,
                          "pad:               %s")) {
      m_log->AddMessage("!!! CANNOT TRACE DATA !!!");
    }
  }
  if (m_list) {
    m_log->AddMessage("Data list");
    m_list->TraceInfo();
  }
}

}  // namespace QBF
