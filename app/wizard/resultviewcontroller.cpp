// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/resultviewcontroller.h"

#include <algorithm>
#include <iterator>

#include "app/client/applog.h"
#include "app/wizard/bytesize.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"
#include "mirel/errorcodes.h"

namespace vxapp {

namespace {

// The stages of the checks: the redistribution has not begun.
constexpr unsigned kChecks = 2;

std::optional<DiskDictionary> DiskNumbered(const Disks& disks, int32_t number) {
  for (const DiskDictionary& d : disks)
    if (DiskInt(d, "number") == number) return d;
  return std::nullopt;
}

std::string SizesText(const char* key, const PartitionSizes& s) {
  return FormatWithObjects(Localized(key), {s.leftName, ByteSizeToString(s.left), s.rightName,
                                            ByteSizeToString(s.right)});
}

}  // namespace

void ResultViewController::setSuccess(bool success) {
  success_ = success;
  changed.notify("success");
}

void ResultViewController::setResult(int result, const std::string& errorDescription,
                                     int progressState) {
  result_ = result;
  error_ = errorDescription;
  stage_ = progressState;
  haveResult_ = true;
  // What a scan found before this result was of the disk before it.
  scanned_ = false;
  offeredNow_.reset();
  refusedNow_.reset();
  setSuccess(result == 0);
  image_ = success_ ? "Success" : "NSCaution";
  Compose();
  changed.notify("resultImageView");
}

void ResultViewController::setRequest(const std::optional<RedistributionRequest>& request) {
  request_ = request;
  if (haveResult_) Compose();
}

void ResultViewController::setDisksNow(const Disks& offered, const Disks& refused) {
  if (!haveResult_ || !request_) return;
  scanned_ = true;
  offeredNow_ = DiskNumbered(offered, request_->disk);
  refusedNow_ = DiskNumbered(refused, request_->disk);
  Compose();
}

std::string ResultViewController::Outcome() const {
  if (success_) return Localized("result.success");
  static constexpr const char* kOperations[] = {"check_left_operation", "check_right_operation",
                                                "redistribute_operation", "finish_operation"};
  // Compared as unsigned: a negative stage names no operation either.
  const unsigned stage = static_cast<unsigned>(stage_);
  const std::string operation =
      stage < std::size(kOperations) ? Localized(kOperations[stage]) : "Operation";
  return FormatWithObjects("%@ failed with error: %@", {operation, OneLine(error_)});
}

std::string ResultViewController::DiskState() const {
  if (!request_) return {};
  if (success_) {
    if (offeredNow_ && !DiskFlag(*offeredNow_, "pending"))
      return SizesText("result.sizes", PartitionSizesOf(*offeredNow_));
    return SizesText("result.sizes", request_->asked);
  }
  // The engine stops at the first operation that fails, so a failure in
  // the checks leaves the redistribution undone; the checks themselves
  // only read, and a cancel there ended the check it was asked in before
  // that check began.
  if (static_cast<unsigned>(stage_) < kChecks)
    return Localized(static_cast<uint32_t>(result_) == JRV_E_BROKEN_BY_USER
                         ? "result.cancelled_unchanged"
                         : "result.not_moved");
  return DiskStateAfterAWrite();
}

// The redistribution began: only the disk as it is now can tell.
std::string ResultViewController::DiskStateAfterAWrite() const {
  if (!scanned_) return Localized("result.reading");
  if (offeredNow_) {
    if (DiskFlag(*offeredNow_, "pending")) return Localized("result.pending");
    const PartitionSizes now = PartitionSizesOf(*offeredNow_);
    const bool former = now.left == request_->before.left && now.right == request_->before.right;
    return SizesText(former ? "result.former_sizes" : "result.sizes_now", now);
  }
  if (refusedNow_)
    return FormatWithObjects(Localized("result.refused"), {DiskText(*refusedNow_, "refusal")});
  return Localized("result.missing");
}

void ResultViewController::Compose() {
  text_ = Outcome();
  const std::string state = DiskState();
  if (!state.empty()) text_ += "\n\n" + state;
  AppLog("result text: %s", OneLine(text_).c_str());
  changed.notify("resultTextField");
}

}  // namespace vxapp
