// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/tests/ntfs_testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/testing/ntfsjournal.h"
#include "prim/byteorder.h"
#include "testsupport/textpattern.h"

namespace ntfstest {

// Two sleuthkit steps: ifind turns the path into a metadata address, and istat prints that record
// with its cluster list. A tool that exits with an error and a file whose data has no clusters of
// its own both come back as an empty vector.
std::vector<uint64_t> IstatClusters(const std::string& image, const std::string& path) {
  using omvltest::Quote;
  std::string inode;
  if (omvltest::Run("ifind -f ntfs -n " + Quote(path) + " " + Quote(image), &inode) != 0) return {};
  std::string out;
  if (omvltest::Run("istat -f ntfs " + Quote(image) + " " + inode, &out) != 0) return {};
  const size_t at = out.find("Type: $DATA");
  if (at == std::string::npos) return {};
  std::istringstream lines(out.substr(out.find('\n', at) + 1));
  std::vector<uint64_t> clusters;
  std::string line;
  const vxtest::TextPattern numbers("[0-9 ]+");
  // The cluster rows directly follow the attribute's "Type:" line, so the first line that doesn't
  // match ends the list. Data kept resident in the file record has no such rows.
  while (std::getline(lines, line) && numbers.Matches(line)) {
    std::istringstream words(line);
    uint64_t c = 0;
    while (words >> c) clusters.push_back(c);
  }
  return clusters;
}

using omvltest::Quote;
using omvltest::Run;

bool HaveNtfsTools() {
  for (const char* tool :
       {"mkntfs", "ntfsfix", "ntfsresize", "ntfsls", "ntfscat", "ntfscp", "tsk_recover"})
    if (!omvltest::HaveTool(tool)) return false;
  return true;
}

bool MakeVolume(const std::string& path, uint64_t bytes, uint32_t clusterSize,
                const std::string& label) {
  if (!omvltest::MakeSparseFile(path, bytes)) return false;
  // -F is needed because the target is a plain file and not a block device. -Q skips zeroing the
  // clusters, which also keeps the sparse image small.
  std::string cmd = "mkntfs -F -Q -q -c " + std::to_string(clusterSize);
  if (!label.empty()) cmd += " -L " + Quote(label);
  return Run(cmd + " " + Quote(path)) == 0;
}

const omvl::FsDriver* NtfsDriver() {
  for (const omvl::FsDriver* d : omvl::Drivers())
    if (std::strcmp(d->name, "ntfs") == 0) return d;
  return nullptr;
}

// Builds the layers from the bottom up, each standing on the one before, and stores them in m as
// it goes. After a failed mount, m can still hold the block and device; the next reset drops them.
uint32_t Mount(const std::string& path, bool forWrite, Mounted* m, uint64_t first, uint64_t length,
               bool readOnlyBlock) {
  m->reset();
  m->block = std::make_unique<omvltest::FileBlock>(path, first, length, 512, readOnlyBlock);
  if (!m->block->ok()) return OMVL::OMVL_E_NO_DEVICE;
  m->dev = std::make_unique<omvl::BlockDev>(m->block.get());
  // The driver is found by probing the volume, not taken from NtfsDriver(), so a volume that
  // another driver claims fails here too.
  m->driver = omvl::FindDriver(*m->dev, &m->kind);
  if (!m->driver || std::strcmp(m->driver->name, "ntfs") != 0) return OMVL::OMVL_E_UNKNOWN_FS;
  return m->driver->Mount(*m->dev, forWrite, &m->vol);
}

bool FixClean(const std::string& image, std::string* output) {
  std::string out;
  const int rc = Run("ntfsfix -n " + Quote(image), &out);
  if (output) *output = out;
  // A zero exit code isn't enough: the text must also report success and show no failure. "rror"
  // matches both "Error" and "error".
  return rc == 0 && out.find("successfully") != std::string::npos &&
         out.find("FAILED") == std::string::npos && out.find("rror") == std::string::npos;
}

std::string VolumeExtent(const std::string& image, const std::string& cutCopy) {
  std::vector<uint8_t> boot;
  if (!omvltest::ReadFileRange(image, 0, 512, &boot) || std::memcmp(&boot[3], "NTFS    ", 8) != 0)
    return image;
  std::error_code ec;
  // NTFS leaves its backup boot sector out of the sector count at 0x28, hence the + 1. With 204799
  // sectors of 512 bytes, the extent is 204800 * 512 = 104857600 bytes.
  const uint64_t bytes = (le::u64(&boot[0x28]) + 1) * le::u16(&boot[0x0B]);
  // file_size returns the largest possible value on error, which would pass for a bigger image, so
  // ec has to be checked as well.
  if (bytes >= std::filesystem::file_size(image, ec) || ec) return image;
  std::filesystem::copy_file(image, cutCopy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return image;
  // The cut is made on the copy; the image itself keeps its length and contents.
  std::filesystem::resize_file(cutCopy, bytes, ec);
  return ec ? image : cutCopy;
}

bool ResizeInfo(const std::string& image, uint64_t* minBytes, std::string* output) {
  std::string out;
  const int rc = Run("ntfsresize --info --no-action --force " + Quote(image), &out);
  if (output) *output = out;
  const std::string key = "You might resize at ";
  const size_t at = out.find(key);
  // stoull stops at the first character after the digits, so "You might resize at 5242880 bytes"
  // gives 5242880. Without the phrase, *minBytes becomes 0 and the function returns false.
  if (minBytes) *minBytes = at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
  return rc == 0 && at != std::string::npos && out.find("ERROR") == std::string::npos &&
         out.find("accounting") == std::string::npos;
}

::testing::AssertionResult OraclesClean(const std::string& image) {
  std::string fix, info;
  if (!FixClean(image, &fix)) return ::testing::AssertionFailure() << "ntfsfix -n:\n" << fix;
  if (!ResizeInfo(image, nullptr, &info))
    return ::testing::AssertionFailure() << "ntfsresize --info:\n" << info;
  return ::testing::AssertionSuccess();
}

// Follows the listing's folder headers and puts the current one before each name. After "/docs:",
// the entry "a.txt" becomes "/docs/a.txt" and "sub/" becomes "/docs/sub/".
std::vector<std::string> ListingPaths(const std::string& out) {
  std::vector<std::string> paths;
  std::istringstream in(out);
  std::string line, folder = "/";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.back() == ':' && line[0] == '/') {
      folder = line.substr(0, line.size() - 1);
      // The root's header "/:" already leaves "/", so adding another slash would give "//name".
      if (folder.back() != '/') folder += '/';
      continue;
    }
    // -F marks folders with '/', programs with '*'.
    if (line.back() == '*') line.pop_back();
    if (line == "./" || line == "../") continue;
    paths.push_back(folder + line);
  }
  return paths;
}

std::set<std::string> List(const std::string& image) {
  std::string out;
  // ntfsls complains on stderr about its own recursion; only the listing counts.
  if (Run("(ntfsls -R -F " + Quote(image) + " 2>/dev/null)", &out) != 0) return {};
  const std::vector<std::string> paths = ListingPaths(out);
  // The set drops repeated paths; a test that looks for double entries needs ListingPaths. A
  // failed run looks the same as an empty listing.
  return {paths.begin(), paths.end()};
}

bool Cat(const std::string& image, const std::string& path, std::string* contents) {
  contents->clear();
  std::string err;
  // ntfscat writes the contents to stdout; errors go to a separate file.
  omvltest::TempDir tmp;
  const std::string outFile = tmp.file("cat.out");
  if (Run("ntfscat " + Quote(image) + " " + Quote(path) + " > " + Quote(outFile), &err) != 0)
    return false;
  std::vector<uint8_t> bytes;
  struct stat st;
  if (stat(outFile.c_str(), &st) != 0) return false;
  if (!omvltest::ReadFileRange(outFile, 0, static_cast<uint64_t>(st.st_size), &bytes)) return false;
  contents->assign(bytes.begin(), bytes.end());
  return true;
}

bool RecoverAll(const std::string& image, std::map<std::string, std::string>* contents) {
  contents->clear();
  omvltest::TempDir tmp;
  const std::string out = tmp.file("recovered");
  std::string said;
  if (Run("tsk_recover -a -f ntfs " + Quote(image) + " " + Quote(out), &said) != 0) {
    // Recorded as a test failure here because the tool's output isn't passed back to the caller.
    ADD_FAILURE() << "tsk_recover: " << said;
    return false;
  }
  std::error_code ec;
  // An error ends the walk early, and the return value after the loop reports it, so a partial map
  // doesn't count as success.
  for (auto it = std::filesystem::recursive_directory_iterator(out, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::vector<uint8_t> bytes;
    const uint64_t size = it->file_size();
    if (!omvltest::ReadFileRange(it->path().string(), 0, size, &bytes)) return false;
    // Cutting off the output folder keeps the leading slash: "<out>/docs/a" becomes "/docs/a", the
    // same form List gives for files.
    const std::string rel = it->path().string().substr(out.size());
    (*contents)[rel].assign(bytes.begin(), bytes.end());
  }
  return !ec;
}

::testing::AssertionResult ReadBackByOthers(
    const std::string& image, const std::map<std::string, std::string>& files,
    const std::function<bool(const std::string&)>& viaNtfscat) {
  const std::set<std::string> listed = List(image);
  std::map<std::string, std::string> recovered;
  if (!RecoverAll(image, &recovered)) return ::testing::AssertionFailure() << "tsk_recover failed";
  for (const auto& [path, data] : files) {
    if (!listed.count(path))
      return ::testing::AssertionFailure() << "ntfsls does not list " << path;
    const auto found = recovered.find(path);
    // A file missing from the recovery counts as empty. That lets an expected empty file pass,
    // while a missing file with data fails below as 0 bytes read.
    const std::string& got = found == recovered.end() ? std::string() : found->second;
    if (got.size() != data.size())
      return ::testing::AssertionFailure() << path << ": sleuthkit reads " << got.size()
                                           << " bytes, not the " << data.size() << " written";
    if (got != data)
      return ::testing::AssertionFailure() << path << ": sleuthkit reads other bytes";
    if (viaNtfscat && !viaNtfscat(path)) continue;
    std::string cat;
    if (!Cat(image, path, &cat))
      return ::testing::AssertionFailure() << "ntfscat cannot read " << path;
    if (cat != data) return ::testing::AssertionFailure() << path << ": ntfscat reads other bytes";
  }
  return ::testing::AssertionSuccess();
}

bool Put(const std::string& image, const std::string& hostFile, const std::string& path) {
  return Run("ntfscp -f " + Quote(image) + " " + Quote(hostFile) + " " + Quote(path)) == 0;
}

std::string Pattern(size_t bytes, uint32_t seed) {
  std::string s(bytes, '\0');
  // The xorshift steps below would stay at zero forever from a zero state; the constant keeps seed
  // 0 away from that. The same seed gives the same bytes, and a shorter pattern is a prefix of a
  // longer one.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0x100000001B3ull);
  for (size_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

uint32_t WriteFile(omvl::FsVolume* vol, const std::string& path, const std::string& data) {
  std::unique_ptr<omvl::FsFile> f;
  uint32_t rc = vol->Create(path, &f);
  if (rc == OMVL::OMVL_E_EXISTS) rc = vol->Open(path, true, &f);
  if (rc) return rc;
  // Drops the old contents of an existing file, so that a shorter new version leaves no old tail.
  if ((rc = f->SetSize(0))) return rc;
  size_t at = 0;
  while (at < data.size()) {
    // Writes go in pieces of at most 1 MiB: 2.5 MiB takes three calls, of 1, 1 and 0.5 MiB. Empty
    // data skips the loop and leaves an empty file.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(data.size() - at, 1u << 20));
    uint32_t done = 0;
    if ((rc = f->Write(at, data.data() + at, n, &done))) return rc;
    if (done != n) return OMVL::OMVL_E_WRITE_FILE;
    at += n;
  }
  return f->Flush();
}

uint32_t ReadFile(omvl::FsVolume* vol, const std::string& path, std::string* data) {
  std::unique_ptr<omvl::FsFile> f;
  if (uint32_t rc = vol->Open(path, false, &f)) return rc;
  data->assign(f->Size(), '\0');
  size_t at = 0;
  while (at < data->size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(data->size() - at, 1u << 20));
    uint32_t done = 0;
    if (uint32_t rc = f->Read(at, &(*data)[at], n, &done)) return rc;
    // A short read is an error, since the rest of the buffer would still hold the zeros it was
    // filled with.
    if (done != n) return OMVL::OMVL_E_READ_FILE;
    at += n;
  }
  return 0;
}

bool FirstLcn(const std::string& image, const std::string& which, uint64_t* lcn) {
  std::string out;
  if (omvltest::Run("ntfsinfo -v " + which + " " + omvltest::Quote(image), &out) != 0) return false;
  const size_t data = out.find("Dumping attribute $DATA");
  if (data == std::string::npos) return false;
  // Searching from the $DATA heading skips the run lists of attributes printed before it.
  const size_t runs = out.find("Runlist:", data);
  if (runs == std::string::npos) return false;
  std::istringstream in(out.substr(out.find('\n', runs) + 1));
  std::string vcn, first;
  // The first row holds the VCN and then the LCN, both in hex: "0x0 0x400 0x10" yields cluster
  // 1024. `which` goes into the command unquoted because it holds an option and its value.
  if (!(in >> vcn >> first)) return false;
  *lcn = std::stoull(first, nullptr, 16);
  return true;
}

bool MakeJournalUnclean(const std::string& image, uint64_t logFileSize) {
  uint64_t logLcn = 0;
  if (!FirstLcn(image, "-i 2", &logLcn)) return false;
  const std::vector<uint8_t> page = omvltesting::UncleanRestartPage(logFileSize);
  // Both offsets count from the first cluster, so the journal's first two clusters must be
  // adjacent on disk. With LCN 1024, the pages go to bytes 4194304 and 4198400.
  for (uint64_t at : {uint64_t(0), uint64_t(4096)})
    if (!omvltest::WriteFileRange(image, logLcn * 4096 + at, page.data(), page.size()))
      return false;
  return true;
}

}  // namespace ntfstest

namespace {

// NTFS_TEST_TRACE=1 shows the library's trace while the tests run.
void StderrTrace(void*, int, const char* format, va_list args) { vfprintf(stderr, format, args); }

// The initializer installs the trace during static initialization, before the tests run. It checks
// just whether the variable is set, so a value of 0 turns the trace on too.
const bool g_traceInstalled = [] {
  if (std::getenv("NTFS_TEST_TRACE")) OMVL::InitOmvlTrace(StderrTrace, 0);
  return true;
}();

}  // namespace
