// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/userdefaults.h"

#include <glib.h>

#include <memory>

#include "app/client/applog.h"

namespace vxapp {

namespace {

// Keeps one boolean in an ini file through GLib's key file functions. Nothing is cached: reading
// and writing both start with Load, so a change made by another program is seen at the next call.
// Writing changes the one key in the loaded contents and saves the whole file again.
constexpr const char* kGroup = "vantryx";
constexpr const char* kEnableCoreStorage = "EnableCoreStorage";

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The key file returned is never null, even when loading fails; loaded tells the two cases apart.
// Reading stops on a failure, while writing goes on with what it got, so a missing file simply
// starts empty.
KeyFile Load(const std::string& path, bool* loaded) {
  KeyFile file(g_key_file_new());
  GError* error = nullptr;
  *loaded = g_key_file_load_from_file(
      file.get(), path.c_str(),
      GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error);
  std::unique_ptr<GError, ErrorFree> owned(error);
  return file;
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

std::string UserDefaults::DefaultPath() {
  // As the base directory rules say: XDG_CONFIG_HOME when it is an
  // absolute path, else ~/.config (a relative one is ignored).
  const char* config = g_getenv("XDG_CONFIG_HOME");
  std::string folder =
      config && g_path_is_absolute(config) ? config : std::string(g_get_home_dir()) + "/.config";
  return folder + "/vantryx/vantryx.ini";
}

std::optional<bool> UserDefaults::enableCoreStorage() const {
  bool loaded = false;
  KeyFile file = Load(path_, &loaded);
  if (!loaded) return std::nullopt;
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file.get(), kGroup, kEnableCoreStorage, &error);
  // A missing group or key and a value that is no boolean also return FALSE, so only the error
  // tells them from a stored false.
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}

bool UserDefaults::setEnableCoreStorage(bool value) {
  bool loaded = false;
  KeyFile file = Load(path_, &loaded);
  g_key_file_set_boolean(file.get(), kGroup, kEnableCoreStorage, value);
  std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path_.c_str()), g_free);
  // The mode applies to folders made here; existing ones keep theirs, and their presence counts as
  // success.
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    AppLog("cannot make %s", folder.get());
    return false;
  }
  GError* error = nullptr;
  // Written to a new file and renamed over the old one.
  if (!g_key_file_save_to_file(file.get(), path_.c_str(), &error)) {
    AppLog("cannot write %s: %s", path_.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace vxapp
