// SPDX-License-Identifier: GPL-2.0-or-later
// The redistribution tab of the edit page for one disk: the slider over
// the sizes the Mac side may take (bytes, from "leftMinSize" to
// "leftMaxSize", no step of its own), the two partitions' names, and the
// sizes that follow from the slider. The Windows side takes what the Mac
// side gives: rightSize = (initialLeftSize - leftSize) + initialRightSize.
#pragma once
#include <cstdint>
#include <string>

#include "app/wizard/diskvalues.h"
#include "app/wizard/observers.h"

namespace vxapp {

class RedistributeViewController {
 public:
  // Shows a disk (a copy is kept) at its current sizes.
  void setDisk(const DiskDictionary& disk);
  // The Mac size chosen now; the slider sets it while it moves.
  void setLeftSize(double leftSize);

  const DiskDictionary& disk() const { return disk_; }
  int diskNumber() const;
  // The size sent to the daemon: leftSize without its fraction.
  uint64_t newLeftSize() const;

  double diskSize() const { return diskSize_; }
  double sliderMinValue() const { return sliderMin_; }
  double sliderMaxValue() const { return sliderMax_; }
  double initialLeftSize() const { return initialLeftSize_; }
  double initialRightSize() const { return initialRightSize_; }
  double leftSize() const { return leftSize_; }
  double rightSize() const { return rightSize_; }
  bool changedSize() const { return changedSize_; }
  const std::string& leftName() const { return leftName_; }
  const std::string& rightName() const { return rightName_; }
  // The slider's ends as their labels say them: "Smallest: 16 MiB".
  std::string smallestText() const;
  std::string largestText() const;
  // The two partitions at their sizes now, and at those the slider gives.
  PartitionSizes initialSizes() const;
  PartitionSizes chosenSizes() const;

  // Hears "disk", "leftSize", "changedSize", "rightSize".
  Observers changed;

 private:
  void setRightSize(double rightSize);

  DiskDictionary disk_;
  double diskSize_ = 0, sliderMin_ = 0, sliderMax_ = 0;
  double initialLeftSize_ = 0, initialRightSize_ = 0;
  double leftSize_ = 0, rightSize_ = 0;
  bool changedSize_ = false;
  std::string leftName_, rightName_;
};

}  // namespace vxapp
