// SPDX-License-Identifier: GPL-2.0-or-later
// Reading, writing and comparing one on-disk record of a VHDX file as a
// whole. The records carry explicit little-endian fields, so they go to and
// from the file as they lie in memory.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/api/imagemgm/vimerrors.h"

namespace VIM::VHDX {

// The record at a file offset; VIM_E_BAD_ARGUMENT without a file.
template <class T>
uint32_t ReadStructute(OMVL::IFile* file, uint64_t offset, T& out) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= UINT32_MAX);
  if (!file) return VIM_E_BAD_ARGUMENT;
  return file->ReadBytes(offset, &out, static_cast<uint32_t>(sizeof out));
}

// Writes the record at a file offset, and flushes the file after a
// successful write when flush is set.
template <class T>
uint32_t WriteStructute(OMVL::IFile* file, uint64_t offset, const T& structure, bool flush) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= UINT32_MAX);
  if (!file) return VIM_E_BAD_ARGUMENT;
  if (const uint32_t rc =
          file->WriteBytes(offset, &structure, static_cast<uint32_t>(sizeof structure)))
    return rc;
  return flush ? file->Flush() : 0u;
}

// Whether two records are equal byte for byte.
template <class T>
bool CompareStructures(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace VIM::VHDX
