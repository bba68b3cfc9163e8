// SPDX-License-Identifier: GPL-2.0-or-later
// Every status that can reach the user has a text: the engine's own codes,
// and the codes of the libraries under it as the engine's boundary hands
// them on (mapped to an engine code, or unchanged where the map has no
// entry). The codes are read from their families' headers, so a code
// added to a family without a text fails here, not in front of a user as
// "0x... <error>". The text is asked the way the front ends ask it: the
// engine's error-text action.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/errmap.h"
#include "engine/stub1/manager/stubentry.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace {

constexpr uint32_t kErrorTextAction = Code(ActCode::getErrorDescription);

struct NamedCode {
  std::string name;
  uint32_t value;
};

// The named codes of a family's header: NAME = number, where the name has
// the family's prefix; the markers (the family's bits, the engine's range)
// and the success value name no status.
std::vector<NamedCode> CodesOf(const std::string& header, const std::string& prefix) {
  std::ifstream in(vxtest::SourceDir() + "/" + header);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const vxtest::TextPattern row("\\b(" + prefix + "[A-Z0-9_]+)\\s*=\\s*(0x[0-9A-Fa-f]+|[0-9]+)\\b");
  std::vector<NamedCode> out;
  for (const vxtest::PatternGroups& found : row.FindAll(all)) {
    const std::string& name = found[1];
    if (name.find("FAMILY") != std::string::npos || name == "JRV_E_FIRST" || name == "JRV_E_LAST")
      continue;
    const uint32_t value = static_cast<uint32_t>(std::stoul(found[2], nullptr, 0));
    if (value != 0) out.push_back({name, value});
  }
  return out;
}

std::string TextOf(uint32_t status) {
  const char* text = nullptr;
  if (stubAct(0, kErrorTextAction, &text, status) != 0 || !text) return {};
  return text;
}

struct Family {
  const char* header;
  const char* prefix;
  std::function<uint32_t(uint32_t)> boundary;  // what the engine hands on
  size_t atLeast;  // a family read as nearly empty means the header moved
};

TEST(StatusTexts, EveryStatusOfEveryFamilyReachesTheUserWithAText) {
  const auto same = [](uint32_t s) { return s; };
  const Family families[] = {
      {"mirel/errorcodes.h", "JRV_E_", same, 50},
      {"compat/omvl/services/omvl_errors.h", "OMVL_E_", MapOMVLError, 25},
      {"engine/api/fdisk/fdiskstatus.h", "FDISK_E_", MapOMVLError, 20},
      {"engine/api/imagemgm/vimerrors.h", "VIM_E_", MapVIMError, 20},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.header);
    const std::vector<NamedCode> codes = CodesOf(f.header, f.prefix);
    EXPECT_GE(codes.size(), f.atLeast);
    for (const NamedCode& c : codes) {
      const uint32_t handed = f.boundary(c.value);
      const std::string text = TextOf(handed);
      char shown[16];
      std::snprintf(shown, sizeof shown, "0x%08X", handed);
      EXPECT_FALSE(text.empty()) << c.name << " reaches the user as " << shown << " with no text";
    }
  }
}

}  // namespace
