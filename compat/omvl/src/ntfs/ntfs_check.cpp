// SPDX-License-Identifier: GPL-2.0-or-later
// The consistency a careful tool checks before it touches a volume: the
// boot sector against its copy, $MFT against $MFTMirr, the cluster bitmap
// against the runlists of every attribute, and the state Windows left the
// volume in. Only what cannot lose data is mended: the boot sector copy
// and the mirror from their (valid) originals, and bitmap bits from the
// runlists. Everything else is reported for Windows' chkdsk.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compat/omvl/omvl_checknotes.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

// Checks a mounted volume's metadata against its redundant copies and gathers what it finds as
// counts and text lines in a CheckReport. NtfsVolume::Check first lists what the mount itself
// mended, then runs a Checker over the boot sector, the $MFT mirror, the volume state and the
// cluster bitmap, in that order. An inconsistency goes into the report and the check goes on,
// while a status other than 0 ends it at once. The steps share one decision, made in the
// constructor, on whether repairs may be written.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A longer text is cut to 511 characters and its terminator, so a message never overruns the
  // buffer.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

class Checker {
 public:
  Checker(NtfsVolume& volume, bool repair, CheckReport* report, Progress* progress)
      : m_volume(volume), m_vol(volume.vol()), m_report(report), m_progress(progress) {
    // Both conditions are settled once here: a repair must be asked for and the volume must accept
    // writes. Otherwise no mend callback runs and the check only reads.
    m_canRepair = repair && volume.WriteRefusal() == 0;
    // Stays null when no repair was asked for, so a plain check does not explain why nothing was
    // mended. It is null too when repairs are allowed.
    m_whyNot = !repair ? nullptr
               : volume.WriteRefusal() == OMVL_E_JOURNAL_NOT_EMPTY
                   ? "the journal must be replayed by Windows first"
               : volume.WriteRefusal() ? "the volume cannot be written now"
                                       : nullptr;
  }

  uint32_t Run() {
    if (uint32_t rc = CheckBoot()) return rc;
    if (uint32_t rc = CheckMirror()) return rc;
    CheckState();
    return CheckClusters();
  }

 private:
  // One inconsistency; `mend` is tried when repairs are allowed and
  // answers whether it worked.
  template <typename Mend>
  void Finding(const std::string& what, Mend mend) {
    // Counted before the repair is tried, so errors includes the mended ones and errors minus
    // repaired is what remains. Three findings with two mended give 3 and 2.
    ++m_report->errors;
    // A mend that fails falls through to the last branch, since m_whyNot is null whenever
    // m_canRepair is true: the line then stands without a suffix.
    if (m_canRepair && mend()) {
      ++m_report->repaired;
      m_report->lines.push_back(what + " (repaired)");
    } else if (m_whyNot) {
      m_report->lines.push_back(what + " (not repaired: " + m_whyNot + ")");
    } else {
      m_report->lines.push_back(what);
    }
  }
  void Unmendable(const std::string& what) {
    ++m_report->errors;
    m_report->lines.push_back(what);
  }

  uint32_t CheckBoot() {
    NtfsBootInfo boot;
    if (uint32_t rc = NtfsReadBoot(m_volume.dev(), &boot)) return rc;
    // The copy lies right after the sectors the boot sector counts. With 2047 sectors of 512 bytes
    // it starts at byte 1048064, so the device must hold at least 1048576 bytes.
    const uint64_t at = boot.sectors * boot.sectorSize;
    if (at + boot.sectorSize > m_volume.dev().size()) {
      Unmendable(
          "The boot sector copy lies beyond the end of the partition: the volume is "
          "larger than its partition");
      return 0;
    }
    NTFS_BOOT_SECTOR copy;
    if (uint32_t rc = m_volume.dev().read(at, &copy, sizeof copy)) return rc;
    if (NtfsIsBootCopy(boot.raw, copy)) return 0;
    NtfsBootInfo parsed;
    // Only chooses the wording: a valid boot sector that differs is called behind, anything else
    // missing or damaged. The mend is the same for both.
    const bool valid = NtfsParseBoot(copy, m_volume.dev().size(), &parsed);
    Finding(valid ? kFindingBootCopyBehind
                  : "The boot sector copy at the end of the volume is missing or damaged",
            [&] { return NtfsWriteBoot(m_volume.dev(), boot.raw, boot.sectors) == 0; });
    return 0;
  }

  uint32_t CheckMirror() {
    // Read as $MFT gives it, the lagging copy would compare equal.
    if (m_volume.MirrorShown()) Finding(kFindingMirrorBehind, [] { return false; });
    const uint32_t rs = m_vol->mft_record_size;
    const int count = m_vol->mftmirr_size;
    std::vector<uint8_t> mft(static_cast<size_t>(count) * rs), mirr(mft.size());
    const s64 want = static_cast<s64>(mft.size());
    // A short read counts as a failure. Without $MFT there is nothing to compare with, so the
    // check ends; an unreadable mirror is just a finding, and the later steps still run.
    if (ntfs_attr_pread(m_vol->mft_na, 0, want, mft.data()) != want) return OMVL_E_READ_DATA;
    if (ntfs_attr_pread(m_vol->mftmirr_na, 0, want, mirr.data()) != want) {
      Unmendable("$MFTMirr cannot be read");
      return 0;
    }
    for (int i = 0; i < count; ++i) {
      const size_t off = static_cast<size_t>(i) * rs;
      // As the library compares: the part of each record in use.
      const auto* m = reinterpret_cast<const MFT_RECORD*>(&mft[off]);
      // The length comes from the record itself, so it is capped at the record size to keep a
      // damaged value from reading past the buffer. With 1024-byte records, 416 bytes in use
      // compares 416, and a claimed 5000 compares 1024.
      const size_t used = std::min<size_t>(rs, le32_to_cpu(m->bytes_in_use));
      if (std::memcmp(&mft[off], &mirr[off], used) == 0) continue;
      Finding(Format("$MFTMirr record %d differs from $MFT", i), [&] {
        // The whole record is written, including the part past bytes_in_use that was not compared.
        return ntfs_attr_pwrite(m_vol->mftmirr_na, static_cast<s64>(off), rs, &mft[off]) ==
               static_cast<s64>(rs);
      });
    }
    return 0;
  }

  // The three states are tested independently, so one volume can add up to three errors. None has
  // a mend, because each needs Windows to settle it.
  void CheckState() {
    if (m_vol->flags & VOLUME_IS_DIRTY)
      Unmendable(
          "The volume is marked dirty: Windows must check it (chkdsk) before it is "
          "resized or moved");
    if (NtfsHibernated(m_vol))
      Unmendable(
          "Windows is hibernated on this volume (or shut down with fast start-up): "
          "resume and shut Windows down fully first");
    if (!NtfsLogFileClean(m_vol))
      Unmendable(
          "The journal ($LogFile) holds changes that were not replayed: start and shut "
          "down Windows to replay it");
  }

  uint32_t CheckClusters() {
    NtfsClusterMap map;
    // Walking the records is nearly all of a check's time: its progress.
    if (uint32_t rc = NtfsBuildClusterMap(m_vol, &map, m_progress, "Checking NTFS volume"))
      return rc;
    for (const NtfsWalkIssue& issue : map.issues)
      Unmendable(Format("MFT record %llu: %s", static_cast<unsigned long long>(issue.mftNo),
                        issue.what.c_str()));
    if (map.outside)
      Unmendable(Format("%llu clusters are referenced beyond the end of the volume",
                        static_cast<unsigned long long>(map.outside)));
    if (map.crossLinkCount) {
      std::string where;
      // The list can hold fewer clusters than crossLinkCount, and the message then ends in dots.
      for (uint64_t c : map.crossLinked)
        where += Format(" %llu", static_cast<unsigned long long>(c));
      Unmendable(
          Format("%llu clusters belong to more than one file (cross-linked), at "
                 "cluster%s%s",
                 static_cast<unsigned long long>(map.crossLinkCount), where.c_str(),
                 map.crossLinkCount > map.crossLinked.size() ? " ..." : ""));
      ++m_report->crossLinked;
    }
    std::vector<uint8_t> bits;
    if (uint32_t rc = NtfsReadBitmap(m_vol, &bits)) {
      // This status means a bitmap too short to compare, which is a finding about the volume; any
      // other one is a failure of the check itself.
      if (rc != OMVL_E_BAD_STATE) return rc;
      Unmendable("The cluster bitmap ($Bitmap) is smaller than the volume");
      return 0;
    }
    // Runs of disagreement: marked but unowned (leaks), owned but free.
    uint64_t leaked = 0, missing = 0;
    std::vector<std::pair<uint64_t, uint64_t>> leakRuns, missingRuns;
    for (uint64_t c = 0; c < map.clusters;) {
      // Bit 0 of byte 0 is cluster 0, so cluster 13 is bit 5 of byte 1.
      const bool marked = bits[c / 8] & (1u << (c % 8));
      const bool owned = map.test(c);
      if (marked == owned) {
        // Whole agreeing bytes go at once.
        if (c % 8 == 0 && c + 8 <= map.clusters && bits[c / 8] == map.used[c / 8])
          c += 8;
        else
          ++c;
        continue;
      }
      // The run grows while both answers stay the same, so neighbouring leaks and missing marks
      // are kept apart. If clusters 10 and 11 are marked but unowned and 12 is owned but free,
      // this gives the leak {10, 2} and then the missing run {12, 1}.
      uint64_t end = c + 1;
      while (end < map.clusters && ((bits[end / 8] >> (end % 8)) & 1) == marked &&
             map.test(end) == owned)
        ++end;
      (marked ? leakRuns : missingRuns).push_back({c, end - c});
      (marked ? leaked : missing) += end - c;
      c = end;
    }
    // Marking clusters in use takes no data away, so unlike the freeing below it is offered even
    // when other damage was found.
    if (missing) {
      Finding(Format("%llu clusters in use by files are marked free in the cluster bitmap",
                     static_cast<unsigned long long>(missing)),
              [&] {
                // Stops at the first run that fails. Runs set before it stay set, though the
                // finding as a whole is not counted as repaired.
                for (auto [start, count] : missingRuns)
                  if (ntfs_bitmap_set_run(m_vol->lcnbmp_na, static_cast<s64>(start),
                                          static_cast<s64>(count)))
                    return false;
                return true;
              });
    }
    if (leaked) {
      // With cross-links or damaged records the runlists are not the whole
      // truth: freeing what they miss could free someone's data.
      const bool trustworthy = map.issues.empty() && !map.crossLinkCount && !map.outside;
      const std::string what =
          Format("%llu %s", static_cast<unsigned long long>(leaked), kFindingLeakedClusters);
      if (trustworthy) {
        Finding(what, [&] {
          for (auto [start, count] : leakRuns)
            if (ntfs_bitmap_clear_run(m_vol->lcnbmp_na, static_cast<s64>(start),
                                      static_cast<s64>(count)))
              return false;
          return true;
        });
      } else {
        // Still counted as an error, but no mend is offered even when repairs are allowed.
        Unmendable(what + " (left as they are while other damage is present)");
      }
    }
    return 0;
  }

  NtfsVolume& m_volume;
  // Borrowed from the volume, like the report and progress pointers from the caller; the checker
  // frees none of them and lives only for one Check call.
  ntfs_volume* m_vol;
  CheckReport* m_report;
  Progress* m_progress;
  bool m_canRepair = false;
  const char* m_whyNot = nullptr;
};

}  // namespace

// The return value tells whether the check could be carried out, not whether the volume is sound:
// 0 can come with errors in the report. After a failure the report holds what was found up to
// then.
uint32_t NtfsVolume::Check(bool repair, CheckReport* report, Progress* progress) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  *report = CheckReport{};
  // These were mended at mount, so they count as repaired even when this call asks for no repair.
  for (const std::string& found : m_mountFindings) {
    ++report->errors;
    ++report->repaired;
    report->lines.push_back(found + " (repaired)");
  }
  // Cleared so that a second check on the same mount does not report them again.
  m_mountFindings.clear();
  Checker checker(*this, repair, report, progress);
  uint32_t rc = checker.Run();
  // A failed flush becomes the result, although the report may already call findings repaired.
  if (!rc && repair && !m_writeRefusal) rc = m_dev.flush();
  return rc;
}

}  // namespace omvl
