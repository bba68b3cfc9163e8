// SPDX-License-Identifier: GPL-2.0-or-later
// A look at every change a copy makes in a host folder (a folder made, a
// file created, written, flushed, renamed, removed, its times or mode
// set), for tests that cut such a copy as a crash would. Nothing sets it
// in the product.
#pragma once
#include <functional>

namespace omvl::testhooks {

// Called before each change; false fails that change as the host's I/O
// error would. An empty function puts back the default (every change
// goes through).
using HostChangeObserver = std::function<bool()>;
void ObserveHostChanges(HostChangeObserver observer);

}  // namespace omvl::testhooks
