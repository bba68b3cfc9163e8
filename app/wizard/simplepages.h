// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard's pages that only show a text: the welcome page (its Continue
// leads to the disks), the wait page (a spinning indicator, started each
// time the page is shown) and the page for a computer without a disk to
// offer.
#pragma once
#include <functional>

#include "app/wizard/page.h"

namespace vxapp {

class WelcomeViewController : public Page {
 public:
  WelcomeViewController() : Page("welcome") {}
  void continueClicked() {
    if (goToEditPage) goToEditPage();
  }
  // Set by the page controller.
  std::function<void()> goToEditPage;
};

class WaitViewController : public Page {
 public:
  WaitViewController() : Page("wait") {}
  void willBecomeActive() override {
    animating_ = true;
    changed.notify("waitIndicator");
  }
  bool animating() const { return animating_; }

 private:
  bool animating_ = false;
};

class NoDisksViewController : public Page {
 public:
  NoDisksViewController() : Page("nodisks") {}
};

}  // namespace vxapp
