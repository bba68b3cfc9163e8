// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's entry into the virtual machine configuration library, fed
// request records laid out with the API's own records: machines saved into
// a folder beside their images (checked as text and with xmllint), a
// build-only request, a configuration that existed, and records refused
// before anything is written.
#include "engine/stub1/p2v/vmcreatecfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace {

struct DeviceRow {
  uint32_t kind, model, parent, value, text;
  uint64_t capacity;
};

struct RequestPlan {
  uint32_t flags = 0;
  uint32_t target = 1;
  uint32_t index = 6;
  uint32_t format = 1;  // VMX
  std::string folder;
  uint32_t osBit = 1u << 3;
  std::vector<DeviceRow> devices;
  std::vector<std::string> texts;
  std::string name = "Alpha";
};

constexpr uint32_t kNone = 0xFFFFFFFF;

// The request the engine builds: head, folder text, machine block, device
// array, text area and name.
std::vector<uint8_t> Lay(const RequestPlan& p) {
  std::vector<uint8_t> area;
  for (const DeviceRow& d : p.devices) {
    _VIRTUAL_MACHINE_DEVICE dev{};
    dev.type = d.kind;
    dev.subtype = d.model;
    dev.parent = d.parent;
    dev.value = d.value;
    dev.fileIndex = d.text;
    dev.capacity = d.capacity;
    dev.guid[0] = static_cast<uint8_t>(area.size() + 1);
    const auto* b = reinterpret_cast<const uint8_t*>(&dev);
    area.insert(area.end(), b, b + sizeof dev);
  }
  const auto texts = static_cast<uint32_t>(area.size());
  for (const std::string& t : p.texts) {
    uint8_t size[4];
    le::put<uint32_t>(size, static_cast<uint32_t>(t.size() + 1));
    area.insert(area.end(), size, size + 4);
    area.insert(area.end(), t.c_str(), t.c_str() + t.size() + 1);
  }
  const auto name = static_cast<uint32_t>(area.size());
  area.insert(area.end(), p.name.c_str(), p.name.c_str() + p.name.size() + 1);

  std::vector<uint8_t> r(185);
  r.insert(r.end(), p.folder.c_str(), p.folder.c_str() + p.folder.size() + 1);
  auto* head = reinterpret_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(r.data());
  head->options = p.flags;
  head->format = p.target;
  head->version = p.index;
  head->configType = p.format;
  head->descriptionOffset = static_cast<uint32_t>(r.size());
  _VIRTUAL_MACHINE_DESCRIPTION m{};
  m.osCode = p.osBit;
  m.deviceCount = static_cast<uint32_t>(p.devices.size());
  m.devicesOffset = 0;
  m.unused = static_cast<uint32_t>(p.texts.size());
  m.namesOffset = texts;
  m.nameOffset = name;
  const auto* mb = reinterpret_cast<const uint8_t*>(&m);
  r.insert(r.end(), mb, mb + sizeof m);
  r.insert(r.end(), area.begin(), area.end());
  return r;
}

JRV_STATUS Call(std::vector<uint8_t>& r, bool buildOnly = false) {
  return TwlVm_CreateVMCfg(reinterpret_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(r.data()), r.size(),
                           buildOnly, false);
}

uint32_t Flags(const std::vector<uint8_t>& r) { return le::u32(r.data()); }

// Host files are served through the engine's manager.
class VmCreateCfg : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(dir_.ok());
    folder_ = dir_.path() + "/Alpha";
    std::filesystem::create_directory(folder_);
    for (const char* image : {"first.vmdk", "second.vmdk", "first.vhd", "second.vhd"})
      TempDir::Write(folder_ + "/" + image, "image");
  }

  // Two disks on the IDE controller, the machine's processor and memory.
  RequestPlan Machine(uint32_t container, const char* ext) const {
    RequestPlan p;
    p.folder = folder_;
    p.devices = {{1, 1, kNone, 2, kNone, 0},
                 {2, 0, kNone, 1024, kNone, 0},
                 {4, 2, kNone, 0, kNone, 0},
                 {128, 0, 2, container, 0, 1 << 30},
                 {128, 0, 2, container, 1, 1 << 30}};
    p.texts = {folder_ + "/first" + ext, folder_ + "/second" + ext};
    return p;
  }

  // Every entry below the machine's folder, one a line.
  std::string Listing() const {
    return vxtest::RunShell("cd " + vxtest::ShellQuote(folder_) + " && find . | sort");
  }
  size_t Files() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                             std::filesystem::directory_iterator()));
  }

  TempDir dir_;
  std::string folder_;
};

TEST_F(VmCreateCfg, VmwareMachineNamesItsDisks) {
  std::vector<uint8_t> r = Lay(Machine(3, ".vmdk"));
  ASSERT_EQ(Call(r), JRV_OK);
  EXPECT_EQ(Flags(r), 0u);
  const std::string vmx = TempDir::Read(folder_ + "/Alpha.vmx");
  EXPECT_NE(vmx.find(".fileName = \"first.vmdk\""), std::string::npos) << vmx;
  EXPECT_NE(vmx.find(".fileName = \"second.vmdk\""), std::string::npos) << vmx;
  EXPECT_NE(vmx.find("numvcpus = \"2\""), std::string::npos) << vmx;
  EXPECT_NE(vmx.find("memsize = \"1024\""), std::string::npos) << vmx;
}

// The disks of a migrated machine sit on its IDE controller: a reader of
// VMX files sees each as a disk on that bus.
TEST_F(VmCreateCfg, AVmwareMachinesIdeDisksAreDisksToVirtV2v) {
  VX_NEED_TOOLS("virt-v2v", "qemu-img");
  for (const char* image : {"first.vmdk", "second.vmdk"})
    ASSERT_EQ(vxtest::RunCommand("qemu-img create -q -f vmdk " +
                                 vxtest::ShellQuote(folder_ + "/" + image) + " 16M"),
              0);
  std::vector<uint8_t> r = Lay(Machine(3, ".vmdk"));
  ASSERT_EQ(Call(r), JRV_OK);
  int exit = -1;
  const std::string said =
      vxtest::RunShell("LIBGUESTFS_BACKEND=direct virt-v2v -i vmx " +
                           vxtest::ShellQuote(folder_ + "/Alpha.vmx") + " --print-source 2>&1",
                       &exit);
  ASSERT_EQ(exit, 0) << said;
  const size_t disks = said.find("\ndisks:\n"), removable = said.find("\nremovable media:");
  ASSERT_NE(disks, std::string::npos) << said;
  ASSERT_NE(removable, std::string::npos) << said;
  EXPECT_EQ(said.substr(disks + 8, removable - disks - 8), "\t0 [ide]\n\t1 [ide]") << said;
}

// An OVF 1.0 appliance names its machine and gives an e1000 adapter its
// resource subtype, as a reader of OVF packages sees them.
TEST_F(VmCreateCfg, AnOvfMachineIsNamedAndItsE1000IsOneToVirtV2v) {
  VX_NEED_TOOLS("virt-v2v", "qemu-img");
  for (const char* image : {"first.vmdk", "second.vmdk"})
    ASSERT_EQ(vxtest::RunCommand("qemu-img create -q -f vmdk " +
                                 vxtest::ShellQuote(folder_ + "/" + image) + " 16M"),
              0);
  RequestPlan p = Machine(3, ".vmdk");
  p.target = 0x100;
  p.format = 8;  // OVF 1.0
  p.index = 0;
  p.devices.push_back({0x20, 4, kNone, 4, kNone, 0});  // an e1000 adapter on NAT
  std::vector<uint8_t> r = Lay(p);
  ASSERT_EQ(Call(r), JRV_OK);
  int exit = -1;
  const std::string said =
      vxtest::RunShell("LIBGUESTFS_BACKEND=direct virt-v2v -i ova " + vxtest::ShellQuote(folder_) +
                           " --print-source 2>&1",
                       &exit);
  ASSERT_EQ(exit, 0) << said;
  EXPECT_NE(said.find("source name: Alpha\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("could not parse ovf:Name"), std::string::npos) << said;
  const size_t nics = said.find("\nNICs:\n");
  ASSERT_NE(nics, std::string::npos) << said;
  EXPECT_NE(said.find("[e1000]", nics), std::string::npos) << said;
}

TEST_F(VmCreateCfg, VirtualPcMachineIsWellFormedXml) {
  VX_NEED_TOOLS("xmllint");
  RequestPlan p = Machine(4, ".vhd");
  p.target = 8;
  p.format = 2;  // VMC
  std::vector<uint8_t> r = Lay(p);
  ASSERT_EQ(Call(r), JRV_OK);
  const std::string vmc = folder_ + "/Alpha.vmc";
  ASSERT_TRUE(std::filesystem::exists(vmc));
  int exit = -1;
  vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(vmc) + " 2>&1", &exit);
  EXPECT_EQ(exit, 0);
  const std::string text = vxtest::RunShell("iconv -f UTF-16 -t UTF-8 " + vxtest::ShellQuote(vmc));
  EXPECT_NE(text.find("first.vhd"), std::string::npos);
  EXPECT_NE(text.find("second.vhd"), std::string::npos);
}

TEST_F(VmCreateCfg, BuildOnlyWritesNothing) {
  std::vector<uint8_t> r = Lay(Machine(3, ".vmdk"));
  const size_t before = Files();
  ASSERT_EQ(Call(r, true), JRV_OK);
  EXPECT_EQ(Files(), before);
}

// The flags word is cleared (the caller's "ids filled" bit included) and
// says whether the save replaced a configuration that was there.
TEST_F(VmCreateCfg, ExistingConfigurationIsFlaggedAndReplaced) {
  RequestPlan p = Machine(3, ".vmdk");
  p.flags = 2;
  std::vector<uint8_t> r = Lay(p);
  ASSERT_EQ(Call(r), JRV_OK);
  EXPECT_EQ(Flags(r), 0u);
  TempDir::Write(folder_ + "/Alpha.vmx", "old");
  r = Lay(p);
  ASSERT_EQ(Call(r), JRV_OK);
  EXPECT_EQ(Flags(r), 1u);
  EXPECT_NE(TempDir::Read(folder_ + "/Alpha.vmx"), "old");
}

// Hyper-V 2012 (format bit 64) knows the version indexes 0 to 2: the third
// saves a machine, a fourth is a bad parameter and writes nothing.
TEST_F(VmCreateCfg, HyperV2012TakesThreeVersionIndexes) {
  RequestPlan p = Machine(4, ".vhd");
  p.target = 512;
  p.format = 64;
  p.index = 3;
  std::vector<uint8_t> r = Lay(p);
  const size_t before = Files();
  EXPECT_EQ(Call(r), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Files(), before);
  p.index = 2;
  r = Lay(p);
  ASSERT_EQ(Call(r), JRV_OK);
  EXPECT_GT(Files(), before);
}

// The writers of each format, with a container its disks can be.
struct Writer {
  const char* what;
  uint32_t target, format, index, container;
  const char* ext;
};
const Writer kWriters[] = {
    {"VMware", 1, 1, 6, 3, ".vmdk"},         {"Virtual PC", 8, 2, 0, 4, ".vhd"},
    {"OVF 0.9", 4, 4, 0, 3, ".vmdk"},        {"OVF 1.0", 0x100, 8, 0, 3, ".vmdk"},
    {"VirtualBox", 0x80, 32, 2, 3, ".vmdk"}, {"Hyper-V export", 0x20, 16, 0, 4, ".vhd"},
    {"Hyper-V 2012", 512, 64, 2, 4, ".vhd"},
};

// A configuration is the user's: the hypervisor the user runs opens it.
// Every writer's files get the umask's mode (0644 under the usual 022),
// never the engine's private 0600.
TEST_F(VmCreateCfg, EveryConfigurationTakesTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    for (const Writer& c : kWriters) {
      SCOPED_TRACE(std::string(c.what) + " umask " + std::to_string(mask));
      RequestPlan p = Machine(c.container, c.ext);
      p.target = c.target;
      p.format = c.format;
      p.index = c.index;
      std::vector<uint8_t> r = Lay(p);
      const std::string listed = Listing();
      const mode_t saved = ::umask(mask);
      const JRV_STATUS rc = Call(r);
      ::umask(saved);
      ASSERT_EQ(rc, JRV_OK);
      const std::string made = Listing();
      EXPECT_NE(made, listed) << "nothing written";
      // Every file but the images, with its mode as ls shows it.
      const std::string wanted = mask == 022 ? "-rw-r--r--" : "-rw-r-----";
      const std::string modes = vxtest::RunShell(
          "cd " + vxtest::ShellQuote(folder_) +
          " && find . -type f ! -name '*.vmdk' ! -name '*.vhd' -printf '%M\\n' | sort -u");
      EXPECT_EQ(modes, wanted + "\n") << made;
      vxtest::RunShell("cd " + vxtest::ShellQuote(folder_) +
                       " && find . -mindepth 1 ! -name '*.vmdk' ! -name '*.vhd' -delete");
    }
  }
}

// A name or a disk path that is no valid UTF-8 is refused as a control
// character is, by every writer, before any file or folder is made.
TEST_F(VmCreateCfg, ATextThatIsNoUtf8IsRefusedBeforeAnythingIsWritten) {
  struct Bad {
    const char* what;
    std::string name, disk;
  };
  const Bad bads[] = {
      {"a lone 0xFF in the name", "Al\xffpha", "first"},
      {"a lead byte without its continuation", "Al\xc3pha", "first"},
      {"an overlong slash", "Al\xc0\xafpha", "first"},
      {"a control character in the name", "Al\x01pha", "first"},
      {"a lone 0xFF in a disk path", "Alpha",
       "da\xff"
       "b"},
      {"a surrogate in a disk path", "Alpha",
       "da\xed\xa0\x80"
       "b"},
      {"a control character in a disk path", "Alpha", "da\tb"},
  };
  for (const Writer& w : kWriters) {
    for (const Bad& b : bads) {
      SCOPED_TRACE(std::string(w.what) + ": " + b.what);
      RequestPlan p = Machine(w.container, w.ext);
      p.target = w.target;
      p.format = w.format;
      p.index = w.index;
      p.name = b.name;
      p.texts[0] = folder_ + "/" + b.disk + w.ext;
      std::vector<uint8_t> r = Lay(p);
      const std::string before = Listing();
      EXPECT_EQ(Call(r), JRV_E_BAD_PARAMETER);
      EXPECT_EQ(Listing(), before);
    }
  }
}

// A name of valid UTF-8 beyond ASCII is written, and the XML formats'
// files are well-formed to xmllint.
TEST_F(VmCreateCfg, AUtf8NameBeyondAsciiIsWrittenWellFormed) {
  VX_NEED_TOOLS("xmllint");
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.what);
    RequestPlan p = Machine(w.container, w.ext);
    p.target = w.target;
    p.format = w.format;
    p.index = w.index;
    p.name = "\xc3\x85lpha \xe2\x82\xac";  // "Ålpha €"
    std::vector<uint8_t> r = Lay(p);
    ASSERT_EQ(Call(r), JRV_OK);
    int exit = -1;
    const std::string said = vxtest::RunShell(
        "cd " + vxtest::ShellQuote(folder_) +
            " && find . -type f \\( -name '*.ovf' -o -name '*.vbox' -o -name '*.vmc' -o -name "
            "'*.xml' \\) -exec xmllint --noout {} + 2>&1",
        &exit);
    EXPECT_EQ(exit, 0) << said;
    vxtest::RunShell("cd " + vxtest::ShellQuote(folder_) +
                     " && find . -mindepth 1 ! -name '*.vmdk' ! -name '*.vhd' -delete");
  }
}

// Hyper-V 2012 names a machine's file by its identifier: two machines
// made in the same second by two runs of the engine (a process each, as
// two requests to the helper are) into one folder keep a file each, and
// each identifier is a version 4 UUID.
TEST_F(VmCreateCfg, TwoMachinesMadeInTheSameSecondKeepAFileEach) {
  auto plan = [this](const char* name) {
    RequestPlan p = Machine(4, ".vhd");
    p.target = 512;
    p.format = 64;
    p.index = 2;
    p.name = name;
    return Lay(p);
  };
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::vector<uint8_t> r = plan("Alpha");
    ::_exit(Call(r) == JRV_OK ? 0 : 1);
  }
  std::vector<uint8_t> r = plan("Beta");
  EXPECT_EQ(Call(r), JRV_OK);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string files =
      vxtest::RunShell("cd " + vxtest::ShellQuote(folder_) + "/'Virtual Machines' && ls | sort");
  ASSERT_EQ(std::count(files.begin(), files.end(), '\n'), 2) << files;
  std::istringstream lines(files);
  for (std::string name; std::getline(lines, name);) {
    ASSERT_GE(name.size(), 36u) << name;
    EXPECT_EQ(name[14], '4') << name;  // the version digit
    EXPECT_NE(std::string("89abAB").find(name[19]), std::string::npos) << name;  // the variant
  }
}

TEST_F(VmCreateCfg, RefusedRequestsWriteNothing) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&, RequestPlan&);
    JRV_STATUS code;
  };
  const Case cases[] = {
      {"not longer than the head", [](auto& r, auto&) { r.resize(185); }, JRV_E_BAD_PARAMETER},
      {"machine block past the end",
       [](auto& r, auto&) { le::put<uint32_t>(r.data() + 16, static_cast<uint32_t>(r.size())); },
       JRV_E_BAD_PARAMETER},
      {"device count overflowing",
       [](auto& r, auto&) {
         const uint32_t m = le::u32(r.data() + 16);
         le::put<uint32_t>(r.data() + m + 8, 0x80000000u);
       },
       JRV_E_BAD_PARAMETER},
      {"text index out of range",
       [](auto& r, auto&) {
         const uint32_t m = le::u32(r.data() + 16);
         le::put<uint32_t>(r.data() + m + 28 + 4 * 44 + 16, 7);
       },
       JRV_E_BAD_PARAMETER},
      {"folder text without its end", [](auto& r, auto&) { r.resize(190); }, JRV_E_BAD_PARAMETER},
      {"unknown format", [](auto& r, auto&) { le::put<uint32_t>(r.data() + 12, 128); },
       JRV_E_BAD_PARAMETER},
      {"name with a separator",
       [](auto& r, auto& p) {
         p.name = "../Alpha";
         r = Lay(p);
       },
       JRV_E_BAD_PARAMETER},
      {"folder on a partition", [](auto& r, auto&) { le::put<uint64_t>(r.data() + 21, 5); },
       JRV_E_BAD_PARAMETER},
  };
  const size_t before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestPlan p = Machine(3, ".vmdk");
    std::vector<uint8_t> r = Lay(p);
    c.spoil(r, p);
    EXPECT_EQ(Call(r), c.code);
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/Alpha.vmx"));
  }
}

TEST(VmErrors, LibraryCodesBecomeEngineCodes) {
  EXPECT_EQ(MapVMError(0), JRV_OK);
  EXPECT_EQ(MapVMError(JRV_E_BAD_PARAMETER), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(MapVMError(0xA0000B01), JRV_E_NO_MEMORY);
  EXPECT_EQ(MapVMError(0xA0000B07), JRV_E_DEVICE_LIMIT);
  EXPECT_EQ(MapVMError(0xA0000B31), JRV_E_WRITE_FILE);
  EXPECT_EQ(MapVMError(0xA0000B0C), JRV_E_INTERNAL);
}

}  // namespace
