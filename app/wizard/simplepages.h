// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard's pages that only show a text: the welcome page (its Continue
// leads to the disks), the wait page (a spinning indicator, started each
// time the page is shown, or what keeps the helper from answering and a
// button that tries again) and the page for a computer without a disk to
// offer, with why each disk the daemon saw is not offered.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/wizard/diskvalues.h"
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

// Why the wait page cannot go on by itself.
struct WaitProblem {
  std::string title, text;
  bool operator==(const WaitProblem&) const = default;
};

class WaitViewController : public Page {
 public:
  WaitViewController() : Page("wait") {}
  void willBecomeActive() override {
    animating_ = true;
    changed.notify("waitIndicator");
  }
  bool animating() const { return animating_; }

  // Shows why the helper does not answer, with Try Again; none: looking
  // for disks again.
  void setProblem(const std::optional<WaitProblem>& problem);
  const std::optional<WaitProblem>& problem() const { return problem_; }
  // The page's Try Again.
  void retryClicked() {
    if (retry) retry();
  }
  // Set by the page controller.
  std::function<void()> retry;

 private:
  bool animating_ = false;
  std::optional<WaitProblem> problem_;
};

class NoDisksViewController : public Page {
 public:
  NoDisksViewController() : Page("nodisks") {}
  // The disks the daemon saw and does not offer, each with why.
  void setRefusedDisks(const Disks& refused);
  // One line per disk: "<name> (<size>): <why>".
  const std::vector<std::string>& reasons() const { return reasons_; }

 private:
  std::vector<std::string> reasons_;
};

}  // namespace vxapp
