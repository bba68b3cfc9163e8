// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/window/sheetpanel.h"

namespace vxapp {

SheetPanel::SheetPanel(const std::string& title, const std::string& text)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12) {
  add_css_class("sheet");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::START);
  set_size_request(440, -1);

  title_.set_text(title);
  title_.add_css_class("title-4");
  title_.set_xalign(0);
  title_.set_wrap(true);
  title_.set_max_width_chars(50);
  append(title_);

  text_.set_text(text);
  text_.set_xalign(0);
  text_.set_wrap(true);
  text_.set_max_width_chars(60);
  // Hidden when empty, so the box leaves no spacing for it; a text set later through textLabel()
  // does not show it by itself.
  text_.set_visible(!text.empty());
  append(text_);

  append(extra_);
  buttons_.set_halign(Gtk::Align::END);
  buttons_.set_margin_top(6);
  append(buttons_);
}

Gtk::Button& SheetPanel::addButton(const std::string& label, std::function<void()> clicked) {
  auto button = std::make_unique<Gtk::Button>(label, true);
  button->set_size_request(96, -1);
  // An empty function here would throw std::bad_function_call at the click.
  button->signal_clicked().connect([clicked = std::move(clicked)] { clicked(); });
  buttons_.append(*button);
  // The panel owns the button; later additions move only the pointers, so references returned
  // earlier stay valid.
  owned_.push_back(std::move(button));
  return *owned_.back();
}

// Records and colours the button but does not bind Return itself. The earlier default loses its
// colour first, so one button at most has it from here.
void SheetPanel::setDefaultButton(Gtk::Button& button) {
  if (default_) default_->remove_css_class("suggested-action");
  default_ = &button;
  button.add_css_class("suggested-action");
}

}  // namespace vxapp
