// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmxmlconfig.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

// On failure a partly built document is released here and `*doc` is null, so callers owe a Release
// only after success.
uint32_t VmXMLConfig::BuildDocument(VmXMLDoc** doc) {
  if (const uint32_t rc = m_helper.CreateXML(doc)) return Report(m_log, rc);
  if (const uint32_t rc = AddToXML(*doc)) {
    (*doc)->Release();
    *doc = nullptr;
    return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t VmXMLConfig::InternalCalcSize(uint64_t& size) {
  size = 0;
  VmXMLDoc* doc = nullptr;
  if (const uint32_t rc = BuildDocument(&doc)) return Report(m_log, rc);
  const uint32_t tab = GetXMLTabSize();
  const XMLEncode encoding = GetXMLEncode();
  const XMLStandalone standalone = GetXMLStandalone();
  uint32_t count = 0;
  const uint32_t rc = m_helper.CalcXMLFileSize(doc, tab, encoding, standalone, &count);
  // Released before the result is looked at, so a failed measurement does not leak the document.
  doc->Release();
  if (rc) return Report(m_log, rc);
  // Reached only on success; after any failure the caller sees 0.
  size = count;
  return VM_OK;
}

uint32_t VmXMLConfig::InternalWrite(OMVL::IFile* file, uint64_t size) {
  VmXMLDoc* doc = nullptr;
  if (const uint32_t rc = BuildDocument(&doc)) return Report(m_log, rc);
  const uint32_t tab = GetXMLTabSize();
  const XMLEncode encoding = GetXMLEncode();
  const XMLStandalone standalone = GetXMLStandalone();
  // The size should come from InternalCalcSize with the writer unchanged in between, as the
  // document and its settings are produced anew here. That pass yields a 32-bit count, so the
  // narrowing loses nothing of it.
  const uint32_t rc =
      m_helper.WriteToFile(file, static_cast<uint32_t>(size), doc, tab, encoding, standalone);
  doc->Release();
  if (rc) return Report(m_log, rc);
  return VM_OK;
}

}  // namespace VM
