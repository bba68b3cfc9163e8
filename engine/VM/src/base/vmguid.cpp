// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmguid.h"

#include <cstdlib>
#include <ctime>

#include "compat/omvl/services/omvl_services.h"
#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

bool s_bFirstCall = true;

uint32_t Draw(uint32_t modulus) { return static_cast<uint32_t>(std::rand()) % modulus; }

// The 36 characters of the plain form.
void PlainText(const _GUID& id, char* out) {
  uint32_t at = Num2Str(id.Data1, out, 8, 8, 16, false);
  out[at++] = '-';
  at += Num2Str(uint16_t{id.Data2}, out + at, 4, 4, 16, false);
  out[at++] = '-';
  at += Num2Str(uint16_t{id.Data3}, out + at, 4, 4, 16, false);
  out[at++] = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out[at++] = '-';
    at += Num2Str(id.Data4[i], out + at, 2, 2, 16, false);
  }
}

}  // namespace

void GenerateUuid(_GUID* id) {
  if (!id) return;
  if (s_bFirstCall) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    s_bFirstCall = false;
  }
  (void)std::rand();  // the first draw is discarded
  const uint32_t high = Draw(65535);
  const uint32_t low = Draw(65535);
  id->Data1 = high * 65536u + low;
  id->Data2 = static_cast<uint16_t>(Draw(65535));
  id->Data3 = static_cast<uint16_t>(Draw(65535));
  for (auto& b : id->Data4) b = static_cast<uint8_t>(Draw(255));
}

uint32_t Uuid2Str(const _GUID* id, char* buffer) {
  if (!id || !buffer) return 0;
  buffer[0] = '{';
  PlainText(*id, buffer + 1);
  buffer[37] = '}';
  return kBracedGuidLength;
}

char* GuidToStr(OMVL::CMemoryManager* mem, _GUID id, const char* prefix, const char* suffix) {
  const uint32_t lp = Strlen(prefix), ls = Strlen(suffix);
  if (!mem || uint64_t{lp} + ls > kGuidTextSize - 1 - 36) return nullptr;
  auto* out = static_cast<char*>(mem->Malloc(kGuidTextSize));
  if (!out) return nullptr;
  Strncpy(out, prefix, lp);
  PlainText(id, out + lp);
  Strncpy(out + lp + 36, suffix, ls);
  out[lp + 36 + ls] = 0;
  return out;
}

}  // namespace VM
