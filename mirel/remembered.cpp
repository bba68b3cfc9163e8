// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/remembered.h"

#include <string>

namespace mirel {
namespace {
// Keeps a single text, valid until the next RememberTranslation; g_have tells an empty text from
// none at all.
std::string g_text;
bool g_have = false;
}  // namespace

const char* RememberedTranslation() { return g_have ? g_text.c_str() : nullptr; }

void RememberTranslation(const char* text) {
  g_have = text != nullptr;
  g_text = text ? text : "";
}

}  // namespace mirel
