// SPDX-License-Identifier: GPL-2.0-or-later
// The checker program under test, as the build made it. Its path is
// compiled into checkerpath.cpp alone, so that the other test objects stay
// the same in every clone of the tree (and ccache shares them).
#pragma once

const char* CheckerPath();
