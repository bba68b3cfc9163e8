// SPDX-License-Identifier: GPL-2.0-or-later
// The result page: success with its text and image, or the operation that
// failed with the daemon's error text. Shown, it plays the sound of a
// finished job (its view hears "sound").
//
// After a redistribution the page also says what the disk holds: the sizes
// asked for at once on success, then the sizes the daemon's next scan
// measured. A failure in the checks (stages 0 and 1) stopped the
// operation before the redistribution ran: the partitions were not moved,
// and a cancel there came before anything was written at all. A failure
// later says what the next scan finds: the former sizes, other sizes, an
// operation still waiting to be finished, or why the disk is not offered
// any more.
#pragma once
#include <optional>
#include <string>

#include "app/wizard/diskvalues.h"
#include "app/wizard/page.h"

namespace vxapp {

// A redistribution the user started: the disk, its partitions before, and
// the sizes asked for.
struct RedistributionRequest {
  int32_t disk = 0;
  PartitionSizes before, asked;
};

class ResultViewController : public Page {
 public:
  ResultViewController() : Page("result") {}
  void willBecomeActive() override { changed.notify("sound"); }
  void setResult(int result, const std::string& errorDescription, int progressState);
  void setSuccess(bool success);
  // The redistribution the result is of; none for a layout repair, or for
  // an operation this window did not start.
  void setRequest(const std::optional<RedistributionRequest>& request);
  // The disks as a scan found them after the operation.
  void setDisksNow(const Disks& offered, const Disks& refused);

  bool success() const { return success_; }
  // The outcome, then (after a blank line) what the disk holds now.
  const std::string& resultText() const { return text_; }
  // "Success" or "NSCaution".
  const std::string& resultImage() const { return image_; }

 private:
  std::string Outcome() const;
  std::string DiskState() const;
  std::string DiskStateAfterAWrite() const;
  void Compose();

  int result_ = 0;
  std::string error_;
  int stage_ = -1;
  bool haveResult_ = false;
  std::optional<RedistributionRequest> request_;
  // The requested disk as the scan after the operation found it.
  bool scanned_ = false;
  std::optional<DiskDictionary> offeredNow_, refusedNow_;
  bool success_ = false;
  std::string text_;
  std::string image_;
};

}  // namespace vxapp
