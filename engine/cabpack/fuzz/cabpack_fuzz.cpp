// SPDX-License-Identifier: GPL-2.0-or-later
// The CAB extraction over a cabinet the fuzzer spoils. Input: one byte
// that picks the request (the check for a member, one member extracted,
// every member extracted under its own name), then the cabinet, written
// to a file of a private folder of the host. Besides crashes, it checks
// that nothing appears outside the output folder and that every file in
// it is a member of the cabinet (or the caller's new name): no temporary
// file is left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/cabpack/extractfilefromcab.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

namespace fs = std::filesystem;

// The process's private folder, removed when the run ends.
const fs::path& Root() {
  static const fs::path root(vxfuzz::FuzzFolder("cabpack-fuzz"));
  return root;
}

// Whether the cabinet holds a member of that name (the check mode).
bool IsMember(const fs::path& cab, const std::string& name) {
  return ExtractFileFromCab(nullptr, cab.c_str(), nullptr, nullptr, name.c_str(), nullptr) == 0;
}

void Check(const fs::path& root, const fs::path& out, const char* newName) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename();
    if (name != "in.cab" && name != "out") std::abort();  // written outside the folder
  }
  const fs::path cab = root / "in.cab";
  for (const auto& entry : fs::recursive_directory_iterator(out, error)) {
    if (!entry.is_regular_file(error)) continue;
    const std::string name = entry.path().lexically_relative(out).string();
    if (newName ? name != newName : !IsMember(cab, name)) std::abort();  // a leftover
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path& root = Root();
  const fs::path cab = root / "in.cab", out = root / "out";
  std::error_code error;
  fs::remove_all(out, error);
  fs::create_directory(out, error);
  FILE* file = std::fopen(cab.c_str(), "wb");
  if (!file) return 0;
  const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
  std::fclose(file);
  if (!written) return 0;
  const char* newName = nullptr;
  switch (data[0] % 3) {
    case 0:
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, nullptr, "a.sys", nullptr);
      break;
    case 1:
      newName = "taken";
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, out.c_str(), "A.SYS", newName);
      break;
    default:
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, out.c_str(), nullptr, nullptr);
      break;
  }
  Check(root, out, newName);
  return 0;
}
