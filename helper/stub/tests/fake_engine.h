// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted engine for the driver's tests: disks and partitions described
// in a table, every stubAct call recorded with a copy of its block, and the
// answers of the actions a test wants to steer. It answers the blocks at
// the offsets the real engine uses.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "helper/stub/gpttypes.h"
#include "helper/stub/stub.h"
#include "helper/stub/stubdriver.h"

namespace fake {

struct Part {
  _GUID type;
  uint64_t sectors = 131072;
  std::string label;
  uint32_t flags = 0;               // bit 24 CoreStorage logical, bit 25 physical
  uint32_t actionFlags = 1u << 16;  // resizable
  std::string volumeGroup;
  std::string mountPoint;
  uint32_t sectorSize = 512;
  uint8_t fsType = 0;    // with bit 4 of flags (formatted)
  std::string typeName;  // the engine's name of the GPT type
  uint64_t handle = 0;   // given by Install
};

struct Disk {
  std::vector<Part> parts;
  std::string model = "Fake Disk";
  std::string path;  // the device the engine opened
  bool gpt = true;
  uint32_t sectorSize = 512;
  uint64_t sectors = 1 << 22;
  uint64_t minSectors = 40000, maxSectors = 200000;  // answers of 543
  uint32_t layoutCheck = 0, layoutApply = 0;         // answers of 36 and its apply
  bool restartRecord = false;  // sector 0 holds a restart record (its signature says so)
  uint64_t handle = 0;
};

struct Call {
  uint32_t code;
  uint64_t step;
  std::vector<uint8_t> block;
  uint32_t size;
};

struct Engine {
  std::vector<Disk> disks;
  std::vector<Call> calls;
  std::map<uint32_t, uint32_t> fail;  // code -> result
  uint32_t settingsFlags = 0x4000;
  uint32_t applyResult = 0;
  // Runs inside action 262 (the apply), with the question callback and the
  // progress table the driver installed.
  std::function<void()> duringApply;
  CRITANS_PROC critans = nullptr;
  // Interrupted operations the engine finds as it starts: it asks the
  // question callback installed then, and keeps the answers.
  std::vector<_RESTART_QUESTION> interrupted;
  std::vector<int32_t> interruptedAnswers;
  PROGRESS_FUNCTIONS progress{};
  uint64_t nextStep = 100;
  int pcCount = -1;
  // An apply ends the model objects: every handle changes.
  bool applyRenumbers = false;  // the disk count action 386 claims; -1: the real one
  int inits = 0, dones = 0;

  // Gives every disk and partition its handle and puts the engine in place.
  void Install();
  // The codes called, without the queries of texts and identifiers.
  std::vector<uint32_t> Codes() const;
  const Call* Last(uint32_t code) const;
};

Engine& Current();

}  // namespace fake
