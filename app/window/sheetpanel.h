// SPDX-License-Identifier: GPL-2.0-or-later
// A sheet of the window as it is drawn: a white card hanging from the top
// of the window over the page, with a title, a text, room for more
// controls and a row of buttons at its foot, the default one last.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <string>

namespace vxapp {

class SheetPanel : public Gtk::Box {
 public:
  SheetPanel(const std::string& title, const std::string& text);

  // A button at the end of the row, labelled with a mnemonic.
  Gtk::Button& addButton(const std::string& label, std::function<void()> clicked);
  // The button Return activates (shown in the accent colour).
  void setDefaultButton(Gtk::Button& button);
  Gtk::Button* defaultButton() const { return default_; }
  // Between the text and the buttons.
  Gtk::Box& extra() { return extra_; }
  Gtk::Label& textLabel() { return text_; }
  void setTitle(const std::string& title) { title_.set_text(title); }

 private:
  Gtk::Label title_;
  Gtk::Label text_;
  Gtk::Box extra_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button* default_ = nullptr;
  std::vector<std::unique_ptr<Gtk::Button>> owned_;
};

}  // namespace vxapp
