// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's request for the configuration of a migrated system, read
// from its packed record (`_VIRTUAL_MACHINE_CREATE_CONFIG` with the machine
// block, the device array and the text area behind it). The record comes
// across the engine API from the application, so every offset, count and
// text is checked against the record's length before it is used; what the
// reader keeps is copied out, so the description does not point into the
// caller's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/VM/requestreader.h"
#include "engine/VM/src/migrate/vmmigrate.h"

namespace VM {

struct MigrationRequest {
  uint32_t flags = 0;
  uint32_t target = 0;       // kTarget*
  uint32_t targetIndex = 0;  // the product's version, from 0
  uint32_t format = 0;       // the configuration format bit, still to be converted
  // Where the folder lies: a partition named by handle or object id, or
  // the host (handle 0 and an id whose first word is 0).
  uint64_t folderHandle = 0;
  uint32_t folderIdType = 0;
  std::string folder;
  uint32_t osBit = 0;
  uint32_t firmware = 0;
  bool hasName = false;
  std::string name;
  std::vector<MigratedDevice> devices;  // image paths point into `images`
  std::deque<std::string> images;

  // The description the configuration is built from; it points into this
  // request, which must outlive it. The writer type and OVF version are the
  // caller's (the engine converts the format bit).
  MigratedSystem System() const;
};

// Reads `length` bytes of a request into `*out`. VM_OK, or VM_E_INVALID
// for a record too short, an offset or count that leaves it, a text without
// its terminator, a text index past the text area, or a machine name with a
// path separator (the name becomes the configuration's file name).
uint32_t ReadMigrationRequest(const uint8_t* bytes, size_t length, MigrationRequest* out);

}  // namespace VM
