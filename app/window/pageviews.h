// SPDX-License-Identifier: GPL-2.0-or-later
// The pages as they are drawn, each bound to its page of the wizard: it
// shows the page's properties as they change and hands the user's actions
// to it. Every page has a title, its body, and a row of buttons at its
// foot whose last button Return activates.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/wizard/editpageviewcontroller.h"
#include "app/wizard/progressviewcontroller.h"
#include "app/wizard/resultviewcontroller.h"
#include "app/wizard/simplepages.h"

namespace vxapp {

class PageView : public Gtk::Box {
 public:
  PageView(const std::string& title, const std::string& iconName);
  // The button Return activates on this page, if any.
  Gtk::Button* defaultButton() const { return default_; }

 protected:
  Gtk::Box& body() { return body_; }
  Gtk::Button& addFooterButton(const std::string& label, std::function<void()> clicked,
                               bool isDefault);
  void setDefaultButton(Gtk::Button* button) { default_ = button; }
  Gtk::Label& addText(const std::string& text);

 private:
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Box body_{Gtk::Orientation::VERTICAL, 12};
  Gtk::Box footer_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button* default_ = nullptr;
  std::vector<std::unique_ptr<Gtk::Widget>> owned_;
};

class WelcomeView : public PageView {
 public:
  explicit WelcomeView(WelcomeViewController& page);
};

class WaitView : public PageView {
 public:
  explicit WaitView(WaitViewController& page);

 private:
  void showProblem();

  WaitViewController& page_;
  Gtk::Spinner spinner_;
  Gtk::Label* looking_ = nullptr;
  // Why the helper does not answer, and Try Again.
  Gtk::Box problem_{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Image problemIcon_;
  Gtk::Box problemText_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Label problemTitle_, problemBody_;
  Gtk::Button* retry_ = nullptr;
};

class NoDisksView : public PageView {
 public:
  explicit NoDisksView(NoDisksViewController& page);

 private:
  void showReasons();

  NoDisksViewController& page_;
  Gtk::Box reasons_{Gtk::Orientation::VERTICAL, 4};
};

// The redistribution tab: the two sides' names and sizes over the slider.
class RedistributeView : public Gtk::Box {
 public:
  explicit RedistributeView(RedistributeViewController& view);
  Gtk::Scale& slider() { return slider_; }

 private:
  void showDisk();
  void showSizes();

  RedistributeViewController& view_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  Gtk::Label caption_;
  Gtk::Grid sides_;
  Gtk::Label leftName_, rightName_, leftSize_, rightSize_;
  Gtk::Scale slider_;
  // The slider's ends: the smallest and the largest Mac size.
  Gtk::Box limits_{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Label smallest_, largest_;
  bool settingDisk_ = false;
};

class EditPageView : public PageView {
 public:
  explicit EditPageView(EditPageViewController& page);

 private:
  void showDisks();

  EditPageViewController& page_;
  Gtk::Box chooser_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Label chooserLabel_;
  Gtk::DropDown disks_;
  Gtk::Label oneDisk_;
  Gtk::Stack tabs_;
  RedistributeView redistribute_;
  Gtk::Box badLayout_{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Image badLayoutIcon_;
  Gtk::Box badLayoutText_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Label badLayoutTitle_, badLayoutBody_;
  Gtk::Button* continue_ = nullptr;
  bool settingDisks_ = false;
};

class ProgressView : public PageView {
 public:
  explicit ProgressView(ProgressViewController& page);

 private:
  Gtk::Label status_;
  Gtk::ProgressBar bar_;
};

class ResultView : public PageView {
 public:
  // quit ends the application (the wizard ends here).
  ResultView(ResultViewController& page, std::function<void()> quit);

 private:
  void playSound();

  Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 16};
  Gtk::Image image_;
  Gtk::Label text_;
  Glib::RefPtr<Gtk::MediaStream> sound_;
};

}  // namespace vxapp
