// SPDX-License-Identifier: GPL-2.0-or-later
// Fault injection for nothrow allocations: FailNothrowNewAfter(n) lets n
// more nothrow allocations succeed and fails the one after (only that
// one); -1 disarms. A test program that calls it gets replacements of the
// standard nothrow forms of new (failnew.cpp).
#pragma once

void FailNothrowNewAfter(int n);
