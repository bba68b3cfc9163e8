// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/wizardhelper.h"

#include "app/client/helperclient.h"

namespace vxapp {

// Passes the wizard's calls straight on to the helper client and returns its answers unchanged,
// keeping no copy of its own. The client is held by reference and must outlive the link. The
// bodies stand here because the header only forward-declares HelperClient.
int HelperClientLink::state() { return client_.state(); }
std::shared_ptr<const Disks> HelperClientLink::disks() const { return client_.disks(); }
std::shared_ptr<const Disks> HelperClientLink::refusedDisks() const {
  return client_.refusedDisks();
}
int HelperClientLink::progressState() { return client_.progressState(); }
std::string HelperClientLink::critAnsVolume() { return client_.critAnsVolume(); }
void HelperClientLink::answerCritAns(int answer) { client_.answerCritAns(answer); }
void HelperClientLink::startRedistributeWithDisk(int disk, uint64_t newLeftSize) {
  client_.startRedistributeWithDisk(disk, newLeftSize);
}
void HelperClientLink::fixLayoutOnDisk(int disk) { client_.fixLayoutOnDisk(disk); }
void HelperClientLink::lookAgain() { client_.lookAgain(); }

}  // namespace vxapp
