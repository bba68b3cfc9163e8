// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/simplepages.h"

#include "app/client/applog.h"
#include "app/wizard/bytesize.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

// Holds what the wait and no-disks pages show and notifies their observers when it is set.
// setProblem returns early for a problem equal to the held one, so repeated reports add no log
// line or notification; setRefusedDisks rebuilds its list and notifies on each call, even for an
// empty list.
void WaitViewController::setProblem(const std::optional<WaitProblem>& problem) {
  if (problem == problem_) return;
  problem_ = problem;
  if (problem_)
    AppLog("wait: %s: %s", problem_->title.c_str(), OneLine(problem_->text).c_str());
  else
    AppLog("wait: looking for disks");
  changed.notify("problem");
}

void NoDisksViewController::setRefusedDisks(const Disks& refused) {
  // The loop appends, so without this the reasons of an earlier call would remain.
  reasons_.clear();
  for (const DiskDictionary& disk : refused)
    reasons_.push_back(FormatWithObjects(
        Localized("nodisks.disk"),
        {DiskName(disk), ByteSizeToString(DiskNumber(disk, "size")), DiskText(disk, "refusal")}));
  for (const std::string& reason : reasons_) AppLog("not offered: %s", reason.c_str());
  changed.notify("reasons");
}

}  // namespace vxapp
