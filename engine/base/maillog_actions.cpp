// SPDX-License-Identifier: GPL-2.0-or-later
// The data of each mail-logged action, by its code. Every writer first
// checks the length of the action's parameter block.
#include <cstdint>

#include "engine/base/maillog.h"

namespace Logger {

namespace {

struct BlockRule {
  int32_t code;
  uint32_t minimum;  // the block must hold at least this many bytes
  bool exact;        // ... or exactly this many
  JRV_STATUS error;  // the answer to a block that breaks the rule
};

constexpr BlockRule kRules[] = {
    {1, 8621, false, JRV_E_BAD_PARAMETER},
    {130, 4, false, JRV_E_BAD_PARAMETER},
    {145, 4, false, JRV_E_BAD_PARAMETER},
    {146, 4, false, JRV_E_BAD_PARAMETER},
    {175, 4, false, JRV_E_BAD_PARAMETER},
    {176, 4, false, JRV_E_BAD_PARAMETER},
    {177, 4, false, JRV_E_BAD_PARAMETER},
    {181, 4, false, JRV_E_BAD_PARAMETER},
    {183, 4, false, JRV_E_BAD_PARAMETER},
    {523, 4, false, JRV_E_BAD_PARAMETER},
    {152, 8621, false, JRV_E_BAD_PARAMETER},
    {178, 180, false, JRV_E_BAD_PARAMETER},
    {182, 4, false, JRV_E_NOT_SUPPORTED},
    {269, 4, false, JRV_E_BAD_PARAMETER},
    {542, 4, false, JRV_E_BAD_PARAMETER},
    {272, 4, false, JRV_E_BAD_PARAMETER},
    {274, 3974, false, JRV_E_BAD_PARAMETER},
    {299, 337, false, JRV_E_BAD_PARAMETER},
    {303, 172, false, JRV_E_BAD_PARAMETER},
    {334, 4, true, JRV_E_BAD_PARAMETER},
    {513, 188, false, JRV_E_NOT_SUPPORTED},
    {515, 6455, false, JRV_E_PARAM_TOO_SMALL},
    {516, 6310, false, JRV_E_PARAM_TOO_SMALL},
    {519, 172, false, JRV_E_PARAM_TOO_SMALL},
    {521, 190, false, JRV_E_PARAM_TOO_SMALL},
    {537, 168, true, JRV_E_BAD_PARAMETER},
    {770, 0, false, JRV_OK},
    {771, 0, false, JRV_OK},
    {833, 3045, false, JRV_E_BAD_PARAMETER},
    {834, 2769, false, JRV_E_BAD_PARAMETER},
    {837, 2709, false, JRV_E_BAD_PARAMETER},
    {835, 2174, false, JRV_E_BAD_PARAMETER},
    {836, 2853, false, JRV_E_BAD_PARAMETER},
    {839, 2845, false, JRV_E_BAD_PARAMETER},
    {838, 3393, false, JRV_E_BAD_PARAMETER},
};

const BlockRule* RuleOf(int32_t code) {
  for (const BlockRule& rule : kRules)
    if (rule.code == code) return &rule;
  return nullptr;
}

}  // namespace

// The objects and parameters inside the blocks are written once the
// action records are laid out in the engine; until then a valid block
// leaves its action element without data.
JRV_STATUS CMailLoggerImpl::writeActionData() {
  const BlockRule* rule = RuleOf(m_code);
  if (!rule) {
    startTag("unknownloggedaction");
    endTag();
    return JRV_E_BAD_PARAMETER;
  }
  const bool fits = rule->exact ? m_length == rule->minimum : m_length >= rule->minimum;
  if (!fits) return rule->error;
  return JRV_OK;
}

}  // namespace Logger
