// SPDX-License-Identifier: GPL-2.0-or-later
// The CAB extraction over a cabinet the fuzzer spoils. Input: one byte
// that picks the request (the check for a member, one member extracted,
// every member extracted under its own name), then the cabinet, written
// to a file of a private folder of the host. Besides crashes, it checks
// that nothing appears outside the output folder and that no part file
// is left behind.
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

void Check(const fs::path& root, const fs::path& out) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename();
    if (name != "in.cab" && name != "out") std::abort();  // written outside the folder
  }
  for (const auto& entry : fs::recursive_directory_iterator(out, error)) {
    const std::string name = entry.path().filename();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) std::abort();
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
  switch (data[0] % 3) {
    case 0:
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, nullptr, "a.sys", nullptr);
      break;
    case 1:
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, out.c_str(), "A.SYS", "taken");
      break;
    default:
      ExtractFileFromCab(nullptr, cab.c_str(), nullptr, out.c_str(), nullptr, nullptr);
      break;
  }
  Check(root, out);
  return 0;
}
