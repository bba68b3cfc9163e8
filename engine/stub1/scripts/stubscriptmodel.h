// SPDX-License-Identifier: GPL-2.0-or-later
// The statement writers' questions answered from this engine's model: the
// operation manager's disks and volumes, the partition a handle names,
// the settings of the process, its custom lists and the password field.
// StubGenScript is the writer over it, as action 296 runs it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/actblocks_script.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/scriptmodel.h"

class CStubMan;

class StubScriptModel : public ScriptModel {
 public:
  // Without a manager there are no disks or volumes to find; the
  // settings, lists, password field and partition handles are the
  // process's and answer all the same.
  explicit StubScriptModel(CStubMan* manager) : manager_(manager) {}

  uint32_t SectorSize(uint32_t diskNumber) const override;
  JRV_STATUS UniqueDynamicVolume(const ObjID_tag& id, std::string* name,
                                 std::string* group) const override;
  std::unique_ptr<CNAFile> OpenVolumeFiles(uint64_t partitionHandle) override;
  const t_Layout* Settings() const override;
  const void* CustomList(uint64_t id, uint32_t* length) const override;
  JRV_STATUS ScramblePassword(const std::string& password, std::string* scrambled) const override;
  JRV_STATUS RecorderList(void* block, uint32_t length) override;

 private:
  CStubMan* manager_;
};

// The model comes first so that it outlives the writer that asks it.
class StubGenScript : private StubScriptModel, public CGenScript {
 public:
  StubGenScript(CStubMan* manager, const _STUB1_GENERATE_SCRIPT* request, uint32_t length)
      : StubScriptModel(manager), CGenScript(this, request, length) {}
};
