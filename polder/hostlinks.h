// SPDX-License-Identifier: GPL-2.0-or-later
// Paths of the host that must stay inside a folder the caller trusts (a
// volume's mount folder, a folder the user gave). The engine writes as
// root, and a symbolic link planted anywhere below that folder (a folder
// of a mounted Windows volume replaced by a link to a host folder) would
// carry a write out of it: every name after the trusted folder is looked
// at without following links, the last one included.
#pragma once
#include <string>

// Whether `path` names a place below `base` by its names alone: it begins
// with `base` and a separator, and no name after that is "..".
bool HostPathIsBelow(const std::string& base, const std::string& path);

// Whether a name of `path` after `base` is a symbolic link. Names that do
// not exist yet are plain (they are made as folders or files). A path not
// below `base` counts as one that has a link: it is never to be written.
bool HostPathHasLink(const std::string& base, const std::string& path);
