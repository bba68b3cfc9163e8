// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test of a sector range (VerifySectors): every sector is read
// once; a chunk that fails is read again sector by sector, so the list
// names exactly the sectors that cannot be read. Adjacent bad sectors are
// joined into one range. Nothing is written.
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_rwblock.h"
#include "compat/omvl/omvl_services.h"
#include "compat/omvl/src/core/guard.h"

namespace {

constexpr uint32_t kChunkSectors = 256;

struct BadRanges {
  std::vector<OMVL::BadSectorRange> list;

  void Add(uint64_t sector) {
    if (!list.empty()) {
      OMVL::BadSectorRange& last = list.back();
      if (static_cast<uint64_t>(last.first) + static_cast<uint64_t>(last.count) == sector) {
        last.count = static_cast<uint64_t>(last.count) + 1;
        return;
      }
    }
    OMVL::BadSectorRange r{};
    r.first = sector;
    r.count = 1;
    list.push_back(r);
  }

  // The list with its end marker in memory of mm, or null when empty.
  uint32_t Hand(OMVL::CMemoryManager* mm, OMVL::BadSectorRange** out) const {
    if (list.empty()) return 0;
    const size_t bytes = (list.size() + 1) * sizeof(OMVL::BadSectorRange);
    auto* mem = static_cast<OMVL::BadSectorRange*>(mm->Malloc(bytes));
    if (!mem) return OMVL::OMVL_E_NO_MEMORY;
    std::memcpy(mem, list.data(), list.size() * sizeof(OMVL::BadSectorRange));
    std::memset(mem + list.size(), 0, sizeof(OMVL::BadSectorRange));
    *out = mem;
    return 0;
  }
};

}  // namespace

uint32_t VerifySectors(uint64_t first, uint64_t count, OMVL::CRWBlock* block,
                       OMVL::CMemoryManager* mm, OMVL::IMessage* msg, uint32_t,
                       OMVL::BadSectorRange** bad) {
  if (bad) *bad = nullptr;
  if (!block || !mm || !bad) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint64_t total = block->GetNumberOfBlocks();
  if (first > total || count > total - first) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint32_t sector = block->GetBlockSize();
  if (sector == 0) return OMVL::OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunkSectors) * sector);
    BadRanges found;
    if (msg) msg->NewProgress(OMVL::PROGRESS_MAIN, count, "Verifying sectors");
    for (uint64_t done = 0; done < count;) {
      if (msg && msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
      const uint64_t at = first + done;
      const uint32_t n = count - done < kChunkSectors ? static_cast<uint32_t>(count - done)
                                                      : kChunkSectors;
      if (block->ReadBlocks(at, buffer.data(), n) != 0) {
        for (uint32_t i = 0; i < n; ++i)
          if (block->ReadBlocks(at + i, buffer.data(), 1) != 0) found.Add(at + i);
      }
      done += n;
      if (msg) msg->SetPos(done);
    }
    return found.Hand(mm, bad);
  });
}
