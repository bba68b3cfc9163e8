// SPDX-License-Identifier: GPL-2.0-or-later
// Where the application meets the parts that install its helper and make
// its log bundle. Until those are linked in, the helper counts as
// installed (the service manager starts it from its socket unit, or a
// developer from the build tree), and no log bundle can be made, so the
// "Save logs…" action is off.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/helperclient.h"
#include "app/wizard/appdelegate.h"
#include "app/wizard/pagescontroller.h"

namespace vxapp {

// The application's log bundle, or null when none can be made.
std::shared_ptr<AppLogBundle> MakeAppLogBundle(HelperClient& client, MainLoop& main);

// Checks the helper's installation and installs it when needed (after the
// user has left the welcome page: the controller's did-allow-interaction),
// then calls finished, on the main thread, with the error if it failed.
void StartHelperDeployment(PagesController& controller,
                           std::function<void(const std::optional<std::string>& error)> finished);

}  // namespace vxapp
