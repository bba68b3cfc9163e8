// SPDX-License-Identifier: GPL-2.0-or-later
// Listeners of a model's properties: a view, or another model, hears the
// name of each property as it is set, in the order the listeners were
// added. Everything runs on the main thread.
#pragma once
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vxapp {

class Observers {
 public:
  using Listener = std::function<void(std::string_view key)>;
  void add(Listener listener) { listeners_.push_back(std::move(listener)); }
  void notify(std::string_view key) const {
    // A listener may add another; the new one hears the next change.
    const size_t count = listeners_.size();
    for (size_t i = 0; i < count; ++i) listeners_[i](key);
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace vxapp
