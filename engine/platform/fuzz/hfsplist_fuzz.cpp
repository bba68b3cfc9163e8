// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the bridge that reads the HFS+ checker's messages: the
// input is what the checker wrote on its standard output, property-list
// documents with anything between them.
#include <cstdint>
#include <cstdio>

#include "engine/platform/fuzz/plistbridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!stream) return 0;
  platformfuzz::ReadLikeTheBridge(stream);
  std::fclose(stream);
  return 0;
}
