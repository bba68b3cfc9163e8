// SPDX-License-Identifier: GPL-2.0-or-later
// The edit page: the offered disks in the daemon's order, the chosen one,
// its tab ("redistribute" for a disk whose boundary can move, "badlayout"
// for one whose layout needs repair), and Continue, which either repairs
// the layout at once or asks for confirmation before a redistribution.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/wizard/diskvalues.h"
#include "app/wizard/page.h"
#include "app/wizard/redistributeviewcontroller.h"
#include "app/wizard/resultviewcontroller.h"
#include "app/wizard/wizardhelper.h"

namespace vxapp {

class EditPageViewController : public Page {
 public:
  explicit EditPageViewController(WizardHelper& helper);

  // Set by the page controller: who opens the confirmation sheet.
  void setSheetHost(SheetHost* host) { sheets_ = host; }

  // A new list: the first disk is chosen again at its current sizes.
  void setDisks(const Disks& disks);
  // Chooses a disk; an index past the list changes nothing.
  void setSelectedDiskIndex(unsigned index);

  const Disks& disks() const { return disks_; }
  unsigned selectedDiskIndex() const { return selectedDiskIndex_; }
  bool multipleDisksAvailable() const { return disks_.size() > 1; }
  // "<size>, <name>" of each disk, for the disk chooser.
  std::vector<std::string> diskLabels() const;
  bool canContinue() const;
  // "redistribute" or "badlayout".
  const std::string& selectedTab() const { return tab_; }

  // The page's Continue.
  void continueClicked();
  // The confirmation sheet's Continue.
  void continueRedistribute();
  // What the confirmation sheet restates: each partition's size now and
  // the size it gets.
  std::string confirmationText() const;
  // The redistribution last started from this page; none after a layout
  // repair was started.
  const std::optional<RedistributionRequest>& lastRequest() const { return lastRequest_; }

  RedistributeViewController& redistributeViewController() { return redistribute_; }

  // Hears "disks" (with "multipleDisksAvailable" and "diskLabels"),
  // "selectedDiskIndex", "tab" and "canContinue".
  using Page::changed;

 private:
  bool selectedHasBadLayout() const;

  WizardHelper& helper_;
  SheetHost* sheets_ = nullptr;
  Disks disks_;
  unsigned selectedDiskIndex_ = 0;
  std::string tab_ = "redistribute";
  RedistributeViewController redistribute_;
  std::optional<RedistributionRequest> lastRequest_;
};

}  // namespace vxapp
