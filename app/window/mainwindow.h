// SPDX-License-Identifier: GPL-2.0-or-later
// The application's one window: the wizard's pages in a stack, and over
// them the sheets, the critical-question alert and the error sheet, each a
// card hanging from the top of the window while the page beneath waits.
// It is the page controller's view.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <list>
#include <map>
#include <memory>

#include "app/window/pageviews.h"
#include "app/window/resources.h"
#include "app/window/sheetpanel.h"
#include "app/wizard/appdelegate.h"
#include "app/wizard/pagescontroller.h"
#include "app/wizard/pagesview.h"

namespace vxapp {

class MainWindow : public Gtk::ApplicationWindow, public PagesView {
 public:
  MainWindow(const Glib::RefPtr<Gtk::Application>& application, WizardPages& pages,
             const Resources& resources);
  ~MainWindow() override;

  // The sheets' buttons act on the controller and the delegate, made after
  // the window they show in.
  void attach(PagesController& controller, AppDelegate& delegate);

  // PagesView.
  void showPage(Page& page) override;
  void beginSheet(SheetId sheet) override;
  void endSheet(SheetId sheet) override;
  void runAlert(const AlertText& alert, std::function<void(int)> done) override;
  void presentError(const std::string& description) override;
  void openManual() override;
  void bringToFront() override;

  // Opens a link or file with the user's default application; false when
  // none could be started.
  bool openUri(const std::string& uri);
  // A card over the window with a title, a text and OK.
  void showNotice(const std::string& title, const std::string& text);
  // Shows a file in the file manager.
  void revealFile(const std::string& path);

 private:
  // A card over the page: a sheet, an alert or an error.
  void showCard(SheetPanel& panel);
  void hideCard(SheetPanel& panel);
  void endAlert(SheetPanel* panel, int returnCode);
  bool onKey(guint keyval);
  void focusDefault();

  const Resources& resources_;
  WizardPages& pages_;
  Gtk::Overlay overlay_;
  Gtk::Stack stack_;
  Gtk::Box layer_{Gtk::Orientation::VERTICAL, 0};
  std::map<std::string, std::unique_ptr<PageView>> views_;
  PageView* shownView_ = nullptr;

  std::map<SheetId, std::unique_ptr<SheetPanel>> sheets_;
  Gtk::CheckButton coreStorageCheckBox_;
  Gtk::Label coreStorageText_;
  Gtk::Box savingBox_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Spinner savingSpinner_;
  Gtk::Label savingLabel_;
  Gtk::Button* logCancel_ = nullptr;
  Gtk::Button* logContinue_ = nullptr;
  PagesController* controller_ = nullptr;

  struct Alert {
    std::unique_ptr<SheetPanel> panel;
    std::function<void(int)> done;
  };
  std::list<Alert> alerts_;
  // Cards in the order they were shown; the last is on top.
  std::vector<SheetPanel*> cards_;
};

}  // namespace vxapp
