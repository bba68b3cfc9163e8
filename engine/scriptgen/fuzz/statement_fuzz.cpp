// SPDX-License-Identifier: GPL-2.0-or-later
// The statement writers over any stored block: the first byte picks the
// action among those with a writer, the second the request's flags, the
// rest is the block. A writer reads only inside the block (the sanitizer
// watches), and whatever it writes stays a script: valid UTF-8, CR LF
// line ends, no other control byte than tab, quotes paired on every line.
// The writers ask a model of its own here, one with no disks, volumes,
// settings or lists.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/scriptmodel.h"
#include "engine/scripttext/scripttext.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

class EmptyModel : public ScriptModel {
 public:
  uint32_t SectorSize(uint32_t) const override { return 0; }
  JRV_STATUS UniqueDynamicVolume(const ObjID_tag&, std::string*, std::string*) const override {
    return JRV_E_INCOMPATIBLE_DATA;
  }
  std::unique_ptr<CNAFile> OpenVolumeFiles(uint64_t) override { return nullptr; }
  const t_Layout* Settings() const override { return nullptr; }
  const void* CustomList(uint64_t, uint32_t* length) const override {
    *length = 0;
    return nullptr;
  }
  // Not the engine's cipher: the field's form (32 hexadecimal digits) is
  // what a script line takes, and any password text must keep it.
  JRV_STATUS ScramblePassword(const std::string& password, std::string* scrambled) const override {
    if (password.size() > 13) return JRV_E_NOT_SUPPORTED;
    char field[33] = {};
    for (size_t i = 0; i < 16; ++i)
      std::snprintf(field + 2 * i, 3, "%02x",
                    i < password.size() ? static_cast<unsigned char>(password[i]) : 0u);
    *scrambled = field;
    return JRV_OK;
  }
  // No recorders: a script names the first.
  JRV_STATUS RecorderList(void* block, uint32_t) override {
    static_cast<uint8_t*>(block)[4] = 0;
    return JRV_OK;
  }
};

// The seed script names actions by their place here: new ones go last.
const int32_t kCodes[] = {1,   9,   11,  25,  26,  27,  29,  30,  32,  33,  35,  130, 145,
                          146, 147, 152, 167, 175, 176, 177, 178, 181, 182, 183, 187, 189,
                          269, 291, 299, 303, 304, 327, 332, 341, 342, 355, 356, 513, 515,
                          516, 519, 521, 523, 525, 537, 539, 540, 542, 544, 548, 272, 274,
                          281, 350, 351, 352, 354, 358, 362, 368, 369, 370, 371, 375, 770,
                          771, 776, 777, 778, 779, 780, 833, 834, 835, 836, 837, 838, 839};

// A folder of its own for the run, removed at the end: every run writes and
// syncs a script, in memory where the machine allows.
const char* Folder() { return vxfuzz::FuzzFolder("statement-fuzz").c_str(); }

std::vector<uint8_t> Request(const std::string& path, uint32_t flags) {
  std::vector<uint8_t> b(kGenerateScriptPathAt + path.size() + 1, 0);
  auto* r = reinterpret_cast<_STUB1_GENERATE_SCRIPT*>(b.data());
  r->size = static_cast<uint32_t>(b.size());
  r->flags = flags;
  std::memcpy(b.data() + kGenerateScriptPathAt, path.data(), path.size());
  return b;
}

void CheckScript(const std::string& text) {
  if (!ScriptText::IsValidUtf8(text.data(), text.size())) std::abort();
  size_t quotes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') ++quotes;
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) std::abort();
    if (c == '\n') {
      if (i == 0 || text[i - 1] != '\r' || quotes % 2 != 0) std::abort();
      quotes = 0;
    }
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  const uint32_t flags = uint32_t{data[1]} | ((data[1] & 1u) ? GENSCRIPT_SELECT_DISK_BY_ID : 0u);
  // The block in memory of its own size, so that a read past it is seen.
  std::vector<uint8_t> block(data + 2, data + size);
  const std::string path = std::string(Folder()) + "/s.qsl";
  std::vector<uint8_t> request = Request(path, flags & ~uint32_t{GENSCRIPT_SETTINGS});
  EmptyModel model;
  CGenScript g(&model, reinterpret_cast<_STUB1_GENERATE_SCRIPT*>(request.data()),
               static_cast<uint32_t>(request.size()));
  if (g.Open() != JRV_OK) std::abort();
  const JRV_STATUS rc = g.PutInScript(code, block.empty() ? nullptr : block.data(),
                                      static_cast<uint32_t>(block.size()), 0, 0, 0);
  if (g.Close(true) != JRV_OK) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (rc == JRV_OK) CheckScript(s.str());
  ::unlink(path.c_str());
  return 0;
}
