// SPDX-License-Identifier: GPL-2.0-or-later
// A rename within one folder that a crash cannot leave half-done.
//
// Crash invariant: after every write of such a rename exactly one short
// entry owns the file's cluster chain, and the folder shows the file
// under its old name (or that name's short alias) before the write of
// the short entry's sector, and under its new name (or that name's short
// alias) from that write on. No state has two names on the same
// clusters or a chain without an owner, and fsck.fat -n answers 0 with
// nothing to mend (at most it notes a tail of long-name slots without
// its first part, which readers skip and it leaves as it is).
//
// The owner of a chain can only move in one write when the old and the
// new short entry lie in one sector (the volume's, or the device's when
// that is smaller), so the new slots are placed to end in the sector of
// the old short entry: on its own slots when they fit, else on free
// slots of that sector (and free slots before them). That sector is the
// commit: one write frees the old slots there and writes the new short
// entry with the new long-name slots that lie in it.
//
// A set whose slots lie in several sectors is written around the commit
// so that no first part of a long name is ever left without the short
// entry it names: first the old long-name slots in earlier sectors are
// freed, from the first sector on (what remains is the old name's tail
// in front of its short entry, or the short entry alone, which reads as
// the old short alias); then the commit; then the new long-name slots in
// earlier sectors, from the commit back to the first (the new short
// entry reads under its alias until the first part is written). Each of
// these writes is made durable before the next. When everything lies in
// one sector, the rename is that one write.
//
// When the sector has no room (or the rename goes to another folder),
// the volume writes the new entry before it clears the old one: see
// FatVolume::Rename.
#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

bool FreeSlot(const uint8_t* s) { return s[0] == SLOT_FREE || s[0] == SLOT_END; }

}  // namespace

uint64_t Dir::WriteUnit(size_t i) const {
  // What a disk writes whole: the volume's sector, or the device's when
  // that is smaller.
  const uint32_t device = vol_.dev().sectorSize();
  const uint32_t sector = vol_.geo().bytesPerSector;
  const uint32_t unit = device && device < sector ? device : sector;
  return SlotOffset(i) / unit;
}

bool Dir::RoomInSector(const DirItem& item, size_t count, size_t* last) const {
  const uint64_t commit = WriteUnit(item.shortSlot);
  const size_t n = slotCount();
  size_t end = 0;  // the first end mark: nothing behind it is read
  while (end < n && slot(end)[0] != SLOT_END) ++end;
  auto usable = [&](size_t i) {
    return (i >= item.firstSlot && i <= item.shortSlot) || FreeSlot(slot(i));
  };
  auto fits = [&](size_t at) {
    if (at + 1 < count) return false;
    const size_t first = at + 1 - count;
    // Slots past the end mark become readable only when the end mark
    // moves behind them and nothing but end marks follow.
    if (first > end) return false;
    if (at >= end && at + 1 < n && slot(at + 1)[0] != SLOT_END) return false;
    for (size_t i = first; i <= at; ++i)
      if (!usable(i)) return false;
    return true;
  };
  // The old short slot first: the entry keeps its place.
  if (fits(item.shortSlot)) {
    *last = item.shortSlot;
    return true;
  }
  // Then the other slots of its sector, which lie next to it.
  size_t from = item.shortSlot;
  while (from > 0 && WriteUnit(from - 1) == commit) --from;
  for (size_t at = from; at < n && WriteUnit(at) == commit; ++at) {
    if (fits(at)) {
      *last = at;
      return true;
    }
  }
  return false;
}

uint32_t Dir::RenameInSector(const DirItem& item, const std::u16string& name, DirItem* renamed,
                             InSector* outcome) {
  *outcome = InSector::NoRoom;
  if (!vol_.writable()) return OMVL_E_ACCESS_DENIED;
  EntrySet set;
  uint32_t rc = MakeSet(name, item.entry, item.shortSlot, &set);
  if (rc) return rc;
  const size_t count = set.count();
  size_t last = 0;
  if (!RoomInSector(item, count, &last)) return 0;
  const size_t first = last + 1 - count;

  // The region the rename changes, as it is, with the old slots freed,
  // and as it will be.
  const size_t lo = std::min(first, item.firstSlot);
  const size_t hi = std::max(last, item.shortSlot);
  const size_t bytes = (hi - lo + 1) * kDirEntrySize;
  const uint8_t* now = &data_[lo * kDirEntrySize];
  const std::vector<uint8_t> freed = [&] {
    std::vector<uint8_t> image(now, now + bytes);
    for (size_t i = item.firstSlot; i <= item.shortSlot; ++i)
      image[(i - lo) * kDirEntrySize] = SLOT_FREE;
    return image;
  }();
  std::vector<uint8_t> after = freed;
  std::memcpy(&after[(first - lo) * kDirEntrySize], set.slots.data(), set.slots.size());

  // The region in runs of slots that one sector holds, in folder order;
  // the last run holds both short entries.
  std::vector<std::pair<size_t, size_t>> runs;  // [first, end) slots
  for (size_t i = lo; i <= hi; ++i) {
    if (runs.empty() || WriteUnit(i) != WriteUnit(runs.back().first))
      runs.push_back({i, i + 1});
    else
      runs.back().second = i + 1;
  }
  // Puts one run's slots of an image into the folder and writes them
  // when they change. A disk may reorder writes it was not told to make
  // durable, so each write after the first waits for the one before.
  bool wrote = false;
  auto put = [&](const std::pair<size_t, size_t>& run, const std::vector<uint8_t>& image) {
    uint8_t* to = Raw(run.first);
    const uint8_t* from = &image[(run.first - lo) * kDirEntrySize];
    const size_t length = (run.second - run.first) * kDirEntrySize;
    if (std::memcmp(to, from, length) == 0) return 0u;
    if (wrote) {
      if (uint32_t flushed = vol_.dev().flush()) return flushed;
    }
    wrote = true;
    std::memcpy(to, from, length);
    return Store(run.first, run.second - run.first);
  };
  index_.reset();  // names and slots change under it
  const size_t commit = runs.size() - 1;
  for (size_t r = 0; r < commit; ++r)
    if ((rc = put(runs[r], freed))) return rc;
  if ((rc = put(runs[commit], after))) return rc;
  for (size_t r = commit; r-- > 0;)
    if ((rc = put(runs[r], after))) return rc;

  renamed->entry = set.entry;
  renamed->firstSlot = first;
  renamed->shortSlot = last;
  renamed->hasLongName = set.hasLongName;
  renamed->name = set.shown;
  *outcome = InSector::Renamed;
  return 0;
}

}  // namespace omvl::fat
