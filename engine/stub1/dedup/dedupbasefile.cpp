// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupbasefile.h"

#include "engine/base/rootfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace DEDUP {
namespace {

constexpr const char* kDedupTempName = "$dedup_base_tmp.bin";

std::string FolderOfBase(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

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

std::string DedupBaseTempPath(const std::string& basePath) {
  const std::string folder = FolderOfBase(basePath);
  if (folder.empty()) return kDedupTempName;
  return folder == "/" ? folder + kDedupTempName : folder + "/" + kDedupTempName;
}

JRV_STATUS ParseDedupBase(const uint8_t* bytes, size_t size, DedupBase* base) {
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
  for (; at < end; at += sizeof(DedupBaseEntry)) {
    DedupBaseEntry entry;
    std::memcpy(&entry, at, sizeof entry);
    if (!base->blocks.emplace(entry.id, entry.place).second) return JRV_E_INTERNAL;
  }
  return JRV_OK;
}

std::vector<uint8_t> SerializeDedupBase(const DedupBase& base) {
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
  for (const auto& [id, place] : base.blocks) {
    const DedupBaseEntry entry{id, place};
    std::memcpy(at, &entry, sizeof entry);
    at += sizeof entry;
  }
  return out;
}

JRV_STATUS LoadDedupBaseFile(const std::string& path, DedupBase* base) {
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
  return ParseDedupBase(bytes.data(), bytes.size(), base);
}

JRV_STATUS SaveDedupBaseFile(const std::string& path, const DedupBase& base) {
  const std::string temp = DedupBaseTempPath(path);
  // A temporary file left by a cut save is ours to replace; anything
  // else of that name (a link) is not followed.
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return JRV_E_FILE_IO;
  const std::vector<uint8_t> bytes = SerializeDedupBase(base);
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return JRV_E_WRITE_FILE;
  }
  const std::string folder = FolderOfBase(path);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return JRV_OK;
}

}  // namespace DEDUP
