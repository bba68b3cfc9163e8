// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/vimservices.h"

#include "compat/omvl/services/omvl_interface.h"

namespace VIM {

// A pointer set in the parameter block wins; the registry is queried by service identifier only
// when that pointer is null, and with no registry the result is null.
OMVL::ICompressIo* CompressionService(const VimParam& param) {
  if (param.compressIo || !param.interfaces) return param.compressIo;
  return static_cast<OMVL::ICompressIo*>(
      param.interfaces->QueryInterface(OMVL::SERVICE_ID_COMPRESS));
}

OMVL::ICryptIo* CipherService(const VimParam& param) {
  if (param.cryptIo || !param.interfaces) return param.cryptIo;
  return static_cast<OMVL::ICryptIo*>(param.interfaces->QueryInterface(OMVL::SERVICE_ID_CRYPT));
}

}  // namespace VIM
