// SPDX-License-Identifier: GPL-2.0-or-later
// config.xml of a Hyper-V export: where the snapshot and external data live,
// which disk images belong to the export, and whether the saved state was
// copied.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmxmlentry.h"

namespace VM {

// A leaf element with type "string".
class EXP_XML_string final : public XMLBaseEntry {
 public:
  EXP_XML_string(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::string, XML_LayoutScheme::typedElement) {}
};

// A leaf element with type "bool" (this file's spelling, not "boolean").
class EXP_XML_bool final : public XMLBaseEntry {
 public:
  EXP_XML_bool(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::boolShort, XML_LayoutScheme::typedElement) {}
};

// One disk image of the export: its file beside the export and where the
// importer is to put it (empty: where it lies).
class VMC_vhd final : public XMLElementEntry {
 public:
  VMC_vhd(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), source(log, mem), target(log, mem) {}

  EXP_XML_string source;
  EXP_XML_string target;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

using VMC_vhd_list = XMLListOf<VMC_vhd>;

class EXP_configuration final : public XMLElementEntry {
 public:
  EXP_configuration(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        SnapShotDataRoot(log, mem),
        ExternalDataRoot(log, mem),
        vhd(log, mem),
        VmStateCopied(log, mem) {}

  // The members carry the element names they write.
  EXP_XML_string SnapShotDataRoot;  // NOLINT(readability-identifier-naming)
  EXP_XML_string ExternalDataRoot;  // NOLINT(readability-identifier-naming)
  VMC_vhd_list vhd;
  EXP_XML_bool VmStateCopied;  // NOLINT(readability-identifier-naming)

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override;
};

}  // namespace VM
