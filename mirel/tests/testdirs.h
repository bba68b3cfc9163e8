// SPDX-License-Identifier: GPL-2.0-or-later
// Temporary folders and small files for the libmirel tests.
#pragma once
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace mireltest {

// A fresh folder under TMPDIR (or /tmp), removed with its contents when the
// object goes.
class TempDir : public vxtest::TempDir {
 public:
  // path() + "/" + name, making the folders on the way.
  std::string file(const std::string& name) const;
};

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::string& path, const std::string& text);

}  // namespace mireltest
