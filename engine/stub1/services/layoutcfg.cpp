// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/layoutcfg.h"

#include <cstring>
#include <string>

#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"
#include "prim/byteorder.h"

bool ReadLayoutCfg(const char* path, uint8_t (&cfg)[LAYOUT_CFG_SIZE]) {
  std::memset(cfg, 0, sizeof(cfg));
  if (!path) return false;
  std::string bytes;
  if (ReadSettingsFile(path, sizeof(cfg), &bytes) != JRV_OK) return false;
  std::memcpy(cfg, bytes.data(), bytes.size());
  return true;
}

void ApplyLayoutCfg(const uint8_t (&cfg)[LAYOUT_CFG_SIZE], t_Layout* layout) {
  if (!layout) return;
  auto* rec = reinterpret_cast<uint8_t*>(layout);
  // {offset in layout.cfg, offset in the record, bytes}
  static constexpr struct {
    uint8_t from, to, size;
  } kCopies[] = {
      {0, 0, 3},   {4, 4, 3},   {11, 7, 1},  {12, 8, 4},
      {16, 12, 2}, {18, 14, 8}, {26, 22, 2}, {28, 24, 1},
  };
  for (const auto& c : kCopies) std::memcpy(rec + c.to, cfg + c.from, c.size);

  const uint16_t bits = le::u16(cfg + 32);
  if (bits & 0x2)
    layout->archiveFlags |= LA_NO_ARCHIVE_INTEGRITY;
  else
    layout->archiveFlags &= static_cast<uint8_t>(~LA_NO_ARCHIVE_INTEGRITY);
  layout->setFlagBits(LF_HOTBACKUP_DRIVE, 5, (bits >> 3) & 0x1F);
  layout->setFlagBits(LF_HOT_PROCESSING, 3, (bits >> 8) & 0x7);
}
