// SPDX-License-Identifier: GPL-2.0-or-later
// Where libmirel finds "resource/lang/" and "config.ini": never the
// process's working folder, which a daemon does not choose.
#pragma once
#include <string>

namespace mirel {

// The folder set with setResourceFolder, else the folder that holds the
// library file; absolute and ending with "/". Empty when neither is known.
std::string ResourceFolder();

// `path` itself when absolute, else `path` inside ResourceFolder(); empty
// when there is no resource folder.
std::string ResourcePath(const std::string& path);

}  // namespace mirel
