// SPDX-License-Identifier: GPL-2.0-or-later
// Which action codes change disks or files physically.
#include <algorithm>
#include <iterator>

#include "engine/stub1/stubman.h"

namespace {

// Sorted; these are the codes that the action log names.
constexpr uint16_t kPhysicalActions[] = {
    1,   9,   11,  19,  20,  25,  26,  27,  29,  30,  32,  33,  35,  36,                 //
    130, 145, 146, 147, 152, 167, 175, 176, 177, 178, 181, 182, 183, 187, 189, 192,     //
    269, 272, 274, 281, 291, 299, 303, 304, 327, 332, 334, 340, 341, 342, 343, 345,     //
    346, 350, 351, 352, 354, 355, 356, 358, 362, 363, 368, 369, 370, 371, 375,          //
    513, 515, 516, 519, 521, 523, 525, 537, 539, 540, 542, 544, 546, 548,               //
    769, 770, 771, 773, 776, 777, 778, 779, 780, 781,                                   //
    833, 834, 835, 836, 837, 838, 839,
};
static_assert(std::size(kPhysicalActions) == 92);

}  // namespace

bool CStubMan::IsActPhysical(uint32_t code) {
  return std::binary_search(std::begin(kPhysicalActions), std::end(kPhysicalActions), code);
}
