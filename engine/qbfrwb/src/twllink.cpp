// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/twllink.h"

#include <cstring>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfpaths.h"
#include "engine/qbfrwb/src/twldatafile.h"

namespace QBF {

namespace {

// The text of an item from `at` to its zero byte; null when the item holds
// no zero byte there, so that nothing beyond the item is read.
const char* ItemText(const void* data, uint32_t length, uint32_t at) {
  if (!data || length <= at) return nullptr;
  const auto* text = static_cast<const char*>(data) + at;
  return std::memchr(text, 0, length - at) ? text : nullptr;
}

// The first item of `tag`; false when there is none.
bool FindItem(const TwlDataList& list, uint32_t tag, const void** data, uint32_t* length) {
  for (uint32_t i = 0; i < list.GetNumberOfItems(); ++i) {
    uint32_t itemTag = 0;
    list.Get(i, &itemTag, length, data);
    if (itemTag == tag) return true;
  }
  return false;
}

}  // namespace

void TwlLink::FreeTexts(Texts& texts) {
  for (char*& t : texts) {
    free(t);
    t = nullptr;
  }
}

char* TwlLink::Copy(const char* text) {
  const size_t len = std::strlen(text);
  auto* copy = static_cast<char*>(malloc(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

// One of the two path conversions into a new text: sized first, then
// written.
char* TwlLink::Convert(PathConversion convert, const char* text, const char* path) {
  const size_t len = convert(text, path, nullptr, 0, AbsoluteCheck::on, '/');
  auto* out = static_cast<char*>(malloc(len + 1));
  if (!out) return nullptr;
  out[convert(text, path, out, len, AbsoluteCheck::on, '/')] = 0;
  return out;
}

char* TwlLink::Resolve(const char* rel, const char* path) {
  return Convert(relpath2full, rel, path);
}

char* TwlLink::Relative(const char* full, const char* path) {
  return Convert(fullpath2rel, full, path);
}

uint32_t TwlLink::Open(const char* path, OMVL::IFile* file) {
  if (!path || !file) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  auto* data = new (m_pMemMgr) TwlDataFile(m_pMemMgr, m_log, m_fileIo);
  if (!data) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  uint32_t rc = data->Open(file);
  if (rc && rc != JRV_E_ARCHIVE_UNSUPPORTED) Fail(m_log, rc, kUnitHeader, __LINE__);
  Texts texts = {};
  struct Wanted {
    uint32_t tag;
    uint32_t at;  // where the text starts in the item
    Text text;
    bool resolve;
  };
  const Wanted wanted[] = {{kTagAbsLocation, 4, kAbsLocation, false},
                           {kTagRelLocation, 0, kResolvedLocation, true},
                           {kTagAbsMeta, 0, kAbsMeta, false},
                           {kTagRelMeta, 0, kResolvedMeta, true}};
  bool anyLocation = false;
  for (const Wanted& w : wanted) {
    if (rc) break;
    const void* item = nullptr;
    uint32_t length = 0;
    if (!FindItem(*data->GetDataList(), w.tag, &item, &length)) continue;
    if (w.text == kAbsLocation || w.text == kResolvedLocation) anyLocation = true;
    const char* text = ItemText(item, length, w.at);
    if (!text) {
      rc = Fail(m_log, JRV_E_ARCHIVE_UNSUPPORTED, kUnitHeader, __LINE__);
      break;
    }
    texts[w.text] = w.resolve ? Resolve(text, path) : Copy(text);
    if (!texts[w.text])
      rc =
          Fail(m_log, w.resolve ? JRV_E_NO_MEMORY : JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  }
  if (rc == 0 && !anyLocation) rc = Fail(m_log, JRV_E_ARCHIVE_UNSUPPORTED, kUnitHeader, __LINE__);
  data->Destroy();
  if (rc) {
    FreeTexts(texts);
    return rc;
  }
  FreeTexts(m_texts);
  std::memcpy(m_texts, texts, sizeof texts);
  return 0;
}

uint32_t TwlLink::Create(const char* location, const char* meta) {
  if (!location) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  Texts texts = {};
  texts[kAbsLocation] = Copy(location);
  if (meta) texts[kAbsMeta] = Copy(meta);
  if (!texts[kAbsLocation] || (meta && !texts[kAbsMeta])) {
    FreeTexts(texts);
    return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  }
  FreeTexts(m_texts);
  std::memcpy(m_texts, texts, sizeof texts);
  return 0;
}

// Adds `before` zero bytes, the text with its zero byte, then `after` zero
// bytes (the context type) as one item.
uint32_t TwlLink::AddPath(TwlDataList* list, uint32_t tag, const char* text, uint32_t before,
                          uint32_t after) {
  const size_t len = std::strlen(text);
  const size_t size = before + len + 1 + after;
  auto* item = static_cast<uint8_t*>(calloc(1, size));
  if (!item) return Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  std::memcpy(item + before, text, len);
  const uint32_t rc = list->Add(tag, static_cast<uint32_t>(size), item);
  free(item);
  return rc ? Fail(m_log, rc, kUnitHeader, __LINE__) : 0;
}

uint32_t TwlLink::Save(const char* path, OMVL::IFile* file) {
  const char* location = m_texts[kAbsLocation] ? m_texts[kAbsLocation] : m_texts[kResolvedLocation];
  if (!path || !file || !location)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  auto* data = new (m_pMemMgr) TwlDataFile(m_pMemMgr, m_log, m_fileIo);
  if (!data || data->Init()) {
    if (data) data->Destroy();
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  }
  const char* resolvedLocation = m_texts[kResolvedLocation] ? m_texts[kResolvedLocation] : location;
  const char* meta = m_texts[kAbsMeta] ? m_texts[kAbsMeta] : m_texts[kResolvedMeta];
  const char* resolvedMeta = m_texts[kResolvedMeta] ? m_texts[kResolvedMeta] : meta;
  TwlDataList* list = data->GetDataList();
  char* relLocation = Relative(resolvedLocation, path);
  char* relMeta = meta ? Relative(resolvedMeta, path) : nullptr;
  uint32_t rc = 0;
  if (!relLocation || (meta && !relMeta)) rc = Fail(m_log, JRV_E_NO_MEMORY, kUnitHeader, __LINE__);
  if (rc == 0) rc = AddPath(list, kTagAbsLocation, location, 4, 4);
  if (rc == 0) rc = AddPath(list, kTagRelLocation, relLocation, 0, 0);
  if (rc == 0 && meta) rc = AddPath(list, kTagAbsMeta, meta, 0, 4);
  if (rc == 0 && meta) rc = AddPath(list, kTagRelMeta, relMeta, 0, 0);
  if (rc == 0) {
    rc = data->Save(file);
    if (rc) Fail(m_log, rc, kUnitHeader, __LINE__);
  }
  free(relLocation);
  free(relMeta);
  data->Destroy();
  return rc;
}

void TwlLink::TraceInfo() const {
  if (!m_log) return;
  m_log->AddMessage("--------- Halvern link -------------");
  const char* const labels[kTextCount] = {
      "Location (absolute):      %s", "Location (relative):      %s",
      "Metadata path (absolute): %s", "Metadata path (relative): %s"};
  for (int t = 0; t < kTextCount; ++t)
    if (m_texts[t]) m_log->AddMessage(labels[t], m_texts[t]);
  m_log->AddMessage("-----------------------------------");
}

}  // namespace QBF
