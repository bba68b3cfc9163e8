// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V 2012 document's element classes: the extensible node of the
// root, the numbered lists, and the whole tree of a configuration exported
// with nothing set, as the XML layer prints it.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hv2012/hypervdeviceelements.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// A plain list of leaves, for naming schemes other than the document's.
class LeafList : public XmlListWithIndexes {
 public:
  using XmlListWithIndexes::XmlListWithIndexes;
  // The leaf comes from the list's own memory host, not the global heap, so the live count in
  // TearDown covers it.
  XMLEntry* CreateData() override { return new (m_mem) HYPERV_XML_integer(m_log, m_mem); }
};

// Fixture shared by the node tests. Everything built on `mem` has to be gone by the end of a test
// body: documents through Release, nodes made with new through delete, and lists on the stack by
// leaving scope.
class HvXml : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are destroyed, so any block still counted is a real
  // leak.
  void TearDown() override { EXPECT_EQ(mem.live, 0); }
  // The children of `node`, by name, space separated.
  static std::string Names(VmXMLNode* node) {
    // A node without element children gives an empty string. The blank is put before every name
    // but the first, so expected texts need no trailing space.
    std::string names;
    for (VmXMLNode* c = node->GetChild(); c; c = c->GetNext())
      if (c->GetType() == VmNodeType::element)
        names += std::string(names.empty() ? "" : " ") + c->GetName();
    return names;
  }
  // The names of what `entry` writes under a fresh parent; its result in
  // `rc`.
  std::string Exported(XMLEntry* entry, uint32_t* rc = nullptr) {
    // The entry is written under a parent node with no document passed, the other way in besides
    // exporting straight into a document.
    VmXMLHelper helper(&log, &mem);
    VmXMLDoc* doc = nullptr;
    EXPECT_EQ(helper.CreateXML(&doc), VM_OK);
    VmXMLNode* top = nullptr;
    EXPECT_EQ(doc->AddRoot(VmNodeType::element, "r", nullptr, &top), VM_OK);
    // "x" serves a single entry as its element name and a list as the prefix its indexes are
    // appended to.
    const uint32_t result = entry->Export("x", 0, nullptr, top, nullptr);
    // The result is handed out even when it is a failure, so a caller can check both the code and
    // the names written before it.
    if (rc) *rc = result;
    // The names are copied out first, because the nodes go away with the document.
    std::string names = Names(top);
    doc->Release();
    return names;
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
};

// Entries go in as A, B, C and come out as C B A, ahead of the fixed members. Giving B a second
// time keeps its middle place and only changes what it writes.
TEST_F(HvXml, EntriesAreWrittenNewestFirstAndReplacedInPlace) {
  auto* node = new (&mem) Hyper_Configuration(&log, &mem);
  for (const char* name : {"A", "B", "C"})
    ASSERT_EQ(node->devices.AddEntry(name, new (&mem) Hyper_DeviceType(&log, &mem)), VM_OK);
  // The entry pushed out here is never deleted by the test, so TearDown's zero count holds only if
  // the list frees it.
  ASSERT_EQ(node->devices.AddEntry("B", new (&mem) HYPERV_XML_string(&log, &mem)), VM_OK);
  EXPECT_EQ(Exported(node), "x");
  VmXMLHelper helper(&log, &mem);
  VmXMLDoc* doc = nullptr;
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  ASSERT_EQ(node->Export("configuration", 0, doc, nullptr, nullptr), VM_OK);
  EXPECT_EQ(Names(doc->GetRoot()), "C B A global_settings manifest savedstate properties settings");
  // With the order C B A, the second child of the root is B.
  VmXMLNode* b = doc->GetRoot()->GetChild()->GetNext();
  EXPECT_EQ(b->GetAttrib() ? std::string(b->GetAttrib()->GetValue()) : "", "string")
      << "B now writes the entry put in its place";
  doc->Release();

  // A null name is refused before anything is stored.
  EXPECT_EQ(node->devices.AddEntry(nullptr, nullptr), VM_E_INVALID);
  auto* spare = new (&mem) Hyper_DeviceType(&log, &mem);
  EXPECT_EQ(node->devices.AddEntry(std::string(256, 'n').c_str(), spare), VM_E_INVALID)
      << "a name without room for its end";
  // A refused entry still belongs to the caller. For an accepted one the list takes over, so
  // deleting it here would free it twice.
  delete spare;
  // The second call meets an empty list and must do nothing. The export below then shows only the
  // fixed members.
  node->devices.Clear();
  node->devices.Clear();
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  ASSERT_EQ(node->Export("configuration", 0, doc, nullptr, nullptr), VM_OK);
  EXPECT_EQ(Names(doc->GetRoot()), "global_settings manifest savedstate properties settings");
  doc->Release();
  delete node;
}

// The scheme's values are, in order, the least width, the number base, upper case digits and the
// first index. So {3, 10, false, 1} starts at x001, and {1, 16, true, 11} writes eleven as xB.
TEST_F(HvXml, ListItemsAreNamedByPrefixAndIndex) {
  struct Case {
    XmlListWithIndexes::IndexAppendingScheme scheme;
    int items;
    const char* names;
  };
  for (const Case& c : {Case{{3, 10, false, 1}, 3, "x001 x002 x003"},
                        Case{{1, 10, false, 0}, 10, "x0 x1 x2 x3 x4 x5 x6 x7 x8 x9"},
                        Case{{1, 16, true, 11}, 1, "xB"}, Case{{1, 16, false, 11}, 1, "xb"}}) {
    // A new list per case, so that indexes start afresh and its items are freed before the next
    // turn.
    LeafList list(&log, &mem, c.scheme);
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(list.Add(nullptr), VM_OK);
    EXPECT_EQ(Exported(&list), c.names);
  }
}

// An eleventh controller would be named by the bare prefix like its
// neighbours; the list refuses instead of writing clashing names.
TEST_F(HvXml, AnIndexPastTheWidthIsRefused) {
  // This list numbers with one decimal digit, so 0 to 9 fit and the eleventh item, index 10, does
  // not. Adding it is accepted. The refusal comes at export, after ten items have been written.
  Hyper_Controller_List list(&log, &mem);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(list.Add(nullptr), VM_OK);
  uint32_t rc = 0;
  EXPECT_EQ(Exported(&list, &rc), "x0 x1 x2 x3 x4 x5 x6 x7 x8 x9");
  EXPECT_EQ(rc, VM_E_DEVICE_LIMIT);
}

TEST_F(HvXml, AnEmptyConfigurationWritesTheWholeTreeUnset) {
  auto* config = new (&mem) Hyper_Configuration(&log, &mem);
  VmXMLHelper helper(&log, &mem);
  VmXMLDoc* doc = nullptr;
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  // With neither document nor parent there is nowhere to write, which counts as success.
  EXPECT_EQ(config->Export("configuration", 0, nullptr, nullptr, nullptr), VM_OK);
  ASSERT_EQ(config->Export("configuration", 0, doc, nullptr, nullptr), VM_OK);
  VmXMLNode* root = doc->GetRoot();
  EXPECT_EQ(Names(root), "global_settings manifest savedstate properties settings");
  // The search runs along siblings, so it is given the root's first child and not the root.
  VmXMLNode* manifest = VmXMLHelper::FindElementByName(root->GetChild(), "manifest");
  EXPECT_EQ(Names(manifest), "size version");
  VmXMLNode* properties = VmXMLHelper::FindElementByName(root->GetChild(), "properties");
  EXPECT_EQ(Names(properties),
            "global_id last_powered_off_time last_powered_on_time last_state_change_time name "
            "notes parent_instance_id subtype type_id version");
  VmXMLNode* savedstate = VmXMLHelper::FindElementByName(root->GetChild(), "savedstate");
  // An empty section is still written as an element, only without children.
  EXPECT_EQ(savedstate->GetChild(), nullptr);
  for (VmXMLNode* leaf = properties->GetChild(); leaf; leaf = leaf->GetNext()) {
    EXPECT_EQ(leaf->GetChild(), nullptr) << leaf->GetName() << " is unset";
    // Must stop the test on failure, since the next line reads through the pointer.
    ASSERT_NE(leaf->GetAttrib(), nullptr);
    EXPECT_STREQ(leaf->GetAttrib()->GetName(), "type");
  }
  doc->Release();
  delete config;
}

TEST_F(HvXml, DeviceElementsWriteEveryMemberInOrder) {
  Hyper_SyntheticEthernetController nic(&log, &mem);
  VmXMLHelper helper(&log, &mem);
  VmXMLDoc* doc = nullptr;
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  ASSERT_EQ(nic.Export("n", 0, doc, nullptr, nullptr), VM_OK);
  EXPECT_EQ(Names(doc->GetRoot()),
            "VDEVVersion ChannelInstanceGuid ClusterMonitored Connection FriendlyName IsConnected "
            "MacAddress MacAddressIsStatic PortName SwitchName VpciInstanceGuid");
  EXPECT_EQ(Names(VmXMLHelper::FindElementByName(doc->GetRoot()->GetChild(), "Connection")),
            "AltPortName AltSwitchName AuthorizationScope ChimneyOffloadWeight PoolId "
            "PreventIPSpoofing TestReplicaPoolId TestReplicaSwitchName");
  doc->Release();

  // The controllers stand directly between version and ChannelInstanceGuid: a list writes its
  // items in its own place among the members, with no element around them.
  Hyper_ScsiControllersNode scsi(&log, &mem);
  for (int c = 0; c < 2; ++c) {
    // Add hands back the base type. The cast below relies on this list creating nothing but
    // Hyper_Controller items.
    XMLEntry* item = nullptr;
    ASSERT_EQ(scsi.controller.Add(&item), VM_OK);
    for (int d = 0; d < 2; ++d)
      ASSERT_EQ(static_cast<Hyper_Controller*>(item)->drive.Add(nullptr), VM_OK);
  }
  ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
  ASSERT_EQ(scsi.Export("s", 0, doc, nullptr, nullptr), VM_OK);
  EXPECT_EQ(Names(doc->GetRoot()),
            "VDEVVersion version controller0 controller1 ChannelInstanceGuid");
  VmXMLNode* second = VmXMLHelper::FindElementByName(doc->GetRoot()->GetChild(), "controller1");
  EXPECT_EQ(Names(second), "drive0 drive1") << "drive indexes restart under every controller";
  EXPECT_EQ(Names(second->GetChild()), "pathname type");
  doc->Release();
}

}  // namespace
