// SPDX-License-Identifier: GPL-2.0-or-later
// The reader of the database file: its look-ups, its number and truth
// conversions, every rule of the schema (required values, defaults, case,
// blanks, masks, lists, devices with and without subtypes) and the lines a
// failure leaves in the log. The sample database is checked by xmllint
// first, so a case that fails here fails on the reader, not on the XML.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/api/p2vvalues.h"
#include "engine/p2vdb/fromstrextractor.h"
#include "engine/p2vdb/p2vdbxmldeserializer.h"
#include "engine/p2vdb/p2vxmllookup.h"
#include "engine/p2vdb/tests/p2vdbtest.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using p2vdbtest::Log;
using p2vdbtest::LoggedTest;
using p2vdbtest::Replaced;

// Runs the reader over a document held in memory, so most cases need no file on disk. A test
// builds its text from the fragments below, usually one valid piece with one part replaced, reads
// it into a fresh P2vParameters_xml_t, and then checks the status, the filled lists and the
// captured log. That log is shared by the whole process and emptied before each fixture test, so a
// loop that checks lines case by case has to clear it again itself.
uint32_t Read(const std::string& xml, P2vParameters_xml_t& p) {
  return ReadXmlConfigFromMemory(xml.data(), xml.size(), p);
}

// ---- look-ups ----------------------------------------------------------

struct Doc {
  // The tree belongs to this object, and the nodes and attributes the look-ups return point into
  // it, so they are valid only while the Doc lives. A failed parse leaves doc null, which Root()
  // passes on as a null node.
  explicit Doc(const char* xml)
      : doc(xmlReadMemory(xml, static_cast<int>(std::strlen(xml)), nullptr, "UTF-8",
                          XML_PARSE_NONET)) {}
  ~Doc() { xmlFreeDoc(doc); }
  xmlNode* Root() const { return xmlDocGetRootElement(doc); }
  xmlDoc* doc;
};

// Gives a missing node a printable name, so a failed look-up shows up as a text mismatch instead
// of a null dereference.
const char* NameOf(const xmlNode* n) {
  return n ? reinterpret_cast<const char*>(n->name) : "(none)";
}

// The root starts with a text node and a comment, so the search has to step over children that are
// not elements before it can match a name.
TEST(P2vLookup, NamesMatchWithoutCaseAndDepthSearchesChildrenFirstInOrder) {
  Doc d("<r>text<!--c--><a><deep id='1'/></a><p2voses ID='x'/><b><deep id='2'/></b></r>");
  ASSERT_NE(d.Root(), nullptr);
  // Depth 0 covers the direct children of the given node and nothing below them.
  EXPECT_STREQ(NameOf(LookupXmlNodeByName(d.Root(), "P2vOses", 0)), "p2voses");
  // A grandchild is found only with depth.
  EXPECT_EQ(LookupXmlNodeByName(d.Root(), "deep", 0), nullptr);
  // Depth 1 goes one level further. Both a and b hold a deep element, and the id attribute tells
  // which of the two was returned.
  const xmlNode* deep = LookupXmlNodeByName(d.Root(), "DEEP", 1);
  ASSERT_NE(deep, nullptr);
  // The first child's match comes before the later children's.
  const xmlAttr* id = LookupXmlPropertyByName(deep, "Id");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(id->children->content), "1");
  const xmlNode* oses = LookupXmlNodeByName(d.Root(), "p2voses", 0);
  EXPECT_NE(LookupXmlPropertyByName(oses, "Id"), nullptr);  // written ID
  EXPECT_EQ(LookupXmlPropertyByName(oses, "Name"), nullptr);
  // A null node or a null name gives null, so the result of a look-up that found nothing can be
  // handed straight to the next one.
  EXPECT_EQ(LookupXmlNodeByName(nullptr, "a", 3), nullptr);
  EXPECT_EQ(LookupXmlNodeByName(d.Root(), nullptr, 0), nullptr);
  EXPECT_EQ(LookupXmlPropertyByName(nullptr, "Id"), nullptr);
}

// ---- conversions -------------------------------------------------------

class P2vFromStr : public LoggedTest {};

// The prefix picks the base and reading stops at the first character that does not fit: 0x10 is
// 16, 010 is octal 8, and 12abc is 12. A text without a number is accepted and stores 0, which
// differs from the signed conversion below.
TEST_F(P2vFromStr, UnsignedReadsAsPercentIAndRefusesNegatives) {
  struct {
    const char* text;
    bool ok;
    uint32_t value;
  } const cases[] = {
      {"0x10", true, 16},
      {"010", true, 8},
      {"12abc", true, 12},
      {"abc", true, 0},
      {"", true, 0},
      {"  7", true, 7},
      {"0X1f", true, 31},
      {"-1", false, 77},
      {"-0x10", false, 77},
      {"2147483647", true, 2147483647u},
      // Past the signed value the conversion reads into: refused rather
      // than wrapped.
      {"0x80000000", false, 77},
      {"99999999999999999999", false, 77},
  };
  for (const auto& c : cases) {
    Log().text_.clear();
    // No accepted text yields 77, so finding it afterwards proves that a refused text did not
    // touch the target.
    uint32_t v = 77;
    EXPECT_EQ(FromStrExtractor()(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // A refusal leaves exactly one line and a success leaves none. The count holds per text only
    // because the log is cleared at the top of the loop.
    EXPECT_EQ(Count("Error in p2v DB. Deserialization failed.\n"), c.ok ? 0u : 1u) << c.text;
  }
  uint64_t big = 5;
  // This is the largest signed 64-bit value, the upper end of what the wide conversion is shown to
  // take. The refused -2 that follows must leave it in place.
  EXPECT_TRUE(FromStrExtractor()("0x7FFFFFFFFFFFFFFF", big));
  EXPECT_EQ(big, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_FALSE(FromStrExtractor()("-2", big));
  EXPECT_EQ(big, 0x7FFFFFFFFFFFFFFFull);
}

// A signed target keeps its old value when the text has no number, and the call still succeeds. A
// caller therefore has to set the default before converting, because true does not mean that
// something was stored.
TEST_F(P2vFromStr, SignedKeepsTheTargetWithoutANumber) {
  int32_t v = 5;
  EXPECT_TRUE(FromStrExtractor()("x", v));
  EXPECT_EQ(v, 5);
  // The sign comes before the base prefix, so -0x10 is read as hexadecimal 10 and negated to -16.
  EXPECT_TRUE(FromStrExtractor()("-0x10", v));
  EXPECT_EQ(v, -16);
  int64_t w = 1;
  EXPECT_TRUE(FromStrExtractor()(" -9", w));
  EXPECT_EQ(w, -9);
}

// The whole text must be one of the two words. Numbers may have leading blanks, but a blank on
// either side of a truth value is refused, and so are 1 and 0.
TEST_F(P2vFromStr, BoolIsTrueOrFalseInAnyCaseOnly) {
  struct {
    const char* text;
    bool ok, value;
  } const cases[] = {{"TRUE", true, true},    {"false", true, false}, {"tRuE", true, true},
                     {"1", false, false},     {"0", false, false},    {" true", false, false},
                     {"true ", false, false}, {"", false, false},     {"yes", false, false}};
  for (const auto& c : cases) {
    bool v = false;
    EXPECT_EQ(FromStrExtractor()(c.text, v), c.ok) << c.text;
    // The target is compared only after a success; these cases do not settle what a refused text
    // leaves in it.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Null is not the same as empty text. The unsigned conversion accepts an empty string as 0, while
// null fails for all three target types.
TEST_F(P2vFromStr, NoTextFailsWithTheLineAndLeavesTheTarget) {
  uint32_t u = 3;
  bool b = true;
  int32_t s = 4;
  EXPECT_FALSE(FromStrExtractor()(nullptr, u));
  EXPECT_FALSE(FromStrExtractor()(nullptr, b));
  EXPECT_FALSE(FromStrExtractor()(nullptr, s));
  EXPECT_EQ(u, 3u);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, 4);
  // One line for each of the three failed calls.
  EXPECT_EQ(Count("Error in p2v DB. Deserialization failed.\n"), 3u);
  EXPECT_NE(Lines().find(" [file: engine/p2vdb/"), std::string::npos) << Lines();
}

// ---- documents ---------------------------------------------------------

const std::string kEmpty =
    "<P2vParameters><P2vOses/><VirtualDisksTemplates/><Hypervisors/></P2vParameters>";

// Puts a single OS record into the otherwise empty document, so a failure can only come from that
// record. The id is inserted without escaping, which the entity test relies on to place a
// reference inside the attribute.
std::string WithOs(const std::string& body, const std::string& id = "VIRTUAL_MACHINE_OS_WINXP") {
  return Replaced(kEmpty, "<P2vOses/>",
                  "<P2vOses><P2vOs Id=\"" + id + "\">" + body + "</P2vOs></P2vOses>");
}

// The three values differ so that a test can aim at one of them by its text: ">2<" occurs only in
// recMemory.
const std::string kMemory =
    "<minMemory>1</minMemory><recMemory>2</recMemory><maxMemory>3</maxMemory>";

// Same idea for one disk template; the OS list and the hypervisors stay empty and valid.
std::string WithTemplate(const std::string& body) {
  return Replaced(kEmpty, "<VirtualDisksTemplates/>",
                  "<VirtualDisksTemplates><VirtualDisksTemplate "
                  "Id=\"VIRTUAL_MACHINE_TARGET_VENDOR_FLAT\">" +
                      body + "</VirtualDisksTemplate></VirtualDisksTemplates>");
}

// The smallest template the reader accepts. IntermediaryVendorId is left out on purpose of its
// default, and the empty containers are still written because a missing Attributes element is an
// error. The search text "<Attributes/>" needs its opening bracket, or it would also fit the end
// of IntermediaryAttributes.
const std::string kTemplate =
    "<VendorId>VIRTUAL_DRIVE_VENDOR_FLAT</VendorId><MinimalSize>1</MinimalSize>"
    "<MaximalSize>2</MaximalSize><WizzardOptions/><Attributes/><Extention>.img</Extention>"
    "<IntermediaryAttributes/>";

// The @ marks the place of the OS entries, and each user replaces it, with nothing when the list
// is to be empty. RecomendedNetworkType is absent and takes its default. Both disk templates hold
// the same value, so a replacement has to include the tag name to hit the right one.
const std::string kVersion =
    "<LogName>v</LogName><VmConfigFormats/>"
    "<RecomendedVmConfigFormat>VIRTUAL_MACHINE_VMX</RecomendedVmConfigFormat><OSes>@</OSes>"
    "<VirtualMachineFlags/><NetworkTypes/>"
    "<DiskTemplate1>VIRTUAL_MACHINE_TARGET_VENDOR_FLAT</DiskTemplate1>"
    "<DiskTemplate2>VIRTUAL_MACHINE_TARGET_VENDOR_FLAT</DiskTemplate2>";

std::string WithHypervisor(const std::string& body) {
  return Replaced(kEmpty, "<Hypervisors/>",
                  "<Hypervisors><Hypervisor HypervisorId=\"VIRTUAL_MACHINE_TARGET_VMWARE\">" +
                      body + "</Hypervisor></Hypervisors>");
}

// RecomendedVersion is not written here, so it reads as 0.
std::string WithVersion(const std::string& version) {
  return WithHypervisor("<WizzardTargets/><Versions><Version>" + version + "</Version></Versions>");
}

// One OS entry of one version holding `devices`.
std::string WithDevices(const std::string& devices) {
  return WithVersion(Replaced(
      kVersion, "@", "<OsDevices OsId=\"VIRTUAL_MACHINE_OS_WINXP\">" + devices + "</OsDevices>"));
}

// Follows the first entry at each level down to the device without checking for empty lists. Call
// it only after a successful read of a document that has a device, and keep p alive while the
// pointer is in use.
const VmDeviceType_xml_t* FirstDevice(const P2vParameters_xml_t& p) {
  const HypervisorVersionInfo_xml_t* v = p.Hypervisors.begin()->Versions.begin().get();
  return v->OSes.begin()->Devices.begin().get();
}

class P2vRead : public LoggedTest {};

TEST_F(P2vRead, TheSampleDatabaseIsValidXmlAndReadsWhole) {
  VX_NEED_TOOLS("xmllint");
  std::string said;
  EXPECT_EQ(
      vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(p2vdbtest::SamplePath()), &said),
      0)
      << said;
  P2vParameters_xml_t p;
  // An assertion that stops the test, because the checks after it index into lists that a failed
  // read may have left short.
  ASSERT_EQ(ReadXmlConfig(p2vdbtest::SamplePath().c_str(), p), JRV_OK) << Lines();
  ASSERT_EQ(p.P2vOses.getCount(), 3u);
  const P2vOs_xml_t* xp = p.P2vOses.getAt(1).get();
  EXPECT_EQ(xp->Id, VIRTUAL_MACHINE_OS_WINXP);
  // 256, 0x200 and 01000.
  EXPECT_EQ(xp->minMemory, 256u);
  EXPECT_EQ(xp->recMemory, 512u);
  EXPECT_EQ(xp->maxMemory, 512u);
  EXPECT_EQ(p.P2vOses.getAt(2)->minMemory, 1024u);  // blanks before the number
  const VirtualDiskTemplate_xml_t* vmdk = p.VirtualDisksTemplates.begin().get();
  // This value needs 43 bits, so it would be damaged if the size passed through a 32-bit
  // conversion.
  EXPECT_EQ(vmdk->MaximalSize, 0x7FFFFFFFFFFull);
  EXPECT_EQ(vmdk->WizzardOptions, P2V_FLAG_FLAT | P2V_FLAG_SPLIT);
  EXPECT_EQ(vmdk->IntermediaryAttributes, VIRTUAL_DRIVE_ATTRIB_SPLIT | VIRTUAL_DRIVE_ATTRIB_ESX);
  EXPECT_STREQ(vmdk->Extention, ".vmdk");
  EXPECT_EQ(p.VirtualDisksTemplates.getAt(1)->IntermediaryVendorId, VIRTUAL_DRIVE_VENDOR_INVALID);
  const HypervisorInfo_xml_t* vmware = p.Hypervisors.begin().get();
  EXPECT_EQ(vmware->Versions.getCount(), 5u);
  EXPECT_EQ(vmware->RecomendedVersion, 1u);
  EXPECT_STREQ(vmware->Versions.getAt(2)->LogName, "Workstation 7");
  EXPECT_EQ(p.Hypervisors.getAt(1)->RecomendedVersion, 0u);
  // Reading by path writes one line before and one after the work, both with the path as it was
  // given. A successful read from memory writes nothing, as the next test checks.
  EXPECT_NE(Lines().find("Load configuration file " + p2vdbtest::SamplePath() + " ..."),
            std::string::npos);
  EXPECT_NE(Lines().find("Configuration file " + p2vdbtest::SamplePath() + " has been loaded."),
            std::string::npos);
}

// The containers may be empty but not absent: dropping Hypervisors from this same text is the
// first refused case below.
TEST_F(P2vRead, ThreeEmptyContainersMakeAValidFile) {
  P2vParameters_xml_t p;
  EXPECT_EQ(Read(kEmpty, p), JRV_OK);
  EXPECT_TRUE(p.P2vOses.isEmpty());
  EXPECT_TRUE(p.VirtualDisksTemplates.isEmpty());
  EXPECT_TRUE(p.Hypervisors.isEmpty());
  EXPECT_EQ(Lines(), "");
}

// Documents the reader refuses, with the lines they leave.
struct Refused {
  const char* name;
  std::string xml;
  // Borrowed, not copied. The table points it at literals or at the buffer of root, which is a
  // named local so that it outlives the loop.
  const char* line;  // a line the log must hold
};

TEST_F(P2vRead, EveryBrokenRuleFailsTheWholeFileWithItsLine) {
  const std::string root = "Error in p2v DB. Root node deserializer failed!\n";
  // Each entry breaks one rule in a document that is otherwise accepted. The root name is compared
  // with its case, although element and attribute names further down match without it. A device
  // type without subtypes must have no child node at all, so even a line break or a comment
  // between its tags is refused, while "<Device ...></Device>" passes.
  const Refused cases[] = {
      {"no Hypervisors", Replaced(kEmpty, "<Hypervisors/>", ""), root.c_str()},
      {"root in another case",
       Replaced(Replaced(kEmpty, "<P2vParameters>", "<p2vParameters>"), "</P2vParameters>",
                "</p2vParameters>"),
       "Error in p2v DB. Unexpected name of root node of xml == p2vParameters!\n"},
      {"not XML", "<P2vParameters>", "Error in p2v DB. Load configuration file failed!\n"},
      {"no recMemory", WithOs("<minMemory>1</minMemory><maxMemory>3</maxMemory>"), root.c_str()},
      {"negative memory", WithOs(Replaced(kMemory, ">2<", ">-5<")), root.c_str()},
      {"unknown OS name", WithOs(kMemory, "VIRTUAL_MACHINE_OS_WIN99"), root.c_str()},
      {"blank around a name", WithOs(kMemory, " VIRTUAL_MACHINE_OS_WINXP"), root.c_str()},
      {"empty required element",
       WithOs(Replaced(kMemory, "<recMemory>2</recMemory>", "<recMemory/>")), root.c_str()},
      {"element begins with an element",
       WithOs(Replaced(kMemory, "<recMemory>2", "<recMemory><b/>2")), root.c_str()},
      {"no Extention", WithTemplate(Replaced(kTemplate, "<Extention>.img</Extention>", "")),
       root.c_str()},
      {"no Attributes container", WithTemplate(Replaced(kTemplate, "<Attributes/>", "")),
       root.c_str()},
      {"unknown flag",
       WithTemplate(Replaced(kTemplate, "<WizzardOptions/>",
                             "<WizzardOptions><Option>P2V_FLAG_X</Option></WizzardOptions>")),
       root.c_str()},
      {"no RecomendedVmConfigFormat",
       WithVersion(Replaced(
           Replaced(kVersion, "@", ""),
           "<RecomendedVmConfigFormat>VIRTUAL_MACHINE_VMX</RecomendedVmConfigFormat>", "")),
       root.c_str()},
      {"no DiskTemplate1",
       WithVersion(Replaced(Replaced(kVersion, "@", ""),
                            "<DiskTemplate1>VIRTUAL_MACHINE_TARGET_VENDOR_FLAT</DiskTemplate1>",
                            "")),
       root.c_str()},
      {"no DiskTemplate2",
       WithVersion(Replaced(Replaced(kVersion, "@", ""),
                            "<DiskTemplate2>VIRTUAL_MACHINE_TARGET_VENDOR_FLAT</DiskTemplate2>",
                            "")),
       root.c_str()},
      {"memory device with a line break",
       WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_MEMORY\">\n</Device>"), root.c_str()},
      {"device without subtypes holding a comment",
       WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_CDROM\"><!--x--></Device>"),
       root.c_str()},
      {"IDE subtype under a processor",
       WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_PROCESSOR\"><DeviceSubtype>"
                   "VIRTUAL_MACHINE_DEVICE_IDE_PIIX3</DeviceSubtype></Device>"),
       root.c_str()},
      {"bool written 1",
       WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_MEMORY\" Default=\"1\"/>"), root.c_str()},
      {"bool with a blank",
       WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_MEMORY\" Default=\"true \"/>"),
       root.c_str()},
      {"device without a type", WithDevices("<Device/>"), root.c_str()},
  };
  for (const Refused& c : cases) {
    Log().text_.clear();
    P2vParameters_xml_t p;
    // Broken XML, a missing element and a bad value all return the same status, so only the log
    // line tells them apart.
    EXPECT_EQ(Read(c.xml, p), JRV_E_BAD_PARAMETER) << c.name;
    EXPECT_NE(Lines().find(c.line), std::string::npos) << c.name << "\n" << Lines();
    // The location is matched up to the word line: and no further, so moving code inside the
    // deserializer does not break the test.
    EXPECT_NE(Lines().find(" [file: engine/p2vdb/p2vdbxmldeserializer line:"), std::string::npos)
        << c.name;
  }
}

TEST_F(P2vRead, ABadValueLeavesOneLinePerLevelInnermostFirst) {
  P2vParameters_xml_t p;
  ASSERT_EQ(Read(WithOs(Replaced(kMemory, ">2<", ">-5<")), p), JRV_E_BAD_PARAMETER);
  // The conversion, the value, the record, the list, the root record,
  // then the file.
  EXPECT_EQ(Count("Error in p2v DB. Deserialization failed.\n"), 5u) << Lines();
  // rfind takes the last of the five lines, so this shows that the root line follows all of them
  // and not just the first.
  EXPECT_GT(Lines().find("Root node deserializer failed!"),
            Lines().rfind("Deserialization failed."));
}

// 01000 is octal, 8 * 8 * 8 = 512, and 512MB stops at the M. Letters or blanks alone count as 0,
// although an element with no content at all is refused. -0 passes because its value is not
// negative.
TEST_F(P2vRead, NumbersAndDefaults) {
  struct {
    const char* text;
    uint32_t value;
  } const memory[] = {{"512", 512},   {"0x200", 512}, {"01000", 512}, {"  512", 512},
                      {"512MB", 512}, {"MB", 0},      {"   ", 0},     {"-0", 0}};
  for (const auto& c : memory) {
    P2vParameters_xml_t p;
    ASSERT_EQ(Read(WithOs(Replaced(kMemory, ">2<", std::string(">") + c.text + "<")), p), JRV_OK)
        << c.text;
    EXPECT_EQ(p.P2vOses.begin()->recMemory, c.value) << c.text;
  }
  // Optional values take their defaults.
  P2vParameters_xml_t p;
  // kVersion names neither a recommended version nor a network type, so both fields below show
  // what the reader fills in.
  ASSERT_EQ(Read(WithVersion(Replaced(kVersion, "@", "")), p), JRV_OK) << Lines();
  const HypervisorInfo_xml_t* h = p.Hypervisors.begin().get();
  EXPECT_EQ(h->RecomendedVersion, 0u);
  EXPECT_EQ(h->Versions.begin()->RecomendedNetworkType, VIRTUAL_MACHINE_NETWORK_NONE);
  P2vParameters_xml_t t;
  ASSERT_EQ(Read(WithTemplate(kTemplate), t), JRV_OK);
  EXPECT_EQ(t.VirtualDisksTemplates.begin()->IntermediaryVendorId, VIRTUAL_DRIVE_VENDOR_INVALID);
}

// Attributes that are left out get values that depend on the device type: SCSI and SATA share the
// slots value 0x180 but differ in their maximum, 16 against 30. The IDE row gives Slots alone, and
// the other three fields still get their defaults. The last row writes every name in lower case
// and sets a maximum of 384, which does not fit in one byte.
TEST_F(P2vRead, DeviceDefaultsFollowTheType) {
  struct {
    const char* device;
    uint32_t slots, maximalSlots, minimal, maximal;
  } const cases[] = {
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_MEMORY\"/>", 0, 0, 256, 1024},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_IDE\" Slots=\"0x80\"/>", 0x80, 2, 1, 2},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_SCSI\"/>", 0x180, 16, 1, 1},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_SATA\"/>", 0x180, 30, 1, 1},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_NETWORK\"/>", 0, 0, 1, 3},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_CDROM\"/>", 0, 0, 1, 128},
      {"<Device Type=\"VIRTUAL_MACHINE_DEVICE_OTHER\"></Device>", 0, 0, 1, 1},
      {"<device type=\"virtual_machine_device_floppy\" maximalquantity=\"384\"/>", 0, 0, 1, 384},
  };
  for (const auto& c : cases) {
    P2vParameters_xml_t p;
    ASSERT_EQ(Read(WithDevices(c.device), p), JRV_OK) << c.device << Lines();
    const VmDeviceType_xml_t* d = FirstDevice(p);
    EXPECT_EQ(d->Slots, c.slots) << c.device;
    EXPECT_EQ(d->MaximalSlots, c.maximalSlots) << c.device;
    EXPECT_EQ(d->MimimalQuantity, c.minimal) << c.device;
    EXPECT_EQ(d->MaximalQuantity, c.maximal) << c.device;
    // No row writes the Default attribute, so it has to come out false for every type.
    EXPECT_FALSE(d->Default) << c.device;
  }
}

// Indentation, comments and elements of other names between the subtypes are skipped here, unlike
// in a device type that has no subtypes. Only the text of a DeviceSubtype element becomes an
// entry.
TEST_F(P2vRead, SubtypesAreTheDirectItemsOfTheirDevice) {
  P2vParameters_xml_t p;
  ASSERT_EQ(Read(WithDevices("<Device Type=\"VIRTUAL_MACHINE_DEVICE_IDE\" Default=\"TRUE\">\n"
                             "  <DeviceSubtype>virtual_machine_device_ide_piix4</DeviceSubtype>\n"
                             "  <!-- a comment --><Other>x</Other>\n"
                             "  <DeviceSubtype Supported=\"FALSE\" Default=\"true\">"
                             "VIRTUAL_MACHINE_DEVICE_IDE_IC6</DeviceSubtype>\n"
                             "</Device>"),
                 p),
            JRV_OK)
      << Lines();
  const VmDeviceType_xml_t* d = FirstDevice(p);
  EXPECT_TRUE(d->Default);
  // Asserted before getAt(1) is used. The entries keep the order of the document.
  ASSERT_EQ(d->DeviceSubtypes.getCount(), 2u);
  const VmDeviceSubtype_xml_t* a = d->DeviceSubtypes.getAt(0).get();
  const VmDeviceSubtype_xml_t* b = d->DeviceSubtypes.getAt(1).get();
  EXPECT_EQ(a->Subtype, VIRTUAL_MACHINE_DEVICE_IDE_PIIX4);
  // The first subtype has no attributes and shows the defaults, supported but not the default
  // choice. The second one sets both the other way round.
  EXPECT_TRUE(a->Supported);
  EXPECT_FALSE(a->Default);
  EXPECT_EQ(b->Subtype, VIRTUAL_MACHINE_DEVICE_IDE_IC6);
  EXPECT_FALSE(b->Supported);
  EXPECT_TRUE(b->Default);
}

// Item names and flag names match without case. OVF appears twice and changes nothing the second
// time, because the items are combined with OR and not added up.
TEST_F(P2vRead, MasksOrTheirItemsAndIgnoreOtherChildren) {
  P2vParameters_xml_t p;
  ASSERT_EQ(Read(WithTemplate(Replaced(
                     kTemplate, "<Attributes/>",
                     "<Attributes>\n <Attribute>VIRTUAL_DRIVE_ATTRIB_OVF</Attribute><!--c-->"
                     "<Other>VIRTUAL_DRIVE_ATTRIB_FLAT</Other>"
                     "<ATTRIBUTE>virtual_drive_attrib_ovf</ATTRIBUTE>"
                     "<Attribute>VIRTUAL_DRIVE_ATTRIB_READONLY</Attribute></Attributes>")),
                 p),
            JRV_OK)
      << Lines();
  EXPECT_EQ(p.VirtualDisksTemplates.begin()->Attributes,
            VIRTUAL_DRIVE_ATTRIB_OVF | VIRTUAL_DRIVE_ATTRIB_READONLY);
}

// The second container holds a valid OS, yet the empty first one wins and the read succeeds
// without an error. This follows from a look-up that returns the first match in document order.
TEST_F(P2vRead, OnlyTheFirstContainerOfANameIsRead) {
  const std::string twice = Replaced(kEmpty, "<P2vOses/>",
                                     "<P2vOses/><P2vOses><P2vOs Id=\"VIRTUAL_MACHINE_OS_WINXP\">" +
                                         kMemory + "</P2vOs></P2vOses>");
  P2vParameters_xml_t p;
  ASSERT_EQ(Read(twice, p), JRV_OK);
  EXPECT_TRUE(p.P2vOses.isEmpty());
}

// A failed read does not roll back what it had already stored, so a caller must check the status
// before using the lists.
TEST_F(P2vRead, AListThatFailsAtItsThirdItemKeepsTheFirstTwo) {
  std::string oses = "<P2vOses>";
  for (const char* id : {"VIRTUAL_MACHINE_OS_WINXP", "VIRTUAL_MACHINE_OS_WIN7", "NOT_AN_OS"})
    oses += std::string("<P2vOs Id=\"") + id + "\">" + kMemory + "</P2vOs>";
  oses += "</P2vOses>";
  P2vParameters_xml_t p;
  EXPECT_EQ(Read(Replaced(kEmpty, "<P2vOses/>", oses), p), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(p.P2vOses.getCount(), 2u);
}

TEST_F(P2vRead, AFirstChildCommentGivesItsText) {
  // The value is the element's first child, whatever its kind.
  P2vParameters_xml_t p;
  // The 64 inside the comment is taken and the 2 after it is never looked at. An element in the
  // same place is refused instead.
  ASSERT_EQ(Read(WithOs(Replaced(kMemory, "<recMemory>2", "<recMemory><!--64-->2")), p), JRV_OK);
  EXPECT_EQ(p.P2vOses.begin()->recMemory, 64u);
}

// Text that is too long is shortened, not refused. Of 50 characters LogName keeps 39, and of
// .toolong the extension keeps the five characters .tool, each followed by its terminator.
TEST_F(P2vRead, TextsLongerThanTheirFieldsAreCutAndStayEnded) {
  const std::string name(50, 'n');
  P2vParameters_xml_t p;
  ASSERT_EQ(Read(WithVersion(Replaced(Replaced(kVersion, "@", ""), "<LogName>v<",
                                      "<LogName>" + name + "<")),
                 p),
            JRV_OK);
  EXPECT_EQ(std::string(p.Hypervisors.begin()->Versions.begin()->LogName), name.substr(0, 39));
  P2vParameters_xml_t t;
  ASSERT_EQ(Read(WithTemplate(Replaced(kTemplate, ".img", ".toolong")), t), JRV_OK);
  EXPECT_STREQ(t.VirtualDisksTemplates.begin()->Extention, ".tool");
}

// A null path has a message of its own, while an absent file and an oversized one share the
// general load message.
TEST_F(P2vRead, FilesThatCannotBeReadFailWithTheirLine) {
  vxtest::TempDir dir;
  P2vParameters_xml_t p;
  EXPECT_EQ(ReadXmlConfig(nullptr, p), JRV_E_BAD_PARAMETER);
  EXPECT_NE(Lines().find("Error in p2v DB. Configuration file is not specified!\n"),
            std::string::npos);
  EXPECT_EQ(ReadXmlConfig(dir.file("absent.xml").c_str(), p), JRV_E_BAD_PARAMETER);
  EXPECT_NE(Lines().find("Error in p2v DB. Load configuration file failed!\n"), std::string::npos);
  // A file past the bound is not read at all.
  std::string big = kEmpty;
  // The padding goes in before the closing tag, so the document stays well formed and its size is
  // the only reason to refuse it. The blanks alone fill the bound, and the markup takes the file
  // past it.
  big.insert(big.size() - std::strlen("</P2vParameters>"), std::string(kP2vDbMaxFileBytes, ' '));
  p2vdbtest::WriteText(dir.file("big.xml"), big);
  // The absent file has just left the same line, so without this the last check would pass on the
  // old text.
  Log().text_.clear();
  EXPECT_EQ(ReadXmlConfig(dir.file("big.xml").c_str(), p), JRV_E_BAD_PARAMETER);
  EXPECT_NE(Lines().find("Load configuration file failed!"), std::string::npos);
}

TEST_F(P2vRead, NoEntityIsLoadedFromOutside) {
  vxtest::TempDir dir;
  // The file holds a valid OS name. If its content reached the Id attribute, the document would
  // read without error and give one OS.
  p2vdbtest::WriteText(dir.file("secret.txt"), "VIRTUAL_MACHINE_OS_WINXP");
  const std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE P2vParameters [<!ENTITY os SYSTEM \"file://" +
      dir.file("secret.txt") + "\">]>" + WithOs(kMemory, "&os;");
  P2vParameters_xml_t p;
  // The entity is never substituted, so the OS has no name the reader knows.
  EXPECT_EQ(Read(xml, p), JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(p.P2vOses.isEmpty());
}

TEST_F(P2vRead, AListPastItsBoundFails) {
  std::string oses = "<P2vOses>";
  // The <= makes one record more than the bound: with a bound of N, i runs from 0 to N and gives N
  // + 1.
  for (uint32_t i = 0; i <= kP2vDbMaxListItems; ++i)
    oses += "<P2vOs Id=\"VIRTUAL_MACHINE_OS_WINXP\">" + kMemory + "</P2vOs>";
  oses += "</P2vOses>";
  P2vParameters_xml_t p;
  EXPECT_EQ(Read(Replaced(kEmpty, "<P2vOses/>", oses), p), JRV_E_BAD_PARAMETER);
  // The records up to the bound stay in the list, and only the one after them causes the failure.
  EXPECT_EQ(p.P2vOses.getCount(), kP2vDbMaxListItems);
}

}  // namespace
