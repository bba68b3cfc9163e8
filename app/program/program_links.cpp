// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/program/program_links.h"

namespace vxapp {

std::shared_ptr<AppLogBundle> MakeAppLogBundle(HelperClient&, MainLoop&) { return nullptr; }

void StartHelperDeployment(PagesController&, std::function<void(const std::optional<std::string>&)> finished) {
  finished(std::nullopt);
}

}  // namespace vxapp
