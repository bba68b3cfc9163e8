// SPDX-License-Identifier: GPL-2.0-or-later
// The base of the XML writers: each pass builds the document afresh from
// the writer's AddToXML and runs the serializer over it, once to size the
// file and once to write it.
#pragma once
#include <cstdint>

#include "engine/VM/src/base/vmconfigbase.h"
#include "engine/VM/src/base/vmxml.h"

namespace VM {

class VmXMLConfig : public VMConfigBase {
 public:
  VmXMLConfig(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VMConfigBase(log, mem, files), m_helper(log, mem) {}

  uint32_t InternalCalcSize(uint64_t& size) override;
  uint32_t InternalWrite(OMVL::IFile* file, uint64_t size) override;

  // Builds the whole document into an empty one.
  virtual uint32_t AddToXML(VmXMLDoc* doc) = 0;
  virtual XMLEncode GetXMLEncode() = 0;
  virtual XMLStandalone GetXMLStandalone() { return XMLStandalone::none; }
  virtual uint32_t GetXMLTabSize() = 0;

 protected:
  VmXMLHelper m_helper;

 private:
  // A fresh document built by the writer; null and the failure otherwise.
  uint32_t BuildDocument(VmXMLDoc** doc);
};

}  // namespace VM
