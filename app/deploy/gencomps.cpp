// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/deploy/gencomps.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/deploy/shippedcomponents.h"

namespace vxapp {

namespace {

// Verifies installed files against a table of expected SHA-1 digests. helper_components makes the
// table from kShippedComponents, and gencomps_check walks it, lending one read buffer of this size
// to CheckComponent for row after row until one fails. System error numbers and the two kComponent
// results share one int, in which 0 alone means a match.
constexpr size_t kReadSize = 1 << 20;

// Frees the context on every return path; ctx stays null when the allocation fails, which
// EVP_MD_CTX_free accepts.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// One row: its result (0 when the file is in place and unchanged).
int CheckComponent(const HelperComponent& row, std::vector<unsigned char>& buffer) {
  const std::string path = row.folder + "/" + row.name;
  std::printf("checking %s in %s = %s\n", row.name.c_str(), row.folder.c_str(), path.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, because printf may change errno.
    const int error = errno;
    std::printf("failed to stat file\n");
    return error;
  }
  // Refused before the open, since opening a FIFO for reading could block.
  if (!S_ISREG(st.st_mode)) {
    std::printf("not a regular file\n");
    return kComponentNotRegular;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::printf("failed to open for read\n");
    return error;
  }
  DigestContext digest;
  // A failure here skips the read loop but still reaches the close below.
  int result = digest.ctx && EVP_DigestInit_ex(digest.ctx, EVP_sha1(), nullptr) == 1 ? 0 : ENOMEM;
  while (result == 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errno;
      std::printf("failed to read file\n");
      break;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<size_t>(n)) != 1) result = ENOMEM;
  }
  ::close(fd);
  // Returns only after the descriptor is closed, which is why the loop records errors instead of
  // returning them.
  if (result != 0) return result;
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx, sha1, &length) != 1 || length != 20) return ENOMEM;
  std::printf("SHA1(%s) = ", row.name.c_str());
  for (unsigned int i = 0; i < length; ++i) std::printf("%02x", sha1[i]);
  std::printf("\n");
  const bool same = std::memcmp(sha1, row.sha1.data(), 20) == 0;
  std::printf("checksum is %s\n", same ? "ok" : "bad");
  return same ? 0 : kComponentDigestDiffers;
}

}  // namespace

std::vector<HelperComponent> helper_components(const vxpaths::PlatformPaths& paths) {
  std::vector<HelperComponent> table;
  // The shipped list ends at the entry whose name is null.
  for (const ShippedComponent* c = kShippedComponents; c->name; ++c) {
    HelperComponent row;
    row.name = c->name;
    row.folder = paths.LibraryFolder();
    std::memcpy(row.sha1.data(), c->sha1, 20);
    table.push_back(std::move(row));
  }
  return table;
}

int gencomps_check(const std::vector<HelperComponent>& table) {
  std::vector<unsigned char> buffer(kReadSize);
  // An empty table leaves this at 0 and so counts as unchanged.
  int result = 0;
  for (const HelperComponent& row : table) {
    result = CheckComponent(row, buffer);
    if (result != 0) break;
  }
  std::fflush(stdout);
  return result;
}

}  // namespace vxapp
