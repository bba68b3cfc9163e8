// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/editpageviewcontroller.h"

#include "app/client/applog.h"
#include "app/wizard/bytesize.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

// Holds the list of offered disks and turns the user's choice into a call to the helper. Choosing
// a disk sets the tab by its "badLayout" flag, and that flag also decides what Continue does: a
// repair starts at once, while a redistribution first opens the warning sheet, whose own Continue
// leads to continueRedistribute. The listener added here captures this, which is sound because
// redistribute_ is a member.
EditPageViewController::EditPageViewController(WizardHelper& helper)
    : Page("edit"), helper_(helper) {
  // Continue follows the redistribution view's change of size.
  redistribute_.changed.add([this](std::string_view key) {
    if (key == "changedSize") changed.notify("canContinue");
  });
}

void EditPageViewController::setDisks(const Disks& disks) {
  AppLog("setDisks: %u", static_cast<unsigned>(disks.size()));
  disks_ = disks;
  for (const std::string& label : diskLabels()) AppLog("disk: %s", label.c_str());
  changed.notify("disks");
  changed.notify("multipleDisksAvailable");
  changed.notify("diskLabels");
  changed.notify("canContinue");
  // Comes after the new list is stored, as it reads from it. With an empty list it returns early,
  // and canContinue is false for whatever index remains.
  setSelectedDiskIndex(0);
}

void EditPageViewController::setSelectedDiskIndex(unsigned index) {
  if (index >= disks_.size()) return;
  selectedDiskIndex_ = index;
  const DiskDictionary& disk = disks_[index];
  if (DiskFlag(disk, "badLayout")) {
    tab_ = "badlayout";
  } else {
    // Only a disk with a sound layout gets here; for the other kind the redistribution view keeps
    // the disk it had.
    redistribute_.setDisk(disk);
    tab_ = "redistribute";
  }
  changed.notify("selectedDiskIndex");
  changed.notify("tab");
  changed.notify("canContinue");
}

std::vector<std::string> EditPageViewController::diskLabels() const {
  std::vector<std::string> labels;
  for (const DiskDictionary& disk : disks_)
    labels.push_back(
        FormatWithObjects("%@, %@", {ByteSizeToString(DiskNumber(disk, "size")), DiskName(disk)}));
  return labels;
}

bool EditPageViewController::selectedHasBadLayout() const {
  return selectedDiskIndex_ < disks_.size() && DiskFlag(disks_[selectedDiskIndex_], "badLayout");
}

bool EditPageViewController::canContinue() const {
  if (selectedDiskIndex_ >= disks_.size()) return false;
  // A repair needs no choice of size, a redistribution needs a boundary that was moved.
  return selectedHasBadLayout() || redistribute_.changedSize();
}

void EditPageViewController::continueClicked() {
  if (selectedDiskIndex_ >= disks_.size()) return;
  if (selectedHasBadLayout()) {
    const int number = DiskInt(disks_[selectedDiskIndex_], "number");
    AppLog("fix layout of disk %d", number);
    // The result page is given lastRequest() when an operation ends, so an earlier redistribution
    // must not pass for this repair.
    lastRequest_.reset();
    helper_.fixLayoutOnDisk(number);
    return;
  }
  AppLog("confirm: %s", confirmationText().c_str());
  // Nothing is sent to the helper yet. The host is null until setSheetHost is called, and then no
  // sheet opens.
  if (sheets_) sheets_->beginSheet(SheetId::RedistributeWarning);
}

void EditPageViewController::continueRedistribute() {
  // The sheet stays: the progress page closes it when the daemon starts.
  const int disk = redistribute_.diskNumber();
  const uint64_t size = redistribute_.newLeftSize();
  AppLog("redistribute disk %d: new Mac size %llu bytes", disk,
         static_cast<unsigned long long>(size));
  // Keeps the sizes before and after for the result page, and does so before the helper is called,
  // so that they are in place whenever the result comes.
  lastRequest_ =
      RedistributionRequest{disk, redistribute_.initialSizes(), redistribute_.chosenSizes()};
  helper_.startRedistributeWithDisk(disk, size);
}

std::string EditPageViewController::confirmationText() const {
  const PartitionSizes now = redistribute_.initialSizes(), then = redistribute_.chosenSizes();
  return FormatWithObjects(
      Localized("warning.sizes"),
      {now.leftName, ByteSizeToString(now.left), ByteSizeToString(then.left), now.rightName,
       ByteSizeToString(now.right), ByteSizeToString(then.right)});
}

}  // namespace vxapp
