// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's handlers of memory it hands to a host in an output block:
// a drive locator turned into its location string, placed in memory the
// engine hands out (378), the string turned back into a locator (379), and
// the release of such memory (348), which frees only what the engine
// itself handed out. Installed with the manager's own handlers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_services.h"
#include "engine/base/locator.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/errorcodes.h"

namespace {

// A block with the whole record, or the dispatcher's bad parameter.
_LOCATOR_TEXT* LocatorTextIn(void* block, uint32_t length) {
  return block && length >= sizeof(_LOCATOR_TEXT) ? static_cast<_LOCATOR_TEXT*>(block) : nullptr;
}

// Builders write no terminating zero: each text is measured first, then
// built into zeroed memory one byte longer.
JRV_STATUS LocatorToText378(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  _LOCATOR_TEXT* request = LocatorTextIn(block, length);
  if (!request) return JRV_E_BAD_PARAMETER;
  _GUID plugin{};
  int pathLength = 0;
  if (JRV_STATUS rc = ParseDriveLocator(&request->locator, &plugin, nullptr, &pathLength))
    return rc;
  std::unique_ptr<char[]> path(new (std::nothrow) char[static_cast<size_t>(pathLength) + 1]());
  if (!path) return JRV_E_NO_MEMORY;
  if (JRV_STATUS rc = ParseDriveLocator(&request->locator, &plugin, path.get(), &pathLength))
    return rc;
  int textLength = 0;
  if (JRV_STATUS rc = BuildLocationString(&plugin, path.get(), nullptr, &textLength)) return rc;
  uint8_t* text = stub1MemAllocate(static_cast<uint32_t>(textLength) + 1);
  if (!text) return JRV_E_NO_MEMORY;
  request->text = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  if (JRV_STATUS rc =
          BuildLocationString(&plugin, path.get(), reinterpret_cast<char*>(text), &textLength)) {
    CStubMan::FreeStubMemory(Code(ActCode::locatorToText), block, length);
    request->text = 0;
    return rc;
  }
  return JRV_OK;
}

JRV_STATUS TextToLocator379(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  _LOCATOR_TEXT* request = LocatorTextIn(block, length);
  if (!request || uint64_t{request->text} == 0) return JRV_E_BAD_PARAMETER;
  static_assert(sizeof(request->text) == sizeof(const char*));
  // The address as the host wrote it, its bytes taken as a pointer.
  const char* text = nullptr;
  std::memcpy(&text, &request->text, sizeof text);
  _GUID plugin{};
  const char* rest = nullptr;
  if (JRV_STATUS rc = ParseLocationString(text, &plugin, &rest)) return rc;
  return BuildDriveLocator(&plugin, rest, &request->locator);
}

// The earlier action's block is the host's, given back with its length.
JRV_STATUS FreeMemory348(CActionContext*, void* block, uint32_t, _STUBACTION*) {
  const auto& request = *static_cast<const _FREE_ENGINE_MEMORY*>(block);
  void* earlier = nullptr;
  std::memcpy(&earlier, &request.block, sizeof earlier);
  return CStubMan::FreeStubMemory(request.code, earlier, request.length);
}

constexpr actdispatch::HandlerRow kHandedMemoryHandlers[] = {
    {ActCode::locatorToText, &LocatorToText378},
    {ActCode::textToLocator, &TextToLocator379},
    {ActCode::freeStubMemory, &FreeMemory348},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_handed_memory_handlers;
constinit const actdispatch::HandlerRows vx_stub1_handed_memory_handlers{kHandedMemoryHandlers};
