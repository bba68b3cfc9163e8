// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

namespace {

// Steps through length-prefixed records nested two deep: disks in an archive, partitions in a
// disk. DiskChain and PartChain set the bounds, and Chain::Next does the stepping for the check,
// the counts and the lookups alike. No state is kept between calls, so each lookup starts again at
// the first record. The check alone demands that the records fill their parent exactly; the counts
// and lookups just stop at a record that does not fit.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A chain of records that follow each other inside a parent: the parent's
// stored length bounds every record, each record is at least its fixed
// part (so a walk always moves on) and no longer than what remains.
struct Chain {
  const uint8_t* base;  // the parent
  uint64_t end;         // the parent's stored length
  uint64_t at;          // the next record's offset
  uint32_t left;        // records the parent says follow
  uint32_t fixed;       // the records' fixed size

  // The next record, or null at the end (broken false) or at a record that
  // does not fit (broken true).
  const uint8_t* Next(bool* broken) {
    *broken = false;
    if (left == 0) return nullptr;
    // The fixed part has to fit before the length at its start may be read. The sum is in 64 bits,
    // so large stored lengths cannot wrap past the test.
    if (at + fixed > end) {
      *broken = true;
      return nullptr;
    }
    const uint8_t* rec = base + at;
    const uint32_t length = le::u32(rec);
    // With end 100, at 80 and fixed 16, a length of 24 passes the first test (96) but fails here
    // (104). A length of 0 is refused, as it would leave the walk in place.
    if (length < fixed || at + length > end) {
      *broken = true;
      return nullptr;
    }
    at += length;
    --left;
    return rec;
  }
};

Chain DiskChain(const VDArc* arc) {
  // The first term makes the sum 64-bit, so large mask list lengths cannot wrap to a low offset.
  const uint64_t start = uint64_t{kVDArcFixedSize} + static_cast<uint32_t>(arc->maskListLength1) +
                         static_cast<uint32_t>(arc->maskListLength2);
  return Chain{reinterpret_cast<const uint8_t*>(arc), static_cast<uint32_t>(arc->length), start,
               static_cast<uint32_t>(arc->diskCount), kVDArcDiskFixedSize};
}

Chain PartChain(const _VDArcDisk* disk) {
  return Chain{reinterpret_cast<const uint8_t*>(disk), static_cast<uint32_t>(disk->length),
               kVDArcDiskFixedSize, static_cast<uint32_t>(disk->partCount), kVDArcPartFixedSize};
}

bool DiskPresent(const _VDArcDisk* disk) { return !(disk->flags & VDARCDISK_NO_DATA); }
bool PartPresent(const _VDArcPart* part) { return !(part->flags & VDARCPART_SKIPPED); }

uint64_t PartListsEnd(const _VDArcPart* part) {
  return uint64_t{kVDArcPartFixedSize} + static_cast<uint32_t>(part->maskListLength1) +
         static_cast<uint32_t>(part->maskListLength2) +
         static_cast<uint32_t>(part->maskListLength3);
}

void SetError(JRV_STATUS* error, JRV_STATUS value) {
  if (error) *error = value;
}

JRV_STATUS CheckDisk(const _VDArcDisk* disk) {
  Chain chain = PartChain(disk);
  bool broken = false;
  while (const uint8_t* rec = chain.Next(&broken)) {
    const auto* part = reinterpret_cast<const _VDArcPart*>(rec);
    // A partition record has no room beyond its lists: lists of 10, 0 and 6 bytes need a length of
    // exactly the fixed size plus 16.
    if (PartListsEnd(part) != static_cast<uint32_t>(part->length)) return JRV_E_INVALID_ARCHIVE;
  }
  // Also catches bytes left over after the last counted record, which Next does not report.
  if (broken || chain.at != chain.end) return JRV_E_INVALID_ARCHIVE;
  return JRV_OK;
}

}  // namespace

JRV_STATUS VD_Arc_CheckVDArc(const VDArc* arc, uint64_t bytesHeld) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  if (bytesHeld < kVDArcFixedSize) return JRV_E_INVALID_ARCHIVE;
  const uint32_t length = arc->length;
  if (length < kVDArcFixedSize || length > bytesHeld) return JRV_E_INVALID_ARCHIVE;
  Chain chain = DiskChain(arc);
  if (chain.at > length) return JRV_E_INVALID_ARCHIVE;
  bool broken = false;
  while (const uint8_t* rec = chain.Next(&broken)) {
    const JRV_STATUS rc = CheckDisk(reinterpret_cast<const _VDArcDisk*>(rec));
    if (rc != JRV_OK) return rc;
  }
  if (broken || chain.at != length) return JRV_E_INVALID_ARCHIVE;
  return JRV_OK;
}

// A record that does not fit ends the count without an error; the result is then the number found
// before it.
uint32_t VD_Arc_GetVDArcDisksNumber(const VDArc* arc) {
  if (!arc) return 0;
  uint32_t n = 0;
  Chain chain = DiskChain(arc);
  bool broken = false;
  while (const uint8_t* rec = chain.Next(&broken))
    if (DiskPresent(reinterpret_cast<const _VDArcDisk*>(rec))) ++n;
  return n;
}

uint32_t VD_Arc_GetVDArcDiskPartsNumber(const _VDArcDisk* disk) {
  if (!disk) return 0;
  uint32_t n = 0;
  Chain chain = PartChain(disk);
  bool broken = false;
  while (const uint8_t* rec = chain.Next(&broken))
    if (PartPresent(reinterpret_cast<const _VDArcPart*>(rec))) ++n;
  return n;
}

const _VDArcDisk* VD_Arc_GetVDArcDisk(const VDArc* arc, uint32_t index, JRV_STATUS* error,
                                      VDRecords which) {
  if (!arc) {
    SetError(error, JRV_E_INVALID_ARCHIVE);
    return nullptr;
  }
  // In 64 bits, so that the last index does not wrap to a count of 0.
  if (uint64_t{index} + 1 > static_cast<uint32_t>(arc->diskCount)) {
    SetError(error, JRV_E_NO_SUCH_DISK);
    return nullptr;
  }
  Chain chain = DiskChain(arc);
  bool broken = false;
  uint32_t seen = 0;
  while (const uint8_t* rec = chain.Next(&broken)) {
    const auto* disk = reinterpret_cast<const _VDArcDisk*>(rec);
    if (which == VDRecords::Present && !DiskPresent(disk)) continue;
    // The index counts after the filter. If the second of three disks has no data, index 1 gives
    // the third disk with Present and the second with All.
    if (seen++ == index) {
      SetError(error, JRV_OK);
      return disk;
    }
  }
  // The early test uses the count of all records, so an index can pass it and still run out among
  // the present ones.
  SetError(error, broken ? JRV_E_INVALID_ARCHIVE : JRV_E_NO_SUCH_DISK);
  return nullptr;
}

_VDArcDisk* VD_Arc_GetVDArcDisk(VDArc* arc, uint32_t index, JRV_STATUS* error, VDRecords which) {
  return const_cast<_VDArcDisk*>(
      VD_Arc_GetVDArcDisk(static_cast<const VDArc*>(arc), index, error, which));
}

const _VDArcPart* VD_Arc_GetVDArcPart(const _VDArcDisk* disk, uint32_t index, JRV_STATUS* error,
                                      VDRecords which) {
  if (!disk) {
    SetError(error, JRV_E_INVALID_ARCHIVE);
    return nullptr;
  }
  if (index == kNoIndex || uint64_t{index} + 1 > static_cast<uint32_t>(disk->partCount)) {
    SetError(error, JRV_E_INCOMPATIBLE_DATA);
    return nullptr;
  }
  Chain chain = PartChain(disk);
  bool broken = false;
  uint32_t seen = 0;
  while (const uint8_t* rec = chain.Next(&broken)) {
    const auto* part = reinterpret_cast<const _VDArcPart*>(rec);
    if (which == VDRecords::Present && !PartPresent(part)) continue;
    if (seen++ == index) {
      SetError(error, JRV_OK);
      return part;
    }
  }
  SetError(error, broken ? JRV_E_INVALID_ARCHIVE : JRV_E_INCOMPATIBLE_DATA);
  return nullptr;
}

// The cast to const picks the other overload; without it the function would call itself without
// end.
_VDArcPart* VD_Arc_GetVDArcPart(_VDArcDisk* disk, uint32_t index, JRV_STATUS* error,
                                VDRecords which) {
  return const_cast<_VDArcPart*>(
      VD_Arc_GetVDArcPart(static_cast<const _VDArcDisk*>(disk), index, error, which));
}

}  // namespace VD_Arc
