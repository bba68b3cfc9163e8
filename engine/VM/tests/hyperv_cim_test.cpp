// SPDX-License-Identifier: GPL-2.0-or-later
// The CIM instances of the Hyper-V export, each exported alone, held by
// python to the class table (property count, order, TYPE, array form,
// PROPAGATED while unset) and by xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hyperv/expcim.h"
#include "hyperv_testhost.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// Both the exported files and the expected listing are built by walking this array, so its order
// ties the two together. A table added here is covered by both at once.
const CimClassTable* const kAllClasses[] = {
    &kMsvm_VirtualSystemExportSettingData,
    &kMsvm_VirtualSystemGlobalSettingData,
    &kMsvm_VirtualSystemSettingData,
    &kMsvm_ResourceAllocationSettingData,
    &kMsvm_SyntheticEthernetPortSettingData,
    &kMsvm_SwitchPort,
    &kMsvm_VirtualSwitch,
    &kMsvm_VLANEndpointSettingData,
    &kMsvm_MemorySettingData,
    &kMsvm_ProcessorSettingData,
};

// Fixture that writes instances to real files, so that outside tools can read them. Each instance
// and document must be gone before TearDown counts the blocks.
class HyperVCim : public ::testing::Test {
 protected:
  // The helper is still alive at this point, so a count of zero also means it keeps no block
  // between calls.
  void TearDown() override { EXPECT_EQ(mem.live, 0); }

  // Each class's instance alone in a file of its own; every property set
  // to a text when `set`.
  std::vector<std::string> ExportEach(bool set) {
    std::vector<std::string> paths;
    for (const CimClassTable* table : kAllClasses) {
      EXP_CIM_instance instance(&log, &mem, *table);
      // With `set` false the condition fails at once and no property is touched. Names come from
      // the table itself, so Property finds each of them. The same text goes into numeric
      // properties too, as SetText takes it whatever the declared TYPE.
      for (uint32_t i = 0; set && i < table->count; ++i)
        EXPECT_EQ(instance.Property(table->rows[i].name)->SetText("v"), VM_OK);
      VmXMLDoc* doc = nullptr;
      EXPECT_EQ(helper.CreateXML(&doc), VM_OK);
      EXPECT_EQ(instance.Export(table->className, 1, doc, nullptr, nullptr), VM_OK);
      // The suffix keeps the two runs of one test from writing over each other's files in the
      // shared folder.
      paths.push_back(dir.file(std::string(table->className) + (set ? ".set" : ".unset")));
      EXPECT_EQ(hvtest::WriteDoc(helper, files, doc, paths.back()), VM_OK);
      // The file is complete by now, so the document can go before the next class is exported.
      doc->Release();
    }
    return paths;
  }

  static std::string ExpectedInstances() {
    std::string out;
    for (const CimClassTable* table : kAllClasses)
      out += "INSTANCE " + std::string(table->className) + "\n";
    return out;
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  // Built from the addresses of `log` and `mem`, so it has to be declared after them.
  VmXMLHelper helper{&log, &mem};
  vxtest::TempDir dir;
};

// Unset, the propagated properties carry PROPAGATED; set, none does and
// every property holds one VALUE (inside VALUE.ARRAY for arrays).
TEST_F(HyperVCim, EachInstanceAloneHasExactlyItsTablesProperties) {
  VX_NEED_TOOLS("python3", "xmllint");
  // The unset files come first and the set ones are appended. The listing is therefore expected
  // twice over, class by class, before the final OK.
  std::vector<std::string> paths = ExportEach(false);
  const std::vector<std::string> set = ExportEach(true);
  paths.insert(paths.end(), set.begin(), set.end());
  std::string all;
  // Each path brings its own leading blank, so the list can be put right behind the last option.
  for (const std::string& p : paths) all += " " + vxtest::ShellQuote(p);
  // Starts as a failure, so a run that never stores its exit code cannot pass as success.
  int rc = -1;
  // With --noout xmllint prints nothing for a well-formed file, and its complaints are joined to
  // the output, so an empty text means no complaint.
  EXPECT_EQ(vxtest::RunShell("xmllint --noout" + all + " 2>&1", &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hvtest::CheckInstances(paths), ExpectedInstances() + ExpectedInstances() + "OK\n");
}

// Compares the whole file byte for byte. Only Caption is set and holds a VALUE, while the unset
// properties keep their NAME and TYPE with nothing inside. The one line break within the object
// comes after the INSTANCE end tag.
TEST_F(HyperVCim, OneInstanceIsOneLineAndItsEndTag) {
  EXP_CIM_instance instance(&log, &mem, kMsvm_VLANEndpointSettingData);
  ASSERT_EQ(instance.Property("Caption")->SetText("VLAN Endpoint"), VM_OK);
  VmXMLDoc* doc = nullptr;
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  ASSERT_EQ(instance.Export("Msvm_VLANEndpointSettingData", 1, doc, nullptr, nullptr), VM_OK);
  const std::string path = dir.file("vlan.xml");
  ASSERT_EQ(hvtest::WriteDoc(helper, files, doc, path), VM_OK);
  doc->Release();
  // The two leading bytes are the little-endian byte order mark, which the file carries ahead of
  // the converted text.
  const std::string expected =
      "\xFF\xFE" +
      hvtest::Utf16(
          "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n"
          "<VALUE.OBJECT><INSTANCE CLASSNAME=\"Msvm_VLANEndpointSettingData\">"
          "<PROPERTY NAME=\"AccessVLAN\" TYPE=\"uint16\"></PROPERTY>"
          "<PROPERTY NAME=\"Caption\" TYPE=\"string\"><VALUE>VLAN Endpoint</VALUE></PROPERTY>"
          "<PROPERTY NAME=\"DefaultVLAN\" TYPE=\"uint16\"></PROPERTY>"
          "<PROPERTY NAME=\"Description\" TYPE=\"string\"></PROPERTY>"
          "<PROPERTY NAME=\"ElementName\" TYPE=\"string\"></PROPERTY>"
          "<PROPERTY NAME=\"InstanceID\" TYPE=\"string\"></PROPERTY>"
          "<PROPERTY NAME=\"NativeVLAN\" TYPE=\"uint16\"></PROPERTY>"
          "<PROPERTY.ARRAY NAME=\"PruneEligibleVLANList\" TYPE=\"uint16\"></PROPERTY.ARRAY>"
          "<PROPERTY.ARRAY NAME=\"TrunkedVLANList\" TYPE=\"uint16\"></PROPERTY.ARRAY>"
          "</INSTANCE>\r\n</VALUE.OBJECT>");
  EXPECT_EQ(hvtest::FileText(path), expected);
}

TEST_F(HyperVCim, ExportWithoutDocumentOrParentWritesNothing) {
  EXP_CIM_instance instance(&log, &mem, kMsvm_MemorySettingData);
  VmXMLNode* out = nullptr;
  // Success without output: `out` must stay null, so a caller cannot take the code alone as proof
  // that a node exists.
  EXPECT_EQ(instance.Export("Msvm_MemorySettingData", 1, nullptr, nullptr, &out), VM_OK);
  EXPECT_EQ(out, nullptr);
  // The inner INSTANCE element follows the same rule when exported on its own.
  EXPECT_EQ(instance.data.Export("INSTANCE", 1, nullptr, nullptr, nullptr), VM_OK);
}

// A failed property stops the instance: what came before stays, the code
// comes back.
TEST_F(HyperVCim, AFailingPropertyStopsTheInstanceWithItsCode) {
  EXP_CIM_instance instance(&log, &mem, kMsvm_VLANEndpointSettingData);
  VmXMLDoc* doc = nullptr;
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  // Each allocation of the export failed in turn until one fails it.
  uint32_t rc = VM_OK;
  // failAt is an absolute call number. With 50 calls made and nth at 3, call 53 fails. The loop
  // ends at the first run that answers a code, and the limit keeps it finite if none does.
  for (uint64_t nth = 1; rc == VM_OK && nth < 400; ++nth) {
    mem.failAt = mem.calls + nth;
    rc = instance.Export("Msvm_VLANEndpointSettingData", 1, doc, nullptr, nullptr);
  }
  // Zero disarms the failure, so nothing later in the test is hit by it.
  mem.failAt = 0;
  // Had no run failed, rc would still be VM_OK and be caught here.
  EXPECT_EQ(rc, VM_E_NO_MEMORY);
  // Releasing a partly written document must free everything it holds, which TearDown then counts.
  doc->Release();
}

}  // namespace
