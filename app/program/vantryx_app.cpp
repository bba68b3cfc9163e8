// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-app: the wizard's window over the helper client. The client's
// callbacks reach the page controller on GTK's main context; the helper's
// deployment and the log bundle are reached through their links.
#include <gtkmm.h>

#include <clocale>
#include <memory>

#include "app/client/helperclient.h"
#include "app/program/program_links.h"
#include "app/window/glibmainloop.h"
#include "app/window/mainwindow.h"
#include "app/window/resources.h"
#include "app/wizard/appdelegate.h"
#include "app/wizard/localization.h"
#include "app/wizard/pagescontroller.h"

namespace {

using namespace vxapp;

// Everything the running application holds, made when it starts up and
// let go when it shuts down, in this order backwards.
class Application {
 public:
  Application(const Glib::RefPtr<Gtk::Application>& gtk, const Resources& resources)
      : gtk_(gtk),
        pages_(link_),
        window_(std::make_unique<MainWindow>(gtk, pages_, resources)),
        controller_(link_, pages_, *window_, defaults_),
        delegate_(main_, controller_, MakeAppLogBundle(client_, main_)) {
    window_->attach(controller_, delegate_);
    client_.setDelegate(&controller_);
    AddActions();
    Gtk::IconTheme::get_for_display(window_->get_display())->add_search_path(resources.iconsDir);
  }
  ~Application() {
    deployment_.reset();
    client_.setDelegate(nullptr);
    window_.reset();
  }

  void activate() {
    if (launched_) return window_->present();
    launched_ = true;
    client_.awakeFromNib();
    controller_.awakeFromNib();
    controller_.applicationDidFinishLaunching();
    deployment_ =
        StartHelperDeployment(controller_, main_, [this](const std::optional<std::string>& error) {
          client_.helperInstallationFinished(error);
          controller_.helperInstallationFinished(error);
        });
  }

 private:
  void AddActions() {
    auto saveLogs = gtk_->add_action("save-logs", [this] { delegate_.saveLogFiles(); });
    saveLogs->set_enabled(delegate_.canSaveLogs());
    gtk_->add_action("manual", [this] { controller_.openManual(); });
    gtk_->add_action("quit", [this] { window_->close(); });
    gtk_->set_accels_for_action("app.quit", {"<Control>q"});
    gtk_->set_accels_for_action("app.manual", {"F1"});

    auto menu = Gio::Menu::create();
    auto appMenu = Gio::Menu::create();
    appMenu->append(Localized("menu.save_logs"), "app.save-logs");
    appMenu->append(Localized("menu.quit"), "app.quit");
    auto help = Gio::Menu::create();
    help->append(Localized("menu.manual"), "app.manual");
    menu->append_submenu(Localized("menu.app"), appMenu);
    menu->append_submenu(Localized("menu.help"), help);
    gtk_->set_menubar(menu);
  }

  Glib::RefPtr<Gtk::Application> gtk_;
  GlibMainLoop main_;
  HelperClient client_{main_};
  HelperClientLink link_{client_};
  WizardPages pages_;
  UserDefaults defaults_;
  std::unique_ptr<MainWindow> window_;
  PagesController controller_;
  AppDelegate delegate_;
  std::shared_ptr<void> deployment_;
  bool launched_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const Resources resources = FindResources();
  InitLocalization(resources.localeDir);
  auto gtk = Gtk::Application::create("org.vantryx.vantryx");
  std::unique_ptr<Application> application;
  gtk->signal_startup().connect(
      [&] { application = std::make_unique<Application>(gtk, resources); });
  gtk->signal_activate().connect([&] { application->activate(); });
  gtk->signal_shutdown().connect([&] { application.reset(); });
  return gtk->run(argc, argv);
}
