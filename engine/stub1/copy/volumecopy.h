// SPDX-License-Identifier: GPL-2.0-or-later
// Copies of boot files between and inside volumes reached through the
// file-system library: whole small files, placed under a temporary name
// and renamed, so that a file of the final name is never a cut-short copy
// (which a later run would take as present), and never over an existing
// file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace OMVL {
class CRWBlock;
}

// Boot files are small; a bigger file is refused rather than held whole.
inline constexpr uint64_t kVolumeCopyFileLimit = 64u << 20;

// A whole file of a volume; false when it is missing or too big.
bool ReadVolumeFile(OMVL::CRWBlock* block, const char* path, std::vector<uint8_t>* data);
// A new file of the volume; an existing one is left as it is (true).
bool PlaceVolumeFile(OMVL::CRWBlock* block, const std::string& path,
                     const std::vector<uint8_t>& data);
// A folder with all it holds to another folder of the same volume
// (created when missing); existing files are kept. False at the first
// failure.
bool CopyVolumeDir(OMVL::CRWBlock* block, const std::string& from, const std::string& to);
