// SPDX-License-Identifier: GPL-2.0-or-later
// The XML document model: appending, lookups, failed allocations and the
// release of a deep tree without recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmxml.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// Every block in these tests comes from the counting manager, the helper included, so the live
// count is read last, after the document is released and the helper deleted.
class XmlDoc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(helper->CreateXML(&doc), VM_OK); }
  void TearDown() override {
    // The test framework runs TearDown even when SetUp failed, and then doc is still null.
    if (doc) doc->Release();
    delete helper;
    EXPECT_EQ(mem.live, 0) << "every node, attribute and text goes back";
  }
  // Follows the sibling chain from the given node and does not descend. A null name becomes
  // "(null)", because a std::string cannot be built from a null pointer, and it stays distinct
  // from an empty name.
  static std::vector<std::string> Names(VmXMLNode* first) {
    std::vector<std::string> names;
    for (; first; first = first->GetNext())
      names.push_back(first->GetName() ? first->GetName() : "(null)");
    return names;
  }

  // The log and the manager must be declared before the helper, whose initializer takes their
  // addresses.
  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  VmXMLHelper* helper = new (&mem) VmXMLHelper(&log, &mem);
  VmXMLDoc* doc = nullptr;
};

TEST_F(XmlDoc, NodesAndAttributesKeepTheirOrder) {
  EXPECT_EQ(doc->GetRoot(), nullptr);
  // A count of 2 shows that creation already left one reference. The Release that follows restores
  // it, so the one in TearDown is the last.
  EXPECT_EQ(doc->AddRef(), 2u);
  doc->Release();
  VmXMLNode* first = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "first", nullptr, &first), VM_OK);
  // A second root becomes a sibling of the first, and the out pointer may be null.
  ASSERT_EQ(doc->AddRoot(VmNodeType::comment, nullptr, "note", nullptr), VM_OK);
  EXPECT_EQ(doc->GetRoot(), first);
  EXPECT_EQ(Names(doc->GetRoot()), (std::vector<std::string>{"first", "(null)"}));
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(first->AddNode(VmNodeType::element, name, nullptr, nullptr), VM_OK);
  EXPECT_EQ(Names(first->GetChild()), (std::vector<std::string>{"a", "b", "c"}));
  VmXMLNode* empty = nullptr;
  ASSERT_EQ(first->AddNode(VmNodeType::text, "", "x & <y>", &empty), VM_OK);
  EXPECT_STREQ(empty->GetName(), "");
  EXPECT_STREQ(empty->GetData(), "x & <y>") << "texts are stored as given";
  // The model neither merges repeated attribute names nor refuses null ones: three calls give
  // three attributes, in call order.
  ASSERT_EQ(first->AddAttrib("k", "1"), VM_OK);
  ASSERT_EQ(first->AddAttrib("k", "2"), VM_OK);
  ASSERT_EQ(first->AddAttrib(nullptr, nullptr), VM_OK);
  std::vector<std::string> values;
  for (VmXMLAttrib* a = first->GetAttrib(); a; a = a->GetNext())
    values.push_back(a->GetValue() ? a->GetValue() : "(null)");
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "(null)"}));
  EXPECT_EQ(first->GetFlags(), 0u);
  first->SetFlags(kXmlInline);
  EXPECT_EQ(first->GetFlags(), kXmlInline);
}

TEST_F(XmlDoc, Lookups) {
  VmXMLNode* a = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "A", nullptr, &a), VM_OK);
  ASSERT_EQ(doc->AddRoot(VmNodeType::text, "B", "t", nullptr), VM_OK);
  VmXMLNode* b = nullptr;
  // The element B stands behind a text node of the same name, so a search from A has to pass over
  // the text to reach it.
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "B", nullptr, &b), VM_OK);
  ASSERT_EQ(a->AddNode(VmNodeType::element, "C", nullptr, nullptr), VM_OK);
  ASSERT_EQ(b->AddAttrib("Name", "v"), VM_OK);
  EXPECT_EQ(VmXMLHelper::FindElementByName(a, "A"), a) << "the start node itself";
  EXPECT_EQ(VmXMLHelper::FindElementByName(a, "B"), b) << "text nodes never match";
  EXPECT_EQ(VmXMLHelper::FindElementByName(a, "C"), nullptr) << "children are not searched";
  EXPECT_EQ(VmXMLHelper::FindElementByName(nullptr, "A"), nullptr);
  EXPECT_EQ(VmXMLHelper::FindElementByName(a, nullptr), nullptr);
  EXPECT_NE(VmXMLHelper::FindAttribByName(b, "Name"), nullptr);
  EXPECT_EQ(VmXMLHelper::FindAttribByName(b, "name"), nullptr) << "case matters";
}

TEST_F(XmlDoc, FailedAllocationsLeaveTheTreeAsItWas) {
  VmXMLNode* parent = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "p", nullptr, &parent), VM_OK);
  ASSERT_EQ(parent->AddNode(VmNodeType::element, "kept", nullptr, nullptr), VM_OK);
  for (uint64_t nth = 1; nth <= 3; ++nth) {  // the node, its name, its data
    // Arms the nth allocation from here. With nth 2 the node exists when its name fails, so it
    // must be given back and not linked under the parent.
    mem.failAt = mem.calls + nth;
    // Starts non-null, so the null found afterwards proves that the failing call cleared it.
    VmXMLNode* out = parent;
    EXPECT_EQ(parent->AddNode(VmNodeType::element, "n", "d", &out), VM_E_NO_MEMORY) << nth;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Names(parent->GetChild()), (std::vector<std::string>{"kept"}));
  }
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    mem.failAt = mem.calls + nth;
    EXPECT_EQ(parent->AddAttrib("n", "v"), VM_E_NO_MEMORY) << nth;
    EXPECT_EQ(parent->GetAttrib(), nullptr);
  }
  // Disarms the failure, so that the next call is refused for its null argument and not for
  // memory.
  mem.failAt = 0;
  VmXMLDoc* other = nullptr;
  EXPECT_EQ(helper->CreateXML(nullptr), VM_E_INVALID);
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(helper->CreateXML(&other), VM_E_NO_MEMORY);
  EXPECT_EQ(other, nullptr);
}

// A tree far deeper than a recursive walk's stack would bear is released.
TEST_F(XmlDoc, DeepAndWideTreesAreReleased) {
  VmXMLNode* node = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "r", nullptr, &node), VM_OK);
  // The new child replaces node, so each turn goes one level deeper: 100000 turns give a chain of
  // 100001 elements counting the root.
  for (int depth = 0; depth < 100000; ++depth) {
    ASSERT_EQ(node->AddAttrib("d", "x"), VM_OK);
    ASSERT_EQ(node->AddNode(VmNodeType::element, "n", "data", &node), VM_OK);
  }
  // These comments follow the deep chain as siblings of its first element, so the release meets
  // depth and width under one root.
  VmXMLNode* wide = doc->GetRoot();
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(wide->AddNode(VmNodeType::comment, nullptr, "c", nullptr), VM_OK);
  // Asks for more than three per level over 100000 levels, which shows that the whole tree is
  // still held when TearDown starts to release it.
  EXPECT_GT(mem.live, 300000);
}

}  // namespace
