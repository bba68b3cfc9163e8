// SPDX-License-Identifier: GPL-2.0-or-later
// The environment's boot-loader configuration: the entries the boot
// manager offers (Linux, DOS or both), each naming the installed copies of
// its kernel and image, followed by a padding block of "#" lines that
// leaves room for the boot manager to edit the file in place.
#pragma once
#include <string>

struct ZvrLiloRequest {
  bool linux = false;
  bool dos = false;
  bool bootScenario = false;  // offered at every start, not started once
  std::string slots[5];       // slot n: the installed file the line names; [0] unused
  std::string menuCode;       // the boot manager's language code, in both labels
  std::string locale;         // the Linux entry's language
  std::string dosCode;        // the DOS entry's language
};

// The file's bytes: the text, then 16 zero bytes.
std::string ZvrLiloConfText(const ZvrLiloRequest& request);
