// SPDX-License-Identifier: GPL-2.0-or-later
// What the wizard asks of the helper client: the daemon's state, the disk
// list, the stage of an operation and the pending question, and the
// requests that start an operation or answer the question. The helper
// client answers it in the application (HelperClientLink); tests answer it
// with a script of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/wizard/diskvalues.h"

namespace vxapp {

class HelperClient;

class WizardHelper {
 public:
  virtual ~WizardHelper() = default;
  // 0 idle, 1 busy or no disk list yet, 2 operation, 4 question.
  virtual int state() = 0;
  // Null until a disk list was fetched.
  virtual std::shared_ptr<const Disks> disks() const = 0;
  // The disks of that list the daemon does not offer, each with why.
  virtual std::shared_ptr<const Disks> refusedDisks() const = 0;
  virtual int progressState() = 0;
  virtual std::string critAnsVolume() = 0;
  virtual void answerCritAns(int answer) = 0;
  virtual void startRedistributeWithDisk(int disk, uint64_t newLeftSize) = 0;
  virtual void fixLayoutOnDisk(int disk) = 0;
  // Looks for the daemon at once, not at the next beat.
  virtual void lookAgain() = 0;
};

// The wizard's requests, sent through the application's helper client.
class HelperClientLink : public WizardHelper {
 public:
  explicit HelperClientLink(HelperClient& client) : client_(client) {}
  int state() override;
  std::shared_ptr<const Disks> disks() const override;
  std::shared_ptr<const Disks> refusedDisks() const override;
  int progressState() override;
  std::string critAnsVolume() override;
  void answerCritAns(int answer) override;
  void startRedistributeWithDisk(int disk, uint64_t newLeftSize) override;
  void fixLayoutOnDisk(int disk) override;
  void lookAgain() override;

 private:
  HelperClient& client_;
};

}  // namespace vxapp
