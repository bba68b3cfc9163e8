// SPDX-License-Identifier: GPL-2.0-or-later
// layout.cfg: the older binary settings file, read only when layout.ini is
// missing or unreadable. A few leading fields of t_Layout come from it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/settings/layout.h"

constexpr size_t LAYOUT_CFG_SIZE = 172;

// Reads at most LAYOUT_CFG_SIZE bytes into `cfg`, zero-filled first so that
// a short file reads as if the missing bytes were zero. False when the file
// cannot be opened or read.
bool ReadLayoutCfg(const char* path, uint8_t (&cfg)[LAYOUT_CFG_SIZE]);

// Copies the fields that layout.cfg carries into the record.
void ApplyLayoutCfg(const uint8_t (&cfg)[LAYOUT_CFG_SIZE], t_Layout* layout);
