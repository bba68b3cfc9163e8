// SPDX-License-Identifier: GPL-2.0-or-later
// NTFS fixtures for the driver's tests: volumes made by mkntfs in image
// files, the driver mounted over them, and the ntfs-3g tools as outside
// judges of what the driver wrote.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"

#include <gtest/gtest.h>
#include "testsupport/ntfsfindings.h"

namespace ntfstest {

// Whether mkntfs, the other ntfs-3g tools and sleuthkit's reader are there.
bool HaveNtfsTools();

// Makes an NTFS volume of `bytes` bytes in a new image file (the whole
// file is the volume).
bool MakeVolume(const std::string& path, uint64_t bytes, uint32_t clusterSize = 4096,
                const std::string& label = "");

// The driver mounted over (a window of) an image file.
struct Mounted {
  Mounted() = default;
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() { reset(); }
  // The volume goes before the blocks it stands on.
  void reset() {
    vol.reset();
    dev.reset();
    block.reset();
  }
  std::unique_ptr<omvltest::FileBlock> block;
  std::unique_ptr<omvl::BlockDev> dev;
  std::unique_ptr<omvl::FsVolume> vol;
  const omvl::FsDriver* driver = nullptr;
  omvl::FsKind kind = omvl::FsKind::Unknown;
};
// 0 or the mount's code; the volume must be found by the NTFS driver.
uint32_t Mount(const std::string& path, bool forWrite, Mounted* m, uint64_t first = 0,
               uint64_t length = 0, bool readOnlyBlock = false);
const omvl::FsDriver* NtfsDriver();

// The clusters of a file's $DATA as sleuthkit's istat lists them, in file
// order; empty when it finds no such file.
std::vector<uint64_t> IstatClusters(const std::string& image, const std::string& path);

// ntfsfix -n finds nothing to do.
bool FixClean(const std::string& image, std::string* output = nullptr);
// What ntfsfix -n finds, by kind (testsupport/ntfsfindings.h).
using vxtest::kBootCopyDiffers;
using vxtest::kMirrorDiffers;
using vxtest::kMirrorPlaceDiffers;
using vxtest::kOtherFinding;
inline unsigned FixFindings(const std::string& image, std::string* output = nullptr) {
  return vxtest::NtfsFindings(image, output);
}
// The volume of an image as the partition around it will be: a copy cut
// to the sectors its boot sector names (and the copy's sector after them)
// where that is less than the image, else the image itself. A shrink
// leaves its volume smaller than the partition until the partition table
// follows; only then does the boot sector's copy lie at the partition's
// end, where ntfsfix looks for it.
std::string VolumeExtent(const std::string& image, const std::string& cutCopy);
// ntfsresize --info --no-action: its consistency check passes; *minBytes
// gets the smallest size it would resize to.
bool ResizeInfo(const std::string& image, uint64_t* minBytes, std::string* output = nullptr);
// Both of the above.
::testing::AssertionResult OraclesClean(const std::string& image);

// Every path on the volume as ntfsls -R sees it; folders end in '/'.
// The paths of an `ntfsls -R -F` listing, in its order (a path more than
// once when two entries name it).
std::vector<std::string> ListingPaths(const std::string& out);
std::set<std::string> List(const std::string& image);
// A file's contents through ntfscat.
bool Cat(const std::string& image, const std::string& path, std::string* contents);
// Every file on the volume with its contents, as sleuthkit reads them
// (tsk_recover: one run for the whole volume). Empty files have no data to
// recover and are absent.
bool RecoverAll(const std::string& image, std::map<std::string, std::string>* contents);
// The files read back by readers that are not ours: ntfsls lists every
// path, sleuthkit reads every file, and ntfs-3g's ntfscat reads those that
// `viaNtfscat` picks (all when it is empty). Reading a large folder of
// similar small files through ntfscat, one process each, costs seconds and
// tells little that sleuthkit did not.
::testing::AssertionResult ReadBackByOthers(
    const std::string& image, const std::map<std::string, std::string>& files,
    const std::function<bool(const std::string&)>& viaNtfscat = {});
// Puts a host file on the volume with ntfscp.
bool Put(const std::string& image, const std::string& hostFile, const std::string& path);

// Pseudo-random contents that differ per seed.
std::string Pattern(size_t bytes, uint32_t seed);

// Writes a whole file through the driver.
uint32_t WriteFile(omvl::FsVolume* vol, const std::string& path, const std::string& data);
uint32_t ReadFile(omvl::FsVolume* vol, const std::string& path, std::string* data);

// The first cluster of a file's or metafile's data, as ntfsinfo reads it
// (`which`: "-F /path" or "-i N").
bool FirstLcn(const std::string& image, const std::string& which, uint64_t* lcn);
// Both restart pages of the volume's $LogFile (4 KiB clusters) made as
// Windows leaves them when it stops without a clean shutdown
// (compat/omvl/testing/ntfsjournal.h).
bool MakeJournalUnclean(const std::string& image, uint64_t logFileSize);

}  // namespace ntfstest
