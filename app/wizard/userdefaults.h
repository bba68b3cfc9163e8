// SPDX-License-Identifier: GPL-2.0-or-later
// The application's user defaults: the file vantryx/vantryx.ini in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), group
// [vantryx]. It holds one default, EnableCoreStorage: absent, true or
// false. The application only ever writes true; a value that is no
// boolean counts as absent.
#pragma once
#include <optional>
#include <string>

namespace vxapp {

class UserDefaults {
 public:
  explicit UserDefaults(std::string path = DefaultPath());
  static std::string DefaultPath();

  std::optional<bool> enableCoreStorage() const;
  // Writes the file again with the value set (its other keys kept), the
  // folder made when missing. False when it could not be written.
  bool setEnableCoreStorage(bool value);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vxapp
