// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmguid.h"

#include <uuid/uuid.h>

#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmtext.h"
#include "prim/guid.h"

namespace VM {

namespace {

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
  // Random (version 4, RFC 4122 variant), so two machines made in the
  // same second, in one process or two, differ: the tree's one maker.
  if (prim::NewRandomGuid(id)) return;
  // Without the system's random source the platform's generator still
  // tells one machine from the next; the bits say what it is.
  uint8_t bytes[sizeof(_GUID)];
  uuid_t u;
  uuid_generate(u);
  std::memcpy(bytes, u, sizeof bytes);
  prim::MarkRandomGuid(bytes);
  std::memcpy(id, bytes, sizeof bytes);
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
