// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a path given from outside stays below the folder it is joined
// to: it may hold no ".." component, in either separator form.
#pragma once

// True when some component of path (split at "/" and "\\") is "..".
// A null path holds none.
bool HasParentComponent(const char* path);
