// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hyperv/expconfig.h"

#include <iterator>

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

uint32_t VMC_vhd::Export(const char* name, uint32_t flags, VmXMLDoc* document, VmXMLNode* parent,
                         VmXMLNode** out) {
  const ExportMember members[] = {{&source, "source"}, {&target, "target"}};
  return ExportMembers(name, flags, document, parent, out, members, std::size(members));
}

uint32_t EXP_configuration::Export(const char* name, uint32_t flags, VmXMLDoc* document,
                                   VmXMLNode* parent, VmXMLNode** out) {
  const ExportMember members[] = {{&SnapShotDataRoot, "SnapShotDataRoot"},
                                  {&ExternalDataRoot, "ExternalDataRoot"},
                                  {&vhd, "vhd"},
                                  {&VmStateCopied, "VmStateCopied"}};
  return ExportMembers(name, flags, document, parent, out, members, std::size(members));
}

}  // namespace VM
