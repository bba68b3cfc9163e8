// SPDX-License-Identifier: GPL-2.0-or-later
// The consistency check of a mounted FAT volume, with the repairs that
// lose nothing: FAT copies brought back in line, the FSInfo free count,
// over-long chains cut to their file's size, lost chains saved as files,
// orphaned long-name slots removed, and the "." and ".." entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

class Dir;
struct DirItem;
class FatVolume;
class RecoveryNames;

class Checker {
 public:
  Checker(FatVolume& vol, bool repair, CheckReport* report, Progress* progress);
  uint32_t Run();
  // Findings that make moving clusters unsafe (cross-links, lost or
  // broken chains, chains that disagree with sizes, FAT copies that differ).
  uint32_t serious() const { return serious_; }

 private:
  struct Pending {
    uint32_t cluster;  // 0 the root
    uint32_t parent;   // cluster of the parent (0 the root)
    std::string path;
  };
  void Finding(const std::string& text, bool repairable, bool serious);
  uint32_t CheckBoot();
  uint32_t CheckFatCopies();
  uint32_t WalkTree();
  struct SlotEdits;
  uint32_t CheckFolder(const Pending& folder, std::vector<Pending>* next);
  void CheckDots(const Pending& folder, SlotEdits* edits);
  void CheckItem(const Pending& folder, const DirItem& item, SlotEdits* edits,
                 std::vector<Pending>* next);
  void CheckSubfolder(const Pending& folder, const DirItem& item, const std::string& path,
                      SlotEdits* edits, std::vector<Pending>* next);
  void CheckFile(const DirItem& item, const std::string& path, SlotEdits* edits);
  // Claims a chain for owner `id`; answers the clusters claimed.
  uint32_t Claim(uint32_t first, uint32_t id, const std::string& path, uint64_t want,
                 bool* crossed);
  uint32_t CheckLost();
  uint32_t CheckFsInfo();
  // Saves lost chains as files of the root, each under the next free
  // FSCKnnnn.REC name. A chain the root has no room for stays allocated
  // and is reported unrepaired: a repair never frees data to succeed.
  uint32_t SaveLostChains(const std::vector<std::vector<uint32_t>>& chains);
  uint32_t SaveLostChain(Dir& root, RecoveryNames& names, const std::vector<uint32_t>& chain,
                         uint32_t* number, size_t* slot);

  FatVolume& vol_;
  bool repair_;
  CheckReport* report_;
  Progress* progress_;
  uint32_t serious_ = 0;
  bool copiesDiffer_ = false;
  std::vector<uint32_t> owner_;      // per cluster: 0 or the owner's id
  std::vector<std::string> owners_;  // id - 1 -> path
  std::vector<uint32_t> cutTails_;   // chain tails cut off (freed at the end)
  // Set when some chains cross others: no chain is then changed, since
  // cutting or freeing one could cut another file's data.
  bool frozen_ = false;
};

}  // namespace omvl::fat
