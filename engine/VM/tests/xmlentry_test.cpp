// SPDX-License-Identifier: GPL-2.0-or-later
// Schema entries: what each leaf layout, list and CIM frame appends to a
// document, read back as an outline of the tree.
#include <gtest/gtest.h>

#include <string>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmxmlentry.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// name[attr=value,...](children) for an element, "data" for a text node;
// siblings joined by a blank.
std::string Outline(VmXMLNode* node) {
  // The loop covers the siblings and the recursion the children. Given a first child it prints the
  // whole list; given a root it also prints the roots after it. Text nodes need data, and elements
  // and attributes need names and values, since none of these is checked for null.
  std::string out;
  for (; node; node = node->GetNext()) {
    if (!out.empty()) out += " ";
    if (node->GetType() == VmNodeType::text) {
      out += "\"" + std::string(node->GetData()) + "\"";
      continue;
    }
    out += node->GetName();
    std::string attribs;
    for (VmXMLAttrib* a = node->GetAttrib(); a; a = a->GetNext())
      attribs += (attribs.empty() ? "" : ",") + std::string(a->GetName()) + "=" + a->GetValue();
    if (!attribs.empty()) out += "[" + attribs + "]";
    if (node->GetChild()) out += "(" + Outline(node->GetChild()) + ")";
  }
  return out;
}

// A string property with the propagated flag set from the constructor. The flag shows in the
// output only while the value is unset.
class PropagatedString : public XMLBaseEntry {
 public:
  PropagatedString(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLBaseEntry(log, mem, XML_DataType::cimString, XML_LayoutScheme::cimProperty) {
    m_propagated = true;
  }
};

// A list member with an "id" attribute and one value.
class Item : public XMLElementEntry {
 public:
  Item(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem),
        id(log, mem),
        value(log, mem, XML_DataType::none, XML_LayoutScheme::element) {}
  // The ID is the text of the id attribute itself, so a lookup by ID and the exported attribute
  // cannot differ.
  const char* GetID() override { return id.GetText(); }
  uint32_t SetID(const char* text) override { return id.SetText(text); }
  XMLAttribEntry id;
  XMLBaseEntry value;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override {
    // The id lands as an attribute on the item's own element and the value as a child. With id "7"
    // and value "v" this gives item[id=7](value("v")).
    return ExportAll(flags, self, {{"id", &id}, {"value", &value}});
  }
};

class XmlEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper is local to SetUp: the document goes on being used and is released after the
    // helper is gone.
    VmXMLHelper helper(&log, &mem);
    ASSERT_EQ(helper.CreateXML(&doc), VM_OK);
    ASSERT_EQ(doc->AddRoot(VmNodeType::element, "root", nullptr, &root), VM_OK);
  }
  void TearDown() override {
    doc->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }
  std::string Children() { return root->GetChild() ? Outline(root->GetChild()) : ""; }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  VmXMLDoc* doc = nullptr;
  VmXMLNode* root = nullptr;
};

// The type is a plain number, converted where the leaf is built, so that the table can also hold
// values for which no type attribute is written.
struct LeafCase {
  uint32_t type;
  XML_LayoutScheme layout;
  bool propagated;
  const char* text;  // null: unset
  const char* expected;
};

TEST_F(XmlEntry, LeafLayouts) {
  using L = XML_LayoutScheme;
  // Unset and empty differ. A CIM property set to "" holds a VALUE element with an empty text,
  // while an unset one holds the empty text directly. PROPAGATED appears in the unset row and is
  // gone once a text is set. A typed element keeps its type attribute without a value, but types 0
  // and 21 give none.
  const LeafCase cases[] = {
      {1, L::typedElement, false, "512", "n[type=integer](\"512\")"},
      {1, L::typedElement, false, nullptr, "n[type=integer]"},
      {3, L::typedElement, false, "true", "n[type=boolean](\"true\")"},
      {4, L::typedElement, false, "true", "n[type=bool](\"true\")"},
      {0, L::typedElement, false, "x", "n(\"x\")"},
      {21, L::typedElement, false, "x", "n(\"x\")"},
      {2, L::element, false, "x", "n(\"x\")"},
      {2, L::element, false, nullptr, "n"},
      {6, L::cimProperty, true, nullptr, "PROPERTY[NAME=n,PROPAGATED=true,TYPE=string](\"\")"},
      {6, L::cimProperty, true, "", "PROPERTY[NAME=n,TYPE=string](VALUE(\"\"))"},
      {11, L::cimProperty, false, "7", "PROPERTY[NAME=n,TYPE=uint32](VALUE(\"7\"))"},
      {20, L::cimProperty, false, nullptr, "PROPERTY[NAME=n,TYPE=char16](\"\")"},
      {6, L::cimArray, false, "a", "PROPERTY.ARRAY[NAME=n,TYPE=string](VALUE.ARRAY(VALUE(\"a\")))"},
      {9, L::cimArray, false, nullptr, "PROPERTY.ARRAY[NAME=n,TYPE=uint16](\"\")"},
  };
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each row exports under a parent of its own, so the outline shows that one leaf and not the
    // rows before it.
    VmXMLNode* parent = nullptr;
    ASSERT_EQ(root->AddNode(VmNodeType::element, "case", nullptr, &parent), VM_OK);
    XMLBaseEntry plain(&log, &mem, static_cast<XML_DataType>(c.type), c.layout);
    PropagatedString propagated(&log, &mem);
    // The propagated leaf has a fixed string type and layout, so a row that asks for it must name
    // type 6 and cimProperty to describe what is really tested.
    XMLBaseEntry& leaf = c.propagated ? propagated : plain;
    ASSERT_EQ(leaf.SetText(c.text), VM_OK);
    // A null text leaves the leaf unset, while "" counts as a value.
    EXPECT_EQ(leaf.IsSpecified(), c.text != nullptr);
    VmXMLNode* out = nullptr;
    ASSERT_EQ(leaf.Export("n", 0, nullptr, parent, &out), VM_OK);
    EXPECT_EQ(Outline(parent->GetChild()), c.expected);
    EXPECT_EQ(out, parent->GetChild()) << "out is the leaf's own element";
  }
}

TEST_F(XmlEntry, AttributeLeafWritesOnlyWhenSet) {
  XMLAttribEntry attrib(&log, &mem);
  // Starts as the root, so that the null below shows Export clearing it although it returns VM_OK.
  VmXMLNode* out = root;
  ASSERT_EQ(attrib.Export("id", 0, nullptr, root, &out), VM_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Outline(root), "root");
  ASSERT_EQ(attrib.SetText("3"), VM_OK);
  ASSERT_EQ(attrib.Export("id", 0, nullptr, root, &out), VM_OK);
  // An attribute has no node of its own, so out is the parent that received it.
  EXPECT_EQ(out, root);
  EXPECT_EQ(Outline(root), "root[id=3]");
  EXPECT_EQ(attrib.Export("id", 0, doc, nullptr, &out), VM_E_INVALID)
      << "an attribute needs a parent";
}

TEST_F(XmlEntry, ExportRefusals) {
  // The cast makes a layout that Export has no form for. The leaf has a text, so a missing value
  // cannot be the reason for the refusal.
  XMLBaseEntry leaf(&log, &mem, XML_DataType::string, static_cast<XML_LayoutScheme>(5));
  ASSERT_EQ(leaf.SetText("x"), VM_OK);
  EXPECT_EQ(leaf.Export("n", 0, nullptr, root, nullptr), VM_E_NOT_SUPPORTED);
  XMLBaseEntry element(&log, &mem, XML_DataType::string, XML_LayoutScheme::element);
  EXPECT_EQ(element.Export(nullptr, 0, nullptr, root, nullptr), VM_E_INVALID);
  // A leaf with neither document nor parent is refused, unlike the element classes and the CIM
  // frame, which return VM_OK in that case.
  EXPECT_EQ(element.Export("n", 0, nullptr, nullptr, nullptr), VM_E_INVALID);
  EXPECT_EQ(Children(), "") << "a refused export appends nothing";
  EXPECT_EQ(element.Import("n", root), VM_E_INVALID);
  EXPECT_EQ(element.SetID("1"), VM_E_NOT_SUPPORTED);
  EXPECT_EQ(element.GetID(), nullptr);
}

TEST_F(XmlEntry, NumbersAndComparison) {
  XMLBaseEntry leaf(&log, &mem, XML_DataType::integer, XML_LayoutScheme::typedElement);
  EXPECT_EQ(leaf.GetNumber(), 0u);
  // An unset entry equals nothing, not even null.
  EXPECT_FALSE(leaf.Compare("x"));
  EXPECT_FALSE(leaf.Compare(nullptr));
  ASSERT_EQ(leaf.SetNumber(0), VM_OK);
  EXPECT_STREQ(leaf.GetText(), "0");
  // The largest 64-bit value has 20 digits and must survive the way to text and back without being
  // cut or turned negative.
  ASSERT_EQ(leaf.SetNumber(18446744073709551615ULL), VM_OK);
  EXPECT_STREQ(leaf.GetText(), "18446744073709551615");
  EXPECT_EQ(leaf.GetNumber(), 18446744073709551615ULL);
  // Reading a number takes the leading digits and stops at the first other character: "512 MB"
  // gives 512, and "MB", with no digits, gives 0.
  ASSERT_EQ(leaf.SetText("512 MB"), VM_OK);
  EXPECT_EQ(leaf.GetNumber(), 512u);
  ASSERT_EQ(leaf.SetText("MB"), VM_OK);
  EXPECT_EQ(leaf.GetNumber(), 0u);
  EXPECT_TRUE(leaf.Compare("MB"));
  EXPECT_FALSE(leaf.Compare(nullptr));
  ASSERT_EQ(leaf.SetText(nullptr), VM_OK);
  EXPECT_FALSE(leaf.IsSpecified());
}

// A value that cannot take its new text keeps the old one, so that a
// writer undoing a failed change finds its values as they were.
TEST_F(XmlEntry, SetTextWithoutMemoryKeepsTheOldText) {
  XMLBaseEntry leaf(&log, &mem, XML_DataType::integer, XML_LayoutScheme::element);
  ASSERT_EQ(leaf.SetText("4"), VM_OK);
  // Makes the very next allocation fail, the first one SetNumber asks for.
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(leaf.SetNumber(5), VM_E_NO_MEMORY);
  EXPECT_STREQ(leaf.GetText(), "4");
  EXPECT_FALSE(log.codes.empty());
}

TEST_F(XmlEntry, ListAddRemoveAndExport) {
  XMLListOf<Item> list(&log, &mem);
  for (const char* id : {"a", "b", "c"}) {
    XMLEntry* entry = nullptr;
    // Add hands back an entry without an ID; the caller sets it afterwards.
    ASSERT_EQ(list.Add(&entry), VM_OK);
    ASSERT_EQ(entry->SetID(id), VM_OK);
  }
  EXPECT_EQ(list.GetSize(), 3u);
  // Positions count from 0, so with three entries 3 is the first one out of range, and it yields
  // null.
  EXPECT_EQ(list.GetByNumber(3), nullptr);
  EXPECT_EQ(list.GetByID("b"), list.GetByNumber(1));
  EXPECT_EQ(list.GetByID(nullptr), nullptr);
  // This lookup returns the list's own record, whose entry field points at the same object the
  // other lookups return.
  EXPECT_EQ(list.GetItemById("c")->entry, list.GetByNumber(2));
  ASSERT_EQ(list.Export("vhd", 0, nullptr, root, nullptr), VM_OK);
  EXPECT_EQ(Children(), "vhd[id=a](value) vhd[id=b](value) vhd[id=c](value)");

  // Takes out "b"; "c" then moves from position 2 to 1.
  list.RemoveByNumber(1);
  list.RemoveByID("zz");  // nothing matches: nothing happens
  EXPECT_EQ(list.GetSize(), 2u);
  // The root still holds the three elements of the first export, so the second one goes under a
  // new parent.
  VmXMLNode* again = nullptr;
  ASSERT_EQ(root->AddNode(VmNodeType::element, "again", nullptr, &again), VM_OK);
  ASSERT_EQ(list.Export("vhd", 0, nullptr, again, nullptr), VM_OK);
  EXPECT_EQ(Outline(again), "again(vhd[id=a](value) vhd[id=c](value))");

  // GetNextItem returns the current entry and moves the cursor on, so two entries take two calls
  // and the third returns null.
  void* cursor = list.GetEnumerator();
  EXPECT_EQ(list.GetNextItem(cursor), list.GetByNumber(0));
  EXPECT_EQ(list.GetNextItem(cursor), list.GetByNumber(1));
  EXPECT_EQ(list.GetNextItem(cursor), nullptr);
  list.RemoveByPtr(list.GetByNumber(0));
  list.RemoveByID("c");
  EXPECT_EQ(list.GetSize(), 0u);
  EXPECT_EQ(list.GetEnumerator(), nullptr);
  ASSERT_EQ(list.Export("vhd", 0, nullptr, root, nullptr), VM_OK) << "an empty list writes nothing";
}

TEST_F(XmlEntry, ListAddWithoutMemoryAddsNothing) {
  XMLListOf<Item> list(&log, &mem);
  // In the second round the item record already exists when the entry fails. The list must drop
  // it, or the live count in TearDown would not reach zero.
  for (uint64_t fail : {1, 2}) {  // the item record, then the entry
    mem.failAt = mem.calls + fail;
    XMLEntry* entry = &list;  // cleared by Add
    EXPECT_EQ(list.Add(&entry), VM_E_NO_MEMORY);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(list.GetSize(), 0u);
  }
}

TEST_F(XmlEntry, CalcNumIDFindsAFreeNumber) {
  XMLListOf<Item> list(&log, &mem);
  char id[16];
  list.CalcNumID(1, id, sizeof(id));
  EXPECT_STREQ(id, "1");
  for (const char* text : {"3", "4", "x"}) {
    XMLEntry* entry = nullptr;
    ASSERT_EQ(list.Add(&entry), VM_OK);
    ASSERT_EQ(entry->SetID(text), VM_OK);
  }
  // The IDs are 3, 4 and x. The text without a number does not count, and the result is one past
  // the highest: 5, although 0 was asked for and is free.
  list.CalcNumID(0, id, sizeof(id));
  EXPECT_STREQ(id, "5");
  // The IDs are now 3, 4 and 12. Starting from 9, which is free, still gives 13, so gaps are not
  // filled.
  list.GetByNumber(2)->SetID("12");
  // A size of 2 leaves room for one digit and the terminator.
  list.CalcNumID(9, id, 2);
  EXPECT_STREQ(id, "1") << "cut to the buffer: 13, of which one digit fits";
  list.CalcNumID(0, nullptr, 8);  // nothing happens
}

class Instance : public XMLElementEntry {
 public:
  Instance(OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : XMLElementEntry(log, mem), name(log, mem) {}
  PropagatedString name;

 protected:
  uint32_t ExportMembers(uint32_t flags, VmXMLNode* self) override {
    return ExportAll(flags, self, {{"ElementName", &name}});
  }
};

TEST_F(XmlEntry, CimInstanceFrame) {
  Instance instance(&log, &mem);
  XMLCIMInstance frame(&log, &mem, &instance);
  VmXMLNode* out = root;
  // Without document and parent the frame succeeds, writes nothing and clears out.
  EXPECT_EQ(frame.Export("Msvm_Test", 1, nullptr, nullptr, &out), VM_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Children(), "");
  ASSERT_EQ(instance.name.SetText("VM"), VM_OK);
  // The property is now set, so its value is written inside VALUE and PROPAGATED is left out.
  ASSERT_EQ(frame.Export("Msvm_Test", 1, nullptr, root, &out), VM_OK);
  EXPECT_EQ(Children(),
            "VALUE.OBJECT(INSTANCE[CLASSNAME=Msvm_Test]"
            "(PROPERTY[NAME=ElementName,TYPE=string](VALUE(\"VM\"))))");
  EXPECT_EQ(root->GetChild()->GetFlags(), 1u) << "the flags make the instance one line";
  // The out node is the inner INSTANCE, while the flags checked above sit on the VALUE.OBJECT
  // around it.
  EXPECT_STREQ(out->GetName(), "INSTANCE");
  EXPECT_EQ(frame.Export(nullptr, 0, nullptr, root, nullptr), VM_E_INVALID);
}

// An element class writes its element first and its members inside it;
// with a document it becomes the document's root even when a parent is
// given.
TEST_F(XmlEntry, ElementClassPattern) {
  Item item(&log, &mem);
  ASSERT_EQ(item.SetID("7"), VM_OK);
  ASSERT_EQ(item.value.SetText("v"), VM_OK);
  // With nowhere to write, an element class reports success and appends nothing.
  EXPECT_EQ(item.Export("item", 0, nullptr, nullptr, nullptr), VM_OK);
  VmXMLNode* out = nullptr;
  ASSERT_EQ(item.Export("item", 0, nullptr, root, &out), VM_OK);
  EXPECT_EQ(Children(), "item[id=7](value(\"v\"))");
  // The root keeps the item of the previous export, and the new one is added beside the root as a
  // second top-level element. Given both targets, the document wins over the parent.
  ASSERT_EQ(item.Export("item", 0, doc, root, &out), VM_OK);
  EXPECT_EQ(Outline(doc->GetRoot()), "root(item[id=7](value(\"v\"))) item[id=7](value(\"v\"))");
}

}  // namespace
