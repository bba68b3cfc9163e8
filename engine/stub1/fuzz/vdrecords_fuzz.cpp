// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the records of a virtual-container archive's index file:
// the input is the index file, read as the archive, reference and machine
// readers read it (each record found is walked to its ends), and also taken
// whole as one archive record and one machine record for the length checks
// that stand before every walk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

// The readers take a path: the input goes to one file of the process, in
// its private folder (in memory where the machine allows).
const std::string& InputFile() {
  static const std::string path = vxfuzz::FuzzFolder("vdrecords-fuzz") + "/input";
  return path;
}

bool PutInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputFile().c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

// Every byte a sound record claims is touched.
uint32_t Touch(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  volatile uint32_t sink = 0;
  const auto length = static_cast<uint32_t>(size);
  if (size >= sizeof(VD_Arc::VDArc) &&
      VD_Arc::VD_Arc_CheckVDArc(reinterpret_cast<const VD_Arc::VDArc*>(data), length) == 0)
    sink = sink + Touch(data, le::u32(data + offsetof(VD_Arc::VDArc, length)));
  if (VD_Arc::VD_ArcHv_IsVDArcHvSound(data, length)) {
    const auto* hv = reinterpret_cast<const VD_Arc::VDArcHv*>(data);
    sink = sink + static_cast<uint32_t>(VD_Arc::VD_ArcHv_DrivePaths(hv).size());
  }
  if (!PutInput(data, size)) return 0;
  const char* path = InputFile().c_str();
  VD_Arc::VDArc* arc = nullptr;
  if (VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, path, nullptr, false, nullptr) == 0)
    sink = sink + Touch(reinterpret_cast<const uint8_t*>(arc), arc->length);
  std::free(arc);
  PtrsList<VD_Arc::VDArcRef> refs;
  VD_Arc::VD_Arc_ReadVDArcRefs(nullptr, &refs, nullptr, path, nullptr, nullptr);
  VD_Arc::VDArcRef* ref = nullptr;
  VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &ref, 1, nullptr, path, nullptr, false, nullptr);
  delete ref;
  VD_Arc::VDArcHv* hv = nullptr;
  if (VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, &hv, nullptr, path, nullptr, false, nullptr) ==
      0) {
    sink = sink + Touch(reinterpret_cast<const uint8_t*>(hv), hv->length);
    sink = sink + static_cast<uint32_t>(VD_Arc::VD_ArcHv_DrivePaths(hv).size());
  }
  std::free(hv);
  return 0;
}
