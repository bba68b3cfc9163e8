// SPDX-License-Identifier: GPL-2.0-or-later
// The mapping between the file-system library's kinds (its type bits and
// version bytes) and the engine's file-system codes (engine/api/fscodes.h).
#pragma once
#include <cstdint>

namespace OMVL {
class COMVL;
}

namespace FsCodeMap {

// direction 0: engine file-system code to the library's type bits; 1 the
// reverse (the last matching pair wins). -1 when there is no partner.
int32_t ConvertOmvlFsType(uint32_t type, int direction);
// The engine code of an open volume's kind, refined by the name of the
// library's file-system object for the ext and swap kinds.
int32_t GetOmvlFsType(OMVL::COMVL* volume, uint32_t kind);
// The format version class of a library version byte.
uint8_t GetOmvlFsVersion(uint8_t version);

}  // namespace FsCodeMap
