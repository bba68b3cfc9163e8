// SPDX-License-Identifier: GPL-2.0-or-later
// The layout template's sparse store and its factory.
#include "compat/omvl/services/omvl_base.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfsparse.h"

namespace QBF {

namespace {

// Serves the layout template's byte store by passing reads and writes to a SparseChunks chain and
// exporting that chain as data file records. CreateRW allocates the object from the caller's
// memory manager; it ends through Destroy, as the destructor is private, and its chunks go with
// it.
class QbfRWImpl final : public QbfRW, public OMVL::CMemBased {
 public:
  QbfRWImpl(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : OMVL::CMemBased(mm), m_log(log), m_chunks(mm, log, kUnitTemplate) {}

  void Destroy() override { delete this; }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    return m_chunks.Read(offset, buffer, length);
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    return m_chunks.Write(offset, buffer, length);
  }
  uint32_t Export(QbfDataFile* file) override {
    if (!file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
    // The head goes out with the bytes, because TakeRecord takes the offset and length from it on
    // loading. A failing AddData ends the walk, with earlier chunks already handed over.
    return m_chunks.ForEach([&](const uint8_t* chunk, uint32_t size) -> uint32_t {
      const QbfTagData record{kTagChunk, chunk, size};
      const uint32_t rc = file->AddData(&record);
      return rc ? Fail(m_log, rc, kUnitTemplate, __LINE__) : 0;
    });
  }

 private:
  ~QbfRWImpl() override = default;
  OMVL::CLog* m_log;
  SparseChunks m_chunks;
};

}  // namespace

uint32_t CreateRW(OMVL::CMemoryManager* mm, OMVL::CLog* log, QbfRW** out) {
  // Cleared before the checks, so a failed call leaves null behind.
  if (out) *out = nullptr;
  if (!mm || !out) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
  auto* store = new (mm) QbfRWImpl(mm, log);
  if (!store) return Fail(log, JRV_E_NO_MEMORY, kUnitTemplate, __LINE__);
  *out = store;
  return 0;
}

}  // namespace QBF
