// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of a virtual disk made of archive parts: the disk's size,
// geometry and model, where each part sits, and the sparse store that holds
// every byte outside the parts (tables, boot records). A layout template
// file keeps both in a QBF data file: tag 1 store chunks, tag 4 part
// records, tag 2 the disk record.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/qbfrwb/src/qbfpart.h"

namespace QBF {

class QbfDataFile;

enum TemplateTag : uint32_t { kTagChunk = 1, kTagDisk = 2, kTagPart = 4 };

inline constexpr uint32_t kDiskRecordSize = 512;
inline constexpr uint32_t kPartNameAt = 512;  // a part record is 513 bytes + its name
inline constexpr uint32_t kModelSize = 40;

struct QbfArcLayout {
  QbfPart* part;  // null in a layout loaded from a template
  uint64_t Size;  // sectors
  uint64_t StartSect;
};

// One allocation: this header, then `PartCount` entries sorted by
// `StartSect` and not overlapping (the disk's sector routing relies on it).
struct QbfLayout {
  uint32_t Flags;
  uint32_t SectorSize;
  uint64_t TotalSectors;
  uint64_t Cylinders;
  uint32_t Heads;
  uint32_t Sectors;
  char Model[kModelSize];
  uint32_t PartCount;
  QbfArcLayout* Parts;  // behind the header, in the same allocation
};

// A cleared layout with room for `parts` entries; free it with mm->Free.
QbfLayout* AllocLayout(OMVL::CMemoryManager* mm, uint32_t parts);
// The disk's sector routing reads the parts in order and trusts them to
// lie on the disk: true when the entries are in order, apart and inside
// TotalSectors.
bool LayoutEntriesSound(const QbfLayout& layout);
// Frees a null-terminated list of names and the texts in it.
void FreeNames(OMVL::CMemoryManager* mm, char** names);

// The sparse byte store of the bytes outside the parts.
class QbfRW {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) = 0;
  virtual uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) = 0;
  // One tag-1 record per chunk, in offset order.
  virtual uint32_t Export(QbfDataFile* file) = 0;

 protected:
  virtual ~QbfRW() = default;
};

uint32_t CreateRW(OMVL::CMemoryManager* mm, OMVL::CLog* log, QbfRW** out);

// Writes a template file; the caller keeps the store and the layout.
uint32_t SaveTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file, QbfRW* store,
                      const QbfLayout* layout);

// Reads a template file. Each out pointer given is cleared first and
// receives its result only when the whole load succeeds.
uint32_t LoadTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file, QbfRW** store,
                      QbfLayout** layout, char*** names);

// Builds the store and the layout of the disk an archive set came from;
// takes over each part it places (nulls its entry in `parts`).
uint32_t BuildTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, uint32_t count, QbfPart** parts,
                       QbfRW** store, QbfLayout** layout);

void TraceTemplate(OMVL::CLog* log, const QbfLayout* layout, char* const* names);

}  // namespace QBF
