// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/redistributeviewcontroller.h"

#include <cmath>

#include "app/client/applog.h"
#include "app/wizard/bytesize.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

// Derives the tab's state from one number, the left size. setDisk loads the limits, names and
// starting sizes, then enters the same path as the slider: setLeftSize stores the size and the
// changed flag, and setRightSize stores what remains. Each notification is sent as soon as its own
// field is stored, so when "leftSize" is sent, rightSize_ still holds its former value.
void RedistributeViewController::setDisk(const DiskDictionary& disk) {
  disk_ = disk;
  AppLog("set disk: %d \"%s\" left %.0f [%.0f, %.0f] right %.0f", DiskInt(disk, "number"),
         DiskText(disk, "name").c_str(), DiskNumber(disk, "leftSize"),
         DiskNumber(disk, "leftMinSize"), DiskNumber(disk, "leftMaxSize"),
         DiskNumber(disk, "rightSize"));
  diskSize_ = DiskNumber(disk, "size");
  sliderMin_ = DiskNumber(disk, "leftMinSize");
  sliderMax_ = DiskNumber(disk, "leftMaxSize");
  initialLeftSize_ = DiskNumber(disk, "leftSize");
  initialRightSize_ = DiskNumber(disk, "rightSize");
  leftName_ = DiskText(disk, "leftLabel");
  rightName_ = DiskText(disk, "rightLabel");
  // Both texts are built from sliderMin_ and sliderMax_, so they can be made only after the limits
  // above are stored.
  AppLog("limits: %s, %s", smallestText().c_str(), largestText().c_str());
  changed.notify("disk");
  // Comes last because it compares with the initial sizes: given the initial left size, it clears
  // changedSize_ and restores the initial right size, dropping a choice made for an earlier disk.
  setLeftSize(initialLeftSize_);
}

void RedistributeViewController::setLeftSize(double leftSize) {
  leftSize_ = leftSize;
  changed.notify("leftSize");
  // Exact: moving back to the very byte count it started from is no change.
  changedSize_ = leftSize != initialLeftSize_;
  changed.notify("changedSize");
  // The sum of both sides stays constant: from 100 and 60, a left size of 70 gives (100 - 70) + 60
  // = 90.
  setRightSize((initialLeftSize_ - leftSize) + initialRightSize_);
}

void RedistributeViewController::setRightSize(double rightSize) {
  rightSize_ = rightSize;
  changed.notify("rightSize");
}

int RedistributeViewController::diskNumber() const { return DiskInt(disk_, "number"); }

// Zero, negative values and NaN give 0, since NaN fails the > comparison too.
uint64_t RedistributeViewController::newLeftSize() const {
  // The fraction dropped; a value no unsigned 64-bit count holds (never
  // one the slider gives) is clamped rather than converted undefined.
  if (!(leftSize_ > 0)) return 0;
  // The bound is 2^64, which a double holds exactly; UINT64_MAX would round up to it, hence >= and
  // not >.
  if (leftSize_ >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(leftSize_);
}

std::string RedistributeViewController::smallestText() const {
  return FormatWithObjects(Localized("edit.smallest"), {ByteSizeToString(sliderMin_)});
}

std::string RedistributeViewController::largestText() const {
  return FormatWithObjects(Localized("edit.largest"), {ByteSizeToString(sliderMax_)});
}

PartitionSizes RedistributeViewController::initialSizes() const {
  return PartitionSizes{leftName_, rightName_, initialLeftSize_, initialRightSize_};
}

PartitionSizes RedistributeViewController::chosenSizes() const {
  return PartitionSizes{leftName_, rightName_, leftSize_, rightSize_};
}

}  // namespace vxapp
