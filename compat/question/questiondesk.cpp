// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/question/questiondesk.h"

namespace vxquestion {

// Hands one integer from an answering thread to a blocked asker through state under a single
// mutex. Ask sets open_ and sleeps until Answer fills answer_; the asker, not the answerer, then
// clears both, which lets the next waiting asker in.
int QuestionDesk::Ask(const std::string& volume) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (standing_) return *standing_;
  // A second asker waits until the first question is answered.
  changed_.wait(lock, [this] { return !open_; });
  open_ = volume;
  answer_.reset();
  changed_.notify_all();
  changed_.wait(lock, [this] { return answer_.has_value(); });
  const int answer = *answer_;
  open_.reset();
  answer_.reset();
  changed_.notify_all();
  return answer;
}

std::optional<std::string> QuestionDesk::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answer_ ? std::nullopt : open_;
}

bool QuestionDesk::Answer(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An answer the asker has not yet picked up must not be overwritten.
  if (!open_ || answer_) return false;
  answer_ = answer;
  changed_.notify_all();
  return true;
}

void QuestionDesk::SetStandingAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_ = answer;
}

}  // namespace vxquestion
