// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-ins for the wizard's tests: a helper client whose answers the test
// sets and whose requests it records, a window that records what it was
// asked to show, and disk dictionaries as the daemon's records give them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wizard/pagesview.h"
#include "app/wizard/wizardhelper.h"

namespace wizardtest {

using vxapp::DiskDictionary;
using vxapp::Disks;

// Gives the wizard's tests their input and records what comes out. A DiskSpec becomes a dictionary
// through MakeDisk, and a test hands such dictionaries to FakeHelper, which returns them as the
// disk list. Requests to the helper, the view and the sheet host are only appended to public
// vectors or counted, so nothing moves on by itself: the test sets the next state and then looks
// at the records.
struct DiskSpec {
  int32_t number = 0;
  std::string name = "Disk 0";
  uint64_t size = 0, left = 0, leftMin = 0, leftMax = 0, right = 0;
  bool badLayout = false, coreStorage = false;
  std::string leftLabel = "Macintosh HD", rightLabel = "BOOTCAMP";
};

// A dictionary as the client makes it from a record (flags masked, not 0/1).
inline DiskDictionary MakeDisk(const DiskSpec& s) {
  DiskDictionary d;
  d["name"] = s.name;
  d["number"] = s.number;
  d["size"] = s.size;
  d["leftLabel"] = s.leftLabel;
  d["leftSize"] = s.left;
  d["leftMinSize"] = s.leftMin;
  d["leftMaxSize"] = s.leftMax;
  d["rightLabel"] = s.rightLabel;
  d["rightSize"] = s.right;
  // A bad layout is stored as 2, not 1, so code that compares the flag with 1 instead of testing
  // for non-zero fails here.
  d["badLayout"] = static_cast<uint32_t>(s.badLayout ? 2 : 0);
  d["coreStorage"] = static_cast<uint32_t>(s.coreStorage ? 1 : 0);
  return d;
}

// A plain two-system disk of 500 GB: Mac 300 GB, Windows 200 GB.
inline DiskDictionary PlainDisk(int32_t number = 0, const std::string& name = "Disk 0") {
  // The values follow the field order of DiskSpec: number, name, size, left, leftMin, leftMax,
  // right, then the two flags; reordering the fields would silently shift them. The labels keep
  // their defaults. Both sides add up to 500000000000, which leaves 107862016 bytes of the disk
  // outside them.
  return MakeDisk({number, name, 500107862016ull, 300000000000ull, 100000000000ull, 399000000000ull,
                   200000000000ull, false, false});
}

class FakeHelper : public vxapp::WizardHelper {
 public:
  int state() override {
    ++stateAsked;
    return stateValue;
  }
  std::shared_ptr<const Disks> disks() const override { return diskList; }
  std::shared_ptr<const Disks> refusedDisks() const override { return refusedList; }
  int progressState() override { return progress; }
  std::string critAnsVolume() override { return volume; }
  void answerCritAns(int answer) override { answers.push_back(answer); }
  void startRedistributeWithDisk(int disk, uint64_t newLeftSize) override {
    // Only recorded: stateValue, progress and the disk list stay as they are until the test
    // changes them.
    redistributed.push_back({disk, newLeftSize});
  }
  void fixLayoutOnDisk(int disk) override { fixed.push_back(disk); }
  void lookAgain() override { ++lookedAgain; }

  // Makes a new list instead of changing the old one, so a caller still holding the earlier
  // pointer keeps seeing the earlier disks.
  void setDisks(const Disks& d) { diskList = std::make_shared<const Disks>(d); }

  int stateValue = 0;
  int stateAsked = 0;
  // Both are null until the test sets them, which stands for no list fetched yet.
  std::shared_ptr<const Disks> diskList, refusedList;
  int progress = 0;
  std::string volume;
  std::vector<int> answers;
  std::vector<std::pair<int, uint64_t>> redistributed;
  std::vector<int> fixed;
  int lookedAgain = 0;
};

class RecordingView : public vxapp::PagesView {
 public:
  void showPage(vxapp::Page& page) override { shown.push_back(page.name()); }
  void beginSheet(vxapp::SheetId sheet) override { sheets.push_back("begin " + Name(sheet)); }
  void endSheet(vxapp::SheetId sheet) override { sheets.push_back("end " + Name(sheet)); }
  void runAlert(const vxapp::AlertText& alert, std::function<void(int)> done) override {
    alerts.push_back(alert);
    // The callback is kept and not run, so the alert stays unanswered until the test calls
    // alertDone[i] with a button number; the entry has the same index as its text in alerts.
    alertDone.push_back(std::move(done));
  }
  void presentError(const std::string& description) override { errors.push_back(description); }
  void openManual() override { ++manualOpened; }
  void bringToFront() override { ++broughtToFront; }

  static std::string Name(vxapp::SheetId sheet) {
    switch (sheet) {
      case vxapp::SheetId::CoreStorageUsage:
        return "corestorage";
      case vxapp::SheetId::RedistributeWarning:
        return "warning";
      case vxapp::SheetId::LogSaver:
        return "logsaver";
    }
    return "?";
  }

  std::vector<std::string> shown;
  std::vector<std::string> sheets;
  std::vector<vxapp::AlertText> alerts;
  std::vector<std::function<void(int)>> alertDone;
  std::vector<std::string> errors;
  int manualOpened = 0;
  int broughtToFront = 0;
};

class RecordingSheets : public vxapp::SheetHost {
 public:
  void beginSheet(vxapp::SheetId sheet) override {
    log.push_back("begin " + RecordingView::Name(sheet));
  }
  void endSheet(std::optional<vxapp::SheetId> sheet) override {
    // Without a sheet the entry reads "end open", which tells it apart from ending a named one.
    log.push_back("end " + (sheet ? RecordingView::Name(*sheet) : std::string("open")));
  }
  void closeModalWindow() override { log.push_back("close"); }
  std::vector<std::string> log;
};

}  // namespace wizardtest
