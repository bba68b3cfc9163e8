// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide file settings that the engine sets on every start.
#include "polder/cnafile.h"

namespace {
constexpr int32_t kDefaultWriteChunk = 2048;
}

extern "C" {

uint32_t HDarcAccessFlags = 0;
int* operationAbortFlag = nullptr;

void naSetNoBufferingMode(int flag) { HDarcAccessFlags = flag ? NAFILE_NO_BUFFERING : 0; }

int naGetNoBufferingMode() { return (HDarcAccessFlags & NAFILE_NO_BUFFERING) ? 1 : 0; }

void naSetImageWriteChunkSize(int size) {
  CNAFile::m_WriteChunkSize = size ? size : kDefaultWriteChunk;
}

}  // extern "C"
