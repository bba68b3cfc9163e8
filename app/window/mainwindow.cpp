// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/window/mainwindow.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "app/client/applog.h"
#include "app/wizard/localization.h"
#include "app/wizard/textformat.h"

namespace vxapp {

namespace {

// The window is white, as the pages were drawn for; a sheet is a white card
// with a shadow, over a dimmed page.
constexpr const char* kStyle = R"css(
window.vantryx, window.vantryx .page { background-color: #ffffff; }
.sheet-layer { background-color: rgba(0, 0, 0, 0.28); }
.sheet {
  background-color: #ffffff;
  border: 1px solid #b8b8b8;
  border-top-width: 0;
  border-radius: 0 0 8px 8px;
  box-shadow: 0 4px 16px rgba(0, 0, 0, 0.35);
  padding: 20px 22px 16px 22px;
}
label.result { font-size: 120%; }
image.success { color: #26a269; }
image.caution { color: #c88800; }
scale.redistribute trough { min-height: 8px; }
scale.redistribute slider { min-width: 22px; min-height: 22px; }
)css";

// Builds Pango markup for the label in attach(). Each piece is escaped on its own, so an ampersand
// or angle bracket in a text or URL is shown as a character instead of breaking the markup. With
// an empty url the result is the escaped before alone; linkText and after appear only together
// with a link.
std::string CoreStorageMarkup(const SupportDescription& d) {
  std::string markup = Glib::Markup::escape_text(d.before);
  if (!d.url.empty())
    markup += "<a href=\"" + Glib::Markup::escape_text(d.url) + "\">" +
              Glib::Markup::escape_text(d.linkText) + "</a>" + Glib::Markup::escape_text(d.after);
  return markup;
}

}  // namespace

// Builds the pages but no sheets: their buttons need the controller and delegate, which attach()
// brings later. Both pages and resources are kept by reference and must outlive the window.
MainWindow::MainWindow(const Glib::RefPtr<Gtk::Application>& application, WizardPages& pages,
                       const Resources& resources)
    : resources_(resources), pages_(pages) {
  set_application(application);
  set_title(Localized("app.title"));
  set_default_size(660, 460);
  set_icon_name("org.vantryx.vantryx");
  add_css_class("vantryx");
  set_show_menubar(true);

  auto css = Gtk::CssProvider::create();
  css->load_from_data(kStyle);
  Gtk::StyleContext::add_provider_for_display(get_display(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The keys must equal what Page::name() returns, because showPage() looks the view up by that
  // name and leaves the current page showing when there is no entry.
  views_["welcome"] = std::make_unique<WelcomeView>(pages.welcome);
  views_["wait"] = std::make_unique<WaitView>(pages.wait);
  views_["nodisks"] = std::make_unique<NoDisksView>(pages.noDisks);
  views_["edit"] = std::make_unique<EditPageView>(pages.edit);
  views_["progress"] = std::make_unique<ProgressView>(pages.progress);
  views_["result"] = std::make_unique<ResultView>(pages.result, [this] { close(); });
  for (auto& [name, view] : views_) stack_.add(*view, name);
  stack_.set_transition_type(Gtk::StackTransitionType::NONE);
  // Nothing shows before the application has finished launching.
  auto blank = Gtk::make_managed<Gtk::Box>();
  stack_.add(*blank, "blank");
  stack_.set_visible_child("blank");

  // The layer lies over the whole stack, so it must stay hidden while no card is open; otherwise
  // it would dim the page and take its clicks.
  overlay_.set_child(stack_);
  layer_.add_css_class("sheet-layer");
  layer_.set_visible(false);
  overlay_.add_overlay(layer_);
  set_child(overlay_);
  // Closing the window quits: the application forgets a hidden window.
  signal_hide().connect([this] {
    // A Gtk::Application ends its run once its last window is removed. The test covers a hide that
    // comes when the window no longer belongs to an application.
    if (auto app = get_application()) app->remove_window(*this);
  });

  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the window sees a key before the focused widget does, so Escape reaches
  // onKey() whatever has the focus. A true result stops the key there; false lets it travel on.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) { return onKey(keyval); }, false);
  add_controller(keys);
}

MainWindow::~MainWindow() = default;

// Fills sheets_; until it has run, beginSheet() finds nothing to show. The handlers keep
// references to the controller and the delegate, so both must live as long as the buttons can be
// clicked. Call it once, since a second call would add another listener to delegate.changed.
void MainWindow::attach(PagesController& controller, AppDelegate& delegate) {
  controller_ = &controller;
  EditPageViewController& edit = pages_.edit;

  auto warning =
      std::make_unique<SheetPanel>(Localized("warning.title"), Localized("warning.text"));
  // The buttons tell the controller instead of hiding the card themselves, because it keeps the
  // current sheet that onKey() asks for. The card itself goes in endSheet().
  warning->addButton(Localized("cancel_button"), [&controller] { controller.closeModalWindow(); });
  warning->setDefaultButton(
      warning->addButton(Localized("continue_button"), [&edit] { edit.continueRedistribute(); }));
  sheets_[SheetId::RedistributeWarning] = std::move(warning);

  // The panel gets an empty text because the description can hold a link and so needs its own
  // markup label, added below with the check box.
  auto coreStorage = std::make_unique<SheetPanel>(Localized("corestorage.title"), std::string());
  coreStorageText_.set_markup(CoreStorageMarkup(controller.coreStorageSupportDescription()));
  coreStorageText_.set_wrap(true);
  coreStorageText_.set_xalign(0);
  coreStorageText_.set_max_width_chars(60);
  // Connected ahead of GTK's own handler and returning true, so that the link is opened once,
  // through openUri(), which logs a failure.
  coreStorageText_.signal_activate_link().connect(
      [this](const Glib::ustring& uri) {
        openUri(uri);
        return true;
      },
      false);
  coreStorageCheckBox_.set_label(Localized("corestorage.checkbox"));
  coreStorage->extra().append(coreStorageText_);
  coreStorage->extra().append(coreStorageCheckBox_);
  // The check box is read when the button is clicked, so the controller gets the state the user
  // left it in.
  coreStorage->setDefaultButton(coreStorage->addButton(
      Localized("continue_button"),
      [this, &controller] { controller.coreStorageContinue(coreStorageCheckBox_.get_active()); }));
  sheets_[SheetId::CoreStorageUsage] = std::move(coreStorage);

  auto logs = std::make_unique<SheetPanel>(Localized("logs.title"), Localized("logs.text"));
  savingLabel_.set_text(Localized("logs.saving"));
  savingBox_.append(savingSpinner_);
  savingBox_.append(savingLabel_);
  savingBox_.set_visible(false);
  logs->extra().append(savingBox_);
  // Both pointers refer to buttons of the panel stored in sheets_ below and are valid only while
  // that entry stays in the map.
  logCancel_ = &logs->addButton(Localized("cancel_button"),
                                [&controller] { controller.closeModalWindow(); });
  logContinue_ = &logs->addButton(Localized("continue_button"),
                                  [&delegate] { delegate.saveLogFilesContinue(); });
  logs->setDefaultButton(*logContinue_);
  sheets_[SheetId::LogSaver] = std::move(logs);
  // While the logs are being saved both buttons are insensitive, so a second save cannot be
  // started nor the sheet cancelled from here. onKey() tests the same Cancel button, which makes
  // Escape follow this rule too.
  delegate.changed.add([this, &delegate](std::string_view key) {
    if (key != "savingLogs") return;
    const bool saving = delegate.savingLogs();
    savingBox_.set_visible(saving);
    if (saving)
      savingSpinner_.start();
    else
      savingSpinner_.stop();
    logCancel_->set_sensitive(!saving);
    logContinue_->set_sensitive(!saving);
  });
  delegate.revealInFileManager = [this](const std::string& path) {
    revealFile(path);
    // The file manager may show nothing (there may be none): the card says
    // where the zip file is.
    showNotice(Localized("logs.saved.title"),
               FormatWithObjects(Localized("logs.saved.text"), {path}));
  };
}

void MainWindow::showPage(Page& page) {
  const auto it = views_.find(page.name());
  if (it == views_.end()) return;
  shownView_ = it->second.get();
  stack_.set_visible_child(*shownView_);
  // With a card open this keeps the focus on the card, so the page may change beneath it.
  focusDefault();
}

// Shows one card at a time and keeps the others in cards_. With sheet A open, showing alert B
// hides A and leaves A, B; when B ends, hideCard() brings A back. A panel already listed is
// ignored, so each appears once and a single hideCard() takes it out.
void MainWindow::showCard(SheetPanel& panel) {
  if (std::find(cards_.begin(), cards_.end(), &panel) != cards_.end()) return;
  for (SheetPanel* card : cards_) card->set_visible(false);
  // A sheet stays in the layer after its first showing and is only hidden, so it has a parent the
  // next time; an alert's panel is new and is added here.
  if (!panel.get_parent()) layer_.append(panel);
  panel.set_visible(true);
  cards_.push_back(&panel);
  layer_.set_visible(true);
  // The overlay stops only the pointer; making the stack insensitive also keeps the keyboard from
  // reaching the page.
  stack_.set_sensitive(false);
  focusDefault();
}

// A card that is not showing is ignored, so ending a sheet that never began changes nothing. The
// page becomes usable again only when the last card has gone.
void MainWindow::hideCard(SheetPanel& panel) {
  const auto it = std::find(cards_.begin(), cards_.end(), &panel);
  if (it == cards_.end()) return;
  cards_.erase(it);
  panel.set_visible(false);
  if (cards_.empty()) {
    layer_.set_visible(false);
    stack_.set_sensitive(true);
  } else {
    cards_.back()->set_visible(true);
  }
  focusDefault();
}

// Chooses the button that Enter activates: the top card's if there is a card, else the page's. An
// insensitive button still becomes the default, but is not given the focus, which it could not
// take. Without a button the old default is cleared, so Enter cannot press one on a page no longer
// shown.
void MainWindow::focusDefault() {
  Gtk::Button* button = nullptr;
  if (!cards_.empty())
    button = cards_.back()->defaultButton();
  else if (shownView_)
    button = shownView_->defaultButton();
  if (button) {
    set_default_widget(*button);
    if (button->get_sensitive()) button->grab_focus();
  } else {
    unset_default_widget();
  }
}

void MainWindow::beginSheet(SheetId sheet) {
  AppLog("sheet: begin %d", static_cast<int>(sheet));
  const auto it = sheets_.find(sheet);
  if (it == sheets_.end()) return;
  if (sheet == SheetId::RedistributeWarning) {
    // The sizes now and after, as the slider left them.
    const std::string text = Localized("warning.text") + "\n\n" + pages_.edit.confirmationText();
    it->second->textLabel().set_text(text);
  }
  showCard(*it->second);
}

void MainWindow::endSheet(SheetId sheet) {
  AppLog("sheet: end %d", static_cast<int>(sheet));
  if (const auto it = sheets_.find(sheet); it != sheets_.end()) hideCard(*it->second);
}

// Returns at once; the answer comes later through done. The entry stays in alerts_ until
// endAlert(), which finds it by the panel's address.
void MainWindow::runAlert(const AlertText& alert, std::function<void(int)> done) {
  AppLog("alert: %s", alert.message.c_str());
  Alert& a = alerts_.emplace_back();
  a.panel = std::make_unique<SheetPanel>(alert.message, alert.informative);
  a.done = std::move(done);
  SheetPanel* panel = a.panel.get();
  // The buttons right to left as on the Mac: the first, the default, is last.
  for (size_t i = alert.buttons.size(); i-- > 0;) {
    // The index runs down from the last button, so three buttons are added as 2, 1, 0 and return
    // kAlertFirstButtonReturn plus 2, 1 and 0. The codes thus follow the order in alert.buttons,
    // not the order on screen.
    Gtk::Button& b = panel->addButton(alert.buttons[i], [this, panel, i] {
      endAlert(panel, kAlertFirstButtonReturn + static_cast<int>(i));
    });
    if (i == 0) panel->setDefaultButton(b);
    if (i == 1) b.add_css_class("destructive-action");
  }
  showCard(*panel);
}

void MainWindow::endAlert(SheetPanel* panel, int returnCode) {
  const auto it = std::find_if(alerts_.begin(), alerts_.end(),
                               [panel](const Alert& a) { return a.panel.get() == panel; });
  // An alert that has already ended is not found, so done runs at most once.
  if (it == alerts_.end()) return;
  // Taken out before the erase below destroys the entry. It is called last, when neither alerts_
  // nor cards_ holds this alert, so it can open another card.
  std::function<void(int)> done = std::move(it->done);
  hideCard(*panel);
  layer_.remove(*panel);
  // The panel goes once its button's handler has returned.
  auto owned = std::make_shared<std::unique_ptr<SheetPanel>>(std::move(it->panel));
  alerts_.erase(it);
  // The slot has to be copyable, which a lambda holding a unique_ptr is not; hence the shared_ptr
  // around it.
  Glib::signal_idle().connect_once([owned] { owned->reset(); });
  if (done) done(returnCode);
}

void MainWindow::presentError(const std::string& description) {
  AppLog("error: %s", description.c_str());
  showNotice(Localized("error.title"), description);
}

// A notice is an alert with an empty done, so endAlert() and Escape close it like any other and
// its return code goes nowhere.
void MainWindow::showNotice(const std::string& title, const std::string& text) {
  AppLog("notice: %s: %s", title.c_str(), text.c_str());
  Alert& a = alerts_.emplace_back();
  a.panel = std::make_unique<SheetPanel>(title, text);
  // A path in it can be copied.
  a.panel->textLabel().set_selectable(true);
  SheetPanel* panel = a.panel.get();
  panel->setDefaultButton(panel->addButton(
      Localized("ok_button"), [this, panel] { endAlert(panel, kAlertFirstButtonReturn); }));
  showCard(*panel);
}

bool MainWindow::onKey(guint keyval) {
  if (keyval != GDK_KEY_Escape || cards_.empty()) return false;
  SheetPanel* top = cards_.back();
  // Escape ends an alert without a button (the question's answer is
  // cancel), and cancels the confirmation and the log sheet while they ask.
  for (const Alert& a : alerts_)
    if (a.panel.get() == top) {
      // Must be followed by the return: endAlert() erases the element this loop stands on.
      endAlert(top, -1);
      return true;
    }
  if (controller_ && controller_->currentSheet() == SheetId::RedistributeWarning) {
    controller_->closeModalWindow();
    return true;
  }
  // logCancel_ is set whenever controller_ is, as attach() sets both. For a sheet not named here,
  // such as CoreStorageUsage, Escape is passed on and the sheet stays.
  if (controller_ && controller_->currentSheet() == SheetId::LogSaver &&
      logCancel_->get_sensitive()) {
    controller_->closeModalWindow();
    return true;
  }
  return false;
}

// GIO reports a failure either as false or as a thrown Glib::Error; both are logged and become
// false, so callers have one result to test.
bool MainWindow::openUri(const std::string& uri) {
  try {
    if (Gio::AppInfo::launch_default_for_uri(uri)) return true;
    AppLog("cannot open %s", uri.c_str());
  } catch (const Glib::Error& e) {
    AppLog("cannot open %s: %s", uri.c_str(), e.what());
  }
  return false;
}

void MainWindow::openManual() {
  AppLog("manual: %s", resources_.manualPath.c_str());
  // The path must be absolute: filename_to_uri() throws for a relative one, and it runs before the
  // try block in openUri().
  if (!openUri(Glib::filename_to_uri(resources_.manualPath)))
    showNotice(Localized("manual.error.title"),
               FormatWithObjects(Localized("manual.error.text"), {resources_.manualPath}));
}

void MainWindow::revealFile(const std::string& path) {
  // The file manager selects it when it offers the desktop's interface for
  // that; otherwise the folder that holds it is opened.
  const std::string uri = Glib::filename_to_uri(path);
  const std::string folder = Glib::path_get_dirname(path);
  // Two asynchronous steps, the session bus and then the call. Each runs its handler after this
  // method has returned, so uri and folder are captured by value.
  Gio::DBus::Connection::get(Gio::DBus::BusType::SESSION, [this, uri, folder](
                                                              Glib::RefPtr<Gio::AsyncResult>& got) {
    Glib::RefPtr<Gio::DBus::Connection> bus;
    try {
      // Throws when there is no session bus; bus then stays empty and the folder is opened
      // instead.
      bus = Gio::DBus::Connection::get_finish(got);
    } catch (const Glib::Error&) {
    }
    if (!bus) {
      openUri(Glib::filename_to_uri(folder));
      return;
    }
    // ShowItems takes an array of URIs and a startup ID, so even a single file goes in a vector.
    const auto parameters = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<std::vector<Glib::ustring>>::create({uri}),
         Glib::Variant<Glib::ustring>::create("")});
    bus->call(
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", parameters,
        [this, bus, folder](Glib::RefPtr<Gio::AsyncResult>& result) {
          try {
            // An error reply is thrown here, for instance when no file manager offers the
            // interface, and leads to opening the folder.
            bus->call_finish(result);
          } catch (const Glib::Error&) {
            openUri(Glib::filename_to_uri(folder));
          }
        },
        "org.freedesktop.FileManager1");
  });
}

void MainWindow::bringToFront() { present(); }

}  // namespace vxapp
