// SPDX-License-Identifier: GPL-2.0-or-later
// ScriptModel: what the statement writers ask of the engine's state while
// they write a script: the disks and volumes a statement selects, the
// volume a script is written into, the settings, the custom lists and the
// password field. The engine's operation layer answers from its model; a
// writer without one finds nothing. The writers themselves read only the
// stored blocks and these answers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/objid.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "polder/cnafile.h"

class ScriptModel {
 public:
  ScriptModel() = default;
  virtual ~ScriptModel() = default;
  ScriptModel(const ScriptModel&) = delete;
  ScriptModel& operator=(const ScriptModel&) = delete;

  // The sector size of the disk with this number; 0 when there is no such
  // disk or its size is not known.
  virtual uint32_t SectorSize(uint32_t diskNumber) const = 0;
  // The name and group of the dynamic volume `id` names. JRV_OK only when
  // it is one and no other volume of the computer has both;
  // JRV_E_EXTENDED_NOT_FOUND when there are no disks to look in,
  // JRV_E_INCOMPATIBLE_DATA otherwise.
  virtual JRV_STATUS UniqueDynamicVolume(const ObjID_tag& id, std::string* name,
                                         std::string* group) const = 0;
  // The file access, for writing, of the volume of the partition that the
  // handle names; null when there is none.
  virtual std::unique_ptr<CNAFile> OpenVolumeFiles(uint64_t partitionHandle) = 0;
  // The settings record of the process; null when there is none.
  virtual const t_Layout* Settings() const = 0;
  // The custom list registered under `id` and its length in bytes; null
  // when none is.
  virtual const void* CustomList(uint64_t id, uint32_t* length) const = 0;
  // The scrambled form in which a script carries a password.
  // JRV_E_NOT_SUPPORTED when the field cannot keep the whole password (a
  // script would make or open an archive with a password the user never
  // chose), JRV_E_SYSTEM when scrambling fails.
  virtual JRV_STATUS ScramblePassword(const std::string& password,
                                      std::string* scrambled) const = 0;
  // The host's optical disc recorders as the engine lists them to a host
  // (a u32 length, the u8 room for codes, then one u8 code each): the
  // count comes back, JRV_E_NO_MEMORY when the room is too small.
  virtual JRV_STATUS RecorderList(void* block, uint32_t length) = 0;
};
