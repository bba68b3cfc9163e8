// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/tests/fresh/fresh_mirel.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace mireltest {

FreshMirel::FreshMirel() {
  const std::string copy = m_dir.file("libmirel.so");
  std::error_code error;
  std::filesystem::copy_file(VX_MIREL_LIBRARY, copy, error);
  if (error) {
    m_error = std::string("cannot copy " VX_MIREL_LIBRARY ": ") + error.message();
    return;
  }
  // No RTLD_DEEPBIND: nothing else in this program defines libmirel's
  // names, so the copy's references to its own functions and data find the
  // copy itself, as they do in a host. The sanitizers refuse DEEPBIND.
  // RTLD_NODELETE keeps the copy mapped after dlclose, as a host keeps the
  // library for its whole run: what its tables hold stays reachable, so a
  // leak check reports only memory that is really lost.
  m_handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m_handle) m_error = dlerror();
}

FreshMirel::~FreshMirel() {
  if (m_handle) dlclose(m_handle);
}

void* FreshMirel::symbol(const char* name) const {
  void* p = m_handle ? dlsym(m_handle, name) : nullptr;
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
