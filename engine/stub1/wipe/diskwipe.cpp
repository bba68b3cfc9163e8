// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskWipe: wiping a whole disk or its free space, the wipe report in sector
// 0, the estimate of a wipe's duration and the model update after trimmed
// regions.
//
// A disk wipe that writes the report writes it twice: "FAILED" before the
// first pass, so that a wipe cut short leaves a report that says so, and
// the outcome after the last one. Sector 0 is kept out of the passes then.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "engine/api/actblocks_disk.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/globallogs.h"
#include "engine/base/timehelpers.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/wipe/diskspeed.h"
#include "engine/stub1/wipe/diskwipe.h"
#include "engine/stub1/wipe/partwipe.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr const char* kSource = "jrv/jrvsdk/stub1/disk";
constexpr uint32_t kLockPartitions = 3;
constexpr uint8_t kPrimaries = 4;
// Bits of the flags byte in _WIPEPARAMS: 0x13, for example, asks for the whole disk, verification
// and trim together.
constexpr uint8_t kCustomFlagWhole = 0x01, kCustomFlagVerify = 0x02, kCustomFlagTrim = 0x10;

// The report sector.
constexpr uint32_t kReportStatus = 63, kReportText = 64, kReportTextMax = 330;
// The status byte lies at offset 63, between the boot program and the text, so it is not among the
// characters the program prints.
constexpr uint8_t kStatusSuccess = 2, kStatusFailed = 4;
static_assert(kReportText + kReportTextMax <= FDISK::kMbrTableOffset,
              "the report lies in front of sector 0's table");
constexpr uint32_t kMachineNameMessage = 62, kVendorMessage = 61, kProductMessage = 57;
constexpr size_t kMachineNameMax = 54, kSerialMax = 20, kSystemIdMax = 20;

// The table is indexed by the method number, so its order is fixed. A number outside 0 to 9 that
// is not the trim method is reported as "Custom", negative ones included.
const char* MethodName(int method) {
  static const char* const kNames[] = {
      "US DoD 5220.22-M",
      "US Navy NAVSO P-5239-26 for RLL",
      "US Navy NAVSO P-5239-26 for MFM",
      "British HMG Infosec Standard No.5",
      "German VSltR Standard",
      "Australian ASCI 33",
      "Russian GOST R 50739-95",
      "Peter Gutmann's algorithm",
      "Bruce Schneier's algorithm",
      "Halvern's algorithm",
  };
  if (method >= 0 && method < 10) return kNames[method];
  if (method == WIPE_METHOD_SSD_TRIM) return "Trim SSD";
  return "Custom";
}

// A missing or empty name, or the literal placeholder "{BIOS_NAME}", falls back to vendor and
// product joined by a space. The cut to 54 characters bounds what this line takes of the report's
// limited text area.
std::string MachineName() {
  const char* name = getMessage(kMachineNameMessage);
  std::string text;
  if (name && *name && std::strcmp(name, "{BIOS_NAME}") != 0) {
    text = name;
  } else {
    const char* vendor = getMessage(kVendorMessage);
    const char* product = getMessage(kProductMessage);
    text = std::string(vendor ? vendor : "") + " " + (product ? product : "");
  }
  if (text.size() > kMachineNameMax) text.resize(kMachineNameMax);
  return text;
}

// Gives local time, not UTC. The time part takes 21 characters with a four-digit year, so the
// 11-character labels used here fill 32 of the 64 bytes.
std::string Clock(const char* label, int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char line[64];
  std::snprintf(line, sizeof line, "%s%02d:%02d:%02d %04d-%02d-%02d\r\n", label, local.tm_hour,
                local.tm_min, local.tm_sec, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return line;
}

// Lists at most four rows but sums the passes of all rows. Two rows with patterns 00 and FF and
// passes 1 and 2 give "1 Pass - 00 (1), 2 Pass - FF (2), Total Passes=3". No rows or a null array
// give an empty string, so the report has no such line.
std::string PatternLine(uint32_t rows, const uint8_t* patterns, const uint32_t* passes) {
  if (!patterns || !passes || rows == 0) return {};
  std::string line;
  uint32_t total = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    total += passes[i];
    if (i >= 4) continue;
    char entry[48];
    std::snprintf(entry, sizeof entry, "%s%u Pass - %02X (%u),", i ? " " : "", passes[i],
                  patterns[i], i + 1);
    line += entry;
  }
  line += rows == 4 ? "\r\n" : " ";
  char sum[32];
  std::snprintf(sum, sizeof sum, "Total Passes=%u\r\n", total);
  return line + sum;
}

}  // namespace

// Shows the text at 0x7C40 through the firmware's teletype output, then
// halts: the report is what a machine booted from the wiped disk shows.
const uint8_t CDiskWipe::m_binMBRCodeFP[440] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xBE, 0x40, 0x7C,  // mov si, 0x7C40
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz halt
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};

// Wipes with the caller's own patterns: translates the parameters into pattern and pass arrays and
// passes them to the common Wipe below as the custom method.
JRV_STATUS CDiskWipe::Wipe(_WIPEPARAMS* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  uint32_t count = 0;
  uint8_t* patterns = nullptr;
  uint32_t* passes = nullptr;
  CPartitionWipe::TranslateWipeExParams(params, count, &patterns, &passes);
  // The translation hands over raw arrays; owning them here frees them on every return, and they
  // stay alive through the wipe and both reports, which use the plain pointers.
  std::unique_ptr<uint8_t[]> ownPatterns(patterns);
  std::unique_ptr<uint32_t[]> ownPasses(passes);
  if (!patterns || !passes) return JRV_E_NO_MEMORY;
  const bool report = params->writeReport != 0;
  // The extra zeroed byte terminates the copy even when the identifier fills all 20 bytes of its
  // field.
  char systemId[kSystemIdMax + 1] = {};
  std::memcpy(systemId, params->systemId, kSystemIdMax);
  const uint8_t flags = params->flags;
  // Verification is all or nothing here, 100 or 0. The report's rows are capped at the translated
  // count, so that PatternLine stays inside the arrays: a setCount of 7 with a count of 3 reports
  // 3 rows.
  return Wipe(DiskWipeOptions{.wholeDisk = (flags & kCustomFlagWhole) != 0,
                              .report = report,
                              .trim = (flags & kCustomFlagTrim) != 0},
              WIPE_METHOD_CUSTOM, (flags & kCustomFlagVerify) ? 100 : 0,
              report ? systemId : nullptr, count,
              report ? std::min<uint32_t>(params->setCount, count) : 0, patterns, passes);
}

// Wipes by method number. There are no pattern arrays, so the counts are 0 and the report gets no
// pattern line.
JRV_STATUS CDiskWipe::Wipe(_WIPE_PARAMETERS* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  char systemId[kSystemIdMax + 1] = {};
  std::memcpy(systemId, params->systemId, kSystemIdMax);
  return Wipe(DiskWipeOptions{.wholeDisk = params->wholeDisk != 0,
                              .tableOnly = params->tableOnly != 0,
                              .report = params->writeReport != 0,
                              .trim = params->ssdTrim != 0},
              static_cast<int32_t>(static_cast<uint32_t>(params->method)), params->verification,
              systemId, 0, 0, nullptr, nullptr);
}

// Both public forms end here. A whole-disk or table-only wipe first empties the layout and commits
// it; then, unless only the table was asked for, come the opening report, the passes and the
// closing report; last, the model is set to an empty basic MBR disk. A free-space wipe leaves the
// layout alone and keeps the partitions locked throughout.
JRV_STATUS CDiskWipe::Wipe(const DiskWipeOptions& options, int method, uint8_t verify,
                           const char* systemId, uint32_t patternCount, uint32_t reportRows,
                           uint8_t* patterns, uint32_t* passes) {
  CDisk& disk = m_disk;
  const bool wholeDisk = options.wholeDisk;
  const bool tableOnly = options.tableOnly;
  const bool trim = options.trim;
  JRV_STATUS rc = disk.Lock(kLockPartitions);
  if (rc != JRV_OK) return rc;
  const bool emptiesLayout = wholeDisk || tableOnly;
  if (emptiesLayout) {
    // When the layout is emptied, the lock only proves that the partitions could be locked; it is
    // given up before they are deleted.
    disk.UnLock();
    disk.DeleteAllPartitions(1);
    rc = disk.CorrectPartitionsList();
    if (rc == JRV_OK) rc = CTableCommit(disk).Commit();
    if (rc == JRV_OK && CanConvertToBasicMbr(&disk, kPrimaries))
      disk.ConvertToBasicMbr(kPrimaries, 0);
  }
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && !tableOnly) {
    const bool writesReport = wholeDisk && options.report;
    // Replacing the method, besides choosing the wiper, makes both reports name the trim instead
    // of the method passed in.
    if (trim) method = WIPE_METHOD_SSD_TRIM;
    // The firmware's system identifier is not known on this platform.
    const char* id = systemId && *systemId ? systemId : "";
    // The opening report stores its time here and the closing one reads it back for its "Started"
    // line. If the opening report fails, no pass runs.
    uint64_t started = 0;
    if (writesReport)
      rc = WriteFPWipeLabel(WipeLabelState{.start = true}, method, reportRows, patterns, passes, id,
                            &started);
    IWipeBitmap* bitmap = nullptr;
    IWiper* wiper = nullptr;
    if (rc == JRV_OK) {
      uint32_t flags = wholeDisk ? WIPE_BITMAP_CHECK : WIPE_BITMAP_CHECK | WIPE_BITMAP_FREE_ONLY;
      // Keeps the passes off the report already in sector 0. A trim is not held back from that
      // sector; the closing report is written after it in any case.
      if (writesReport && !trim) flags |= WIPE_BITMAP_KEEP_FIRST;
      rc = CreateWipeBitmap(&disk, flags, &bitmap);
    }
    if (rc == JRV_OK) {
      if (trim)
        rc = CreateWiperSSDTrim(&disk, bitmap, verify, &wiper);
      else if (method == WIPE_METHOD_CUSTOM)
        rc = CreateWiperEx(disk.GetDiskRWBlock(), bitmap, patternCount, patterns, passes, verify,
                           &wiper);
      else
        rc = CreateWiper(method, disk.GetDiskRWBlock(), bitmap, 0, verify, &wiper);
    }
    if (rc == JRV_OK) rc = wiper->Wipe();
    // The passes' data is flushed before the closing report can say SUCCESS.
    if (rc == JRV_OK && disk.GetDiskRWBlock()) disk.GetDiskRWBlock()->Flush();
    // Reached on failure too, when either pointer may still be null because its creation failed or
    // was skipped.
    DestroyWipeBitmap(bitmap);
    DestroyWiper(wiper);
    if (writesReport) {
      // Written after a failed wipe as well, then with FAILED. Its own error counts only if the
      // wipe succeeded, so the first error is the one returned.
      const JRV_STATUS written = WriteFPWipeLabel(WipeLabelState{.success = rc == JRV_OK}, method,
                                                  reportRows, patterns, passes, id, &started);
      if (rc == JRV_OK) rc = written;
    }
    if (rc != JRV_OK) JrvError(rc, kSource, __LINE__);
  }
  // Emptying the layout has already released the lock, so only the free-space wipe still holds it
  // here.
  if (!emptiesLayout) disk.UnLock();
  if (emptiesLayout && rc == JRV_OK) {
    if (CBaseObj::IsWriteEnable()) disk.UpdateProperties();
    BecomeEmptyBasicMbr();
  }
  return rc;
}

// Changes only the model's style and dynamic flags; the callers have deleted the partitions and
// committed the table before this.
void CDiskWipe::BecomeEmptyBasicMbr() {
  m_disk.SetPartitionStyle(DISK_STYLE_MBR);
  m_disk.SetDynamic(0);
  m_disk.SetDynamicNative(0);
}

// Builds the report text and writes it with its boot program as a new sector 0. With writing or
// committing disabled it returns success and leaves startTime untouched.
JRV_STATUS CDiskWipe::WriteFPWipeLabel(const WipeLabelState& state, int method, uint32_t reportRows,
                                       uint8_t* patterns, uint32_t* passes, const char* systemId,
                                       uint64_t* startTime) {
  const bool start = state.start;
  if (!CBaseObj::IsWriteEnable() || !m_disk.IsCommitEnabled()) return JRV_OK;
  _DISK_INFO info{};
  JRV_STATUS rc = m_disk.GetInfo(&info);
  if (rc != JRV_OK) return rc;
  const uint32_t sectorSize = m_disk.GetSectorSize();

  const int64_t now = GetTime();
  int64_t began = now;
  if (start) {
    if (startTime) *startTime = static_cast<uint64_t>(now);
  } else {
    began = startTime ? static_cast<int64_t>(*startTime) : 0;
  }
  // The serial number may fill its field without a terminator, so its length is bounded.
  std::string serial(info.serialNumber, strnlen(info.serialNumber, kSerialMax));
  if (serial.empty()) serial = "N/A";
  std::string id = systemId ? std::string(systemId, strnlen(systemId, kSystemIdMax)) : "";
  const std::string pattern =
      method == WIPE_METHOD_CUSTOM ? PatternLine(reportRows, patterns, passes) : "";
  // The opening report leaves out the "Ended" line, and since success is not set in its state, it
  // reads FAILED.
  const std::string text = MachineName() + "\r\nHDD S/N:   " + serial +
                           "\r\nMethod:    " + MethodName(method) + "\r\n" + pattern +
                           Clock("Started:   ", began) + (start ? "" : Clock("Ended:     ", now)) +
                           "Status:    " + (state.success ? "SUCCESS" : "FAILED") + "\r\n" +
                           (id.empty() ? "" : "System ID: " + id + "\r\n");

  // The report is a sector 0 of its own: a boot program that shows it, and
  // no table.
  FDISK::CSectorZero zero;
  zero.Clear(sectorSize);
  uint8_t* report = zero.ReserveBootArea();
  // The array covers the first 440 bytes, status and text area included, so it has to be copied
  // before those are filled in.
  std::memcpy(report, m_binMBRCodeFP, sizeof m_binMBRCodeFP);
  report[kReportStatus] = state.success ? kStatusSuccess : kStatusFailed;
  // At most 329 bytes are copied, to offsets 64 to 392. Offset 393 keeps the zero from the program
  // array, and that zero ends the print loop; the text starts at 0x7C00 + 64 = 0x7C40, the address
  // the program loads.
  std::memcpy(report + kReportText, text.data(), std::min<size_t>(text.size(), kReportTextMax - 1));
  zero.PutBootSignature();
  BrkClear();
  CDiskSectors sectors(&m_disk);
  return zero.Write(sectors);
}

// For a table-only wipe it returns success without setting time, so the caller must give time a
// value beforehand.
JRV_STATUS CDiskWipe::GetWipeEstimationTime(_WIPE_PARAMETERS* params, long long& time) {
  if (!params) return JRV_E_BAD_PARAMETER;
  if (params->tableOnly != 0) return JRV_OK;
  RWBLOCK_PERFORMANCE_INFO performance{};
  // Unless the disk already knows its speeds, this measures them, which reads sectors and writes
  // them back: asking for an estimate can touch the disk.
  JRV_STATUS rc = CDiskSpeed(m_disk).GetDiskRWBlockPerformanceInfo(&performance);
  if (rc != JRV_OK) return rc;
  IWipeBitmap* bitmap = nullptr;
  rc = CreateWipeBitmap(
      &m_disk, params->wholeDisk != 0 ? WIPE_BITMAP_FAKE : WIPE_BITMAP_FAKE | WIPE_BITMAP_FREE_ONLY,
      &bitmap);
  IWiper* wiper = nullptr;
  if (rc == JRV_OK) {
    // The custom method has no patterns here; its estimate is that of the
    // numbered method the factory gives for its number.
    rc = params->ssdTrim != 0
             ? CreateWiperSSDTrim(&m_disk, bitmap, params->verification, &wiper)
             : CreateWiper(static_cast<int32_t>(static_cast<uint32_t>(params->method)),
                           m_disk.GetDiskRWBlock(), bitmap, 0, params->verification, &wiper);
  }
  if (rc == JRV_OK) {
    int64_t estimate = 0;
    rc = wiper->GetEstimationTime(&performance, estimate);
    time = estimate;
  }
  DestroyWipeBitmap(bitmap);
  DestroyWiper(wiper);
  return rc;
}

// Trims nothing itself: it checks the regions and brings the model in line with them. All regions
// are checked before anything changes, so one bad region leaves the layout as it was.
JRV_STATUS CDiskWipe::WipeTrim(_DISK_EXTENTS_INFO* extents) {
  if (!extents) return JRV_E_BAD_PARAMETER;
  CDisk& disk = m_disk;
  JRV_STATUS rc = disk.Lock(kLockPartitions);
  if (rc != JRV_OK) {
    JrvError(rc, kSource, __LINE__);
    return rc;
  }
  bool fromZero = false;
  // The regions lie in memory directly behind the header, so the caller's block must hold count of
  // them there.
  const auto* regions = reinterpret_cast<const _DISK_EXTENT*>(extents + 1);
  for (uint32_t i = 0; i < extents->count && rc == JRV_OK; ++i) {
    const uint64_t first = regions[i].first;
    const uint64_t count = regions[i].count;
    // The first test catches a sum that wraps around. GetEnd is taken as the last valid sector:
    // with an end of 999, first 900 and count 100 pass, while count 101 would reach 1000 and is
    // refused.
    if (first + count < first || first + count - 1 > disk.GetEnd())
      rc = JRV_E_BAD_PARAMETER;
    else if (first == 0)
      fromZero = true;
  }
  // A region that starts at sector 0 includes the partition table, so the layout is emptied as in
  // a whole-disk wipe, with the lock released before the partitions are deleted.
  if (rc == JRV_OK && fromZero) {
    disk.UnLock();
    disk.DeleteAllPartitions(1);
    rc = disk.CorrectPartitionsList();
    if (rc == JRV_OK) rc = CTableCommit(disk).Commit();
    if (rc == JRV_OK) BecomeEmptyBasicMbr();
  } else {
    disk.UnLock();
  }
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) disk.UpdateProperties();
  return rc;
}
