// SPDX-License-Identifier: GPL-2.0-or-later
// The compression and cipher services a format uses: those the caller's
// parameter block carries, else those its service registry holds, else
// none.
#pragma once
#include "engine/imagemgm/src/base/vimdisk.h"

namespace VIM {

OMVL::ICompressIo* CompressionService(const VimParam& param);
OMVL::ICryptIo* CipherService(const VimParam& param);

}  // namespace VIM
