// SPDX-License-Identifier: GPL-2.0-or-later
// The XML serializer and the XML writers' base: the bytes of each encoding,
// the layout rules, the two passes agreeing, the escaping of texts and
// values, and xmllint and python reading what is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmxml.h"
#include "engine/VM/src/base/vmxmlconfig.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII and for nothing
// beyond it: "a" becomes 61 00. The byte order mark is left to the caller.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// What follows the declaration at a tab size of 2. It begins with a line break, because the
// declaration does not end in one, and it has none at its end. It is 37 bytes long.
const std::string kBody = "\r\n<a x=\"1\">\r\n  <b>t</b>\r\n  <c/>\r\n</a>";

class XmlWriter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(helper->CreateXML(&doc), VM_OK); }
  void TearDown() override {
    if (doc) doc->Release();
    delete helper;
    EXPECT_EQ(mem.live, 0);
  }
  // The Part's example: a (x="1") holding b with the text t, then c.
  void Example() {
    VmXMLNode* a = nullptr;
    VmXMLNode* b = nullptr;
    ASSERT_EQ(doc->AddRoot(VmNodeType::element, "a", nullptr, &a), VM_OK);
    ASSERT_EQ(a->AddAttrib("x", "1"), VM_OK);
    ASSERT_EQ(a->AddNode(VmNodeType::element, "b", nullptr, &b), VM_OK);
    ASSERT_EQ(b->AddNode(VmNodeType::text, nullptr, "t", nullptr), VM_OK);
    ASSERT_EQ(a->AddNode(VmNodeType::element, "c", nullptr, nullptr), VM_OK);
  }
  // Both passes; the bytes written, checked against the size pass.
  std::string Serialize(uint32_t tab, XMLEncode encoding, XMLStandalone standalone = {},
                        uint32_t* code = nullptr) {
    // The size pass runs first, and its result is the limit given to the write pass. If it fails,
    // no file is created and the result is empty, with the error in code.
    uint32_t size = 0;
    uint32_t rc = helper->CalcXMLFileSize(doc, tab, encoding, standalone, &size);
    if (code) *code = rc;
    if (rc) return {};
    const std::string path = dir.file("out.xml");
    OMVL::IFile* file = nullptr;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns a string.
    EXPECT_EQ(files.OpenCreate(path.c_str(), 3, 1, &file), 0u);
    rc = helper->WriteToFile(file, size, doc, tab, encoding, standalone);
    // Closed before the bytes are read back through the path.
    file->Close();
    if (code) *code = rc;
    const auto bytes = vxtest::ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), size) << "the size pass counts what the write pass writes";
    return std::string(bytes.begin(), bytes.end());
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  // Uses the addresses of the log and the manager, so it has to stay below them.
  VmXMLHelper* helper = new (&mem) VmXMLHelper(&log, &mem);
  VmXMLDoc* doc = nullptr;
};

TEST_F(XmlWriter, ExampleInEachEncoding) {
  Example();
  // 21 bytes of declaration and 37 of body make 58.
  EXPECT_EQ(Serialize(2, XMLEncode::plain), "<?xml version=\"1.0\"?>" + kBody);
  // The byte order mark adds 3 bytes and the encoding attribute 17, so the file has 78.
  EXPECT_EQ(Serialize(2, XMLEncode::utf8),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kBody);
  // The mark stays outside the doubling: 56 characters of declaration and 37 of body make 93, or
  // 186 bytes, and 2 more for the mark give 188.
  EXPECT_EQ(
      Serialize(2, XMLEncode::utf16, XMLStandalone::yes),
      "\xFF\xFE" + Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>" + kBody));
  EXPECT_EQ(Serialize(2, XMLEncode::plain, XMLStandalone::no),
            "<?xml version=\"1.0\" standalone=\"no\"?>" + kBody);
  // A tab size of 0 removes the indentation but keeps the line breaks: 54 bytes instead of 58.
  EXPECT_EQ(Serialize(0, XMLEncode::plain),
            "<?xml version=\"1.0\"?>\r\n<a x=\"1\">\r\n<b>t</b>\r\n<c/>\r\n</a>");
  uint32_t code = 0;
  Serialize(2, XMLEncode::none, {}, &code);
  EXPECT_EQ(code, VM_E_INVALID) << "encoding 0 writes nothing";
  // Starts at 7 so that the 0 below is seen to be written. An encoding value outside the known
  // ones succeeds with a size of 0, while XMLEncode::none is an error.
  uint32_t size = 7;
  EXPECT_EQ(helper->CalcXMLFileSize(doc, 2, XMLEncode(9), {}, &size), VM_OK);
  EXPECT_EQ(size, 0u);
}

TEST_F(XmlWriter, LayoutEdges) {
  EXPECT_EQ(Serialize(2, XMLEncode::plain), "<?xml version=\"1.0\"?>") << "no root";
  VmXMLNode* root = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "r", nullptr, &root), VM_OK);
  root->SetFlags(kXmlInline);
  EXPECT_EQ(Serialize(2, XMLEncode::plain), "<?xml version=\"1.0\"?>\r\n<r/>");
  VmXMLNode* e = nullptr;
  VmXMLNode* group = nullptr;
  ASSERT_EQ(root->AddNode(VmNodeType::element, "e", nullptr, &e), VM_OK);
  // An empty text is still a child, so e is written as an opening and a closing tag and not as the
  // short form.
  ASSERT_EQ(e->AddNode(VmNodeType::text, nullptr, "", nullptr), VM_OK);
  ASSERT_EQ(root->AddNode(VmNodeType::element, "g", nullptr, &group), VM_OK);
  ASSERT_EQ(group->AddNode(VmNodeType::comment, nullptr, "note", nullptr), VM_OK);
  // Back to the normal layout, otherwise the inline flag set above would still apply to the root
  // that now has children.
  root->SetFlags(0);
  EXPECT_EQ(Serialize(2, XMLEncode::plain),
            "<?xml version=\"1.0\"?>\r\n<r>\r\n  <e></e>\r\n  <g>\r\n    <!-- note -->\r\n"
            "  </g>\r\n</r>");
  VmXMLNode* object = nullptr;
  VmXMLNode* inner = nullptr;
  ASSERT_EQ(group->AddNode(VmNodeType::element, "V", nullptr, &object), VM_OK);
  object->SetFlags(kXmlInline);
  ASSERT_EQ(object->AddNode(VmNodeType::element, "I", nullptr, &inner), VM_OK);
  ASSERT_EQ(inner->AddNode(VmNodeType::element, "P", nullptr, nullptr), VM_OK);
  EXPECT_EQ(Serialize(2, XMLEncode::plain),
            "<?xml version=\"1.0\"?>\r\n<r>\r\n  <e></e>\r\n  <g>\r\n    <!-- note -->\r\n"
            "    <V><I><P/></I>\r\n</V>\r\n  </g>\r\n</r>");
}

// Texts and values are escaped; what no escape can carry is refused.
TEST_F(XmlWriter, EscapesAndRefusals) {
  VmXMLNode* root = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "m", nullptr, &root), VM_OK);
  // The tab must become a character reference, because an XML reader turns a raw tab in an
  // attribute value into a blank.
  ASSERT_EQ(root->AddAttrib("name", "a\"b<c>&d\te"), VM_OK);
  // The text is taken as raw characters, not as markup, so an entity already in it is escaped
  // again: &amp; becomes &amp;amp; and reads back as it was given.
  ASSERT_EQ(root->AddNode(VmNodeType::text, nullptr, "x</m><evil/>&amp;", nullptr), VM_OK);
  EXPECT_EQ(Serialize(0, XMLEncode::plain),
            "<?xml version=\"1.0\"?>\r\n<m name=\"a&quot;b&lt;c&gt;&amp;d&#9;e\">"
            "x&lt;/m&gt;&lt;evil/&gt;&amp;amp;</m>");
  struct Case {
    const char* what;
    VmNodeType type;
    const char* name;
    const char* data;
  };
  // The document model accepts all of these nodes; the refusal comes from the serializer. XML 1.0
  // has no form for the control character, not even a reference, and a comment may neither contain
  // two hyphens in a row nor end in one.
  const Case cases[] = {
      {"control character in a text", VmNodeType::text, nullptr, "a\x01"},
      {"name with a blank", VmNodeType::element, "a b", nullptr},
      {"name with a bracket", VmNodeType::element, "a>", nullptr},
      {"empty name", VmNodeType::element, "", nullptr},
      {"null name", VmNodeType::element, nullptr, nullptr},
      {"comment with --", VmNodeType::comment, nullptr, "a--b"},
      {"comment ending in -", VmNodeType::comment, nullptr, "a-"},
      {"null text", VmNodeType::text, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmXMLDoc* bad = nullptr;
    // One document for each case, so a refusal can come from no other bad node.
    ASSERT_EQ(helper->CreateXML(&bad), VM_OK);
    VmXMLNode* r = nullptr;
    ASSERT_EQ(bad->AddRoot(VmNodeType::element, "r", nullptr, &r), VM_OK);
    ASSERT_EQ(r->AddNode(c.type, c.name, c.data, nullptr), VM_OK);
    uint32_t size = 5;
    EXPECT_EQ(helper->CalcXMLFileSize(bad, 2, XMLEncode::utf8, {}, &size), VM_E_INVALID);
    // Each document goes back here, since TearDown releases just the fixture's own and then
    // expects a live count of zero.
    bad->Release();
  }
}

// Documents with texts outside ASCII in every encoding: both passes agree,
// xmllint reads encodings 2 and 3, and python gets the value back.
TEST_F(XmlWriter, ReadersAcceptWhatIsWritten) {
  VX_NEED_TOOLS("xmllint", "python3");
  VmXMLNode* root = nullptr;
  ASSERT_EQ(doc->AddRoot(VmNodeType::element, "machine", nullptr, &root), VM_OK);
  // Holds characters of 2, 3 and 4 bytes in UTF-8 besides the ones that need escaping. The 4-byte
  // one takes two units in UTF-16, so a size pass that counted one unit for each character would
  // come out too small.
  const char* value = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 & <\"x\">";
  ASSERT_EQ(root->AddAttrib("name", value), VM_OK);
  for (int i = 0; i < 40; ++i) {
    VmXMLNode* item = nullptr;
    ASSERT_EQ(root->AddNode(VmNodeType::element, "item", nullptr, &item), VM_OK);
    ASSERT_EQ(item->AddNode(VmNodeType::text, nullptr, value, nullptr), VM_OK);
  }
  for (XMLEncode encoding : {XMLEncode::utf8, XMLEncode::utf16}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    // The returned bytes are not needed: Serialize itself compares the two passes, and the file it
    // leaves behind is what the readers open.
    Serialize(4, encoding, XMLStandalone::yes);
    const std::string path = dir.file("out.xml");
    // Starts as a failure, so a result that was never filled in cannot pass for success.
    int rc = -1;
    const std::string lint =
        vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(path) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
    // Prints the attribute and the text of the last of the 40 items as UTF-8 bytes, so both can be
    // compared with the original value whatever encoding the file has.
    const std::string got = vxtest::RunShell(
        "python3 -c 'import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
        "sys.stdout.buffer.write((r.get(\"name\")+\"|\"+r[39].text).encode())' " +
        vxtest::ShellQuote(path));
    EXPECT_EQ(got, std::string(value) + "|" + value);
  }
}

TEST_F(XmlWriter, WriteStopsAtTheSizeItWasGiven) {
  Example();
  uint32_t size = 0;
  ASSERT_EQ(helper->CalcXMLFileSize(doc, 2, XMLEncode::utf8, {}, &size), VM_OK);
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(files.OpenCreate(dir.file("short").c_str(), 3, 1, &file), 0u);
  // One byte less than needed is enough for an error, so a limit that is too small cannot pass as
  // a complete file.
  EXPECT_EQ(helper->WriteToFile(file, size - 1, doc, 2, XMLEncode::utf8, {}), VM_E_END_OF_RANGE);
  // Without a file the call succeeds, even with a size of 0, so the range check does not apply
  // here.
  EXPECT_EQ(helper->WriteToFile(nullptr, 0, doc, 2, XMLEncode::utf8, {}), VM_OK);
  file->Close();
  // Each round fails one allocation later than the last. What was already allocated in that round
  // has to be given back, which the live count in TearDown confirms.
  for (uint64_t nth = 1; nth <= 6; ++nth) {  // queue and stack entries
    mem.failAt = mem.calls + nth;
    EXPECT_EQ(helper->CalcXMLFileSize(doc, 2, XMLEncode::utf8, {}, &size), VM_E_NO_MEMORY);
  }
}

// An XML writer through Save: the document built for each pass.
class Sheet final : public VmXMLConfig {
 public:
  using VmXMLConfig::VmXMLConfig;
  // The setters and device calls have fixed answers, just enough to make the class concrete; the
  // tested path runs through BuildConfigPath, AddToXML and the two layout getters.
  uint32_t SetName(const char*) override { return VM_OK; }
  uint32_t SetProcessorsNumber(uint32_t) override { return VM_OK; }
  uint32_t SetMemorySize(uint32_t) override { return VM_OK; }
  uint32_t SetOS(VMOS) override { return VM_OK; }
  uint32_t SetFormatInfo(const VMFormatInfo*) override { return VM_OK; }
  uint32_t GetType() override { return 98; }
  const char* GetName() override { return "sheet"; }
  uint32_t GetMemorySize() override { return 1; }
  void GetFormatInfo(VMFormatInfo*) override {}
  uint32_t GetNumberOfDevicesInternal(const InternalID*) override { return 0; }
  uint32_t GetDeviceInternal(const InternalID*, uint32_t, InternalID*) override {
    return VM_E_INVALID;
  }
  uint32_t CreateDeviceInternal(const InternalID*, const DeviceInfo*, InternalID*) override {
    return VM_E_DEVICE_REFUSED;
  }
  uint32_t InternalCreate() override { return VM_OK; }
  uint32_t BuildConfigPath(const char* folder, char* buffer) override {
    // Without a buffer this gives just the length. With one, the extension is written from
    // position n on, terminator included: for n = 10 the bytes 10 to 14 are filled and 14 is
    // returned. The buffer therefore needs one byte more than the result.
    const uint32_t n = BuildDefaultFileName(folder, buffer);
    if (buffer) {
      const char ext[] = ".vmc";
      for (uint32_t i = 0; i < sizeof(ext); ++i) buffer[n + i] = ext[i];
    }
    return n + 4;
  }
  bool CompareInternalId(const InternalID*, const InternalID*) override { return false; }
  uint32_t AddToXML(VmXMLDoc* doc) override {
    // Fails before the document is touched, to imitate a build that runs out of memory.
    if (failBuild) return VM_E_NO_MEMORY;
    VmXMLNode* root = nullptr;
    if (uint32_t rc = doc->AddRoot(VmNodeType::element, "preferences", nullptr, &root)) return rc;
    return root->AddNode(VmNodeType::text, nullptr, title, nullptr);
  }
  XMLEncode GetXMLEncode() override { return XMLEncode::utf16; }
  uint32_t GetXMLTabSize() override { return 2; }

  // Contains a character outside ASCII, so the saved UTF-16 is more than ASCII with zero bytes
  // between.
  const char* title = "Machine \xE2\x82\xAC";
  bool failBuild = false;
};

TEST_F(XmlWriter, XmlConfigSavesItsDocument) {
  VX_NEED_TOOLS("file");
  auto* sheet = new (&mem) Sheet(&log, &mem, &files);
  ASSERT_EQ(sheet->Create(), VM_OK);
  ASSERT_EQ(sheet->Save(dir.path().c_str()), VM_OK);
  // The file is named after the last part of its folder: a folder /tmp/ab gives /tmp/ab/ab.vmc.
  const std::string name = dir.path().substr(dir.path().rfind('/') + 1);
  const std::string path = dir.file(name + ".vmc");
  const std::string kind = vxtest::RunShell("file -b " + vxtest::ShellQuote(path));
  EXPECT_NE(kind.find("UTF-16, little-endian"), std::string::npos) << kind;
  EXPECT_NE(kind.find("CRLF"), std::string::npos) << kind;
  // Keeps the bytes of the good save. The failed build below must return its own error and leave
  // this file as it is.
  const auto before = vxtest::ReadFileBytes(path);
  sheet->failBuild = true;
  EXPECT_EQ(sheet->Save(dir.path().c_str()), VM_E_NO_MEMORY);
  EXPECT_EQ(vxtest::ReadFileBytes(path), before);
  // The sheet came from the counting manager, so it has to be released before TearDown reads the
  // live count.
  sheet->Release();
}

}  // namespace
