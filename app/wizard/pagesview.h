// SPDX-License-Identifier: GPL-2.0-or-later
// What the page controller asks of the window: show a page, open and end
// the sheets, run the critical-question alert, present an error, open the
// manual. The window toolkit answers it in the application; tests answer
// it with a recording of their own.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/wizard/page.h"

namespace vxapp {

// An alert over the window: its texts and buttons, first to last.
struct AlertText {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

// Return codes of an alert's buttons, first to third; any other ends it
// without a button (Escape).
enum AlertReturn : int {
  kAlertFirstButtonReturn = 1000,
  kAlertSecondButtonReturn = 1001,
  kAlertThirdButtonReturn = 1002,
};

class PagesView {
 public:
  virtual ~PagesView() = default;
  // Makes the page's view the window's content.
  virtual void showPage(Page& page) = 0;
  virtual void beginSheet(SheetId sheet) = 0;
  virtual void endSheet(SheetId sheet) = 0;
  // Runs the alert as a sheet of the window; done gets the return code.
  virtual void runAlert(const AlertText& alert, std::function<void(int returnCode)> done) = 0;
  virtual void presentError(const std::string& description) = 0;
  virtual void openManual() = 0;
  // Brings the window to the front.
  virtual void bringToFront() = 0;
};

}  // namespace vxapp
