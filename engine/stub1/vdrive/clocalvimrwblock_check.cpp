// SPDX-License-Identifier: GPL-2.0-or-later
// The check of a local drive's container: the image library walks the
// image's own structures (headers, footers, tables and where their entries
// point), then a QVHD container is walked block by block, each block
// record read back against its checksum.
#include <cstdint>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/imagemgm/src/base/vimdisk.h"
#include "engine/imagemgm/src/qvhd/qvhddisk.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/vdrive/clocalvimrwblock.h"
#include "prim/byteorder.h"

namespace VDRIVE {

namespace {

// "Internal error during operation. Please see %s for more information."
constexpr uint32_t kMsgDriveFailedSeeLog = 767;
// "Total container blocks: 0x%llx"
constexpr uint32_t kMsgTotalContainerBlocks = 1065;
// "Bad container block: 0x%llx"
constexpr uint32_t kMsgBadContainerBlock = 1066;
constexpr int kDriveTextKind = 0;

constexpr uint64_t kCheckReportEvery = 1000;

#pragma pack(push, 1)
struct BlockStatusRequest {
  le::U32 reserved;
  le::U64 block;
};
#pragma pack(pop)
static_assert(sizeof(BlockStatusRequest) == 12);

void ReportBadBlock(uint64_t block) {
  CStub1Teletype(kDriveTextKind, kMsgBadContainerBlock, static_cast<unsigned long long>(block));
}

// What the layout walk found, as a code that says what is wrong: a header
// the image cannot be read by, records past the end of a file that was
// cut short, or a table that points where no block can be.
JRV_STATUS DamageCode(VIM::VimLayoutPart part) {
  switch (part) {
    case VIM::VimLayoutPart::Head:
      return JRV_E_CONTAINER_HEADER_DAMAGED;
    case VIM::VimLayoutPart::Record:
      return JRV_E_CONTAINER_CUT_SHORT;
    case VIM::VimLayoutPart::Table:
    case VIM::VimLayoutPart::Entry:
      return JRV_E_CONTAINER_DAMAGED;
    default:
      // Changes a log still holds are not damage of their own.
      return JRV_E_INTERNAL;
  }
}

// What the layout walk found, to the host and the engine log.
void ReportDamage(const VIM::VimLayoutCheck& found) {
  const auto entry = static_cast<unsigned long long>(found.entry);
  switch (found.part) {
    case VIM::VimLayoutPart::Table:
      logprintf("Bad container table at block: 0x%llx\n", entry);
      break;
    case VIM::VimLayoutPart::Entry:
      logprintf("Bad container table entry of block: 0x%llx\n", entry);
      break;
    case VIM::VimLayoutPart::Record:
      logprintf("Container block record past its file's end: 0x%llx\n", entry);
      break;
    case VIM::VimLayoutPart::Log:
      logprintf("Container log holds changes not yet replayed\n");
      break;
    default:
      logprintf("Bad container header, footer or region table\n");
      break;
  }
  ReportBadBlock(found.entry);
}

}  // namespace

JRV_STATUS CLocalVIMRWBlock::CheckLayout() {
  VIM::VimLayoutCheck found{};
  uint32_t got = 0;
  const uint32_t vim =
      m_image->IoControl(VIM::VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, &found, sizeof found, &got);
  if (vim == 0) return JRV_OK;
  if (vim != VIM::VIM_E_INVALID_IMAGE) return MapVIMError(vim);
  ReportDamage(found);
  return DamageCode(found.part);
}

JRV_STATUS CLocalVIMRWBlock::CheckQvhdBlocks(const VIM::VimInfo& info) {
  const auto* qvhd = reinterpret_cast<const VIM::QvhdFormatInfo*>(info.formatInfo.bytes);
  const uint64_t blockSize = qvhd->BlockSize;
  const uint32_t sectorSize = info.sectorSize ? info.sectorSize : VIM::VIM_SECTOR_SIZE;
  // A disk that ends inside a block has that block checked too.
  const uint64_t blocks = (info.size * sectorSize + blockSize - 1) / blockSize;
  CStub1Teletype(kDriveTextKind, kMsgTotalContainerBlocks, static_cast<unsigned long long>(blocks));
  logprintf("Total archive blocks: 0x%llx\n", static_cast<unsigned long long>(blocks));
  for (uint64_t i = 0; i < blocks; ++i) {
    BlockStatusRequest request{};
    request.block = i;
    uint8_t status[4] = {};
    uint32_t got = 0;
    if (uint32_t vim = m_image->IoControl(VIM::QVHD_IOCTL_CHECK_BLOCK, &request, sizeof request,
                                          status, sizeof status, &got))
      return MapVIMError(vim);
    if (le::get<uint32_t>(status) >= 2) {
      ReportBadBlock(i);
      logprintf("Bad archive block: 0x%llx\n", static_cast<unsigned long long>(i));
      return JRV_E_CONTAINER_DAMAGED;
    }
    if (i % kCheckReportEvery == 0) {
      // Whole percents, as the progress line shows them.
      const int64_t percent = static_cast<int64_t>(i * 100) / static_cast<int64_t>(blocks);
      stub1SetOperStatistic(static_cast<float>(percent), nullptr, 0.0f, 100.0f);
      if (SyncCheckBreak()) return JRV_E_BROKEN_BY_USER;
    }
  }
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::Check() {
  if (!HasImage()) return JRV_OK;
  VIM::VimInfo info{};
  m_image->GetInfo(&info);
  const bool qvhd = info.vendor == VIM::VIM_FORMAT_QVHD;
  if (qvhd && reinterpret_cast<const VIM::QvhdFormatInfo*>(info.formatInfo.bytes)->BlockSize == 0)
    return JRV_E_INVALID_ARCHIVE;
  JRV_STATUS rc = CheckLayout();
  // A format without a walk of its own is no finding.
  if (rc == JRV_E_NOT_IMPLEMENTED) return rc;
  if (rc == JRV_OK && qvhd) rc = CheckQvhdBlocks(info);
  if (rc != JRV_OK) CStub1Teletype(kDriveTextKind, kMsgDriveFailedSeeLog, FDISKLOG_FILE_NAME);
  return rc;
}

}  // namespace VDRIVE
