// SPDX-License-Identifier: GPL-2.0-or-later
// Stands in for the operation manager's answers to the layers below it
// (CStubManBase): for the life of the object, the root manager is Root()
// and the settings record is Settings(), a zeroed record marked loaded.
// What else the manager answers (when it is linked in) stays as it was.
#pragma once
#include "engine/base/stubmanbase.h"
#include "mirel/settings/layout.h"

namespace enginetest {

class EngineAnswers {
 public:
  EngineAnswers() : saved_(CStubManBase::CurrentHooks()) {
    CStubManBase::Hooks hooks = saved_;
    hooks.root = [] { return Root(); };
    hooks.settings = [] { return Settings(); };
    CStubManBase::InstallHooks(hooks);
    *Settings() = t_Layout{};
    Settings()->setFlag(LF_LOADED, true);
    Root() = nullptr;
  }
  ~EngineAnswers() {
    Root() = nullptr;
    CStubManBase::InstallHooks(saved_);
  }
  EngineAnswers(const EngineAnswers&) = delete;
  EngineAnswers& operator=(const EngineAnswers&) = delete;

  static t_Layout* Settings() {
    static t_Layout layout{};
    return &layout;
  }
  static CStubManBase*& Root() {
    static CStubManBase* root = nullptr;
    return root;
  }

 private:
  CStubManBase::Hooks saved_;
};

}  // namespace enginetest
