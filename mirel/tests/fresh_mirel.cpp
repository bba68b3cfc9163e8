// SPDX-License-Identifier: GPL-2.0-or-later
#include "fresh_mirel.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "mirel/mirel.h"

namespace mireltest {

// Finds the libmirel file already loaded in this program through the address of getMessage, copies
// it to a temporary folder and opens the copy, which then has its own tables and state. symbol()
// looks names up in that handle, and MirelApi fills its pointers through it. If the lookup or
// dlopen fails, the handle stays null and m_error holds the reason, so loaded() is checked before
// a MirelApi is built.
FreshMirel::FreshMirel() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&getMessage), &info) || !info.dli_fname) {
    m_error = "libmirel not found";
    return;
  }
  const std::string copy = m_dir.file("libmirel.so");
  std::filesystem::copy_file(info.dli_fname, copy);
  // RTLD_DEEPBIND makes the copy search its own names first; otherwise they could bind to the
  // libmirel already loaded.
  m_handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!m_handle) m_error = dlerror();
}

FreshMirel::~FreshMirel() {
  if (m_handle) dlclose(m_handle);
}

void* FreshMirel::symbol(const char* name) const {
  void* p = m_handle ? dlsym(m_handle, name) : nullptr;
  // A null handle ends here too, so MirelApi never holds a null pointer.
  if (!p) throw std::runtime_error(std::string("missing symbol ") + name);
  return p;
}

MirelApi::MirelApi(const FreshMirel& lib)
    : LoadTranslator(lib.fn<decltype(LoadTranslator)>("LoadTranslator")),
      UnLoadTranslator(lib.fn<decltype(UnLoadTranslator)>("UnLoadTranslator")),
      LoadCustomStrings(lib.fn<decltype(LoadCustomStrings)>("LoadCustomStrings")),
      UnLoadCustomStrings(lib.fn<decltype(UnLoadCustomStrings)>("UnLoadCustomStrings")),
      setResourceFolder(lib.fn<decltype(setResourceFolder)>("setResourceFolder")),
      getTranslation(lib.fn<decltype(getTranslation)>("getTranslation")),
      getMessage(lib.fn<decltype(getMessage)>("getMessage")),
      getErrorDescription(lib.fn<decltype(getErrorDescription)>("getErrorDescription")),
      getFTypeName(lib.fn<decltype(getFTypeName)>("getFTypeName")),
      getArchiveTypeName(lib.fn<decltype(getArchiveTypeName)>("getArchiveTypeName")),
      getDosMenuItemText(lib.fn<decltype(getDosMenuItemText)>("getDosMenuItemText")),
      translationLoaded(lib.data<uint32_t>("translationLoaded")),
      translationUnLoaded(lib.data<uint32_t>("translationUnLoaded")),
      hMirel(lib.data<uint32_t>("hMirel")),
      hOmvl(lib.data<uint32_t>("hOmvl")) {}

}  // namespace mireltest
