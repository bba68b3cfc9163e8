// SPDX-License-Identifier: GPL-2.0-or-later
// The host's search for Windows installations (534): on one partition, on
// one disk or on every disk of the computer. The installations found come
// back as records in memory the engine hands out, which the host gives
// back with 348 (the manager hands that memory out, so the handler lives
// beside it); the search writes nothing to any disk. Installs itself in
// the dispatcher when this code is loaded.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_ntsearch.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

NtSearchOptions OptionsOf(const _NT_SEARCH_REQUEST& request) {
  return NtSearchOptions{.versionTest = request.versionTest != 0u,
                         .serverTest = request.serverTest != 0u,
                         .skipAccessCheck = request.skipAccessCheck != 0u};
}

// Both or neither of the two disk kinds asked for: every disk.
NtSearchDisks DisksOf(const _NT_SEARCH_REQUEST& request) {
  const bool vhd = request.virtualOnly != 0u, physical = request.physicalOnly != 0u;
  if (vhd != physical) return vhd ? NtSearchDisks::VhdOnly : NtSearchDisks::PhysicalOnly;
  return NtSearchDisks::All;
}

// The searcher's item as the host reads it: the partition by handle.
void PutResult(const _NT_SEARCH_ITEM& item, _NT_SEARCH_RESULT* out) {
  out->diskNumber = item.diskNumber;
  out->partNumber = item.partNumber;
  out->partOmvlNumber = item.partOmvlNumber;
  out->primary = item.bPrimary;
  out->partition = HandleOf(item.partition);
  out->id = item.id;
  out->hasMinint = item.has_wrb;
  out->hasBcd = item.has_bcd;
  out->hasBootIni = item.has_boot_ini;
  out->hasRoot = item.has_nt_root;
  static_assert(sizeof out->rootName == sizeof item.nt_root_name &&
                sizeof out->bcdPath == sizeof item.nt_bcd_path);
  std::memcpy(out->rootName, item.nt_root_name, sizeof out->rootName);
  std::memcpy(out->bcdPath, item.nt_bcd_path, sizeof out->bcdPath);
  out->rootName[sizeof out->rootName - 1] = out->bcdPath[sizeof out->bcdPath - 1] = 0;
  out->server = item.bNTServer;
  out->windowsWord = item.WinFlags;
}

// The search the request names; the number found. *error for an object
// that is neither a disk nor a partition of this model, or no model.
uint32_t Search(CActionContext* man, const _NT_SEARCH_REQUEST& request, NTSearcher* searcher,
                JRV_STATUS* error) {
  const uint64_t object = request.object;
  if (object) {
    if (CPartition* part = man->OwnPartition(object))
      return searcher->SearchForNTs(part, OptionsOf(request));
    if (CDisk* disk = man->OwnDisk(object)) return searcher->SearchForNTs(disk, OptionsOf(request));
    *error = JRV_E_BAD_OBJECT_TYPE;
    return 0;
  }
  CComputer* computer = man->GetComputer();
  if (!computer) {
    *error = JRV_E_BAD_COMPUTER;
    return 0;
  }
  return searcher->SearchForNTs(computer, nullptr, DisksOf(request), OptionsOf(request));
}

JRV_STATUS SearchWindows534(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_NT_SEARCH_REQUEST));
      rc != JRV_OK)
    return rc;
  auto* request = static_cast<_NT_SEARCH_REQUEST*>(block);
  // A block that still holds results would lose them to the host.
  if (uint64_t{request->results} != 0) return JRV_E_BAD_PARAMETER;
  request->count = 0;
  std::unique_ptr<NTSearcher> searcher(new (std::nothrow) NTSearcher(0));
  if (!searcher) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = JRV_OK;
  const uint32_t found = Search(man, *request, searcher.get(), &rc);
  if (rc != JRV_OK || found == 0) return rc;
  const uint64_t bytes = uint64_t{found} * sizeof(_NT_SEARCH_RESULT);
  if (bytes > UINT32_MAX) return JRV_E_NO_MEMORY;
  uint8_t* memory = stub1MemAllocate(static_cast<uint32_t>(bytes));
  if (!memory) return JRV_E_NO_MEMORY;
  auto* results = reinterpret_cast<_NT_SEARCH_RESULT*>(memory);
  request->results = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory));
  uint32_t count = 0;
  for (auto it = searcher->GetNTSearchList().begin(); it.isValid() && count < found; it++)
    PutResult(*it, &results[count++]);
  request->count = count;
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kNtSearchHandler[] = {
    {ActCode::getNtfsSearchItem, &SearchWindows534},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_ntsearch_handler;
constinit const actdispatch::HandlerRows vx_stub1_ntsearch_handler{kNtSearchHandler};
