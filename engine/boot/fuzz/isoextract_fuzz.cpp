// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO 9660 extraction over an image the fuzzer spoils. Input: one
// byte that picks the pattern and the hide flag, then the image from its
// primary volume descriptor on (the sixteen empty blocks before it are
// implied). Besides crashes, it checks that every path handed to the
// target lies inside the target folder, with no "." or ".." component,
// and that the walk ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/boot/isoextract.h"
#include "polder/cnafile.h"

namespace {

constexpr size_t kSkipped = 16 * 2048;
constexpr const char* kTargetFolder = "/t/";

// The image, read only, in memory.
class ImageFile final : public CNAFile {
 public:
  ImageFile(const uint8_t* data, size_t size) : m_data(data), m_size(size + kSkipped) {}
  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override { return 0; }
  uint32_t ReadFile(void* buffer, uint32_t length) override {
    if (m_at > m_size || length > m_size - m_at) return NAFILE_FAIL;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length;) {
      const uint64_t at = m_at + i;
      if (at < kSkipped) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kSkipped - at, length - i));
        std::memset(out + i, 0, n);
        i += n;
      } else {
        const uint32_t n = length - i;
        std::memcpy(out + i, m_data + (at - kSkipped), n);
        i += n;
      }
    }
    m_at += length;
    return 0;
  }
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override {
    m_at = offset;
    return ReadFile(buffer, length);
  }
  uint32_t WriteFile(const void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint64_t GetFilePointer() override { return m_at; }
  uint32_t SetFilePointer(uint64_t offset) override {
    m_at = offset;
    return 0;
  }
  uint64_t GetFileSize() override { return m_size; }
  uint32_t SetFileSize(uint64_t) override { return NAFILE_FAIL; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_at = 0;
};

// Every path the walk hands over must stay inside the target folder.
void CheckInside(const char* path) {
  const std::string p = path ? path : "";
  if (p.rfind(kTargetFolder, 0) != 0) std::abort();
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find_first_of("/\\", at);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(at, end - at);
    if (part == "." || part == "..") std::abort();
    at = end + 1;
  }
}

// A target that keeps nothing and checks every path.
class TargetSink final : public CNAFile {
 public:
  uint32_t OpenCreateFile(const char* path, uint32_t, uint32_t, uint32_t) override {
    CheckInside(path);
    return 0;
  }
  uint32_t CloseFile() override { return 0; }
  uint32_t ReadFile(void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint32_t WriteFile(const void*, uint32_t length) override {
    written += length;
    return 0;
  }
  uint32_t WriteFileEx(const void*, uint32_t length, uint64_t) override {
    written += length;
    return 0;
  }
  uint64_t GetFilePointer() override { return 0; }
  uint32_t SetFilePointer(uint64_t) override { return 0; }
  uint64_t GetFileSize() override { return 0; }
  uint32_t SetFileSize(uint64_t) override { return 0; }
  uint32_t InternalMakeDir(const char* path, int) override {
    CheckInside(path);
    return 0;
  }
  uint32_t SetFileAttributes(const char*, uint32_t) override { return 0; }

  uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kPatterns[] = {
      "/*", "/boot/bcd", "/BOOT/*", "/Deep/level 1/*", "boot/bcd", "/Program Files/app.exe"};
  static const char* const kTargets[] = {"/t/*",      "/t/file", "/t/boot/*",
                                         "/t/deep/*", "/t/bcd",  "/t/app.exe"};
  const size_t pick = data[0] % (sizeof kPatterns / sizeof kPatterns[0]);
  const int hide = (data[0] >> 7) & 1;
  ImageFile image(data + 1, size - 1);
  TargetSink target;
  int found = 0;
  isoextract::ExtractFromFiles(image, &target, kTargets[pick], kPatterns[pick], &found, hide);
  // The count-only walk writes nothing.
  TargetSink untouched;
  isoextract::ExtractFromFiles(image, &untouched, "", kPatterns[pick], &found, 0);
  if (untouched.written != 0) std::abort();
  return 0;
}
