// SPDX-License-Identifier: GPL-2.0-or-later
// The head of a VHDX file: the file type identifier, the two headers (the
// valid one with the larger sequence number is current; both must be
// valid), and the two copies of the region table, which must agree.
//
// Crash invariant of a header write: the slot that is not current is
// written first with the next sequence number, then the current one, so a
// cut leaves the old header current or the new one readable.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

class FileIdentifierManager : public ImBase {
 public:
  using ImBase::ImBase;
  uint32_t Init(ImFile* file);
  // VIM_E_UNKNOWN_FORMAT when the file is not a VHDX image.
  uint32_t Read(FileIdentifier* out);
  uint32_t Write(const FileIdentifier& identifier);
  static bool Validate(const FileIdentifier& identifier);

 private:
  ImFile* m_file = nullptr;
};

class HeaderManager : public ImBase {
 public:
  enum HeaderId : uint32_t { kHeader1 = 0, kHeader2 = 1 };
  using ImBase::ImBase;
  uint32_t Init(ImFile* file);
  uint32_t ReadSpecifiedHeader(HeaderId id, Header* out, bool* valid);
  uint32_t ReadActiveHeader(Header* out);
  // Writes the header into both slots, the one that is not current first;
  // force writes over slots that are not both valid (a new file).
  uint32_t WriteHeader(Header* header, bool force);
  static void CorrectHeader(Header* header);
  static bool Validate(const Header* header);

 private:
  uint32_t WriteSpecifiedHeader(HeaderId id, const Header* header);
  ImFile* m_file = nullptr;
};

// Both copies of the region table, read whole and kept in memory.
class RegionTableComposite : public ImBase {
 public:
  using ImBase::ImBase;
  ~RegionTableComposite() override;
  // Without create, loads and checks both copies: each must carry its
  // signature and checksum, and every entry must be whole MiB inside the
  // file past the head. fileSize bounds the regions.
  uint32_t Init(ImFile* file, bool create, uint64_t fileSize);
  // The entry of a region, equal in both copies.
  uint32_t GetRegionLocation(const GuidBytes& region, RegionTableEntry* out);
  uint32_t SetRegionLocation(const GuidBytes& region, const RegionTableEntry& entry);
  uint32_t Flush();
  static bool Validate(const RegionTableEntry& entry);

 private:
  uint32_t Load(int copy, uint64_t fileSize);
  int Find(int copy, const GuidBytes& region) const;
  ImFile* m_file = nullptr;
  uint8_t* m_table[2] = {nullptr, nullptr};
};

}  // namespace VIM::VHDX
