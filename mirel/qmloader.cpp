// SPDX-License-Identifier: GPL-2.0-or-later
// The loaded translation files and the look-ups in them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "mirel/mirel.h"
#include "mirel/ptr_tt.h"
#include "mirel/qmfile.h"
#include "prim/ptrslist.h"

namespace {

// Newest first, so that the latest file loaded under a name wins.
PtrsList<CMessageList> g_loaded;

constexpr uint32_t HEAD_SIZE = 21;         // signature, tag, L1
constexpr uint32_t SECTION_HEAD_SIZE = 5;  // tag, L2
constexpr uint32_t ENTRY_SIZE = 8;         // hash, offset

char16_t* CopyTranslation(const CMessage& m) {
  auto* copy = static_cast<char16_t*>(malloc(size_t{m.m_translationLength} + 2));
  if (copy) {
    memcpy(copy, m.m_translation, m.m_translationLength);
    copy[m.m_translationLength / 2] = 0;
  }
  return copy;
}

// Reads the messages of the file into `list`. Every size comes from the
// file and is checked against what the file still holds before anything
// is allocated for it.
bool ReadMessages(CQMFile& file, CMessageList& list, bool haveKey, uint32_t keyHash,
                  char16_t** match) {
  uint8_t head[HEAD_SIZE];
  if (!file.read(head, sizeof head)) return false;
  const uint32_t tableSize = pack2uint(head + 17);
  if (uint64_t{tableSize} + SECTION_HEAD_SIZE > file.remaining()) return false;

  ptr_tt<uint8_t> table;
  if (tableSize) {
    if (!table.AllocateVector(tableSize) || !file.read(table.get(), tableSize)) return false;
  }
  uint8_t section[SECTION_HEAD_SIZE];
  if (!file.read(section, sizeof section)) return false;
  const uint32_t messagesSize = pack2uint(section + 1);
  if (messagesSize > file.remaining()) return false;

  const uint32_t entries = tableSize / ENTRY_SIZE;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t offset = pack2uint(table.get() + i * ENTRY_SIZE + 4);
    const uint32_t end =
        i + 1 < entries ? pack2uint(table.get() + (i + 1) * ENTRY_SIZE + 4) : messagesSize;
    if (end < offset || end > messagesSize) return false;
    const uint32_t size = end - offset;

    ptr_tt<uint8_t> record;
    if (size && (!record.AllocateVector(size) || !file.read(record.get(), size))) return false;
    auto* message = new (std::nothrow) CMessage(offset);
    if (!message) return false;
    if (!message->Decode(record.get(), size)) {
      delete message;
      return false;
    }
    list.append(message);
    // A message of the key without a translation gives nothing to hand out;
    // a later one with the same hash may.
    if (haveKey && !*match && message->m_hash == keyHash && message->m_translation) {
      *match = CopyTranslation(*message);
      if (!*match) return false;
    }
  }
  return true;
}

}  // namespace

CMessageList* GetMessageListByHandle(uint32_t handle) {
  for (auto it = g_loaded.begin(); it.isValid(); it++)
    if (it->m_origin == handle) return it.get();
  return nullptr;
}

extern "C" {

uint32_t loadQM(const char* fileName, const char* key, char16_t** keyText) {
  const bool haveKey = key && *key;
  uint32_t keyHash = 0;
  if (haveKey) {
    if (!keyText) return QM_NO_HANDLE;
    keyHash = elfHash(key);
  }
  if (keyText) *keyText = nullptr;
  if (!fileName) return QM_NO_HANDLE;

  CQMFile file(fileName);
  if (file.isNull()) return QM_NO_HANDLE;
  auto* list = new (std::nothrow) CMessageList(elfHash(fileName));
  if (!list) return QM_NO_HANDLE;

  char16_t* match = nullptr;
  const bool ok = ReadMessages(file, *list, haveKey, keyHash, &match);
  if (keyText)
    *keyText = match;
  else
    free(match);

  if (!ok || !g_loaded.addToHead(list).isValid()) {
    delete list;
    return QM_NO_HANDLE;
  }
  return list->m_origin;
}

uint32_t unloadQM(uint32_t handle) {
  for (auto it = g_loaded.begin(); it.isValid(); it++) {
    if (it->m_origin == handle) {
      delete g_loaded.remove(it);
      return 0;
    }
  }
  return 1;
}

uint32_t translateByHash(uint32_t handle, uint32_t hash, char** out) {
  if (!out) return 0;
  *out = nullptr;
  const CMessageList* list = GetMessageListByHandle(handle);
  if (!list) return 0;
  const CMessage* m = list->find(hash);
  if (!m || !m->m_translation || m->m_translationLength < 2) return 0;
  return WideCharToUTF8(m->m_translation, m->m_translationLength, out);
}

uint32_t translate(uint32_t handle, const char* text, char** out) {
  return translateByHash(handle, elfHash(text), out);
}

}  // extern "C"
