// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupbasefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "engine/base/rootfile.h"
#include "prim/uniquefd.h"

namespace DEDUP {
namespace {

constexpr const char* kDedupTempName = "$dedup_base_tmp.bin";
constexpr const char* kDedupTempFolder = "$dedup_tmp";

std::string FolderOfBase(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string InFolderOfBase(const std::string& basePath, const char* name) {
  const std::string folder = FolderOfBase(basePath);
  if (folder.empty()) return name;
  return folder == "/" ? folder + name : folder + "/" + name;
}

// The temporary file's folder, opened. Nobody but the engine's user may
// have a way into it, so that no one else can plant a link or a file of
// the temporary name there; it is checked on the folder opened (never
// through a link), not on its name, so a folder swapped in after the
// check is never the one written into. -1 when it cannot be made or is
// not private: a folder found with wider rights is refused, not mended.
int OpenDedupTempFolder(const std::string& basePath) {
  std::error_code ec;
  const std::string baseFolder = FolderOfBase(basePath);
  if (!baseFolder.empty()) std::filesystem::create_directories(baseFolder, ec);
  const std::string folder = DedupBaseTempFolder(basePath);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The temporary file made new in its folder. One left there by a cut save
// is ours to replace; anything else of that name (a link) is neither
// followed nor removed, and the file is not made.
int CreateDedupTempFile(int folder) {
  struct stat st {};
  if (::fstatat(folder, kDedupTempName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::unlinkat(folder, kDedupTempName, 0);
  return ::openat(folder, kDedupTempName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The base's folder flushed, so that the rename that replaced the base
// is on the disk.
void SyncFolderOfBase(const std::string& basePath) {
  const std::string folder = FolderOfBase(basePath);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Passes a share of the way on to the follower when its whole percent
// changes: a base of millions of entries would otherwise report as often.
class DedupBaseMeter {
 public:
  DedupBaseMeter(DedupBaseProgress progress, uint64_t whole)
      : m_progress(progress), m_whole(whole) {}
  void At(uint64_t done) {
    if (!m_progress || m_whole == 0) return;
    const auto percent = static_cast<uint32_t>(done * 100 / m_whole);
    if (percent == m_last) return;
    m_last = percent;
    m_progress(percent);
  }

 private:
  DedupBaseProgress m_progress;
  uint64_t m_whole;
  uint32_t m_last = UINT32_MAX;
};

JRV_STATUS ParseDedupNames(const uint8_t*& at, const uint8_t* end, uint32_t count,
                           DedupBase* base) {
  // The count is checked against the bytes there before anything is
  // allocated for it.
  if (static_cast<uint64_t>(end - at) / kDedupNameField < count) return JRV_E_WRITE_FILE;
  base->names.reserve(count);
  for (uint32_t i = 0; i < count; ++i, at += kDedupNameField) {
    const auto* field = reinterpret_cast<const char*>(at);
    const size_t length = strnlen(field, kDedupNameField);
    if (length == kDedupNameField) return JRV_E_INCOMPATIBLE_DATA;
    std::string name(field, length);
    if (!IsDedupDataFileName(name)) return JRV_E_INCOMPATIBLE_DATA;
    base->names.push_back(std::move(name));
  }
  return JRV_OK;
}

}  // namespace

bool IsDedupDataFileName(const std::string& name) { return IsBareFileName(name); }

std::string DedupBaseTempFolder(const std::string& basePath) {
  return InFolderOfBase(basePath, kDedupTempFolder);
}

std::string DedupBaseTempPath(const std::string& basePath) {
  return DedupBaseTempFolder(basePath) + "/" + kDedupTempName;
}

JRV_STATUS ParseDedupBase(const uint8_t* bytes, size_t size, DedupBase* base,
                          DedupBaseProgress progress) {
  base->names.clear();
  base->blocks.clear();
  if (!bytes || size < sizeof(DedupBaseHeader)) return JRV_E_WRITE_FILE;
  DedupBaseHeader header;
  std::memcpy(&header, bytes, sizeof header);
  if (std::memcmp(header.tag, kDedupBaseTag, sizeof header.tag) != 0)
    return JRV_E_INCOMPATIBLE_DATA;
  if ((header.version & kDedupBaseVersionMask) != (kDedupBaseVersion & kDedupBaseVersionMask))
    return JRV_E_BAD_VERSION;
  const uint8_t* at = bytes + sizeof header;
  const uint8_t* end = bytes + size;
  if (const JRV_STATUS rc = ParseDedupNames(at, end, header.names, base)) return rc;
  // The entries fill the rest exactly, as many as the header counts: a
  // base cut short is refused rather than loaded without its tail, which
  // the next save would drop for good.
  const size_t rest = static_cast<size_t>(end - at);
  if (rest % sizeof(DedupBaseEntry) != 0 || rest / sizeof(DedupBaseEntry) != header.entries)
    return JRV_E_WRITE_FILE;
  DedupBaseMeter meter(progress, size);
  const uint8_t* entries = at;
  for (; at < end; at += sizeof(DedupBaseEntry)) {
    DedupBaseEntry entry;
    std::memcpy(&entry, at, sizeof entry);
    if (!base->blocks.emplace(entry.id, entry.place).second) return JRV_E_INTERNAL;
    meter.At(static_cast<uint64_t>(at + sizeof entry - entries));
  }
  return JRV_OK;
}

std::vector<uint8_t> SerializeDedupBase(const DedupBase& base, DedupBaseProgress progress) {
  DedupBaseHeader header{};
  std::memcpy(header.tag, kDedupBaseTag, sizeof header.tag);
  header.version = kDedupBaseVersion;
  header.entries = base.blocks.size();
  header.names = static_cast<uint32_t>(base.names.size());
  std::vector<uint8_t> out(sizeof header + base.names.size() * kDedupNameField +
                           base.blocks.size() * sizeof(DedupBaseEntry));
  uint8_t* at = out.data();
  std::memcpy(at, &header, sizeof header);
  at += sizeof header;
  for (const std::string& name : base.names) {
    std::memcpy(at, name.data(), std::min(name.size(), kDedupNameField - 1));
    at += kDedupNameField;
  }
  DedupBaseMeter meter(progress, base.blocks.size());
  uint64_t written = 0;
  for (const auto& [id, place] : base.blocks) {
    const DedupBaseEntry entry{id, place};
    std::memcpy(at, &entry, sizeof entry);
    at += sizeof entry;
    meter.At(++written);
  }
  return out;
}

JRV_STATUS LoadDedupBaseFile(const std::string& path, DedupBase* base, DedupBaseProgress progress) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return JRV_E_FILE_IO;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  JRV_STATUS rc = JRV_OK;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = JRV_E_FILE_IO;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != JRV_OK) return rc;
  return ParseDedupBase(bytes.data(), bytes.size(), base, progress);
}

JRV_STATUS SaveDedupBaseFile(const std::string& path, const DedupBase& base,
                             DedupBaseProgress progress) {
  const prim::UniqueFd folder(OpenDedupTempFolder(path));
  if (!folder.valid()) return JRV_E_FILE_IO;
  const int fd = CreateDedupTempFile(folder.get());
  if (fd < 0) return JRV_E_FILE_IO;
  const std::vector<uint8_t> bytes = SerializeDedupBase(base, progress);
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // The new base takes the old one's name in one step: there is never a
  // moment without a whole base under it.
  if (!written || !closed ||
      ::renameat(folder.get(), kDedupTempName, AT_FDCWD, path.c_str()) != 0) {
    ::unlinkat(folder.get(), kDedupTempName, 0);
    return JRV_E_WRITE_FILE;
  }
  SyncFolderOfBase(path);
  return JRV_OK;
}

JRV_STATUS ProbeDedupBaseFolder(const std::string& basePath) {
  const prim::UniqueFd folder(OpenDedupTempFolder(basePath));
  if (!folder.valid()) return JRV_E_FILE_IO;
  const prim::UniqueFd probe(CreateDedupTempFile(folder.get()));
  if (!probe.valid()) return JRV_E_FILE_IO;
  ::unlinkat(folder.get(), kDedupTempName, 0);
  return JRV_OK;
}

}  // namespace DEDUP
