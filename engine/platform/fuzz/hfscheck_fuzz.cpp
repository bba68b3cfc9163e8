// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the HFS+ checker and the engine's reading of its output:
// the input is a volume image (testsupport/fuzz/fuzzimage.h; option bit 1:
// repair). The checker runs over it as a file, as vantryx-fsck-hfs -x
// does, and everything it writes goes through the engine's bridge: every
// document it wrote must reach the engine as a message.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/fsckhfs/fsckmessages.h"
#include "compat/fsckhfs/fsckrun.h"
#include "engine/platform/fuzz/plistbridge.h"
#include "testsupport/fuzz/fuzzimage.h"

namespace {

constexpr uint64_t kMaxSectors = (256ull << 20) / 512;
constexpr uint8_t kOptionRepair = 0x02;

// The image as a file: only the sectors that hold anything are written.
class ImageFile {
 public:
  explicit ImageFile(const vxfuzz::SparseImage& image) {
    m_fd = memfd_create("hfscheck_fuzz", 0);
    if (m_fd < 0 || ftruncate(m_fd, static_cast<off_t>(image.bytes())) != 0) return;
    uint8_t sector[vxfuzz::kImageSector];
    for (uint64_t s : image.NonZeroSectors()) {
      image.Read(s, 1, sector);
      if (pwrite(m_fd, sector, sizeof sector, static_cast<off_t>(s * sizeof sector)) !=
          sizeof sector)
        return;
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~ImageFile() {
    if (m_fd >= 0) close(m_fd);
  }
  const std::string& path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

size_t Count(const std::string& text, const char* what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  if (image.bytes() == 0) return 0;
  ImageFile file(image);
  if (file.path().empty()) return 0;

  char* output = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&output, &length);
  if (!out) return 0;
  vxfsck::CheckRequest request;
  request.device = file.path();
  request.repair = image.options() & kOptionRepair;
  vxfsck::Reporter reporter(out, true);
  vxfsck::RunCheck(request, &reporter);
  std::fclose(out);
  const std::string written(output, length);
  std::free(output);

  FILE* in = fmemopen(const_cast<char*>(written.data()), written.size(), "r");
  if (!in) return 0;
  const platformfuzz::BridgeCount read = platformfuzz::ReadLikeTheBridge(in);
  std::fclose(in);
  const size_t documents = Count(written, "<plist ");
  if (read.messages != documents) {
    std::fprintf(stderr, "hfscheck_fuzz: the checker wrote %zu messages, the engine took %u:\n%s\n",
                 documents, read.messages, written.c_str());
    std::abort();
  }
  return 0;
}
