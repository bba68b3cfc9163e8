// SPDX-License-Identifier: GPL-2.0-or-later
// A private instance of libmirel for one test.
//
// libmirel keeps process-wide state that only moves forward (tables are
// prepared once, the language is decided once). A test that needs the
// library as a host finds it at start copies the library file into a
// temporary folder and loads the copy, so the copy has its own tables and
// state. The copy's folder is also the folder where that instance looks
// for "resource/lang/" and "config.ini".
//
// These tests make a program of their own (mirel_fresh_tests) that does
// not link libmirel: were the library linked in, a copy's references to
// its own exported names would bind to the linked instance.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/tests/testdirs.h"

namespace mireltest {

class FreshMirel {
 public:
  FreshMirel();
  ~FreshMirel();
  FreshMirel(const FreshMirel&) = delete;
  FreshMirel& operator=(const FreshMirel&) = delete;

  bool loaded() const { return m_handle != nullptr; }
  const std::string& error() const { return m_error; }
  // The folder that holds the copy.
  const std::string& folder() const { return m_dir.path(); }
  std::string file(const std::string& name) const { return m_dir.file(name); }

  void* symbol(const char* name) const;
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }
  template <class T>
  T* data(const char* name) const {
    return static_cast<T*>(symbol(name));
  }

 private:
  TempDir m_dir;
  void* m_handle = nullptr;
  std::string m_error;
};

// The functions of one instance.
struct MirelApi {
  explicit MirelApi(const FreshMirel& lib);

  uint32_t (*LoadTranslator)(const char*);
  uint32_t (*UnLoadTranslator)();
  uint32_t (*LoadCustomStrings)(const char*);
  uint32_t (*UnLoadCustomStrings)();
  uint32_t (*setResourceFolder)(const char*);
  const char* (*getTranslation)(const char*, uint32_t*);
  const char* (*getMessage)(uint32_t);
  const char* (*getErrorDescription)(uint32_t);
  const char* (*getFTypeName)(uint32_t);
  const char* (*getArchiveTypeName)(uint32_t);
  const char* (*getDosMenuItemText)(uint32_t);
  uint32_t* translationLoaded;
  uint32_t* translationUnLoaded;
  uint32_t* hMirel;
  uint32_t* hOmvl;
};

}  // namespace mireltest
