// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupservice.h"

#include <memory>
#include <new>

#include "engine/stub1/services/enginesettings.h"

namespace {

// Keeps at most one dedup store for the process in a function-local static that the get, save,
// report and free calls share. Getting a store fills the slot, and the slot keeps ownership: a
// returned pointer dies when the store is freed or the other mode is asked for. A rebuild works on
// a local store and leaves the slot alone.
std::unique_ptr<DEDUP::OMVLFileBlockDedupServer>& DedupServerSlot() {
  static std::unique_ptr<DEDUP::OMVLFileBlockDedupServer> server;
  return server;
}

}  // namespace

DEDUP::OMVLFileBlockDedupServer* OMVL_GetDedupService(uint32_t* error, bool update,
                                                      const _STUB_FILE_INFO* base,
                                                      const _STUB_FILE_INFO* repository,
                                                      const uint8_t* compression) {
  // Update mode skips this check; a refused read request leaves a store already in the slot
  // untouched.
  if (!update) {
    const t_Layout* layout = EngineSettings::GetLayout();
    if (!layout || !layout->flag(LF_USE_DEDUP)) {
      if (error) *error = JRV_E_DEDUP_UNAVAILABLE;
      return nullptr;
    }
  }
  auto& slot = DedupServerSlot();
  // On reuse the locations and compression passed in are ignored, and *error is not written.
  if (slot && slot->IsUpdate() == update) {
    slot->ClearDedup();
    return slot.get();
  }
  // The old store ends before the new one loads, so a failed load leaves the slot empty.
  slot.reset();
  const auto mode = update ? DEDUP::DedupMode::update : DEDUP::DedupMode::read;
  std::unique_ptr<DEDUP::OMVLFileBlockDedupServer> made(
      new (std::nothrow) DEDUP::OMVLFileBlockDedupServer(mode, base, repository, compression));
  JRV_STATUS rc = made ? made->OpenBaseFile() : JRV_E_NO_MEMORY;
  if (error) *error = rc;
  if (rc != JRV_OK) return nullptr;
  slot = std::move(made);
  return slot.get();
}

void OMVL_FreeDedupService() { DedupServerSlot().reset(); }

void OMVL_GetDedupStat(_DEDUP_BASE_STAT* stat) {
  if (DedupServerSlot()) DedupServerSlot()->GetDedupStat(stat);
}

JRV_STATUS OMVL_DedupBaseSave() {
  if (!DedupServerSlot()) return JRV_E_BAD_PARAMETER;
  return DedupServerSlot()->SaveBaseFile(false);
}

JRV_STATUS OMVL_DedupBaseRebuild(const char* list, const _STUB_FILE_INFO* base,
                                 const _STUB_FILE_INFO* repository, const uint8_t* compression,
                                 _DEDUP_BASE_STAT* stat) {
  std::unique_ptr<DEDUP::OMVLFileBlockDedupServer> server(
      new (std::nothrow)
          DEDUP::OMVLFileBlockDedupServer(DEDUP::DedupMode::update, base, repository, compression));
  if (!server) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = server->RebuildBaseFiles(list);
  // Forced, so a rebuild that processed blocks but stored no new ones still writes its base.
  if (rc == JRV_OK) rc = server->SaveBaseFile(true);
  if (rc == JRV_OK) server->GetDedupStat(stat);
  return rc;
}
