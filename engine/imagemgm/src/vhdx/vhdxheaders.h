// SPDX-License-Identifier: GPL-2.0-or-later
// The head of a VHDX file: the file type identifier and the two headers
// (the valid one with the larger sequence number is current; both must be
// valid). The region table that follows them is vhdxregiontablecomposite.h's.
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

}  // namespace VIM::VHDX
