// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/expconfig.h"

#include <iterator>

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {

// The element an element class writes: a document root when a document is
// given, else the last child of `parent`.
uint32_t AddElement(OMVL::CLog* log, const char* name, VmXMLDoc* document, VmXMLNode* parent,
                    VmXMLNode** element) {
  const uint32_t rc = document ? document->AddRoot(VmNodeType::element, name, nullptr, element)
                               : parent->AddNode(VmNodeType::element, name, nullptr, element);
  if (rc) return Report(log, rc);
  return VM_OK;
}

}  // namespace

uint32_t ExportElementWithMembers(OMVL::CLog* log, const char* name, uint32_t flags,
                                  VmXMLDoc* document, VmXMLNode* parent, VmXMLNode** out,
                                  const ExportMember* members, uint32_t count) {
  if (!document && !parent) return VM_OK;
  VmXMLNode* local = nullptr;
  if (!out) out = &local;
  *out = nullptr;
  if (const uint32_t rc = AddElement(log, name, document, parent, out)) return rc;
  for (uint32_t i = 0; i < count; ++i)
    if (const uint32_t rc =
            members[i].entry->Export(members[i].name, flags, nullptr, *out, nullptr))
      return Report(log, rc);
  return VM_OK;
}

uint32_t VMC_vhd::Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out) {
  const ExportMember members[] = {{&source, "source"}, {&target, "target"}};
  return ExportElementWithMembers(m_log, name, flags, document, parent, out, members,
                                  std::size(members));
}

uint32_t EXP_configuration::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                   VmXMLNode* parent, VmXMLNode** out) {
  const ExportMember members[] = {{&SnapShotDataRoot, "SnapShotDataRoot"},
                                  {&ExternalDataRoot, "ExternalDataRoot"},
                                  {&vhd, "vhd"},
                                  {&VmStateCopied, "VmStateCopied"}};
  return ExportElementWithMembers(m_log, name, flags, document, parent, out, members,
                                  std::size(members));
}

}  // namespace VM
