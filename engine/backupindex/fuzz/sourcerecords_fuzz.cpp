// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the source records an archive header holds: the first
// input byte picks the record (bit 0 disk, bit 1 legacy form, bit 2 the
// archive's GPT-disk flag), the rest is the handle area, exactly as long as
// the header would say. The reader refuses an area shorter than its form
// and never reads past it, and what it reports holds together: used
// sectors within the size, the size limited to the file system within the
// size, a minimum within the size, an archived disk never offline. A
// current-form record read back and written again keeps its stored fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/backupindex/sourcerecords.h"

namespace {

using namespace SourceRecords;

struct FuzzModel final : SourceModel {
  uint8_t TypeUnHidden(uint8_t type) const override { return type & 0xEF; }
  bool IsSupportedType(uint8_t type) const override { return type == 0x07 || type == 0x0C; }
  uint64_t MaxFsSize(bool formatted, uint8_t, uint32_t cluster, uint32_t) const override {
    return formatted ? uint64_t(cluster) << 32 : ~0ull;
  }
  const char* GptTypeText(const GUID& type) const override {
    return type.Data1 & 1 ? "a type name long enough to be a real one" : "";
  }
  const char* LdmTypeText(uint32_t layout) const override { return layout & 1 ? "simple" : ""; }
  bool FatAbove32GiB() const override { return false; }
};

void Check(bool holds) {
  if (!holds) std::abort();
}

void ReadPartition(const uint8_t* area, size_t length, RecordForm form) {
  static const FuzzModel model;
  _PARTITION_INFO info{};
  const JRV_STATUS rc =
      FillPartInfoFromHandle(area, length, &info, {.form = form, .model = &model});
  Check(rc == (length >= PartRecordBytes(form) ? JRV_OK : JRV_E_INVALID_ARCHIVE));
  Check(uint32_t(info.unused0) == sizeof info);
  if (rc != JRV_OK) return;
  const uint64_t size = info.Size;
  Check(uint32_t(info.sectorSize) != 0);
  Check(uint64_t(info.UsedSize) <= size);
  Check(uint64_t(info.maxSize) <= size);
  Check(uint64_t(info.minSize) <= size);
  Check(info.gptTypeDescription[sizeof info.gptTypeDescription - 1] == 0);
  // The walk over a disk archive's records reads only where the partition
  // lay; it must agree with the full reading.
  const SourceRecords::PartPlace place = SourceRecords::StoredPartPlace(area, form);
  Check(place.primary == ((uint64_t(info.stateFlags) & PINFO_PRIMARY) != 0));
  Check(place.extended == ((uint64_t(info.stateFlags) & PINFO_EXTENDED) != 0));
  if (form != RecordForm::Current) return;
  // A record written from what was read reads back to the same record:
  // every derived value settles after one reading but the two minimum
  // sizes, which gain their slack on every reading.
  std::vector<uint8_t> once(kPartRecordBytes), twice(kPartRecordBytes);
  Check(FillPartHandleFromInfo(once.data(), once.size(), &info) == JRV_OK);
  _PARTITION_INFO again{};
  Check(FillPartInfoFromHandle(once.data(), once.size(), &again, {.form = form, .model = &model}) ==
        JRV_OK);
  Check(FillPartHandleFromInfo(twice.data(), twice.size(), &again) == JRV_OK);
  constexpr size_t kMinimums = 1100, kMinimumsEnd = 1116;
  Check(std::memcmp(once.data(), twice.data(), kMinimums) == 0);
  Check(std::memcmp(once.data() + kMinimumsEnd, twice.data() + kMinimumsEnd,
                    kPartRecordBytes - kMinimumsEnd) == 0);
}

void ReadDisk(const uint8_t* area, size_t length, RecordForm form, bool gptDisk) {
  _DISK_INFO info{};
  const JRV_STATUS rc =
      FillDiskInfoFromHandle(area, length, &info, {.form = form, .gptDisk = gptDisk});
  Check(rc == (length >= DiskRecordBytes(form) ? JRV_OK : JRV_E_INVALID_ARCHIVE));
  Check(uint32_t(info.zero) == sizeof info);
  if (rc != JRV_OK) return;
  Check((info.properties[0] & DINFO_OFFLINE) == 0);
  Check(uint64_t(info.minSize) == uint64_t(info.size));
  if (form != RecordForm::Current) return;
  std::vector<uint8_t> record(kDiskRecordBytes);
  Check(FillDiskHandleFromInfo(record.data(), record.size(), &info) == JRV_OK);
  _DISK_INFO again{};
  Check(FillDiskInfoFromHandle(record.data(), record.size(), &again, {.form = form}) == JRV_OK);
  Check(std::memcmp(&info, &again, sizeof info) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  // The area on the heap at its stated length, so that a read past it
  // is caught.
  const size_t length = size - 1;
  std::vector<uint8_t> area(data + 1, data + size);
  const uint8_t* bytes = length ? area.data() : data + 1;
  const RecordForm form = (pick & 2) ? RecordForm::Legacy : RecordForm::Current;
  if (pick & 1)
    ReadDisk(bytes, length, form, (pick & 4) != 0);
  else
    ReadPartition(bytes, length, form);
  return 0;
}
