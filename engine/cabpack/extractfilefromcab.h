// SPDX-License-Identifier: GPL-2.0-or-later
// Files taken out of a CAB archive that lies on a volume (its RW block)
// or on the host (none), written to a folder of a volume or of the host.
//
// A cabinet is outside data, so a member is decoded whole once without
// writing anything before it is written for real: a damaged cabinet fails
// with its code and leaves the destination untouched. The real output goes
// to a temporary file beside its final name, under a name that named
// nothing before (so never a member's or a user's file), is read back for
// its length, flushed, and only then takes the final name, so a cut never
// leaves a partial file under the name a driver is loaded from (on a
// volume, whose rename does not replace, the name may be left free, with
// the whole new file beside it: the next extraction writes it again).
#pragma once
#include <cstdint>

namespace OMVL {
class CRWBlock;
}

// 1 when the user agreed to stop; asked between two members.
using CabBreakCheck = int (*)();

// folder null or empty: only whether the member is there (0, or 0x11020). name
// null or empty: every member (a folder is then required); newName null
// or empty: the output keeps the name. Names are matched without letter
// case. 0 or an engine status: 0x1100A a bad argument or a name that
// would leave the folder, 0x10023 no cabinet in the file or an output
// that cannot be made, 0x11020 the member is not there or a read failed,
// 0x11025 a write failed, 0x10091 stopped by the user, 0x1001A no memory,
// 0x10022 a damaged member.
uint32_t ExtractFileFromCab(OMVL::CRWBlock* source, const char* cabinetPath,
                            OMVL::CRWBlock* destination, const char* folder, const char* name,
                            const char* newName, CabBreakCheck checkBreak = nullptr);

// The engine status of a decompressor result (0 stays 0).
uint32_t CabStatusOfResult(int result);
