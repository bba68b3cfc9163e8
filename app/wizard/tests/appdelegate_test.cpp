// SPDX-License-Identifier: GPL-2.0-or-later
// The log actions: the sheet asks, Continue starts one bundle, its zip
// file is shown and the sheet closes; a bundle that fails leaves the sheet
// open; without a bundle the action is off.
#include "app/wizard/appdelegate.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/wizard/tests/wizardfakes.h"

namespace {

using wizardtest::RecordingSheets;

class FakeBundle : public vxapp::LogBundleMaker {
 public:
  void start(std::function<void(const std::string&)> done) override {
    ++started;
    this->done = std::move(done);
  }
  int started = 0;
  std::function<void(const std::string&)> done;
};

TEST(AppDelegate, SavesOneBundleAndShowsItsZipFile) {
  vxapp::QueueMainLoop main;
  RecordingSheets sheets;
  auto bundle = std::make_shared<FakeBundle>();
  std::vector<std::string> revealed, saving;
  auto delegate = std::make_unique<vxapp::AppDelegate>(main, sheets, bundle);
  delegate->revealInFileManager = [&](const std::string& path) { revealed.push_back(path); };
  delegate->changed.add(
      [&](std::string_view) { saving.push_back(delegate->savingLogs() ? "on" : "off"); });
  ASSERT_TRUE(delegate->canSaveLogs());

  main.Run([&] { delegate->saveLogFiles(); });
  EXPECT_EQ(sheets.log, (std::vector<std::string>{"begin logsaver"}));
  EXPECT_EQ(bundle->started, 0) << "the sheet asks first";
  main.Run([&] {
    delegate->saveLogFilesContinue();
    delegate->saveLogFilesContinue();
  });
  EXPECT_EQ(bundle->started, 1) << "a second press while saving starts nothing";
  EXPECT_TRUE(delegate->savingLogs());

  // The bundle reports from its worker; the rest happens on the main thread.
  std::thread worker([&] { bundle->done("/tmp/vantx_2024-03-05-141502.zip"); });
  worker.join();
  main.Drain();
  EXPECT_EQ(revealed, (std::vector<std::string>{"/tmp/vantx_2024-03-05-141502.zip"}));
  EXPECT_FALSE(delegate->savingLogs());
  EXPECT_EQ(sheets.log, (std::vector<std::string>{"begin logsaver", "close"}));
  EXPECT_EQ(saving, (std::vector<std::string>{"off", "on", "off"}));

  // A bundle that never reports: the sheet stays, still saving.
  main.Run([&] {
    delegate->saveLogFiles();
    delegate->saveLogFilesContinue();
  });
  EXPECT_EQ(bundle->started, 2);
  EXPECT_TRUE(delegate->savingLogs());
  EXPECT_EQ(sheets.log.back(), "begin logsaver");
  // Its late report after the delegate has gone changes nothing.
  main.Run([&] { delegate.reset(); });
  bundle->done("/tmp/late.zip");
  main.Drain();
  EXPECT_EQ(revealed.size(), 1u);
}

TEST(AppDelegate, WithoutABundleTheActionIsOff) {
  vxapp::QueueMainLoop main;
  RecordingSheets sheets;
  vxapp::AppDelegate delegate(main, sheets, nullptr);
  EXPECT_FALSE(delegate.canSaveLogs());
  delegate.saveLogFiles();
  delegate.saveLogFilesContinue();
  EXPECT_TRUE(sheets.log.empty());
  EXPECT_FALSE(delegate.savingLogs());
}

}  // namespace
