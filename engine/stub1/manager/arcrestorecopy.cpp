// SPDX-License-Identifier: GPL-2.0-or-later
// The stored copy of a recorded step carries the password and credentials
// for the replay: they stay in that copy in memory, where the action log
// and the restart log mask them as for every stored block; every other
// copy is wiped after use.
#include "engine/stub1/manager/arcrestorecopy.h"

#include <cstring>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/records/storedaction.h"
#include "polder/imgref.h"

namespace arcrestore {

namespace {

constexpr uint32_t kFixedPart = sizeof(_RESTORE_INFO);
static_assert(kLeastBlock == kFixedPart + 1);

uint32_t RefLength(const polder::imgref_* ref) { return ref->size; }

}  // namespace

JRV_STATUS DeclaredLength(const void* block, uint32_t length, uint32_t* declared) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  const uint32_t own = static_cast<const _RESTORE_INFO*>(block)->length;
  if (own < kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  if (own > length) return JRV_E_BAD_PARAMETER;
  *declared = own;
  return JRV_OK;
}

std::vector<uint8_t> BlockForArchive(const uint8_t* head, CArchive* archive,
                                     const polder::imgref_* ref) {
  const uint32_t total = kFixedPart + RefLength(ref);
  std::vector<uint8_t> out(total < kLeastBlock ? kLeastBlock : total, 0);
  std::memcpy(out.data(), head, kLeastBlock);
  auto* info = reinterpret_cast<_RESTORE_INFO*>(out.data());
  info->length = static_cast<uint32_t>(out.size());
  info->archiveHandle = 0;
  std::memcpy(out.data() + kFixedPart, ref, RefLength(ref));
  std::memset(info->password, 0, sizeof info->password);
  if (const char* password = archive->GetArcPassword())
    std::memcpy(info->password, password, strnlen(password, sizeof info->password - 1));
  std::memcpy(&info->credentials, archive->GetNetCredentials(), sizeof info->credentials);
  return out;
}

JRV_STATUS RewriteStoredCopy(_STUBACTION* stored, const uint8_t* block, CArchive* archive) {
  const polder::imgref_* ref = archive->GetArchiveRef();
  if (!ref || RefLength(ref) < polder::kRefFixedBytes) return JRV_E_NO_MEMORY;
  std::vector<uint8_t> copy = BlockForArchive(block, archive, ref);
  reinterpret_cast<_RESTORE_INFO*>(copy.data())->targetHandle = 0;
  auto* bytes = new (std::nothrow) uint8_t[copy.size()];
  if (!bytes) return JRV_E_NO_MEMORY;
  std::memcpy(bytes, copy.data(), copy.size());
  if (stored->params) explicit_bzero(stored->params, stored->length);
  delete[] stored->params;
  stored->params = bytes;
  stored->length = static_cast<uint32_t>(copy.size());
  explicit_bzero(copy.data(), copy.size());
  return JRV_OK;
}

}  // namespace arcrestore
