// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/window/pageviews.h"

#include <sys/stat.h>

#include "app/wizard/bytesize.h"
#include "app/wizard/localization.h"

namespace vxapp {

namespace {

// The sound of a finished job, when the system has it.
constexpr const char* kFinishedSound = "/usr/share/sounds/freedesktop/stereo/complete.oga";

// Breaks between words, and inside a word too long for the line, such as a path. The width limit
// keeps a long text from asking for a very wide window.
void Wrapping(Gtk::Label& label) {
  label.set_wrap(true);
  label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label.set_xalign(0);
  label.set_max_width_chars(72);
}

}  // namespace

// Stacks header, body and footer; the body takes the spare height, which keeps the footer at the
// bottom. The header is hidden when both title and icon name are empty, as WaitView and ResultView
// pass them, so that it leaves no gap above their own content.
PageView::PageView(const std::string& title, const std::string& iconName)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 18) {
  add_css_class("page");
  set_margin(24);
  icon_.set_from_icon_name(iconName);
  icon_.set_pixel_size(48);
  icon_.set_visible(!iconName.empty());
  header_.append(icon_);
  title_.set_text(title);
  title_.add_css_class("title-2");
  Wrapping(title_);
  title_.set_hexpand(true);
  header_.append(title_);
  header_.set_visible(!title.empty() || !iconName.empty());
  append(header_);
  body_.set_vexpand(true);
  append(body_);
  footer_.set_halign(Gtk::Align::END);
  append(footer_);
}

// Buttons stand left to right in the order added. The view owns them through owned_, so the
// returned reference is good for as long as the view lives. If several are added as default, the
// last one wins.
Gtk::Button& PageView::addFooterButton(const std::string& label, std::function<void()> clicked,
                                       bool isDefault) {
  // The second argument turns an underscore in the label into a keyboard mnemonic.
  auto button = std::make_unique<Gtk::Button>(label, true);
  button->set_size_request(110, -1);
  button->signal_clicked().connect([clicked = std::move(clicked)] { clicked(); });
  if (isDefault) {
    button->add_css_class("suggested-action");
    default_ = button.get();
  }
  footer_.append(*button);
  Gtk::Button& b = *button;
  owned_.push_back(std::move(button));
  return b;
}

// The label goes to the end of the body and is owned by the view, so a caller may keep its
// address, as WaitView does with looking_.
Gtk::Label& PageView::addText(const std::string& text) {
  auto label = std::make_unique<Gtk::Label>(text);
  Wrapping(*label);
  body_.append(*label);
  Gtk::Label& l = *label;
  owned_.push_back(std::move(label));
  return l;
}

WelcomeView::WelcomeView(WelcomeViewController& page)
    : PageView(Localized("welcome.title"), "org.vantryx.vantryx") {
  addText(Localized("welcome.text"));
  addFooterButton(
      Localized("continue_button"), [&page] { page.continueClicked(); }, true);
}

// Holds two faces in one body: the spinner with its text, and the problem with its retry button.
// It starts with the first, and showProblem() switches between them.
WaitView::WaitView(WaitViewController& page) : PageView({}, {}), page_(page) {
  Gtk::Box& box = body();
  box.set_valign(Gtk::Align::CENTER);
  spinner_.set_size_request(32, 32);
  box.append(spinner_);
  looking_ = &addText(Localized("wait.text"));
  // Undoes the left alignment that addText() gave, since this text stands centred under the
  // spinner.
  looking_->set_xalign(0.5);

  problemIcon_.set_from_icon_name("dialog-warning-symbolic");
  problemIcon_.set_pixel_size(48);
  problemIcon_.set_valign(Gtk::Align::START);
  problem_.append(problemIcon_);
  problemTitle_.add_css_class("title-3");
  Wrapping(problemTitle_);
  Wrapping(problemBody_);
  problemText_.append(problemTitle_);
  problemText_.append(problemBody_);
  problemText_.set_hexpand(true);
  problem_.append(problemText_);
  problem_.set_visible(false);
  box.append(problem_);
  retry_ = &addFooterButton(
      Localized("try_again_button"), [&page] { page.retryClicked(); }, true);
  retry_->set_visible(false);
  // addFooterButton() has just made the retry button the default. It is hidden until there is a
  // problem, so Enter must not reach it yet.
  setDefaultButton(nullptr);

  page.changed.add([this](std::string_view key) {
    // A problem takes precedence: the spinner is not started behind it. Only starting is handled
    // here; the spinner is stopped in showProblem().
    if (key == "waitIndicator" && page_.animating() && !page_.problem()) spinner_.start();
    if (key == "problem") showProblem();
  });
}

// Runs both when a problem appears and when it is cleared, as on a new try. Each widget's
// visibility comes from the same test, so the two faces are never shown together.
void WaitView::showProblem() {
  const std::optional<WaitProblem>& problem = page_.problem();
  if (problem) {
    problemTitle_.set_text(problem->title);
    problemBody_.set_text(problem->text);
    spinner_.stop();
  } else if (page_.animating()) {
    // The indicator may have been switched on while the problem was still set, when the handler
    // above ignored it, so the spinner is started now.
    spinner_.start();
  }
  spinner_.set_visible(!problem);
  looking_->set_visible(!problem);
  problem_.set_visible(problem.has_value());
  retry_->set_visible(problem.has_value());
  setDefaultButton(problem ? retry_ : nullptr);
}

NoDisksView::NoDisksView(NoDisksViewController& page)
    : PageView(Localized("nodisks.title"), "drive-harddisk-symbolic"), page_(page) {
  addText(Localized("nodisks.text"));
  body().append(reasons_);
  page.changed.add([this](std::string_view key) {
    if (key == "reasons") showReasons();
  });
}

// Rebuilds the whole list. The old labels are removed first, or a second "reasons" change would
// add to them; being managed, they are deleted once the box lets go of them.
void NoDisksView::showReasons() {
  while (Gtk::Widget* child = reasons_.get_first_child()) reasons_.remove(*child);
  for (const std::string& reason : page_.reasons()) {
    auto* label = Gtk::make_managed<Gtk::Label>("\xE2\x80\xA2 " + reason);
    Wrapping(*label);
    reasons_.append(*label);
  }
}

// The slider only hands its value to the controller; the two size labels are redrawn when the
// controller announces "rightSize", so they show its figures and not the slider's own. The range
// is all zero until "disk" arrives and showDisk() sets it.
RedistributeView::RedistributeView(RedistributeViewController& view)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10),
      view_(view),
      adjustment_(Gtk::Adjustment::create(0, 0, 0)),
      slider_(adjustment_, Gtk::Orientation::HORIZONTAL) {
  caption_.set_text_with_mnemonic(Localized("edit.slider"));
  // The caption's mnemonic key moves the focus to the slider.
  caption_.set_mnemonic_widget(slider_);
  caption_.set_xalign(0);
  append(caption_);

  // Mac on the left, Windows on the right, as they lie on the disk.
  sides_.set_column_spacing(24);
  sides_.set_row_spacing(2);
  // Cutting a long name in the middle keeps its beginning and end readable, and the limit lets two
  // names fit side by side.
  for (Gtk::Label* name : {&leftName_, &rightName_}) {
    name->add_css_class("heading");
    name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    name->set_max_width_chars(36);
  }
  for (Gtk::Label* size : {&leftSize_, &rightSize_}) size->add_css_class("title-3");
  leftName_.set_xalign(0);
  leftSize_.set_xalign(0);
  rightName_.set_xalign(1);
  rightSize_.set_xalign(1);
  leftName_.set_hexpand(true);
  rightName_.set_hexpand(true);
  sides_.attach(leftName_, 0, 0);
  sides_.attach(rightName_, 1, 0);
  sides_.attach(leftSize_, 0, 1);
  sides_.attach(rightSize_, 1, 1);
  append(sides_);

  slider_.set_draw_value(false);
  slider_.set_hexpand(true);
  // The value is bytes, taken as the slider gives it: no rounding, no step.
  slider_.set_round_digits(-1);
  slider_.add_css_class("redistribute");
  append(slider_);
  for (Gtk::Label* limit : {&smallest_, &largest_}) limit->add_css_class("dim-label");
  smallest_.set_xalign(0);
  smallest_.set_hexpand(true);
  largest_.set_xalign(1);
  largest_.set_hexpand(true);
  limits_.append(smallest_);
  limits_.append(largest_);
  append(limits_);

  slider_.signal_value_changed().connect([this] {
    // Setting up a disk changes the value as well; without this test that would be sent to the
    // controller as if the user had dragged the slider.
    if (!settingDisk_) view_.setLeftSize(slider_.get_value());
  });
  view_.changed.add([this](std::string_view key) {
    if (key == "disk")
      showDisk();
    else if (key == "rightSize")
      showSizes();
  });
}

void RedistributeView::showDisk() {
  settingDisk_ = true;
  const double lower = view_.sliderMinValue(), upper = view_.sliderMaxValue();
  // A range that is empty or reversed gives 0, so the steps below are never negative.
  const double span = upper > lower ? upper - lower : 0;
  // Sets value and range in one call, so the new value is not clamped to the previous disk's
  // limits. For 100 to 300 the span is 200, the arrow-key step 2 and the page step 20. The page
  // size is 0 because GTK stops the value at upper minus page size, and the slider has to reach
  // upper.
  adjustment_->configure(view_.initialLeftSize(), lower, upper, span / 100, span / 10, 0);
  settingDisk_ = false;
  leftName_.set_text(view_.leftName());
  rightName_.set_text(view_.rightName());
  smallest_.set_text(view_.smallestText());
  largest_.set_text(view_.largestText());
}

void RedistributeView::showSizes() {
  leftSize_.set_text(ByteSizeToString(view_.leftSize()));
  rightSize_.set_text(ByteSizeToString(view_.rightSize()));
}

// Two-way binding: the user's choice goes to page_ through setSelectedDiskIndex(), and what page_
// announces under a key is copied into the matching widget. Until the first announcements the view
// shows the single-disk label and a Continue button that cannot be pressed.
EditPageView::EditPageView(EditPageViewController& page)
    : PageView(Localized("edit.title"), "drive-harddisk-symbolic"),
      page_(page),
      redistribute_(page.redistributeViewController()) {
  chooserLabel_.set_text(Localized("edit.disk"));
  chooser_.append(chooserLabel_);
  disks_.set_hexpand(true);
  disks_.set_visible(false);
  chooser_.append(disks_);
  // With one disk there is nothing to choose: its name alone.
  oneDisk_.set_xalign(0);
  oneDisk_.set_hexpand(true);
  chooser_.append(oneDisk_);
  body().append(chooser_);

  badLayoutIcon_.set_from_icon_name("dialog-warning-symbolic");
  badLayoutIcon_.set_pixel_size(32);
  badLayoutIcon_.set_valign(Gtk::Align::START);
  badLayout_.append(badLayoutIcon_);
  badLayoutTitle_.set_text(Localized("badlayout.title"));
  badLayoutTitle_.add_css_class("heading");
  Wrapping(badLayoutTitle_);
  badLayoutBody_.set_text(Localized("badlayout.text"));
  Wrapping(badLayoutBody_);
  badLayoutText_.append(badLayoutTitle_);
  badLayoutText_.append(badLayoutBody_);
  badLayoutText_.set_hexpand(true);
  badLayout_.append(badLayoutText_);

  // These names must be the ones page_.selectedTab() returns, as the "tab" handler passes that
  // straight to the stack.
  tabs_.add(redistribute_, "redistribute");
  tabs_.add(badLayout_, "badlayout");
  tabs_.set_transition_type(Gtk::StackTransitionType::NONE);
  tabs_.set_vexpand(true);
  tabs_.set_valign(Gtk::Align::CENTER);
  body().append(tabs_);

  continue_ = &addFooterButton(
      Localized("continue_button"), [this] { page_.continueClicked(); }, true);
  continue_->set_sensitive(false);

  disks_.property_selected().signal_changed().connect([this] {
    // The drop-down reports GTK_INVALID_LIST_POSITION when nothing is selected, as with an empty
    // list; that is no index and is not passed on.
    const guint selected = disks_.get_selected();
    if (!settingDisks_ && selected != GTK_INVALID_LIST_POSITION)
      page_.setSelectedDiskIndex(selected);
  });
  page_.changed.add([this](std::string_view key) {
    if (key == "disks") {
      showDisks();
    } else if (key == "selectedDiskIndex") {
      // Setting the selection fires the same signal as a user's choice; the flag keeps it from
      // going back to the controller it came from.
      settingDisks_ = true;
      disks_.set_selected(page_.selectedDiskIndex());
      settingDisks_ = false;
    } else if (key == "tab") {
      tabs_.set_visible_child(page_.selectedTab());
    } else if (key == "canContinue") {
      continue_->set_sensitive(page_.canContinue());
    } else if (key == "multipleDisksAvailable") {
      disks_.set_visible(page_.multipleDisksAvailable());
      oneDisk_.set_visible(!page_.multipleDisksAvailable());
    }
  });
}

// Replacing the model makes the drop-down change its selection by itself. The flag hides that from
// the controller, whose own index is copied back at the next "selectedDiskIndex" change.
void EditPageView::showDisks() {
  settingDisks_ = true;
  std::vector<Glib::ustring> labels;
  for (const std::string& label : page_.diskLabels()) labels.emplace_back(label);
  disks_.set_model(Gtk::StringList::create(labels));
  // The first label serves the case of one disk; with none the text is cleared, so no earlier
  // disk's name remains.
  oneDisk_.set_text(labels.empty() ? Glib::ustring() : labels.front());
  settingDisks_ = false;
}

ProgressView::ProgressView(ProgressViewController& page)
    : PageView(Localized("progress.title"), "org.vantryx.vantryx") {
  body().set_valign(Gtk::Align::CENTER);
  status_.set_xalign(0);
  status_.set_wrap(true);
  body().append(status_);
  bar_.set_hexpand(true);
  // The percentage on the bar: a long move shows that it goes on.
  bar_.set_show_text(true);
  body().append(bar_);
  // The value is a percentage while the bar takes a fraction from 0 to 1, so 42 becomes 0.42. The
  // status arrives as a key and is localized here.
  page.changed.add([this, &page](std::string_view key) {
    if (key == "progressBar")
      bar_.set_fraction(page.progressValue() / 100.0);
    else if (key == "progressStatusTextField")
      status_.set_text(Localized(page.statusKey()));
  });
}

// Shows nothing of its own until the page announces its text and image; quit is run by the one
// footer button, which is also the default.
ResultView::ResultView(ResultViewController& page, std::function<void()> quit) : PageView({}, {}) {
  body().set_valign(Gtk::Align::CENTER);
  image_.set_pixel_size(64);
  image_.set_valign(Gtk::Align::START);
  row_.append(image_);
  Wrapping(text_);
  text_.set_hexpand(true);
  text_.set_selectable(true);
  text_.add_css_class("result");
  row_.append(text_);
  body().append(row_);
  addFooterButton(Localized("menu.quit"), std::move(quit), true);
  page.changed.add([this, &page](std::string_view key) {
    if (key == "sound") {
      playSound();
    } else if (key == "resultTextField") {
      text_.set_text(page.resultText());
    } else if (key == "resultImageView") {
      // Any image name other than "Success" is shown as a caution.
      const bool success = page.resultImage() == "Success";
      image_.set_from_icon_name(success ? "emblem-ok-symbolic" : "dialog-warning-symbolic");
      // The other class is removed first, so that an image changed from one outcome to the other
      // does not carry both. The two classes get their colours from the window's style sheet.
      image_.remove_css_class(success ? "caution" : "success");
      image_.add_css_class(success ? "success" : "caution");
    }
  });
}

// The stream is kept in sound_ because playing goes on after this returns; a local pointer would
// release it at once and cut the sound off.
void ResultView::playSound() {
  struct stat st {};
  if (::stat(kFinishedSound, &st) != 0) return;  // no such sound: silence
  sound_ = Gtk::MediaFile::create_for_filename(kFinishedSound);
  sound_->play();
}

}  // namespace vxapp
