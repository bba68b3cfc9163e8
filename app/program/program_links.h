// SPDX-License-Identifier: GPL-2.0-or-later
// Where the application meets the parts that install its helper and make
// its log bundle.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/helperclient.h"
#include "app/wizard/appdelegate.h"
#include "app/wizard/pagescontroller.h"

namespace vxapp {

// The application's log bundle: its own diagnostics and the daemon's, in
// one zip file in the temporary folder.
std::shared_ptr<LogBundleMaker> MakeAppLogBundle(HelperClient& client, MainLoop& main);

// Checks the helper's installation and installs it when needed (once the
// user has left the welcome page: the controller's did-allow-interaction),
// then calls finished, on the main thread, with the error if it failed.
// Only the installed application deploys its helper: one started from the
// build tree talks to a daemon a developer started (make app), so the
// helper counts as installed. The result holds the deployment while it
// runs; drop it when the application ends.
std::shared_ptr<void> StartHelperDeployment(
    PagesController& controller, MainLoop& main,
    const std::function<void(const std::optional<std::string>& error)>& finished);

}  // namespace vxapp
