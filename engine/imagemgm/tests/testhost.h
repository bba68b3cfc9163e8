// SPDX-License-Identifier: GPL-2.0-or-later
// The host services the image library's tests lend it: memory from the C
// heap, host files through POSIX calls, deflate through zlib and LZ4
// through liblz4. The library lies below the engine, so its tests do not
// borrow the engine's own services; these do what the library asks of any host (an existing
// file replaced on create, its folder made; a short read an error).
#pragma once
#include "compat/omvl/services/omvl_compress.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace vimtest {

OMVL::CMemoryManager* HeapMemory();
OMVL::IFileIo* PosixFiles();
OMVL::ICompressIo* ZlibCompression();

}  // namespace vimtest
