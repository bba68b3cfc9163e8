// SPDX-License-Identifier: GPL-2.0-or-later
// The edit page and its redistribution view: the slider's value is the new
// Mac size in bytes and the Windows side takes the rest; Continue is on
// only for a changed size or a disk that needs repair; the size sent is
// the slider's without its fraction.
#include <gtest/gtest.h>

#include "app/wizard/editpageviewcontroller.h"
#include "app/wizard/tests/wizardfakes.h"

namespace {

using namespace wizardtest;
using vxapp::EditPageViewController;
using vxapp::RedistributeViewController;

TEST(RedistributeView, TheWindowsSideTakesWhatTheMacSideGives) {
  RedistributeViewController view;
  std::vector<std::string> heard;
  view.changed.add([&](std::string_view key) { heard.emplace_back(key); });
  view.setDisk(
      MakeDisk({3, "APPLE SSD", 121332826112ull, 80000000000ull, 30000000000ull, 100000000000ull,
                40034123776ull, false, false, "Macintosh HD", "BOOTCAMP"}));
  EXPECT_EQ(view.diskNumber(), 3);
  EXPECT_EQ(view.diskSize(), 121332826112.0);
  EXPECT_EQ(view.sliderMinValue(), 30000000000.0);
  EXPECT_EQ(view.sliderMaxValue(), 100000000000.0);
  EXPECT_EQ(view.leftName(), "Macintosh HD");
  EXPECT_EQ(view.rightName(), "BOOTCAMP");
  EXPECT_EQ(view.leftSize(), 80000000000.0);
  EXPECT_EQ(view.rightSize(), 40034123776.0);
  EXPECT_FALSE(view.changedSize());
  EXPECT_EQ(heard, (std::vector<std::string>{"disk", "leftSize", "changedSize", "rightSize"}));

  // Each position: the two sides keep their sum, the size sent drops the fraction.
  const struct {
    double slider;
    double right;
    uint64_t sent;
  } cases[] = {
      {30000000000.0, 90034123776.0, 30000000000ull},
      {100000000000.0, 20034123776.0, 100000000000ull},
      {123456789.9, 119910666986.1, 123456789ull},
      {65432109876.5, 54602013899.5, 65432109876ull},
  };
  for (const auto& c : cases) {
    view.setLeftSize(c.slider);
    EXPECT_TRUE(view.changedSize()) << c.slider;
    EXPECT_DOUBLE_EQ(view.rightSize(), c.right) << c.slider;
    EXPECT_DOUBLE_EQ(view.leftSize() + view.rightSize(), 120034123776.0) << c.slider;
    EXPECT_EQ(view.newLeftSize(), c.sent) << c.slider;
  }
  // Back to the very size it had: no change.
  view.setLeftSize(80000000000.0);
  EXPECT_FALSE(view.changedSize());
  view.setLeftSize(80000000000.0 + 1);
  EXPECT_TRUE(view.changedSize()) << "one byte is a change";
}

TEST(EditPage, OneLabelPerDiskAndTheFirstDiskChosen) {
  FakeHelper helper;
  EditPageViewController page(helper);
  page.setDisks({PlainDisk(1, "Disk 1"),
                 MakeDisk({4, "WD Blue", 2000398934016ull, 1, 1, 1, 1, true, false})});
  EXPECT_EQ(page.diskLabels(),
            (std::vector<std::string>{"465.76 GiB, Disk 1", "1.82 TiB, WD Blue"}));
  EXPECT_TRUE(page.multipleDisksAvailable());
  EXPECT_EQ(page.selectedDiskIndex(), 0u);
  EXPECT_EQ(page.selectedTab(), "redistribute");
  EXPECT_EQ(page.redistributeViewController().diskNumber(), 1);

  page.setDisks({PlainDisk(7, "Disk 7")});
  EXPECT_FALSE(page.multipleDisksAvailable());
  EXPECT_EQ(page.redistributeViewController().diskNumber(), 7);
}

TEST(EditPage, ContinueIsOnForAChangedSizeOrABadLayout) {
  FakeHelper helper;
  RecordingSheets sheets;
  EditPageViewController page(helper);
  page.setSheetHost(&sheets);
  int canContinueHeard = 0;
  page.changed.add([&](std::string_view key) { canContinueHeard += key == "canContinue"; });
  page.setDisks({PlainDisk(0), MakeDisk({5, "Broken", 256060514304ull, 0, 0, 0, 0, true, false})});
  EXPECT_FALSE(page.canContinue()) << "the size is the disk's own";
  page.continueClicked();
  EXPECT_EQ(sheets.log, (std::vector<std::string>{"begin warning"}))
      << "Continue needs no check of its own";

  // The slider moves, away and back.
  RedistributeViewController& view = page.redistributeViewController();
  canContinueHeard = 0;
  view.setLeftSize(250000000000.7);
  EXPECT_TRUE(page.canContinue());
  EXPECT_EQ(canContinueHeard, 1);
  view.setLeftSize(300000000000.0);
  EXPECT_FALSE(page.canContinue());
  EXPECT_EQ(canContinueHeard, 2);

  // The confirmation sends the disk and the size without its fraction.
  view.setLeftSize(250000000000.7);
  page.continueRedistribute();
  ASSERT_EQ(helper.redistributed.size(), 1u);
  EXPECT_EQ(helper.redistributed[0], (std::pair<int, uint64_t>{0, 250000000000ull}));

  // A disk that needs repair: its tab, Continue at once, no sheet.
  sheets.log.clear();
  page.setSelectedDiskIndex(1);
  EXPECT_EQ(page.selectedTab(), "badlayout");
  EXPECT_TRUE(page.canContinue());
  page.continueClicked();
  EXPECT_EQ(helper.fixed, (std::vector<int>{5}));
  EXPECT_TRUE(sheets.log.empty());
  EXPECT_EQ(helper.redistributed.size(), 1u);

  // An index past the list changes nothing.
  page.setSelectedDiskIndex(2);
  EXPECT_EQ(page.selectedDiskIndex(), 1u);
  EXPECT_EQ(page.selectedTab(), "badlayout");

  // Back to the first disk: its sizes as they are, Continue off again.
  page.setSelectedDiskIndex(0);
  EXPECT_EQ(page.selectedTab(), "redistribute");
  EXPECT_FALSE(page.canContinue());
}

TEST(EditPage, ANewListResetsTheSliderToTheDisksSizes) {
  FakeHelper helper;
  EditPageViewController page(helper);
  page.setDisks({PlainDisk(0), PlainDisk(1, "Disk 1")});
  page.setSelectedDiskIndex(1);
  page.redistributeViewController().setLeftSize(123e9);
  ASSERT_TRUE(page.canContinue());
  page.setDisks({PlainDisk(0), PlainDisk(1, "Disk 1")});
  EXPECT_EQ(page.selectedDiskIndex(), 0u);
  EXPECT_FALSE(page.canContinue());
  EXPECT_EQ(page.redistributeViewController().leftSize(), 300000000000.0);

  // An empty list: nothing chosen, Continue off and doing nothing.
  RecordingSheets sheets;
  page.setSheetHost(&sheets);
  page.setDisks({});
  EXPECT_FALSE(page.canContinue());
  page.continueClicked();
  EXPECT_TRUE(sheets.log.empty());
  EXPECT_TRUE(helper.fixed.empty());
}

// What the page says of the sizes: the slider's ends, each disk by a name,
// and the confirmation restating each partition's size now and after.
TEST(EditPage, TheTextsRestateTheSizes) {
  FakeHelper helper;
  EditPageViewController page(helper);
  page.setDisks({MakeDisk({0, "demo.img", 201326592, 78643200, 16777216, 139460608, 78643200, false,
                           false, "Macintosh", "Windows"}),
                 MakeDisk({3, "", 1073741824, 1, 1, 1, 1, true, false})});
  EXPECT_EQ(page.diskLabels(), (std::vector<std::string>{"192 MiB, demo.img", "1 GiB, Disk 4"}));
  RedistributeViewController& view = page.redistributeViewController();
  EXPECT_EQ(view.smallestText(), "Smallest: 16 MiB");
  EXPECT_EQ(view.largestText(), "Largest: 133 MiB");
  view.setLeftSize(60 * 1048576.0);
  EXPECT_EQ(page.confirmationText(),
            "The Mac partition \xE2\x80\x9CMacintosh\xE2\x80\x9D goes from 75 MiB to 60 MiB, the "
            "Windows partition \xE2\x80\x9CWindows\xE2\x80\x9D from 75 MiB to 90 MiB.");
  page.continueRedistribute();
  ASSERT_TRUE(page.lastRequest());
  EXPECT_EQ(page.lastRequest()->disk, 0);
  EXPECT_EQ(page.lastRequest()->before.left, 78643200.0);
  EXPECT_EQ(page.lastRequest()->asked.right, 94371840.0);
  // A repair started after it is no redistribution.
  page.setSelectedDiskIndex(1);
  page.continueClicked();
  EXPECT_FALSE(page.lastRequest());
}

}  // namespace
