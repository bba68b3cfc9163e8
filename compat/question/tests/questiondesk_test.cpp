// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/question/questiondesk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using vxquestion::QuestionDesk;

// The asker waits until the host answers; the host sees the volume while
// the question is open, and nothing once it is answered.
TEST(QuestionDesk, TheAskerWaitsForTheHostsAnswer) {
  QuestionDesk desk;
  EXPECT_FALSE(desk.Answer(1)) << "no question is open";
  auto asked = std::async(std::launch::async, [&] { return desk.Ask("/Volumes/Mac"); });
  std::optional<std::string> open;
  for (int i = 0; i < 2000 && !(open = desk.Open()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(open, "/Volumes/Mac");
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_TRUE(desk.Answer(2));
  EXPECT_EQ(asked.get(), 2);
  EXPECT_EQ(desk.Open(), std::nullopt);
}

TEST(QuestionDesk, AStandingAnswerAnswersAtOnce) {
  QuestionDesk desk;
  desk.SetStandingAnswer(0);
  EXPECT_EQ(desk.Ask(""), 0);
  desk.SetStandingAnswer(1);
  EXPECT_EQ(desk.Ask("/mnt/win"), 1);
  EXPECT_EQ(desk.Open(), std::nullopt);
}

}  // namespace
