// SPDX-License-Identifier: GPL-2.0-or-later
// Saving, loading and tracing layout templates.
#include <cstring>
#include <vector>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfsparse.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {

// Destroys the data file object on every way out.
struct DataFileHolder {
  QbfDataFile* file = nullptr;
  ~DataFileHolder() {
    if (file) file->Destroy();
  }
};

// ReadDiskRecord must use the same offsets. Bytes 32 to 39 are not assigned and stay zero from the
// memset.
void FillDiskRecord(uint8_t* rec, const QbfLayout& l) {
  std::memset(rec, 0, kDiskRecordSize);
  le::put<uint32_t>(rec, l.Flags);
  le::put<uint32_t>(rec + 4, l.SectorSize);
  le::put<uint64_t>(rec + 8, l.TotalSectors);
  le::put<uint64_t>(rec + 16, l.Cylinders);
  le::put<uint32_t>(rec + 24, l.Heads);
  le::put<uint32_t>(rec + 28, l.Sectors);
  std::memcpy(rec + 40, l.Model, kModelSize);
}

// Reads without a length check; TakeRecord has already refused a disk record of another size.
void ReadDiskRecord(const uint8_t* rec, QbfLayout* l) {
  l->Flags = le::u32(rec);
  l->SectorSize = le::u32(rec + 4);
  l->TotalSectors = le::u64(rec + 8);
  l->Cylinders = le::u64(rec + 16);
  l->Heads = le::u32(rec + 24);
  l->Sectors = le::u32(rec + 28);
  std::memcpy(l->Model, rec + 40, kModelSize);
}

// Writes one record per entry in array order, then one disk record. That order matters: on
// loading, entry i and name i both come from the i-th part record.
uint32_t SaveParts(OMVL::CMemoryManager* mm, OMVL::CLog* log, QbfDataFile* data,
                   const QbfLayout& layout) {
  for (uint32_t i = 0; i < layout.PartCount; ++i) {
    const QbfArcLayout& entry = layout.Parts[i];
    const char* name = entry.part ? entry.part->GetName() : nullptr;
    const size_t nameLen = safe_strlen(name);
    // Keeps the sum below within 32 bits, so the cast cannot cut it.
    if (nameLen > UINT32_MAX - kPartNameAt - 1)
      return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
    // The extra byte stays zero and closes the name. A 5-letter name makes a record of kPartNameAt
    // + 6 bytes, from which MakeNames gets the length 5 again.
    const auto size = static_cast<uint32_t>(kPartNameAt + 1 + nameLen);
    auto* rec = static_cast<uint8_t*>(mm->Malloc(size));
    if (!rec) return Fail(log, JRV_E_NO_MEMORY, kUnitTemplate, __LINE__);
    std::memset(rec, 0, size);
    le::put<uint64_t>(rec, entry.Size);
    le::put<uint64_t>(rec + 8, entry.StartSect);
    if (nameLen) std::memcpy(rec + kPartNameAt, name, nameLen);
    const QbfTagData record{kTagPart, rec, size};
    const uint32_t rc = data->AddData(&record);
    // Freed before the status is looked at, so a failed AddData does not leak the record.
    mm->Free(rec);
    if (rc) return rc;
  }
  uint8_t disk[kDiskRecordSize];
  FillDiskRecord(disk, layout);
  const QbfTagData record{kTagDisk, disk, kDiskRecordSize};
  return data->AddData(&record);
}

// What a load collects before anything is handed out.
struct Loaded {
  // Whole part records in file order; MakeLayout reads the numbers at their front, MakeNames the
  // name behind them.
  std::vector<std::vector<uint8_t>> parts;
  std::vector<uint8_t> disk;
};

// Sends one record where its tag says: chunks straight into the store, part and disk records into
// `loaded`. Unknown tags and records the caller did not ask for are passed over with status 0.
uint32_t TakeRecord(OMVL::CLog* log, const QbfTagData& item, QbfRW* store, bool wantParts,
                    bool wantDisk, Loaded* loaded) {
  const auto* bytes = static_cast<const uint8_t*>(item.data);
  switch (item.tag) {
    case kTagChunk: {
      if (!store) return 0;
      // The size test comes first because it guards both the read at byte 8 and the subtraction. A
      // 20-byte record must state a length of 8 behind its 12-byte head.
      if (item.length < kChunkHeadSize || le::u32(bytes + 8) != item.length - kChunkHeadSize)
        return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
      const uint32_t rc =
          store->WriteBytes(le::u64(bytes), bytes + kChunkHeadSize, item.length - kChunkHeadSize);
      return rc ? Fail(log, rc, kUnitTemplate, __LINE__) : 0;
    }
    case kTagPart:
      if (!wantParts) return 0;
      // MakeNames subtracts kPartNameAt + 1 from this size, which would wrap for a shorter record.
      if (item.length < kPartNameAt + 1)
        return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
      loaded->parts.emplace_back(bytes, bytes + item.length);
      return 0;
    case kTagDisk:
      if (!wantDisk) return 0;
      if (item.length != kDiskRecordSize)
        return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
      loaded->disk.assign(bytes, bytes + item.length);  // the last one counts
      return 0;
    default:
      return 0;
  }
}

// A part's name is joined to the folder of the template to open the part:
// a name that is a folder step, or holds a separator or a zero byte, could
// reach a file outside that folder and is refused.
bool SafePartName(const uint8_t* name, size_t len) {
  // Only the exact names are folder steps; a name such as "..a" passes.
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (size_t i = 0; i < len; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == 0) return false;
  return true;
}

uint32_t MakeLayout(OMVL::CMemoryManager* mm, OMVL::CLog* log, const Loaded& loaded,
                    QbfLayout** out) {
  // Without the disk record there is no TotalSectors to check the entries against.
  if (loaded.disk.empty()) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
  QbfLayout* layout = AllocLayout(mm, static_cast<uint32_t>(loaded.parts.size()));
  if (!layout) return Fail(log, JRV_E_NO_MEMORY, kUnitTemplate, __LINE__);
  ReadDiskRecord(loaded.disk.data(), layout);
  layout->PartCount = static_cast<uint32_t>(loaded.parts.size());
  for (uint32_t i = 0; i < layout->PartCount; ++i) {
    // Only the place and size are known here; the names travel separately, from MakeNames.
    layout->Parts[i].part = nullptr;
    layout->Parts[i].Size = le::u64(loaded.parts[i].data());
    layout->Parts[i].StartSect = le::u64(loaded.parts[i].data() + 8);
  }
  if (!LayoutEntriesSound(*layout)) {
    // One call frees the entries too, since AllocLayout puts them in the same block.
    mm->Free(layout);
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
  }
  *out = layout;
  return 0;
}

// Builds an array of names in part order, closed by a null pointer. The caller frees it with
// FreeNames.
uint32_t MakeNames(OMVL::CMemoryManager* mm, OMVL::CLog* log, const Loaded& loaded, char*** out) {
  const size_t count = loaded.parts.size();
  auto** names = static_cast<char**>(mm->Malloc((count + 1) * sizeof(char*)));
  if (!names) return Fail(log, JRV_E_NO_MEMORY, kUnitTemplate, __LINE__);
  // The zeroed slots let FreeNames stop at the first name not yet made when the loop fails midway.
  std::memset(names, 0, (count + 1) * sizeof(char*));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* name = loaded.parts[i].data() + kPartNameAt;
    // The name is what lies before the record's last byte, which the
    // writer makes its zero; a zero is put behind it whatever that byte is.
    const size_t len = loaded.parts[i].size() - kPartNameAt - 1;
    if (!SafePartName(name, len)) {
      FreeNames(mm, names);
      return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
    }
    // An empty name still gets its one-byte string: a null pointer here would end the array early.
    names[i] = static_cast<char*>(mm->Malloc(len + 1));
    if (!names[i]) {
      FreeNames(mm, names);
      return Fail(log, JRV_E_NO_MEMORY, kUnitTemplate, __LINE__);
    }
    std::memcpy(names[i], name, len);
    names[i][len] = 0;
  }
  *out = names;
  return 0;
}

// The first record is already current when the loop starts, so GetData comes before LoadNext. A
// failure leaves earlier chunks in the store; LoadTemplate then destroys it.
uint32_t ReadItems(OMVL::CLog* log, QbfDataFile* data, QbfRW* store, bool wantParts, bool wantDisk,
                   Loaded* loaded) {
  while (!data->IsEOF()) {
    QbfTagData item{};
    data->GetData(&item);
    if (const uint32_t rc = TakeRecord(log, item, store, wantParts, wantDisk, loaded)) return rc;
    if (const uint32_t rc = data->LoadNext()) return rc;
  }
  return 0;
}

}  // namespace

// Header and entries share one zeroed block, with Parts pointing right behind the header, so a
// single Free on the layout releases both. PartCount stays 0 and is the caller's to set.
QbfLayout* AllocLayout(OMVL::CMemoryManager* mm, uint32_t parts) {
  const size_t size = sizeof(QbfLayout) + size_t{parts} * sizeof(QbfArcLayout);
  auto* raw = static_cast<uint8_t*>(mm->Malloc(size));
  if (!raw) return nullptr;
  std::memset(raw, 0, size);
  auto* layout = static_cast<QbfLayout*>(static_cast<void*>(raw));
  layout->Parts = static_cast<QbfArcLayout*>(static_cast<void*>(raw + sizeof(QbfLayout)));
  return layout;
}

// Entries must be sorted, must not overlap and must end on the disk; gaps are allowed. With one
// entry at 100 of 200 sectors, the next may start at 300 but not at 299.
bool LayoutEntriesSound(const QbfLayout& l) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < l.PartCount; ++i) {
    const QbfArcLayout& e = l.Parts[i];
    // Size is compared first so that the subtraction cannot wrap. Passing all three tests also
    // means the sum for `end` stays within TotalSectors.
    if (e.StartSect < end || e.Size > l.TotalSectors || e.StartSect > l.TotalSectors - e.Size)
      return false;
    end = e.StartSect + e.Size;
  }
  return true;
}

void FreeNames(OMVL::CMemoryManager* mm, char** names) {
  if (!names) return;
  // Stops at the closing null, which is why a names array must not hold a null in the middle.
  for (char** n = names; *n; ++n) mm->Free(*n);
  mm->Free(names);
}

// Either `store` or `layout` may be null, and its records are then left out. Chunks are written
// first, then the parts and the disk record.
uint32_t SaveTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file, QbfRW* store,
                      const QbfLayout* layout) {
  if (!mm || !file) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
  DataFileHolder data;
  if (const uint32_t rc = CreateDataFile(mm, log, file, &data.file))
    return Fail(log, rc, kUnitTemplate, __LINE__);
  if (store) {
    if (const uint32_t rc = store->Export(data.file)) return Fail(log, rc, kUnitTemplate, __LINE__);
  }
  if (layout) {
    if (const uint32_t rc = SaveParts(mm, log, data.file, *layout)) return rc;
  }
  // Reached only when every record was accepted; on an earlier return the holder destroys the data
  // file object without this call.
  return data.file->Finalize();
}

// Each output may be null when the caller does not want it. Results are built in locals and handed
// out together at the end, so after a failure the outputs are null.
uint32_t LoadTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFile* file, QbfRW** store,
                      QbfLayout** layout, char*** names) {
  if (store) *store = nullptr;
  if (layout) *layout = nullptr;
  if (names) *names = nullptr;
  if (!mm || !file) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitTemplate, __LINE__);
  DataFileHolder data;
  if (const uint32_t rc = OpenDataFile(mm, log, file, &data.file))
    return Fail(log, rc, kUnitTemplate, __LINE__);
  // Stays null when no store is wanted, which makes TakeRecord skip the chunks.
  QbfRW* newStore = nullptr;
  if (store) {
    if (const uint32_t rc = CreateRW(mm, log, &newStore))
      return Fail(log, rc, kUnitTemplate, __LINE__);
  }
  Loaded loaded;
  QbfLayout* newLayout = nullptr;
  char** newNames = nullptr;
  // Part records are needed for the layout as well as for the names. When only names are wanted, a
  // missing disk record is no error, because MakeLayout is not run.
  uint32_t rc = ReadItems(log, data.file, newStore, layout || names, layout != nullptr, &loaded);
  if (rc == 0 && layout) rc = MakeLayout(mm, log, loaded, &newLayout);
  // The names are checked whenever part records are read, so that a caller
  // asking only for the layout is not handed entries of unusable names.
  if (rc == 0 && !loaded.parts.empty()) rc = MakeNames(mm, log, loaded, &newNames);
  // ReadItems may have filled the store before a later step failed, so all three results are
  // undone here.
  if (rc) {
    if (newStore) newStore->Destroy();
    if (newLayout) mm->Free(newLayout);
    FreeNames(mm, newNames);
    return rc;
  }
  if (store) *store = newStore;
  if (layout) *layout = newLayout;
  // For a template without part records this hands out null, not an empty array.
  if (names) {
    *names = newNames;
  } else {
    FreeNames(mm, newNames);
  }
  return 0;
}

// Names come from `names` when it is given, otherwise from the parts themselves; a loaded layout
// has no parts, so its names must be passed in.
void TraceTemplate(OMVL::CLog* log, const QbfLayout* layout, char* const* names) {
  if (!log || !layout) return;
  char hex[33];
  auto wide = [&](uint64_t v) {
    // num2str returns the digit count, here 16, which is where the closing zero goes. The buffer
    // is shared, so one message can hold only one result of `wide`.
    hex[num2str(v, hex, 32, 16, 16)] = 0;
    return hex;
  };
  // One byte longer than the field, so a model that fills all of it still ends in a zero.
  char model[kModelSize + 1] = {};
  std::memcpy(model, layout->Model, kModelSize);
  log->AddMessage("QBF layout\n");
  log->AddMessage("Flags:        0x%08x\n", layout->Flags);
  log->AddMessage("SectorSize:   0x%08x\n", layout->SectorSize);
  log->AddMessage("TotalSectors: 0x%s\n", wide(layout->TotalSectors));
  log->AddMessage("Cylinders:    0x%s\n", wide(layout->Cylinders));
  log->AddMessage("Heads:        0x%08x\n", layout->Heads);
  log->AddMessage("Sectors:      0x%08x\n", layout->Sectors);
  log->AddMessage("Model:        %s\n", model);
  log->AddMessage("\n");
  log->AddMessage("%u parts:\n", layout->PartCount);
  bool namesLeft = names != nullptr;
  for (uint32_t i = 0; i < layout->PartCount; ++i) {
    const QbfArcLayout& e = layout->Parts[i];
    const char* name = nullptr;
    if (names) {
      // Once the closing null is met, later slots are no longer read, so an array with fewer names
      // than PartCount is not overrun.
      if (namesLeft && !names[i]) namesLeft = false;
      name = namesLeft ? names[i] : nullptr;
    } else if (e.part) {
      name = e.part->GetFileName(0);
    }
    log->AddMessage("---------------------------------");
    if (name) log->AddMessage("  Name:       %s\n", name);
    log->AddMessage("  StartSect:  0x%s\n", wide(e.StartSect));
    log->AddMessage("  Size:       0x%s\n", wide(e.Size));
  }
}

}  // namespace QBF
