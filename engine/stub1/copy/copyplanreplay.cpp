// SPDX-License-Identifier: GPL-2.0-or-later
// CCopyPlanReplay: a recorded disk-copy plan replayed. The
// planner runs again on the recorded source facet and options, and its
// result is compared with the recorded target facet, field by field in the
// file's order, stopping at the first difference. It changes no disk; its
// trail goes into frm_cdt.log, one block per run appended to the runs
// before.
#include "engine/stub1/copy/copyplanreplay.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/errmap.h"
#include "engine/base/logfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/base/timehelpers.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/diskfacetfile.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

using FDISK::DISK_PARTITIONING_ENTRY;
using FDISK::DISK_PARTITIONING_FACET;

constexpr char kSeparateLine[] =
    "################################################################################";
constexpr size_t kPathBytes = 1024;

// The place of the first difference, as names joined by " -> ".
class DifferencePath {
 public:
  // Every path starts at this root, so a name added later always gets a separator in front of it.
  DifferencePath() { Add("TargetDiskFacet"); }
  // Returns the object so that calls can be chained. A size difference in the third partition
  // reads "TargetDiskFacet -> PartitionsFacet -> PartitionParams -> 2 -> fdiskSize".
  DifferencePath& Add(const char* name) {
    if (!text_.empty()) text_ += " -> ";
    text_ += name;
    // Cuts the text to 1023 characters, which leaves room for a terminator within kPathBytes.
    if (text_.size() >= kPathBytes) text_.resize(kPathBytes - 1);
    return *this;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Returns the name of the first field that differs, or null when all five agree. The names are
// string literals, so the caller may keep the pointer and must not free it.
const char* GeometryDifference(const FDISK::_GEOMETRY& a, const FDISK::_GEOMETRY& b) {
  if (a.TotalSectors != b.TotalSectors) return "TotalSectors";
  if (a.Cylinders != b.Cylinders) return "Cylinders";
  if (a.TracksPerCylinder != b.TracksPerCylinder) return "TracksPerCylinder";
  if (a.SectorsPerTrack != b.SectorsPerTrack) return "SectorsPerTrack";
  if (a.BytesPerSector != b.BytesPerSector) return "BytesPerSector";
  return nullptr;
}

// Same contract as GeometryDifference: a literal naming the first difference, or null. The order
// of the tests decides which name is reported when several fields differ.
const char* RecordDifference(const DISK_PARTITIONING_ENTRY& expected,
                             const DISK_PARTITIONING_ENTRY& computed) {
  if (expected.Start != computed.Start) return "fdiskStart";
  if (expected.Size != computed.Size) return "fdiskSize";
  if (expected.MinSize != computed.MinSize) return "minSize";
  if (expected.MaxSize != computed.MaxSize) return "maxSize";
  if (expected.Prm != computed.Prm) return "primary";
  if (expected.Fre != computed.Fre) return "freespace";
  if (expected.Frm != computed.Frm) return "formatted";
  if (expected.Rsz != computed.Rsz) return "resizable";
  // Frm is already known to be equal here, so testing the recorded side speaks for both. For an
  // unformatted entry the file system type and cluster size are not compared.
  if (expected.Frm) {
    if (expected.FTp != computed.FTp) return "fsType";
    if (expected.CSz != computed.CSz) return "clusterSize";
  }
  // The tag is compared byte for byte over its full size, not as a string, so bytes behind a
  // terminator count too.
  if (std::memcmp(expected.Tag, computed.Tag, sizeof expected.Tag) != 0) return "tag";
  return nullptr;
}

// True when the facets agree on every field the file carries; else the
// path of the first difference.
bool CompareFacets(const DISK_PARTITIONING_FACET& expected, const DISK_PARTITIONING_FACET& computed,
                   DifferencePath* path) {
  if (const char* g = GeometryDifference(expected.Geometry, computed.Geometry)) {
    path->Add("DiskParams").Add(g);
    return false;
  }
  // Presence has to agree before the bounds are looked at; when neither side has an extended
  // partition, its start and size are ignored.
  if (expected.bExtendedPresents != computed.bExtendedPresents) {
    path->Add("DiskParams").Add("ExtendedPartitionParams");
    return false;
  }
  if (expected.bExtendedPresents) {
    const char* field = expected.ExtendedStart != computed.ExtendedStart ? "extendedStartSector"
                        : expected.ExtendedSize != computed.ExtendedSize ? "extendedSectorsPerSize"
                                                                         : nullptr;
    if (field) {
      path->Add("DiskParams").Add("ExtendedPartitionParams").Add(field);
      return false;
    }
  }
  // Equal counts are a precondition of the loop below, which uses one index for both facets.
  if (expected.PartitionsNumber != computed.PartitionsNumber) {
    path->Add("PartitionsFacet").Add("partitionsNumber");
    return false;
  }
  for (uint32_t i = 0; i < expected.PartitionsNumber; ++i) {
    if (const char* field = RecordDifference(expected.Entry(i), computed.Entry(i))) {
      // The index counts from zero. The string is a named local so that its characters outlive the
      // Add call that copies them.
      const std::string index = std::to_string(i);
      path->Add("PartitionsFacet").Add("PartitionParams").Add(index.c_str()).Add(field);
      return false;
    }
  }
  return true;
}

}  // namespace

// Failures do not return early: each step is guarded by rc, so every run reaches the closing log
// lines and the release of the facets.
JRV_STATUS CCopyPlanReplay::Run(const char* outputPath, CPartition* outputPartition) const {
  const char* inputPath = m_inputPath;
  CLogFile log("frm_cdt.log", 1, 0, 0);
  char now[64] = {};
  GetStrTime(now);
  LogPrint(&log, "%s\n", kSeparateLine);
  LogPrint(&log, "CopyDisk test started, start time: %s\n", now);
  LogPrint(&log, "Input facet file : %s\n", inputPath ? inputPath : "");

  // All four start as null because the release at the end also runs after a Load that failed
  // before setting them.
  DISK_PARTITIONING_FACET* source = nullptr;
  DISK_PARTITIONING_FACET* recorded = nullptr;
  DISK_PARTITIONING_FACET* planned = nullptr;
  DISK_PARTITIONING_CALCULATE_OPTIONS* options = nullptr;
  JRV_STATUS rc = CDiskFacetFile(inputPath, m_inputPartition).Load(&source, &recorded, &options);
  if (rc == JRV_OK) {
    // Only the lowest bit of each recorded option counts: 3 is read as true, 2 as false.
    const uint32_t answer = FDISK::CopyDisk_CalculatePartitioning(
        OMVL_GetMemoryManager(), source, (options->bResizeProportionaly & 1) != 0,
        (options->bAutoConvertToFat32 & 1) != 0, (options->bAlignPartitions & 1) != 0,
        options->newStart, options->newSize, &options->geometry, options->dstFirstUsableSector,
        options->dstLastUsableSector, &planned);
    // The planner answers with a code of its own, which is mapped before it can be compared with
    // JRV_OK.
    rc = MapOMVLError(answer);
    // Success without a facet is turned into an error, since the comparison below dereferences
    // planned.
    if (rc == JRV_OK && !planned) rc = JRV_E_INTERNAL;
  }
  if (rc == JRV_OK) {
    if (outputPath && *outputPath) {
      // Saved before the comparison, so the computed plan is on hand for inspection when the two
      // differ.
      CDiskFacetFile(outputPath, outputPartition).Save(source, planned, options);
      LogPrint(&log, "Output facet file: %s\n", outputPath);
    }
    DifferencePath where;
    const bool same = CompareFacets(*recorded, *planned, &where);
    if (same) {
      LogPrint(&log, "Facets compare: Success\n");
    } else {
      LogPrint(&log, "Facets compare: Failed (%s)\n", where.Text().c_str());
      // A status of its own lets the caller tell plans that disagree from a load or a planner that
      // failed.
      rc = JRV_E_COPYDISK_TEST_FAILED;
    }
  }
  // Looked up only now, so that the text matches the final rc, a failed comparison included.
  const char* description = getErrorDescription(rc);
  LogPrint(&log, "CopyDisk test finished, result = 0x%x (\"%s\")\n%s\n\n", rc,
           description ? description : "", kSeparateLine);
  log.Flush(CStubManBase::Root());
  diskfacet::FreeFacet(planned);
  diskfacet::FreeFacet(recorded);
  diskfacet::FreeFacet(source);
  diskfacet::FreeOptions(options);
  return rc;
}
