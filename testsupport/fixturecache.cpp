// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/fixturecache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

// FNV-1a: stable between processes and builds, which std::hash need not be.
uint64_t Fnv1a(uint64_t h, const std::string& s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

std::string Hex64(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
  return s;
}

// A file as the key sees it: its size and the time it was last written.
std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + " missing;";
  return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ";";
}

std::string RealPath(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

// The program and every file of the build tree mapped into it (its shared
// libraries): what makes the fixtures, as far as it is compiled.
std::set<std::string> ProgramFiles() {
  std::set<std::string> files{RealPath("/proc/self/exe")};
  const std::string tree = RealPath(BinaryDir()) + "/";
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.compare(0, tree.size(), tree) == 0) files.insert(file);
  }
  return files;
}

std::string EntryName(const FixtureKey& key) {
  uint64_t h = Fnv1a(kFnvStart, key.options);
  for (const std::string& input : key.inputs) h = Fnv1a(h, FileStamp(RealPath(input)));
  return ProgramIdentity() + "-" + Hex64(h);
}

// An exclusive lock on a file, released when the object goes.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr char kLockName[] = ".lock";
constexpr char kMakingPrefix[] = ".making-";

// Under the fixture's lock: entries another build of the program made, and
// folders of makers that died half way, go, so the cache stays bounded.
void RemoveStaleEntries(const std::string& folder) {
  const std::string own = ProgramIdentity() + "-";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name == kLockName || name.compare(0, own.size(), own) == 0) continue;
    std::error_code gone;
    fs::remove_all(e.path(), gone);
  }
}

// The maker's run into a folder of its own, renamed into place when it
// succeeds, so that no process ever sees a half-made entry.
std::string MakeEntry(const std::string& folder, const std::string& entry,
                      const FolderMaker& make) {
  const std::string making = folder + "/" + kMakingPrefix + std::to_string(::getpid());
  std::error_code ec;
  fs::remove_all(making, ec);
  if (!fs::create_directories(making, ec)) return "cannot make " + making + ": " + ec.message();
  std::string error;
  try {
    error = make(making);
  } catch (const std::exception& e) {
    error = std::string("the maker threw: ") + e.what();
  }
  if (error.empty() && ::rename(making.c_str(), entry.c_str()) != 0)
    error = "cannot rename " + making + " to " + entry;
  if (!error.empty()) fs::remove_all(making, ec);
  return error;
}

// The entry in place: found, or made by this process under the lock.
std::string EnsureEntry(const FixtureKey& key, const FolderMaker& make, std::string* entry) {
  const std::string folder = FixtureCacheRoot() + "/folders/" + key.name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot make " + folder + ": " + ec.message();
  const FolderLock lock(folder + "/" + kLockName);
  if (!lock.held()) return "cannot lock " + folder + "/" + kLockName;
  *entry = folder + "/" + EntryName(key);
  if (fs::is_directory(*entry, ec)) return "";
  RemoveStaleEntries(folder);
  return MakeEntry(folder, *entry, make);
}

}  // namespace

std::string ProgramIdentity() {
  static const std::string identity = [] {
    uint64_t h = kFnvStart;
    for (const std::string& file : ProgramFiles()) h = Fnv1a(h, FileStamp(file));
    return Hex64(h);
  }();
  return identity;
}

std::string FixtureCacheRoot() {
  const char* root = std::getenv("VX_FIXTURE_CACHE");
  return root && *root ? std::string(root) : BinaryDir() + "/fixture-cache";
}

const CachedFolder& CachedFixture(const FixtureKey& key, const FolderMaker& make) {
  static std::map<std::string, CachedFolder> known;
  static std::vector<std::unique_ptr<TempDir>> copies;
  const std::string id = key.name + '\n' + key.options;
  auto it = known.find(id);
  if (it != known.end()) return it->second;

  CachedFolder out;
  std::string entry;
  out.error = EnsureEntry(key, make, &entry);
  if (out.error.empty()) {
    copies.push_back(std::make_unique<TempDir>());
    int st = 0;
    const std::string said = RunShell("cp -a --sparse=always " + ShellQuote(entry + "/.") + " " +
                                          ShellQuote(copies.back()->path()) + " 2>&1",
                                      &st);
    if (st == 0)
      out.path = copies.back()->path();
    else
      out.error = "cannot copy " + entry + ": " + said;
  }
  return known.emplace(id, out).first->second;
}

}  // namespace vxtest
