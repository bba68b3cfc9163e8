// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive object: the input is a container's first part
// file. It is opened as the engine opens one and read block by block to its
// end, following part switches; every part name the input holds opens the
// same file, inside the target's own folder, so nothing else is ever read.
// Every size comes from the input; the sanitizer watches each read and
// write.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "polder/hdarchive.h"
#include "polder/utf8iofile.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)

std::string g_part;

// Whatever name it is asked for, it opens the input's file, read-only.
class InputFile final : public CUtf8IOFile {
 public:
  uint32_t OpenCreateFile(const char* /*path*/, uint32_t /*disposition*/, uint32_t /*access*/,
                          uint32_t reserved) override {
    return CUtf8IOFile::OpenCreateFile(g_part.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, reserved);
  }
};

int32_t Events(uint8_t code, void* /*data*/, void* /*context*/, void** out, void* /*extra*/) {
  switch (static_cast<ArchEvent>(code)) {
    case ArchEvent::kFileObject:
    case ArchEvent::kOpticalFileObject:
      *reinterpret_cast<CNAFile**>(out) = new InputFile();
      return 0;
    case ArchEvent::kBadCrc:
      return 0;  // read on, so that later blocks are reached too
    default:
      return 1;  // a missing part or base: give up
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The part file in the process's private folder, removed when the run ends.
  if (g_part.empty()) g_part = vxfuzz::FuzzFolder("polder-archive-fuzz") + "/part";
  FILE* f = std::fopen(g_part.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  std::vector<uint8_t> ref(kRefFixedBytes + 16, 0);
  std::memcpy(ref.data() + kRefFixedBytes + 1, "part.qi", 7);
  le::put<uint16_t>(ref.data(), static_cast<uint16_t>(ref.size()));
  archprms_ p{};
  p.pRef = reinterpret_cast<imgref_*>(ref.data());
  p.PartSectors = kNoPartLimit;
  p.pfnCallback = Events;
  p.ReadOnly = 1;
  std::memcpy(p.Password, "fuzz", 5);
  CHDArchive arc;
  IMGHDR* header = nullptr;
  if (arc.OpenArchive(&p, &header, nullptr, nullptr, 0) != JRV_OK) return 0;
  CHDArchive::FreeBuffer(reinterpret_cast<void**>(&header));
  // The caller's buffer holds one buffer of the archive, as the engine
  // sizes it from the header; a block claiming more is refused first.
  const uint64_t bufBytes = arc.GetRawHeader()->GetBufSizeBytes();
  if (bufBytes == 0 || bufBytes > (16u << 20)) return 0;
  std::vector<uint8_t> buffer;
  for (int blocks = 0; blocks < 64; ++blocks) {
    imgblk_ h{};
    buffer.assign(bufBytes, 0);
    uint32_t count = 0;
    if (arc.SequenceReadBlock(&h, nullptr, buffer.data(), &count) != JRV_OK) break;
  }
  return 0;
}
