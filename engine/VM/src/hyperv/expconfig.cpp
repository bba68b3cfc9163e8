// SPDX-License-Identifier: GPL-2.0-or-later
// Each element's children in the order config.xml carries them.
#include "engine/VM/src/hyperv/expconfig.h"

namespace VM {

uint32_t VMC_vhd::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"source", &source}, {"target", &target}});
}

uint32_t EXP_configuration::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"SnapShotDataRoot", &SnapShotDataRoot},
                    {"ExternalDataRoot", &ExternalDataRoot},
                    {"vhd", &vhd},
                    {"VmStateCopied", &VmStateCopied}});
}

}  // namespace VM
