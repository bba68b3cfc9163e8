// SPDX-License-Identifier: GPL-2.0-or-later
// A page of the wizard's window, apart from how it is drawn: its name, the
// properties its view shows (heard through `changed`), and what it does
// just before it is shown. The sheets that can be opened over the window
// and who opens them.
#pragma once
#include <optional>

#include "app/wizard/observers.h"

namespace vxapp {

class Page {
 public:
  explicit Page(const char* name) : name_(name) {}
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // "welcome", "wait", "nodisks", "edit", "progress" or "result".
  const char* name() const { return name_; }
  // Called just before the page is shown; nothing unless a page says so.
  virtual void willBecomeActive() {}
  Observers changed;

 private:
  const char* name_;
};

enum class SheetId { CoreStorageUsage, RedistributeWarning, LogSaver };

// The one sheet that may be open over the window.
class SheetHost {
 public:
  virtual ~SheetHost() = default;
  // Ends the open sheet, then opens this one.
  virtual void beginSheet(SheetId sheet) = 0;
  // Ends the open sheet when it is this one, or whatever it is (nullopt).
  virtual void endSheet(std::optional<SheetId> sheet) = 0;
  // Ends the open sheet, whichever it is.
  virtual void closeModalWindow() = 0;
};

}  // namespace vxapp
