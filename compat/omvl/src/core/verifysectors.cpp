// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test: every sector of a range is read; those that cannot be
// read are answered as ranges. Reads go in large pieces and only a piece
// that fails is read again sector by sector, so a sound disk costs one
// pass. Nothing is written.
#include <algorithm>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/core/guard.h"

namespace {

constexpr uint32_t kPieceSectors = 256;

struct Range {
  uint64_t first, count;
};

void AddBad(std::vector<Range>* bad, uint64_t sector) {
  if (!bad->empty() && bad->back().first + bad->back().count == sector) {
    ++bad->back().count;
    return;
  }
  bad->push_back({sector, 1});
}

}  // namespace

uint32_t VerifySectors(uint64_t first, uint64_t count, OMVL::CRWBlock* block,
                       OMVL::CMemoryManager* mm, OMVL::IMessage* msg, uint32_t,
                       OMVL::BadSectorRange** bad) {
  if (bad) *bad = nullptr;
  if (!block || !mm || !bad) return OMVL::OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    OMVL::CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    const uint64_t total = block->GetNumberOfBlocks();
    if (first > total || count > total - first) return OMVL::OMVL_E_BAD_PARAMETER;
    std::vector<uint8_t> buffer(static_cast<size_t>(kPieceSectors) * block->GetBlockSize());
    std::vector<Range> found;
    if (msg) msg->NewProgress(OMVL::PROGRESS_MAIN, count, "Verifying sectors");
    for (uint64_t done = 0; done < count;) {
      if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPieceSectors, count - done));
      const uint64_t at = first + done;
      if (block->ReadBlocks(at, buffer.data(), n) != 0)
        for (uint32_t k = 0; k < n; ++k)
          if (block->ReadBlocks(at + k, buffer.data(), 1) != 0) AddBad(&found, at + k);
      done += n;
      if (msg) msg->SetPos(done);
    }
    if (found.empty()) return 0u;
    auto* list = static_cast<OMVL::BadSectorRange*>(
        mm->Malloc((found.size() + 1) * sizeof(OMVL::BadSectorRange)));
    if (!list) return OMVL::OMVL_E_NO_MEMORY;
    for (size_t i = 0; i < found.size(); ++i) {
      list[i].first = found[i].first;
      list[i].count = found[i].count;
    }
    list[found.size()].first = 0;
    list[found.size()].count = 0;
    *bad = list;
    return 0u;
  });
}
