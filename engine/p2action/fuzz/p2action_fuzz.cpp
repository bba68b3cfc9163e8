// SPDX-License-Identifier: GPL-2.0-or-later
// The action file reader over any input. The first byte picks the
// installation (type and platform) and the device source; the rest is
// the document. Whatever the input, the records must be well formed:
// a known kind, groups numbered from 1 without gaps, within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/p2action/p2actionfile.h"

namespace {

void Check(const PtrsList<_P2_ACTION>& actions) {
  if (actions.getCount() > kP2MaxActions) std::abort();
  uint32_t group = 1;
  for (auto it = actions.begin(); it.isValid(); it++) {
    const _P2_ACTION* a = it.get();
    if (a->kind < P2_ACTION_FILE_COPY || a->kind > P2_ACTION_DEL_REG) std::abort();
    if (a->configIndex != group && a->configIndex != group + 1) std::abort();
    group = a->configIndex;
    // Every text the record names is readable to its end.
    for (const char* text :
         {a->modelName, a->deviceId, a->osList, a->infPath, a->source, a->target, a->data})
      if (text != nullptr) (void)std::strlen(text);
    (void)getRegTypeDescription(a->regType);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kP2ActionFileMaxBytes) return 0;
  const uint8_t pick = data[0];
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<uint32_t>(size - 1);
  // The "os" matcher alone, over the same bytes as text.
  const std::string os(text, length);
  const WINVER_FLAGS version = (pick % 12) | (((pick >> 4) % 4) << kWinMachineShift);
  (void)P2_OsListMatches(os.c_str(), version, nullptr);

  _xmlDoc* doc = P2_ParseActionText(text, length);
  if (doc == nullptr) return 0;
  PtrsList<char> optional;
  optional.setNoDelete(true);
  char lsi[] = "lsilogic", net[] = "e1000";
  optional.addToTail(lsi);
  optional.addToTail(net);
  PtrsList<_P2_ACTION> actions;
  const char* listName = (pick & 0x40) != 0 ? "VMware" : "";
  const char* deviceId = (pick & 0x80) != 0 ? "PCI\\VEN_15AD&DEV_0405 \r\n" : nullptr;
  if (P2_ReadActionDocument(doc, nullptr, deviceId, &actions, version ? version : 5, listName,
                            &optional) == JRV_OK)
    Check(actions);
  P2_FreeActionDocument(doc);
  return 0;
}
