// SPDX-License-Identifier: GPL-2.0-or-later
// A plug-in that stands in for the network peer of the ESX and
// remote-agent drives: a memory disk with an action list that records
// what reaches it, and the plug-in manager that hands it out. This
// machine has no ESX host and no agent, so the plug-in is the only peer
// there is.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace vxtest {

// One action call as the plug-in saw it.
struct SeenAction {
  _GUID action;
  uint32_t code;
  std::vector<uint8_t> input;
  bool hadOutput;
  uint32_t outLength;
  bool hadReturned;
};

class FakePluginBlock final : public VIMLIB::RwbxRWBlock {
 public:
  explicit FakePluginBlock(uint64_t sectors) : disk(sectors * 512) {}
  ~FakePluginBlock() = default;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    ++calls;
    if ((first + count) * blockSize > disk.size()) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, disk.data() + first * blockSize, size_t{count} * blockSize);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++calls;
    if (readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    if ((first + count) * blockSize > disk.size()) return OMVL::OMVL_E_WRITE;
    std::memcpy(disk.data() + first * blockSize, buffer, size_t{count} * blockSize);
    return 0;
  }
  uint32_t GetBlockSize() override {
    ++calls;
    return blockSize;
  }
  void SetBlockSize(uint32_t size) override {
    ++calls;
    blockSize = size;
  }
  uint64_t GetNumberOfBlocks() override {
    ++calls;
    return disk.size() / blockSize;
  }
  uint32_t Flush() override {
    ++calls;
    return flushAnswer;
  }
  bool IsReadOnly() const override { return readOnly; }
  uint32_t GetSectorSize() const override { return 512; }

  uint32_t Close() override {
    ++closes;
    return closeAnswer;
  }
  uint32_t Reserved1() override { return 0; }
  uint32_t Reserved2() override { return 0; }
  uint32_t GetActions(_GUID* buffer) override {
    if (!buffer) return static_cast<uint32_t>(announcedActions.value_or(actions.size()));
    std::copy(actions.begin(), actions.end(), buffer);
    return static_cast<uint32_t>(filledActions.value_or(actions.size()));
  }
  uint32_t DoAction(const _GUID& action, uint32_t code, const void* in, uint32_t inLength,
                    void* out, uint32_t outLength, uint32_t* returned) override {
    ++calls;
    const auto* bytes = static_cast<const uint8_t*>(in);
    seen.push_back({action, code,
                    bytes ? std::vector<uint8_t>(bytes, bytes + inLength) : std::vector<uint8_t>{},
                    out != nullptr, outLength, returned != nullptr});
    if (answersByCode) return AnswerOfCode(code, out, outLength, returned);
    if (out && !answer.empty())
      std::memcpy(out, answer.data(), std::min<size_t>(answer.size(), outLength));
    if (returned) *returned = answerLength;
    return actionResult;
  }

  std::vector<uint8_t> disk;
  uint32_t blockSize = 512;
  bool readOnly = false;
  uint32_t flushAnswer = 0;
  uint32_t closeAnswer = 0;
  std::vector<_GUID> actions;
  std::optional<size_t> announcedActions;  // what a call without a buffer answers
  std::optional<size_t> filledActions;     // what a call with a buffer answers
  std::vector<SeenAction> seen;
  std::vector<uint8_t> answer;  // copied to the output of an action
  // When set, the answer of each action code, as a peer that describes
  // its disk answers the model's requests; a code not listed is not
  // supported.
  std::optional<std::map<uint32_t, std::vector<uint8_t>>> answersByCode;
  uint32_t answerLength = 0;
  uint32_t actionResult = 0;
  int calls = 0;
  int closes = 0;

 private:
  uint32_t AnswerOfCode(uint32_t code, void* out, uint32_t outLength, uint32_t* returned) {
    const auto it = answersByCode->find(code);
    if (it == answersByCode->end()) return OMVL::OMVL_E_NOT_SUPPORTED;
    const size_t length = std::min<size_t>(it->second.size(), outLength);
    if (out) std::memcpy(out, it->second.data(), length);
    if (returned) *returned = static_cast<uint32_t>(length);
    return 0;
  }
};

// The manager with one plug-in that opens the fake block, or fails as told.
class FakePluginManager final : public RwbxPluginManager {
 public:
  void Destroy() override {}
  uint32_t GetNumberOfPlugins() override { return 1; }
  const _GUID* GetPluginId(uint32_t number) override { return number == 0 ? &plugin : nullptr; }
  uint32_t OpenRWBlock(const _GUID& id, const char* connection, uint32_t flags,
                       VIMLIB::RwbxRWBlock** out, _EXTERNAL_ERROR* error) override {
    ++opens;
    askedPlugin = id;
    askedConnection = connection ? connection : "";
    askedFlags = flags;
    if (!prim::AreGUIDsEqual(&id, &plugin)) return JRV_E_NOT_IMPLEMENTED;
    if (openResult != 0) {
      if (error) {
        error->code = openResult;
        std::snprintf(error->description, sizeof error->description, "%s", "host unreachable");
      }
      return openResult;
    }
    *out = giveNoBlock ? nullptr : &block;
    return 0;
  }

  _GUID plugin{};
  FakePluginBlock block{64};
  uint32_t openResult = 0;
  bool giveNoBlock = false;
  int opens = 0;
  _GUID askedPlugin{};
  std::string askedConnection;
  uint32_t askedFlags = 99;
};

}  // namespace vxtest
