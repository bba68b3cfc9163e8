// SPDX-License-Identifier: GPL-2.0-or-later
// The desk where a question of a running operation waits for the host's
// answer. The operation's thread asks and blocks; the host sees the open
// question (the volume it is about) and answers from its own thread. A host
// that answers every question the same way (a command line run with
// --yes or --no) sets a standing answer instead, and Ask returns it at once.
// One question is open at a time.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace vxquestion {

class QuestionDesk {
 public:
  // Blocks until Answer (or the standing answer) gives one.
  int Ask(const std::string& volume);
  // The volume text of the open question, if one is open.
  std::optional<std::string> Open() const;
  // Answers the open question; false when none is open.
  bool Answer(int answer);
  void SetStandingAnswer(std::optional<int> answer);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> open_;
  std::optional<int> answer_, standing_;
};

}  // namespace vxquestion
