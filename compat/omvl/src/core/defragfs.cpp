// SPDX-License-Identifier: GPL-2.0-or-later
// DefragFs: the volume's driver defragments it while the caller's handler
// hears, through the request codes the options name, the analysis before
// anything moves (its answer 0 stops the run there), notices for the user
// and every finished move; the report buffer keeps the analysis and the
// result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {

namespace {

// Options' sort and mode bits as the drivers take them.
constexpr uint32_t kDefragModeSkipSwap = 1u << 0;
// Only the low six bits of the options' sort value reach the driver.
constexpr uint32_t kDefragSortBits = 0x3F;

// Caps at the largest 32-bit value, so a count too big for its report field reads as the maximum
// and not as a small wrapped number.
uint32_t Saturated32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

OMVL_DEFRAG_REPORT MakeReport(const omvl::DefragSummary& s, omvl::FsKind kind, uint32_t stage) {
  OMVL_DEFRAG_REPORT r;
  std::memset(&r, 0, sizeof r);
  r.volumeBytes = s.totalClusters * s.clusterSize;
  // The min keeps the unsigned subtraction from wrapping should the driver count more free
  // clusters than there are.
  r.usedBytes = (s.totalClusters - std::min(s.freeClusters, s.totalClusters)) * s.clusterSize;
  r.files = s.files;
  r.fragments = s.fragments;
  r.folders = Saturated32(s.folders);
  const char* name = omvl::DisplayName(kind);
  // Each character goes into the low byte of a two-byte unit; the high bytes stay zero from the
  // memset. A name too long for the field is cut.
  for (size_t i = 0; name[i] && 2 * i + 1 < sizeof r.fsName; ++i)
    r.fsName[2 * i] = static_cast<uint8_t>(name[i]);
  r.clusterSize = s.clusterSize;
  r.freeClusters = Saturated32(s.freeClusters);
  r.largestFreeRun = Saturated32(s.largestFreeRun);
  r.moved = Saturated32(s.moved);
  r.movedClusters = Saturated32(s.movedClusters);
  r.leftFragmented = Saturated32(s.leftFragmented);
  r.totalClusters = s.totalClusters;
  r.stage = stage;
  r.mostFragments = Saturated32(s.mostFragments);
  r.fragmentedFiles = Saturated32(s.fragmentedFiles);
  if (!s.mostFragmented.empty()) {
    // The one entry, and the list's end behind it.
    constexpr size_t kRoom = sizeof r.entries - sizeof(OMVL_DEFRAG_REPORT_ENTRY) - 4;
    // A longer name is cut to fit. The four bytes held back in kRoom stay zero behind the entry
    // and end the list.
    size_t length = std::min(s.mostFragmented.size(), kRoom);
    // Never half a character.
    while (length < s.mostFragmented.size() && length > 0 &&
           (static_cast<uint8_t>(s.mostFragmented[length]) & 0xC0) == 0x80)
      --length;
    OMVL_DEFRAG_REPORT_ENTRY e;
    e.size = uint32_t(sizeof e + length);
    e.fragments = Saturated32(s.mostFragments);
    e.bytes = 0;
    e.nameLength = uint16_t(length);
    std::memcpy(r.entries, &e, sizeof e);
    std::memcpy(r.entries + sizeof e, s.mostFragmented.data(), length);
  }
  return r;
}

// The driver's host: the handler's requests under the options' codes.
class RequestHost final : public omvl::DefragHost {
 public:
  RequestHost(IMessage* msg, const OMVL_FS_DEFRAG& options, omvl::FsKind kind)
      : msg_(msg), o_(options), kind_(kind) {}

  // True lets the driver go on. Without a message service or a request code nobody can object, so
  // the run proceeds.
  bool Analysed(const omvl::DefragSummary& summary) override {
    OMVL_DEFRAG_REPORT report = MakeReport(summary, kind_, DEFRAG_STAGE_ANALYSIS);
    if (!msg_ || !o_.reportRequest) return true;
    return msg_->SyncRequest(o_.reportRequest, &report) != 0;
  }

  void Notice(const std::string& text) override {
    if (!msg_ || !o_.badClustersRequest) return;
    // The notice's length field has 16 bits, so longer text is cut at 65535 bytes. The record gets
    // one extra zero byte, which ends the text but is not counted in length.
    const size_t length = std::min<size_t>(text.size(), UINT16_MAX);
    std::vector<uint8_t> record(sizeof(OMVL_DEFRAG_NOTICE) + length + 1, 0);
    OMVL_DEFRAG_NOTICE head{};
    head.length = uint16_t(length);
    std::memcpy(record.data(), &head, sizeof head);
    std::memcpy(record.data() + sizeof head, text.data(), length);
    msg_->SyncRequest(o_.badClustersRequest, record.data());
  }

  void Moved(uint64_t source, uint64_t destination, uint64_t count,
             const std::vector<uint8_t>& used) override {
    if (!msg_ || !o_.moveRequest) return;
    // The record's clusters are 32 bits wide; a volume beyond them is
    // drawn no further.
    if (source > UINT32_MAX || destination > UINT32_MAX || count > UINT32_MAX) return;
    // The used map is passed on without a copy, the cast only fitting the record's pointer type.
    // Both record and map are lent for the call.
    OMVL_DEFRAG_MOVE move{uint32_t(source), uint32_t(destination), uint32_t(count),
                          DEFRAG_MOVE_DONE, const_cast<uint8_t*>(used.data())};
    msg_->SyncRequest(o_.moveRequest, &move);
  }

 private:
  IMessage* msg_;
  // Held by reference: the options must outlive the host.
  const OMVL_FS_DEFRAG& o_;
  omvl::FsKind kind_;
};

// The analysis and the result into the caller's buffer, as many as fit.
uint32_t FillReports(const omvl::DefragSummary& analysis, const omvl::DefragSummary* result,
                     omvl::FsKind kind, uint32_t capacity, OMVL_DEFRAG_REPORT* buffer,
                     uint32_t bytes) {
  if (!buffer) return 0;
  // Both the capacity in the options and the buffer's size in bytes limit the count. A capacity of
  // 2 with a buffer that holds one report gives 1, and only the analysis is written.
  const uint32_t room = std::min<uint32_t>(capacity, bytes / sizeof(OMVL_DEFRAG_REPORT));
  uint32_t count = 0;
  if (count < room) {
    // What the run did is no part of the analysis.
    omvl::DefragSummary before = analysis;
    // Both reports may come from the same summary, so the run's own counters are cleared in a
    // copy, leaving the result's figures whole.
    before.moved = before.movedClusters = before.leftFragmented = 0;
    const OMVL_DEFRAG_REPORT r = MakeReport(before, kind, DEFRAG_STAGE_ANALYSIS);
    std::memcpy(&buffer[count++], &r, sizeof r);
  }
  if (result && count < room) {
    const OMVL_DEFRAG_REPORT r = MakeReport(*result, kind, DEFRAG_STAGE_RESULT);
    std::memcpy(&buffer[count++], &r, sizeof r);
  }
  return count;
}

}  // namespace

// Recognises the file system, mounts it through its driver, lets the driver defragment with a host
// that forwards its events, then flushes and fills the caller's reports. All of this runs inside
// Guarded; only the parameter checks come before it.
uint32_t DefragFs(uint32_t /*fsType*/, CMemoryManager* /*mm*/, CRWBlock* block,
                  CStrings* /*strings*/, CTime* /*time*/, IMessage* msg,
                  const OMVL_FS_DEFRAG* options, OMVL_DEFRAG_REPORT* report, uint32_t reportSize,
                  uint32_t* reportCount, void* /*stats*/) {
  // Cleared before the first check, so every early return leaves a count of zero.
  if (reportCount) *reportCount = 0;
  if (!block || !options || options->size < sizeof(OMVL_FS_DEFRAG)) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    // Kept as a named object so that it lasts to the end of the lambda; declared first, it is
    // destroyed after the device and the volume that work on the block.
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    const omvl::Recognition seen = omvl::Recognise(dev);
    if (seen.status) return seen.status;
    const omvl::FsDriver* driver = seen.driver;
    if (!driver || !driver->Mount) return OMVL_E_UNKNOWN_FS;
    const bool writable = !block->IsReadOnly();
    std::unique_ptr<omvl::FsVolume> vol;
    if (uint32_t rc = driver->Mount(dev, writable, &vol)) return rc;
    if (!vol) return OMVL_E_BAD_STATE;

    omvl::DefragOptions opts;
    opts.sort = options->sort & kDefragSortBits;
    opts.skipSwap = (options->mode & kDefragModeSkipSwap) != 0;
    RequestHost host(msg, *options, seen.kind);
    omvl::Progress progress;
    progress.msg = msg;
    omvl::DefragSummary summary;
    const uint32_t rc = vol->Defragment(opts, &host, &summary, &progress);
    // Flushed even when the run failed, since clusters may have moved by then; the volume is
    // released before the reports are filled.
    const uint32_t flushed = vol->Flush();
    vol.reset();
    const uint64_t items = summary.files + summary.folders;
    omvl::Trace(
        "omvl: defragmentation of %s: %llu of %llu files fragmented, %llu moved, %llu "
        "left: 0x%08X\n",
        omvl::KindName(seen.kind), static_cast<unsigned long long>(summary.fragmentedFiles),
        static_cast<unsigned long long>(items), static_cast<unsigned long long>(summary.moved),
        static_cast<unsigned long long>(summary.leftFragmented), rc);
    // A summary without clusters means no analysis to report, so the count stays zero. After a
    // failed run the caller gets the analysis alone, without a result.
    if (rc != OMVL_E_NOT_SUPPORTED && summary.totalClusters) {
      const uint32_t count = FillReports(summary, rc ? nullptr : &summary, seen.kind,
                                         options->reportCapacity, report, reportSize);
      if (reportCount) *reportCount = count;
    }
    // The run's own error comes first; the flush status shows only when the run succeeded.
    return rc ? rc : flushed;
  });
}

}  // namespace OMVL
