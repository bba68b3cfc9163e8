// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compat/omvl/omvl_checknotes.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_file.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_resizer.h"
#include "compat/omvl/src/fat/fat_time.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// Checks the structures of a FAT volume against each other and, on request, repairs them.
// FatVolume::Check tests the conditions and hands over to Checker::Run, which goes through the
// boot sector, the FAT copies, the folder tree, the lost clusters and the FSInfo sector in that
// order. The steps share the FAT held in memory, which repairs change, and owner_, which records
// who claimed each cluster. The order matters: lost clusters can be told only once the whole tree
// has made its claims, and free clusters counted only once the chains are settled. Changed folder
// entries are written after the FAT changes they rest on.
constexpr uint32_t kCutOff = 0xFFFFFFFF;  // owner of clusters cut off a chain
// Bounds the report's text only; findings past this many are still counted.
constexpr size_t kMaxLines = 1000;

// Text that does not fit the buffer is cut at 1023 characters, so a very long path can shorten a
// finding but not overrun it.
std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Tests the 11 raw bytes of a short name. A first byte of 0x05 passes because FAT stores it in
// place of 0xE5, which would mark the slot as free. Bytes from 0x80 up belong to a code page and
// are accepted.
bool BadShortName(const uint8_t n[11]) {
  if (n[0] == ' ') return true;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = n[i];
    if (c < 0x20 && !(i == 0 && c == 0x05)) return true;
    // A zero byte has already been refused above; strchr would otherwise match it with the end of
    // the list.
    if (c == 0x7F || (c < 0x80 && std::strchr("*?<>|\"\\/:", c))) return true;
  }
  return false;
}

}  // namespace

// Returns 0 whenever the check ran to its end, whatever it found: damage is told by the report,
// and the return value is for calls that could not be carried out.
uint32_t FatVolume::Check(bool repair, CheckReport* report, Progress* progress) {
  if (!report) return OMVL_E_BAD_PARAMETER;
  // Tested before the conditions for a repair, so a volume cut short gets its one-line report even
  // when a repair was asked for.
  if (g_.volumeBytes() > dev_.size()) {
    // Cut short: what lies past the device's end cannot be read, so no
    // finding about the rest could be trusted, and nothing is repaired.
    *report = CheckReport{};
    report->errors = 1;
    report->lines.push_back(
        Format("the volume is larger than the space under it: it spans %llu "
               "bytes, of which only %llu are there",
               static_cast<unsigned long long>(g_.volumeBytes()),
               static_cast<unsigned long long>(dev_.size())));
    return 0;
  }
  if (repair && !writable_) return OMVL_E_ACCESS_DENIED;
  // A repair rewrites folder entries and chains on the disk, so it is refused while files are
  // open.
  if (repair && HasOpenFiles()) return OMVL_E_BAD_STATE;
  // Pending changes go out first, since the folders are read from the disk and have to agree with
  // the FAT in memory.
  uint32_t rc = writable_ ? Flush() : 0;
  if (rc) return rc;
  // The check reads folders from the disk and repairs them there: the
  // copies kept open are read again afterwards.
  const FoldersReread reread(*this);
  *report = CheckReport{};
  Checker checker(*this, repair, report, progress);
  rc = checker.Run();
  if (rc && repair) {
    // Repairs cut short are dropped: the FAT goes back to what is on disk.
    fat_.Load(dev_, g_, g_.activeFat());
    // The free count follows from the table and has to be taken again after the reload. Folder
    // slots already written stay as they are, and so do the FAT changes CheckFolder flushed ahead
    // of them.
    RecountFree();
  }
  return rc;
}

Checker::Checker(FatVolume& vol, bool repair, CheckReport* report, Progress* progress)
    : vol_(vol), repair_(repair), report_(report), progress_(progress) {}

// Counts a finding and lists it; the mending itself is the caller's work. `repairable` therefore
// has to match the condition under which the caller really changes something, or the report claims
// a repair that was not made. Only serious findings left unmended add to serious_.
void Checker::Finding(const std::string& text, bool repairable, bool serious) {
  ++report_->errors;
  bool mended = repair_ && repairable;
  if (mended) ++report_->repaired;
  if (serious && !mended) ++serious_;
  if (report_->lines.size() < kMaxLines) {
    report_->lines.push_back(text + (mended ? " (repaired)" : repair_ ? " (not repaired)" : ""));
  } else if (report_->lines.size() == kMaxLines) {
    report_->lines.push_back("(further findings not listed)");
  }
}

uint32_t Checker::Run() {
  const Geometry& g = vol_.geo();
  uint32_t rc;
  if (repair_) {
    // A first look without repairs finds whether chains cross.
    CheckReport scratch;
    // The look is built with repair off, so it does not start a further look of its own. Its
    // findings go to the scratch report and are dropped, as the real run finds them again.
    Checker look(vol_, false, &scratch, progress_);
    if ((rc = look.Run())) return rc;
    // One crossing anywhere freezes the chains of the whole volume: with two owners for a cluster,
    // cutting or freeing for one could destroy the other's data.
    frozen_ = scratch.crossLinked > 0;
  }
  // Indexed by cluster number, with entries 0 and 1 unused. 0 means unclaimed, kCutOff a chain
  // already dealt with, and any other value is an id whose path is owners_[id - 1].
  owner_.assign(size_t(g.maxCluster()) + 1, 0);
  if ((rc = CheckBoot())) return rc;
  if ((rc = CheckFatCopies())) return rc;
  if ((rc = WalkTree())) return rc;

  // The tails cut off over-long chains are freed, not recovered.
  FatTable& fat = vol_.table();
  // Done after the walk, because a tail may run into clusters that a file visited later claims.
  // The loop stops at the first cluster with an owner, which also ends a tail that loops, and the
  // mark keeps CheckLost from reporting these clusters, even when nothing is repaired.
  for (uint32_t c : cutTails_) {
    while (g.validCluster(c) && owner_[c] == 0) {
      owner_[c] = kCutOff;
      uint32_t next = fat.Get(c);
      // A bad mark is the cluster's own entry and is kept, so the cluster is not handed out as
      // free.
      if (repair_ && next != 0 && !fat.IsBad(next)) fat.Set(c, 0);
      if (fat.IsEnd(next)) break;
      c = next;
    }
  }
  if ((rc = CheckLost())) return rc;
  // Comes after the tails are freed and lost chains saved, both of which change the number of free
  // clusters.
  if (repair_) vol_.RecountFree();
  if ((rc = CheckFsInfo())) return rc;
  if (repair_) {
    if ((rc = vol_.table().Flush(vol_.dev(), copiesDiffer_))) return rc;
    // CheckFsInfo has just compared the sector with the final table and corrected it where needed,
    // so no further write of it is due.
    vol_.fsInfoDirty_ = false;
    if ((rc = vol_.dev().flush())) return rc;
  }
  return 0;
}

uint32_t Checker::CheckBoot() {
  const Geometry& g = vol_.geo();
  std::vector<uint8_t> boot(g.bytesPerSector), backup(g.bytesPerSector);
  uint32_t rc = vol_.dev().read(0, boot.data(), boot.size());
  if (rc) return rc;
  if (g.fat32() && g.backupBootSector) {
    uint64_t where = uint64_t(g.backupBootSector) * g.bytesPerSector;
    if ((rc = vol_.dev().read(where, backup.data(), backup.size()))) return rc;
    if (backup != boot) {
      Finding(OMVL::kFindingFatBootBackupBehind, true, false);
      if (repair_ && (rc = vol_.dev().write(where, boot.data(), boot.size()))) return rc;
    }
  }
  // A grow, conversion or defragmentation cut short left its mark: the
  // next of them mends what the cut left before it starts again.
  if (std::memcmp(boot.data() + 3, kGrowMark, sizeof kGrowMark) == 0)
    report_->notes.push_back(OMVL::kNoteInterruptedResize);
  // The extended fields start at byte 64 on FAT32 and at byte 36 otherwise; bit 0 of their second
  // byte is the dirty flag.
  const uint8_t* ext = boot.data() + (g.fat32() ? 64 : 36);
  FatTable& fat = vol_.table();
  uint32_t f1 = fat.Get(1);
  // The flag in FAT entry 1 works the other way round: a set bit means clean. On FAT16 an entry of
  // 0x7FFF therefore reads as dirty and 0xFFFF as clean. FAT12 has no such bit, so only the boot
  // sector's flag counts there.
  bool dirty = (HasExtFields(ext) && (ext[1] & 1)) ||
               (g.type == FatType::Fat16 && !(f1 & 0x8000)) || (g.fat32() && !(f1 & 0x08000000));
  if (dirty) {
    Finding("The volume is marked as not cleanly unmounted", true, false);
    if (repair_ && (rc = vol_.SetDirty(false))) return rc;
  }
  uint32_t f0 = fat.Get(0);
  if ((f0 & 0xFF) != g.media) {
    Finding(Format("The first FAT entry does not hold the media byte %02X", g.media), true, false);
    // Only the low byte is replaced: with media F8, an entry of 0x0FFFFFF0 becomes 0x0FFFFFF8.
    if (repair_) fat.Set(0, (f0 & ~0xFFu) | g.media);
  }
  return 0;
}

uint32_t Checker::CheckFatCopies() {
  const Geometry& g = vol_.geo();
  // Without mirroring only the active copy is kept up to date, so a difference in the others means
  // nothing.
  if (!g.mirrored()) return 0;
  const std::vector<uint8_t>& mine = vol_.table().Bytes();
  for (uint32_t k = 0; k < g.numFats; ++k) {
    if (k == g.activeFat()) continue;
    std::vector<uint8_t> other;
    uint32_t rc = FatTable::ReadCopy(vol_.dev(), g, k, &other);
    if (rc) return rc;
    if (other != mine) {
      Finding(Format("FAT copy %u differs from FAT copy %u", k + 1, g.activeFat() + 1), true, true);
      // Remembered for Run, which passes it to the last flush of the table.
      copiesDiffer_ = true;
    }
  }
  return 0;
}

// Follows a chain from `first`, marks each cluster as owned by `id` and returns how many it took.
// `first` must be a valid cluster and `id` one not used before. `want` is the number of clusters
// the size calls for; UINT64_MAX, for chains without a known size, is never reached. The result is
// 0 only when the first cluster already has another owner, and then *crossed is set.
uint32_t Checker::Claim(uint32_t first, uint32_t id, const std::string& path, uint64_t want,
                        bool* crossed) {
  const Geometry& g = vol_.geo();
  FatTable& fat = vol_.table();
  *crossed = false;
  const bool fix = !frozen_;
  const bool mend = repair_ && fix;
  uint32_t c = first, prev = 0, n = 0;
  for (;;) {
    // A new id owns nothing yet, so this cannot hold for the first cluster, and `prev` is a real
    // cluster when the chain is cut. For 5, 6, 7, 5 the cut is made at 7.
    if (owner_[c] == id) {
      Finding(path + ": the cluster chain loops back on itself; cut there", fix, true);
      if (mend) fat.Set(prev, fat.EndMark());
      break;
    }
    if (owner_[c] != 0) {
      std::string other =
          owner_[c] == kCutOff ? std::string("a cut-off chain") : owners_[owner_[c] - 1];
      // Neither owner is favoured: the chain is left whole, the shared cluster stays with whoever
      // claimed it first, and the count ends before it.
      Finding(Format("%s: cross-linked with %s at cluster %u", path.c_str(), other.c_str(), c),
              false, true);
      ++report_->crossLinked;
      *crossed = true;
      break;
    }
    owner_[c] = id;
    ++n;
    uint32_t next = fat.Get(c);
    // Tested before the length, so a chain that ends exactly at `want` raises no finding.
    if (fat.IsEnd(next)) break;
    if (n == want) {
      Finding(Format("%s: the cluster chain is longer than the file size needs (%u clusters)",
                     path.c_str(), n),
              fix, true);
      if (fix) {
        if (mend) fat.Set(c, fat.EndMark());
        // Queued even without a repair, so that the tail is not reported a second time as lost. An
        // invalid `next`, such as 0, does no harm, as Run tests it before use.
        cutTails_.push_back(next);
        break;
      }
      // Left as it is: the rest of the chain stays this file's.
    }
    if (next == 0 || fat.IsBad(next) || !g.validCluster(next)) {
      Finding(Format("%s: the cluster chain has an invalid entry at cluster %u; ended there",
                     path.c_str(), c),
              fix, true);
      if (mend) fat.Set(c, fat.EndMark());
      break;
    }
    prev = c;
    c = next;
  }
  return n;
}

// Visits folders breadth first through a queue instead of by recursion, so deep nesting costs no
// stack. The root takes id 1; on FAT12 and FAT16 it lies outside the clusters and claims none.
uint32_t Checker::WalkTree() {
  const Geometry& g = vol_.geo();
  std::vector<Pending> queue;
  owners_.push_back("/");
  if (g.fat32()) {
    bool crossed = false;
    Claim(g.rootCluster, uint32_t(owners_.size()), "/", UINT64_MAX, &crossed);
  }
  // The root goes in as cluster 0, the value that Dir::Load takes for it and that its subfolders'
  // ".." entries hold.
  queue.push_back({0, 0, "/"});
  size_t done = 0;
  while (done < queue.size()) {
    if (progress_ && progress_->broken()) return OMVL_E_BROKEN_BY_USER;
    Pending folder = queue[done++];
    std::vector<Pending> next;
    uint32_t rc = CheckFolder(folder, &next);
    if (rc) return rc;
    queue.insert(queue.end(), next.begin(), next.end());
  }
  return 0;
}

// Changes to a folder's slots, made in memory as they are found (only when
// repairing) and written together once the folder is done.
struct Checker::SlotEdits {
  Dir& dir;
  const bool repair;
  // SIZE_MAX in `first` means that no slot was touched, which CheckFolder reads as nothing to
  // write.
  size_t first = SIZE_MAX, last = 0;

  void Touch(size_t slot) {
    first = std::min(first, slot);
    last = std::max(last, slot);
  }
  void Put(size_t slot, const RawDirEntry& e) {
    if (!repair) return;
    std::memcpy(dir.slot(slot), &e, sizeof e);
    Touch(slot);
  }
  void Free(size_t slot) {
    if (!repair) return;
    dir.slot(slot)[0] = SLOT_FREE;
    Touch(slot);
  }
};

uint32_t Checker::CheckFolder(const Pending& f, std::vector<Pending>* next) {
  Dir dir(vol_);
  uint32_t rc = dir.Load(f.cluster, true);
  // A folder with a broken structure becomes a finding and the walk goes on; other errors, such as
  // a failed read, end the check.
  if (rc == OMVL_E_BAD_STATE) {
    Finding(f.path + ": the folder cannot be read", false, true);
    return 0;
  }
  if (rc) return rc;
  SlotEdits edits{dir, repair_};
  // The root has no dot entries.
  if (f.cluster != 0) CheckDots(f, &edits);
  std::vector<OrphanRun> orphans;
  std::vector<DirItem> items = dir.Items(&orphans);
  for (const OrphanRun& run : orphans) {
    Finding(Format("%s: %zu long-name slot(s) belong to no entry", f.path.c_str(), run.count), true,
            false);
    for (size_t i = run.first; i < run.first + run.count; ++i) edits.Free(i);
  }
  for (const DirItem& item : items) {
    if (item.isDot() || item.isLabel()) continue;
    CheckItem(f, item, &edits, next);
  }
  if (!repair_ || edits.first == SIZE_MAX) return 0;
  // The chain changes these entries depend on reach the FAT first.
  if ((rc = vol_.table().Flush(vol_.dev()))) return rc;
  // Writes one span that covers all touched slots: with slots 3 and 10 changed, it writes 8 slots
  // from 3 on, the untouched ones between them as they were loaded.
  return dir.WriteSlots(edits.first, edits.last - edits.first + 1);
}

// "." names the folder itself, ".." its parent (the root as 0, or on FAT32
// as the root's cluster).
void Checker::CheckDots(const Pending& f, SlotEdits* edits) {
  const Geometry& g = vol_.geo();
  const bool fat32 = g.fat32();
  static const char* const kDots[2] = {".          ", "..         "};
  for (size_t k = 0; k < 2; ++k) {
    RawDirEntry e;
    std::memcpy(&e, edits->dir.slot(k), sizeof e);
    if (std::memcmp(e.name, kDots[k], 11) != 0 || !(e.attr & ATTR_DIR)) {
      Finding(Format("%s: the \"%s\" entry is missing", f.path.c_str(), k ? ".." : "."), false,
              false);
      continue;
    }
    uint32_t want = k == 0 ? f.cluster : f.parent;
    uint32_t have = EntryCluster(e, fat32);
    // For a folder directly below a FAT32 root, both 0 and the root's cluster pass; if the entry
    // holds anything else, 0 is written.
    bool ok = have == want || (k == 1 && want == 0 && fat32 && have == g.rootCluster);
    if (!ok) {
      Finding(Format("%s: the \"%s\" entry names cluster %u instead of %u", f.path.c_str(),
                     k ? ".." : ".", have, want),
              true, false);
      SetEntryCluster(&e, want, fat32);
      edits->Put(k, e);
    }
  }
}

// One entry of a folder: its name, and the chain it owns claimed for it.
void Checker::CheckItem(const Pending& f, const DirItem& item, SlotEdits* edits,
                        std::vector<Pending>* next) {
  std::string name;
  Utf16ToUtf8(item.name, &name);
  std::string path = f.path + name;
  if (BadShortName(item.entry.name))
    Finding(path + ": the short name holds characters it may not", false, false);
  // Has to come before the calls below: they take owners_.size() as the entry's id, so its path
  // must already be the last one.
  owners_.push_back(path);
  if (item.isDir()) {
    CheckSubfolder(f, item, path, edits, next);
  } else {
    CheckFile(item, path, edits);
  }
}

void Checker::CheckSubfolder(const Pending& f, const DirItem& item, const std::string& path,
                             SlotEdits* edits, std::vector<Pending>* next) {
  const Geometry& g = vol_.geo();
  RawDirEntry e = item.entry;
  const uint32_t first = EntryCluster(e, g.fat32());
  if (uint32_t(e.size) != 0) {
    Finding(path + ": the folder entry has a size", true, false);
    e.size = 0;
    edits->Put(item.shortSlot, e);
  }
  if (!g.validCluster(first)) {
    Finding(Format("%s: the folder names no valid cluster (%u)", path.c_str(), first), false, true);
    return;
  }
  bool crossed = false;
  // A folder entry carries no size, so there is no length to hold the chain against.
  uint32_t n = Claim(first, uint32_t(owners_.size()), path, UINT64_MAX, &crossed);
  // A folder is queued only if it took at least one cluster nobody had. Since clusters are claimed
  // once, folders that point back into the tree cannot keep the walk going forever.
  if (n > 0) next->push_back({first, f.cluster, path + "/"});
}

// A file's chain must hold its size: an empty file owns no clusters, and
// a file whose chain ends early is cut to what the chain holds. While
// chains cross, no chain is changed.
void Checker::CheckFile(const DirItem& item, const std::string& path, SlotEdits* edits) {
  const Geometry& g = vol_.geo();
  const bool fat32 = g.fat32();
  const uint32_t id = uint32_t(owners_.size());
  RawDirEntry e = item.entry;
  const uint32_t first = EntryCluster(e, fat32);
  uint64_t size = uint32_t(e.size);
  // Rounds up to whole clusters: with 4096-byte clusters, 4097 bytes need 2 and 0 bytes need none.
  // The sum is made in 64 bits, so sizes near 4 GiB do not wrap.
  uint64_t want = (size + g.clusterSize - 1) / g.clusterSize;
  bool crossed = false;
  if (first == 0) {
    if (size) {
      Finding(Format("%s: the file has %llu bytes but no clusters; size set to 0", path.c_str(),
                     (unsigned long long)size),
              true, true);
      // Done even while chains are frozen, as the entry names no chain.
      e.size = 0;
      edits->Put(item.shortSlot, e);
    }
    return;
  }
  if (!g.validCluster(first)) {
    Finding(Format("%s: the file names no valid cluster (%u); emptied", path.c_str(), first),
            !frozen_, true);
    e.size = 0;
    SetEntryCluster(&e, 0, fat32);
    if (!frozen_) edits->Put(item.shortSlot, e);
    return;
  }
  if (want == 0) {
    Finding(path + ": the empty file has clusters; freed", !frozen_, true);
    if (frozen_) {
      // The chain stays with the file, so it has to be claimed, or CheckLost would report it as
      // lost.
      Claim(first, id, path, UINT64_MAX, &crossed);
      return;
    }
    SetEntryCluster(&e, 0, fat32);
    edits->Put(item.shortSlot, e);
    // The clusters are not freed here but with the other tails, once it is known that no other
    // entry claims them.
    cutTails_.push_back(first);
    return;
  }
  uint32_t n = Claim(first, id, path, want, &crossed);
  // After a crossing, `n` counts only up to the shared cluster and says nothing about the real
  // length, so the size is left alone. Otherwise 20000 bytes want 5 clusters of 4096; a chain of 3
  // sets the size to 12288.
  if (!crossed && n < want) {
    uint64_t fit = uint64_t(n) * g.clusterSize;
    bool fix = !frozen_;
    Finding(Format("%s: the file size is %llu bytes but its chain holds %llu; size set to %llu",
                   path.c_str(), (unsigned long long)size, (unsigned long long)fit,
                   (unsigned long long)fit),
            fix, true);
    e.size = uint32_t(fit);
    if (fix) edits->Put(item.shortSlot, e);
  }
}

// The FSCKnnnn.REC numbers the root already uses, found once: each saved
// chain then takes the next free number without the folder being read or
// searched again, so a repair costs the same for every chain it saves.
class RecoveryNames {
 public:
  static constexpr uint32_t kCount = 10000;

  void Collect(const Dir& root) {
    for (const DirItem& item : root.Items()) {
      if (item.isDot() || item.isLabel()) continue;
      Mark(item.name);
      // Long and short name can differ, and either one would clash with a new file, so both are
      // marked.
      Mark(ShortNameToUnicode(item.entry.name, 0));
    }
  }
  // The lowest number not in use; false when all are.
  bool Take(uint32_t* number) {
    while (next_ < kCount && taken_[next_]) ++next_;
    if (next_ >= kCount) return false;
    taken_[next_] = true;
    *number = next_++;
    return true;
  }

 private:
  // Names compare as the folder compares them, without regard to case.
  void Mark(const std::u16string& name) {
    static const char16_t kForm[] = u"FSCK####.REC";
    if (name.size() != 12) return;
    uint32_t number = 0;
    for (size_t i = 0; i < 12; ++i) {
      char16_t c = UpCase(name[i]);
      if (kForm[i] != u'#') {
        if (c != kForm[i]) return;
      } else if (c >= u'0' && c <= u'9') {
        number = number * 10 + (c - u'0');
      } else {
        return;
      }
    }
    // Four digits give at most 9999, so the index stays within the table.
    taken_[number] = true;
  }

  std::vector<bool> taken_ = std::vector<bool>(kCount, false);
  uint32_t next_ = 0;
};

// Makes a root entry for one lost chain, which must not be empty. It changes the entry and the FAT
// in memory; SaveLostChains writes both out.
uint32_t Checker::SaveLostChain(Dir& root, RecoveryNames& names, const std::vector<uint32_t>& chain,
                                uint32_t* number, size_t* slot) {
  const Geometry& g = vol_.geo();
  FatTable& fat = vol_.table();
  if (!names.Take(number)) return OMVL_E_NO_SPACE;
  size_t keep = chain.size();
  // A chain too long for a FAT file keeps only as many whole clusters as the size field can
  // express.
  if (uint64_t(keep) * g.clusterSize > kMaxFileSize) keep = size_t(kMaxFileSize / g.clusterSize);
  RawDirEntry e{};
  // The stored form has no dot: 4 letters, 4 digits and 3 letters fill the 11 bytes exactly.
  std::string name = Format("FSCK%04uREC", *number);
  std::memcpy(e.name, name.data(), sizeof e.name);
  FatStamp st = ToFatStamp(NowTicks());
  e.attr = ATTR_ARCHIVE;
  e.createDate = e.modifyDate = e.accessDate = st.date;
  e.createTime = e.modifyTime = st.time;
  SetEntryCluster(&e, chain[0], g.fat32());
  // The real length is not known, so the file gets all its clusters in full: 3 clusters of 4096
  // bytes make 12288.
  e.size = uint32_t(uint64_t(keep) * g.clusterSize);
  // Placed before the chain is touched, so without room the chain keeps its links.
  if (uint32_t rc = root.Place(e, slot)) return rc;
  // Ended where the file ends (the chain may have run into another).
  for (size_t i = 0; i < keep; ++i) fat.Set(chain[i], i + 1 < keep ? chain[i + 1] : fat.EndMark());
  // Clusters beyond the largest file size have no entry to hold them and are freed.
  for (size_t i = keep; i < chain.size(); ++i) fat.Set(chain[i], 0);
  return 0;
}

uint32_t Checker::SaveLostChains(const std::vector<std::vector<uint32_t>>& chains) {
  FatTable& fat = vol_.table();
  Dir root(vol_);
  uint32_t rc = root.Load(0);
  if (rc) return rc;
  RecoveryNames names;
  names.Collect(root);
  // The entries are placed in memory first (a folder that grows writes
  // its new, empty clusters and their links at once); the FAT that ends
  // the chains reaches the disk before any entry that names one of them.
  size_t firstSlot = SIZE_MAX, lastSlot = 0;
  for (const auto& chain : chains) {
    std::string text =
        Format("%zu lost cluster(s) in a chain starting at cluster %u", chain.size(), chain[0]);
    uint32_t number = 0;
    size_t slot = 0;
    rc = SaveLostChain(root, names, chain, &number, &slot);
    if (rc == 0) {
      firstSlot = std::min(firstSlot, slot);
      lastSlot = std::max(lastSlot, slot);
      Finding(text + Format("; saved as /FSCK%04u.REC", number), true, true);
    } else if (rc == OMVL_E_NO_SPACE) {
      // Left allocated as it is: a later repair with room to save it, or
      // another tool, can still recover the data.
      Finding(text + "; left as it is (no room in the root folder to save it)", false, true);
    } else {
      return rc;
    }
    for (uint32_t c : chain) owner_[c] = kCutOff;
  }
  if ((rc = fat.Flush(vol_.dev()))) return rc;
  if (firstSlot == SIZE_MAX) return 0;
  // With the slot behind the last, which may hold the folder's new end.
  return root.WriteSlots(firstSlot, std::min(lastSlot + 2, root.slotCount()) - firstSlot);
}

// Finds clusters the FAT holds as allocated but no entry claimed, and groups them into chains.
// Relies on the claims of the walk and the marks of the cut tails.
uint32_t Checker::CheckLost() {
  const Geometry& g = vol_.geo();
  FatTable& fat = vol_.table();
  const uint32_t max = g.maxCluster();
  std::vector<uint8_t> state(size_t(max) + 1, 0);  // 1 lost, 2 has a lost predecessor, 4 visited
  uint32_t lost = 0;
  for (uint32_t c = 2; c <= max; ++c) {
    uint32_t v = fat.Get(c);
    if (v != 0 && !fat.IsBad(v) && owner_[c] == 0) {
      state[c] = 1;
      ++lost;
    }
  }
  if (!lost) return 0;
  for (uint32_t c = 2; c <= max; ++c) {
    if (!(state[c] & 1)) continue;
    uint32_t n = fat.Get(c);
    // A lost cluster that another lost one points to is not the head of a chain.
    if (g.validCluster(n) && (state[n] & 1)) state[n] |= 2;
  }
  auto follow = [&](uint32_t c, std::vector<uint32_t>* chain) {
    while (g.validCluster(c) && (state[c] & 1) && !(state[c] & 4)) {
      state[c] |= 4;
      chain->push_back(c);
      uint32_t n = fat.Get(c);
      if (fat.IsEnd(n)) break;
      c = n;
    }
  };
  std::vector<std::vector<uint32_t>> chains;
  // With 5, 6, 7 linked in a row and 8 also pointing to 6, the first pass gives the chains 5, 6, 7
  // and 8 alone, since 6 is already visited. In a loop of 10 and 11 each has a predecessor, so
  // only the second pass takes it up, from 10.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t c = 2; c <= max; ++c) {
      if (!(state[c] & 1) || (state[c] & 4)) continue;
      if (pass == 0 && (state[c] & 2)) continue;  // heads first; loops after
      chains.emplace_back();
      follow(c, &chains.back());
    }
  }
  if (repair_ && !frozen_) return SaveLostChains(chains);
  for (const auto& chain : chains)
    Finding(Format("%zu lost cluster(s) in a chain starting at cluster %u", chain.size(), chain[0]),
            !frozen_, true);
  return 0;
}

uint32_t Checker::CheckFsInfo() {
  const Geometry& g = vol_.geo();
  if (!g.fat32() || !g.fsInfoSector) return 0;
  uint32_t actual = 0;
  FatTable& fat = vol_.table();
  for (uint32_t c = 2; c <= g.maxCluster(); ++c)
    if (fat.Get(c) == 0) ++actual;
  uint64_t where = uint64_t(g.fsInfoSector) * g.bytesPerSector;
  FsInfoSector fsi;
  uint32_t rc = vol_.dev().read(where, &fsi, sizeof fsi);
  if (rc) return rc;
  bool write = false;
  if (fsi.leadSignature != kFsInfoLead || fsi.structSignature != kFsInfoStruct ||
      fsi.trailSignature != kFsInfoTrail) {
    Finding("The FSInfo sector lacks its signatures", true, false);
    // The sector is rebuilt with values that satisfy both tests below, so it causes only this one
    // finding.
    std::memset(&fsi, 0, sizeof fsi);
    fsi.leadSignature = kFsInfoLead;
    fsi.structSignature = kFsInfoStruct;
    fsi.trailSignature = kFsInfoTrail;
    fsi.freeCount = actual;
    fsi.nextFree = 0xFFFFFFFF;
    write = true;
  }
  uint32_t have = fsi.freeCount;
  // 0xFFFFFFFF means that the count is not known, which is allowed and left as it is.
  if (have != 0xFFFFFFFF && have != actual) {
    Finding(Format("The FSInfo sector counts %u free clusters; the FAT has %u", have, actual), true,
            false);
    fsi.freeCount = actual;
    write = true;
  }
  uint32_t hint = fsi.nextFree;
  if (hint != 0xFFFFFFFF && !g.validCluster(hint)) {
    Finding(Format("The FSInfo sector's next free cluster %u lies outside the volume", hint), true,
            false);
    fsi.nextFree = 0xFFFFFFFF;
    write = true;
  }
  if (repair_ && write) {
    if ((rc = vol_.dev().write(where, &fsi, sizeof fsi))) return rc;
    // The volume's own free count is kept in step with what was just written.
    vol_.fsInfoFree_ = fsi.freeCount;
  }
  return 0;
}

}  // namespace omvl::fat
