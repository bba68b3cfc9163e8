// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/locator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/stub1/tests/model_fixture.h"

namespace {

using vxtest::GuidOfWords;

// Measures, then builds into a buffer with a guard byte behind the
// measured length, and checks that nothing touched it.
template <typename Build>
std::string Built(Build build, JRV_STATUS* status = nullptr) {
  int measured = -1;
  const JRV_STATUS st = build(nullptr, &measured);
  if (status) *status = st;
  if (st != JRV_OK) return "<error>";
  std::string buf(static_cast<size_t>(measured) + 1, '\xAA');
  int written = -1;
  EXPECT_EQ(build(buf.data(), &written), JRV_OK);
  EXPECT_EQ(written, measured);
  EXPECT_EQ(buf.back(), '\xAA') << "wrote past the measured length";
  buf.pop_back();
  EXPECT_EQ(buf.find('\0'), std::string::npos) << "wrote a zero byte";
  return buf;
}

std::string GuidText(const _GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<uint32_t>(g.Data1), static_cast<uint32_t>(g.Data2),
                static_cast<uint32_t>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool SameGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------- numbers

TEST(LocatorNumbers, Str2numCases) {
  const struct {
    const char* text;
    uint32_t maxChars, base, size;
    uint32_t read;
    uint64_t value;
  } cases[] = {
      {"256", 10, 10, 1, 0, 0},
      {"255", 10, 10, 1, 3, 255},
      {"0x10", 10, 16, 4, 1, 0},
      {"65535", 10, 10, 2, 5, 65535},
      {"65536", 10, 10, 2, 0, 0},
      {"99999", 10, 10, 2, 0, 0},
      {"4294967295", 20, 10, 4, 10, 0xFFFFFFFFull},
      {"4294967296", 20, 10, 4, 0, 0},
      {"18446744073709551615", 30, 10, 8, 20, ~0ull},
      {"18446744073709551616", 30, 10, 8, 0, 0},
      {"377", 5, 8, 1, 3, 255},
      {"400", 5, 8, 1, 0, 0},
      {"78", 5, 8, 1, 1, 7},
      {"1777777777777777777777", 30, 8, 8, 22, ~0ull},
      {"2000000000000000000000", 30, 8, 8, 0, 0},
      {"fF", 5, 16, 1, 2, 255},
      {"100", 5, 16, 1, 0, 0},
      {"ffffffffffffffff", 20, 16, 8, 16, ~0ull},
      {"12345", 3, 10, 4, 3, 123},
      {"12/", 9, 10, 4, 2, 12},
      {"", 9, 10, 4, 0, 0},
      {"x1", 9, 10, 4, 0, 0},
      {"12", 9, 10, 3, 0, 0},
      {"12", 9, 2, 4, 0, 0},
      {"0000000255", 20, 10, 1, 0, 0},  // more digits than "255" has
  };
  for (const auto& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(str2num(c.text, c.maxChars, &v, c.base, c.size), c.read)
        << c.text << " base " << c.base << " size " << c.size;
    EXPECT_EQ(v, c.value) << c.text << " base " << c.base << " size " << c.size;
    EXPECT_EQ(str2num(c.text, c.maxChars, nullptr, c.base, c.size), c.read) << c.text;
  }
}

TEST(LocatorNumbers, Str2numAgreesWithStrtoull) {
  std::mt19937_64 gen(7);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = gen() >> (gen() % 64);
    const struct {
      const char* fmt;
      uint32_t base;
    } forms[] = {{"%" PRIu64, 10}, {"%" PRIo64, 8}, {"%" PRIx64, 16}, {"%" PRIX64, 16}};
    for (const auto& f : forms) {
      char text[40];
      std::snprintf(text, sizeof text, f.fmt, v);
      uint64_t got = 0;
      EXPECT_EQ(str2num(text, 40, &got, f.base, 8), std::strlen(text)) << text;
      EXPECT_EQ(got, std::strtoull(text, nullptr, static_cast<int>(f.base))) << text;
    }
  }
}

TEST(LocatorNumbers, Num2strCases) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(num2str(255, buf, sizeof buf, 4, 16, 1), 4u);
  EXPECT_EQ(std::string(buf, 5), "00FF#");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(num2str(255, buf, 3, 4, 16, 1), 0u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(num2str(255, nullptr, 10, 0, 16, 1), 0u);
  EXPECT_EQ(num2str(255, buf, sizeof buf, 0, 16, 0), 2u);
  EXPECT_EQ(std::string(buf, 2), "ff");
  EXPECT_EQ(num2str(0, buf, sizeof buf, 0, 10, 0), 1u);
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(num2str(12345, buf, sizeof buf, 0, 7, 0), 1u);  // another base gives "0"
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(num2str(12345, buf, 5, 0, 10, 0), 5u);  // exactly fits
  EXPECT_EQ(num2str(12345, buf, 4, 0, 10, 0), 0u);

  std::mt19937_64 gen(11);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = gen() >> (gen() % 64);
    const uint32_t width = static_cast<uint32_t>(gen() % 24);
    const struct {
      const char* fmt;
      uint32_t base;
      int upper;
    } forms[] = {
        {"%0*" PRIu64, 10, 0}, {"%0*" PRIo64, 8, 0}, {"%0*" PRIx64, 16, 0}, {"%0*" PRIX64, 16, 1}};
    for (const auto& f : forms) {
      char expect[64];
      const int n = std::snprintf(expect, sizeof expect, f.fmt, static_cast<int>(width), v);
      char got[64];
      ASSERT_EQ(num2str(v, got, sizeof got, width, f.base, f.upper), static_cast<uint32_t>(n));
      EXPECT_EQ(std::string(got, n), std::string(expect, n));
    }
  }
}

// ---------------------------------------------------------- custom paths

// Disk 0: primaries at 2048 and 4096, an extended partition holding two
// logicals. Disk 1: a GPT disk whose GUID has the words 1, 2, 3 and 4.
// Disk 2 sits on an image whose MBR signature is 0xCAFE0001.
class CustomPathTest : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    UseImages({0xCAFE0001});
    disk0_ = AddDisk(0);
    p0_ = AddPrimary(disk0_, 0x07, 2048, 4095);
    p1_ = AddPrimary(disk0_, 0xAF, 4096, 8191);
    ext_ = AddExtended(disk0_, 8192, 65535);
    l0_ = AddLogical(ext_, disk0_, 0x83, 8256, 16383);
    l1_ = AddLogical(ext_, disk0_, 0x07, 16448, 32767);
    disk1_ = AddDisk(1, DISK_STYLE_GPT);
    const _GUID g = GuidOfWords(1, 2, 3, 4);
    disk1_->SetDiskGUID(&g);
    g0_ = AddPrimary(disk1_, 1, 40, 2047);
    disk2_ = AddDisk(2, DISK_STYLE_MBR, 0);
    m0_ = AddPrimary(disk2_, 0x07, 63, 1023);
  }

  ObjID_tag IdOf(CPartition* part) {
    ObjID_tag id;
    EXPECT_EQ(CStubMan::GetObjID(part, &id), 0u);
    return id;
  }

  // Parses text; the partition that the identifier names again, or null.
  CBaseObj* Resolve(const char* text, std::string* rest = nullptr, JRV_STATUS* st = nullptr) {
    ObjID_tag id;
    const char* r = nullptr;
    const JRV_STATUS s = ParseCustomFilePathString(text, &id, &r, nullptr);
    if (st) *st = s;
    if (s != JRV_OK) return nullptr;
    if (rest) *rest = r;
    return man_->GetObjByID(&id, 0, nullptr);
  }

  CDisk *disk0_ = nullptr, *disk1_ = nullptr, *disk2_ = nullptr;
  CPartition *p0_ = nullptr, *p1_ = nullptr, *l0_ = nullptr, *l1_ = nullptr, *g0_ = nullptr,
             *m0_ = nullptr;
  CExtendedPartition* ext_ = nullptr;
};

TEST_F(CustomPathTest, OmvlPathsFindTheirPartition) {
  const struct {
    const char* text;
    CBaseObj* part;
    const char* rest;
  } cases[] = {
      {"omvl://hard0/primary1/dir/file", p1_, "/dir/file"},
      {"omvl://hard/primary0/x", p0_, "/x"},  // no digits: disk 0
      {"omvl://hard0/partstart2048/x", p0_, "/x"},
      {"omvl://hard0/partstart16448/x", l1_, "/x"},
      {"omvl://hard0/logical0/a/b", l0_, "/a/b"},
      {"omvl://hard0/primary2/x", ext_, "/x"},
      {"omvl://diskguid1.2.3.4/primary0/x", g0_, "/x"},
      {"omvl://diskmbrid3405643777/primary0/y", m0_, "/y"},
      {"omvl:\\\\hard0\\partstart4096\\dir\\f", p1_, "\\dir\\f"},
      {"omvl://hard0/primary0\\", p0_, "\\"},
  };
  for (const auto& c : cases) {
    std::string rest;
    JRV_STATUS st = 1;
    EXPECT_EQ(Resolve(c.text, &rest, &st), c.part) << c.text << " status " << std::hex << st;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  ObjID_tag id;
  ASSERT_EQ(ParseCustomFilePathString("omvl://hard0/primary1/dir/file", &id, nullptr, nullptr), 0u);
  const ObjID_tag expected = IdOf(p1_);
  EXPECT_EQ(std::memcmp(&id, &expected, sizeof id), 0);
}

TEST_F(CustomPathTest, MalformedOmvlPaths) {
  const struct {
    const char* text;
    JRV_STATUS status;
  } cases[] = {
      {"omvl://hard0/primary1", JRV_E_BAD_PARAMETER},   // no path after the partition
      {"omvl://hard0primary1/x", JRV_E_BAD_PARAMETER},  // no slash after the disk
      {"omvl://hard0/primary1x", JRV_E_BAD_PARAMETER},
      {"omvl://disk9/primary1/x", JRV_E_DISK_NOT_VALID},         // unknown disk keyword
      {"omvl://hard7/primary0/x", JRV_E_DISK_NOT_VALID},         // no such disk
      {"omvl://diskguid1234/primary0/x", JRV_E_DISK_NOT_VALID},  // words 1234, 0, 0, 0
      {"omvl://diskmbrid7/primary0/x", JRV_E_DISK_NOT_VALID},
      {"omvl://hard0/volume1/x", JRV_E_BAD_PARTITION_ID},  // unknown partition keyword
      {"omvl://hard0/primary9/x", JRV_E_BAD_PARTITION_ID},
      {"omvl://hard0/partstart2049/x", JRV_E_BAD_PARTITION_ID},
      {"omvl://hard1/logical0/x", JRV_E_BAD_PARTITION_ID},         // no extended partition
      {"omvl://hard99999999999/primary0/x", JRV_E_BAD_PARAMETER},  // refused number
  };
  for (const auto& c : cases) {
    ObjID_tag id;
    std::memset(&id, 0x5C, sizeof id);
    const char* rest = "untouched";
    EXPECT_EQ(ParseCustomFilePathString(c.text, &id, &rest, nullptr), c.status) << c.text;
    EXPECT_STREQ(rest, "untouched") << c.text;
    EXPECT_EQ(static_cast<uint32_t>(id.objType), 0x5C5C5C5Cu) << c.text;
  }
}

TEST_F(CustomPathTest, GuidWordsAreReadInOrder) {
  // diskguid1234 reads 1234, 0, 0, 0: give a disk exactly that GUID.
  CDisk* disk = AddDisk(5, DISK_STYLE_GPT);
  const _GUID g = GuidOfWords(1234, 0, 0, 0);
  disk->SetDiskGUID(&g);
  CPartition* part = AddPrimary(disk, 1, 40, 2047);
  EXPECT_EQ(Resolve("omvl://diskguid1234/primary0/x"), part);
  EXPECT_EQ(Resolve("omvl://diskguid1234.0.0.0/primary0/x"), part);
}

TEST_F(CustomPathTest, WithoutEngineOrText) {
  ObjID_tag id{};
  const char* rest = nullptr;
  EXPECT_EQ(ParseCustomFilePathString(nullptr, &id, &rest, nullptr), JRV_E_BAD_PARAMETER);
  CStubMan::m_pMan = nullptr;
  EXPECT_EQ(ParseCustomFilePathString("/Users/x", &id, &rest, nullptr), JRV_E_NOT_INITIALIZED);
  EXPECT_EQ(ParseCustomFilePathString(nullptr, &id, &rest, nullptr), JRV_E_NOT_INITIALIZED);
}

TEST_F(CustomPathTest, HostPathsPassWhole) {
  ObjID_tag id;
  std::memset(&id, 0x77, sizeof id);
  const char* rest = nullptr;
  const char* text = "/Users/someone/disk.vhd";
  ASSERT_EQ(ParseCustomFilePathString(text, &id, &rest, nullptr), 0u);
  EXPECT_EQ(rest, text);
  const ObjID_tag zero{};
  EXPECT_EQ(std::memcmp(&id, &zero, sizeof id), 0);
  EXPECT_EQ(ParseCustomFilePathString("omvl:/hard0/primary0/x", &id, &rest, nullptr), 0u);
  EXPECT_STREQ(rest, "omvl:/hard0/primary0/x");  // not the prefix: a host path
}

TEST_F(CustomPathTest, SmbCredentials) {
  const struct {
    const char* text;
    bool creds;
    const char* user;
    const char* password;
    const char* rest;
  } cases[] = {
      {"smb://alice:s3cret@server/share/dir", true, "alice", "s3cret", "server/share/dir"},
      {"smb://server/share/dir", false, "", "", "server/share/dir"},
      {"smb://bob:server/share", true, "bob", "", "server/share"},
      {"smb://:pw@host/s", true, "", "pw", "host/s"},
      {"smb:\\\\carol:x@h/s", true, "carol", "x", "h/s"},
  };
  for (const auto& c : cases) {
    _NetCredentials* creds = reinterpret_cast<_NetCredentials*>(1);
    const char* rest = nullptr;
    ASSERT_EQ(ParseCustomFilePathString(c.text, nullptr, &rest, &creds), 0u) << c.text;
    std::unique_ptr<_NetCredentials> owned(creds);
    EXPECT_STREQ(rest, c.rest) << c.text;
    ASSERT_EQ(creds != nullptr, c.creds) << c.text;
    if (!creds) continue;
    EXPECT_EQ(creds->kind, NETCRED_SHARE);
    EXPECT_STREQ(creds->share.userName, c.user) << c.text;
    EXPECT_STREQ(creds->share.password, c.password) << c.text;
    // Without a request for credentials the rest is the same.
    const char* rest2 = nullptr;
    ASSERT_EQ(ParseCustomFilePathString(c.text, nullptr, &rest2, nullptr), 0u);
    EXPECT_STREQ(rest2, c.rest);
  }
}

TEST_F(CustomPathTest, SmbCredentialsAreCutToTheirFields) {
  const std::string user(300, 'u'), password(50, 'p');
  const std::string text = "smb://" + user + ":" + password + "@host/share";
  _NetCredentials* creds = nullptr;
  const char* rest = nullptr;
  ASSERT_EQ(ParseCustomFilePathString(text.c_str(), nullptr, &rest, &creds), 0u);
  std::unique_ptr<_NetCredentials> owned(creds);
  ASSERT_NE(creds, nullptr);
  EXPECT_EQ(std::string(creds->share.userName), std::string(276, 'u'));
  EXPECT_EQ(std::string(creds->share.password), std::string(32, 'p'));
  EXPECT_STREQ(rest, "host/share");
}

TEST_F(CustomPathTest, BuildOmvlPaths) {
  ObjID_tag id = IdOf(p0_);  // disk 0 has no GUID and reads no signature
  EXPECT_EQ(Built([&](char* t, int* n) {
              return BuildCustomFilePathString(&id, "/dir/file", t, n, nullptr);
            }),
            "omvl://hard0/partstart2048/dir/file");
  EXPECT_EQ(Built([&](char* t, int* n) {
              return BuildCustomFilePathString(&id, "\\dir\\file", t, n, nullptr);
            }),
            "omvl://hard0/partstart2048/dir/file");

  id = IdOf(g0_);
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(&id, "/a", t, n, nullptr); }),
      "omvl://diskguid1.2.3.4/partstart40/a");
  id = IdOf(m0_);
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(&id, "/a", t, n, nullptr); }),
      "omvl://diskmbrid3405643777/partstart63/a");

  // Without a start the number and the primary flag name the partition.
  id = IdOf(l1_);
  id.partStart = 0;
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(&id, "/a", t, n, nullptr); }),
      "omvl://hard0/logical1/a");
  id = IdOf(p1_);
  id.partStart = 0;
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(&id, "/a", t, n, nullptr); }),
      "omvl://hard0/primary1/a");
  // An older identifier with only the 32-bit start.
  id.partFlags = OBJID_PRIMARY;
  id.partStart32 = 4096;
  id.partStart = 77;
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(&id, "/a", t, n, nullptr); }),
      "omvl://hard0/partstart4096/a");
}

TEST_F(CustomPathTest, BuiltPathsParseBack) {
  CPartition* parts[] = {p0_, p1_, ext_, l0_, l1_, g0_, m0_};
  for (CPartition* part : parts) {
    for (bool byNumber : {false, true}) {
      ObjID_tag id = IdOf(part);
      if (byNumber) id.partStart = 0;
      const std::string text = Built([&](char* t, int* n) {
        return BuildCustomFilePathString(&id, "/some/file.vhd", t, n, nullptr);
      });
      std::string rest;
      JRV_STATUS st = 1;
      EXPECT_EQ(Resolve(text.c_str(), &rest, &st), part) << text << " " << std::hex << st;
      EXPECT_EQ(rest, "/some/file.vhd") << text;
    }
  }
}

TEST_F(CustomPathTest, BuildHostAndUncPaths) {
  _NetCredentials creds{};
  creds.kind = NETCRED_SHARE;
  std::strcpy(creds.share.userName, "alice");
  std::strcpy(creds.share.password, "pw");
  const char* unc = "\\\\server\\share\\folder";
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(nullptr, unc, t, n, &creds); }),
      "smb://alice:pw@\\\\server/share/folder");
  EXPECT_EQ(Built([&](char* t, int* n) {
              return BuildCustomFilePathString(nullptr, unc, t, n, nullptr);
            }),
            "\\\\server/share/folder");
  _NetCredentials empty{};
  empty.kind = NETCRED_SHARE;
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(nullptr, unc, t, n, &empty); }),
      "\\\\server/share/folder");
  _NetCredentials ftp{};
  ftp.kind = NETCRED_FTP;
  std::strcpy(ftp.ftp.userName, "bob");
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(nullptr, unc, t, n, &ftp); }),
      "\\\\server/share/folder");
  // A full-length user name without a terminator is cut at its field.
  _NetCredentials full{};
  full.kind = NETCRED_SHARE;
  std::memset(full.share.userName, 'u', sizeof full.share.userName);
  EXPECT_EQ(
      Built([&](char* t, int* n) { return BuildCustomFilePathString(nullptr, unc, t, n, &full); }),
      "smb://" + std::string(277, 'u') + ":@\\\\server/share/folder");

  // A host path is taken as it is.
  EXPECT_EQ(Built([&](char* t, int* n) {
              return BuildCustomFilePathString(nullptr, "/Users/a\\b", t, n, &creds);
            }),
            "/Users/a\\b");

  int length = 5;
  EXPECT_EQ(BuildCustomFilePathString(nullptr, nullptr, nullptr, &length, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(length, 0);
}

TEST_F(CustomPathTest, UncPathRoundTrip) {
  _NetCredentials creds{};
  creds.kind = NETCRED_SHARE;
  std::strcpy(creds.share.userName, "alice");
  std::strcpy(creds.share.password, "pw");
  const std::string text = Built([&](char* t, int* n) {
    return BuildCustomFilePathString(nullptr, "\\\\server\\share", t, n, &creds);
  });
  _NetCredentials* back = nullptr;
  const char* rest = nullptr;
  ASSERT_EQ(ParseCustomFilePathString(text.c_str(), nullptr, &rest, &back), 0u);
  std::unique_ptr<_NetCredentials> owned(back);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->share.userName, "alice");
  EXPECT_STREQ(back->share.password, "pw");
  EXPECT_STREQ(rest, "\\\\server/share");
}

// ------------------------------------------------------- location strings

TEST(LocationString, VddkRoundTrip) {
  const std::string text =
      Built([](char* t, int* n) { return BuildLocationString(&VDDK_PLUGIN_ID, "x", t, n); });
  EXPECT_EQ(text, "plugin://{851FF447-DC77-4A63-B177-16B4CAD2A900}:x");
  EXPECT_EQ(text.size(), 49u);
  _GUID plugin{};
  const char* rest = nullptr;
  ASSERT_EQ(ParseLocationString(text.c_str(), &plugin, &rest), 0u);
  EXPECT_TRUE(SameGuid(plugin, VDDK_PLUGIN_ID));
  EXPECT_STREQ(rest, "x");
}

TEST(LocationString, GuidTextMatchesTheUsualForm) {
  std::mt19937 gen(3);
  for (int i = 0; i < 200; ++i) {
    _GUID g;
    auto* b = reinterpret_cast<uint8_t*>(&g);
    for (size_t k = 0; k < sizeof g; ++k) b[k] = static_cast<uint8_t>(gen());
    const std::string text =
        Built([&](char* t, int* n) { return BuildLocationString(&g, "rest", t, n); });
    EXPECT_EQ(text, "plugin://{" + GuidText(g) + "}:rest");
    _GUID back{};
    const char* rest = nullptr;
    ASSERT_EQ(ParseLocationString(text.c_str(), &back, &rest), 0u) << text;
    EXPECT_TRUE(SameGuid(back, g)) << text;
    EXPECT_STREQ(rest, "rest");
    // Lower-case digits read the same.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(ParseLocationString(lower.c_str(), &back, &rest), 0u);
    EXPECT_TRUE(SameGuid(back, g)) << lower;
  }
}

TEST(LocationString, Forms) {
  const struct {
    const char* text;
    JRV_STATUS status;
    const _GUID* plugin;
    int restOffset;  // from the start of text
  } cases[] = {
      {"plugin://{ESX}:server=h;", 0, &VDDK_PLUGIN_ID, 15},
      {"plugin://{QRM}:ref", 0, &QRM_PLUGIN_ID, 15},
      {"/images/disk.vmdk", 0, &DEFAULT_PLUGIN_ID, 0},
      {"plugin://{4DE7BB43-CB5D-49D5-8027-16F125B94DAA}:", 0, &DEFAULT_PLUGIN_ID, 48},
      {"plugin://{851FF447_DC77-4A63-B177-16B4CAD2A900}:x", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID,
       9},
      {"plugin://{851FF447-DC77-4A63-B177-16B4CAD2A900]:x", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID,
       9},
      {"plugin://{851FF447-DC77-4A63-B177-16B4CAD2A900}x", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID,
       9},
      {"plugin://{851FF447-DC77-4A63-B177-16B4CAD2A900}", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID,
       9},
      {"plugin://{esx}:x", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID, 9},
      {"plugin://", JRV_E_BAD_PARAMETER, &DEFAULT_PLUGIN_ID, 9},
  };
  for (const auto& c : cases) {
    _GUID plugin{};
    const char* rest = nullptr;
    EXPECT_EQ(ParseLocationString(c.text, &plugin, &rest), c.status) << c.text;
    EXPECT_TRUE(SameGuid(plugin, *c.plugin)) << c.text;
    EXPECT_EQ(rest, c.text + c.restOffset) << c.text;
  }
  // Hex groups stop at the first non-hex character.
  _GUID plugin{};
  const char* rest = nullptr;
  ASSERT_EQ(
      ParseLocationString("plugin://{12zzzzzz-0000-0000-0000-000000000000}:r", &plugin, &rest), 0u);
  EXPECT_EQ(static_cast<uint32_t>(plugin.Data1), 0x12u);

  EXPECT_EQ(ParseLocationString(nullptr, &plugin, &rest), JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(SameGuid(plugin, DEFAULT_PLUGIN_ID));
  EXPECT_EQ(ParseLocationString("x", nullptr, nullptr), 0u);
}

TEST(LocationString, DefaultPluginWritesTheTextAlone) {
  EXPECT_EQ(
      Built([](char* t, int* n) { return BuildLocationString(&DEFAULT_PLUGIN_ID, "/a/b", t, n); }),
      "/a/b");
  EXPECT_EQ(Built([](char* t, int* n) { return BuildLocationString(&QRM_PLUGIN_ID, "", t, n); }),
            "plugin://{2157E24A-8F9B-4F7A-8404-98CE144C3F5C}:");
  int length = 3;
  EXPECT_EQ(BuildLocationString(&VDDK_PLUGIN_ID, nullptr, nullptr, &length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(length, 0);
}

// --------------------------------------------------------- drive locators

ESX_PARAMS_ SampleEsx(uint32_t credKind) {
  ESX_PARAMS_ esx;
  std::memset(&esx, 0, sizeof esx);
  std::strcpy(esx.server, "esx.example");
  esx.port = 8443;
  esx.credentialKind = credKind;
  std::strcpy(esx.credential1, "first;one");
  std::strcpy(esx.credential2, "second=two");
  std::strcpy(esx.credential3, "third@three");
  std::strcpy(esx.transport, "nbd");
  std::strcpy(esx.vmxspec, "moref=vm-1");
  std::strcpy(esx.disk, "[ds1] vm/vm.vmdk");
  std::strcpy(esx.snapshot, "snap-2");
  return esx;
}

TEST(DriveLocator, EsxParametersAsText) {
  const ESX_PARAMS_ esx = SampleEsx(ESX_CRED_PASSWORD);
  const std::string text = Built([&](char* t, int* n) { return ParseEsxParameters(&esx, t, n); });
  EXPECT_EQ(text,
            "vmxspec=moref@evm-1;server=esx.example;port=8443;creds=uid;user=first@sone;"
            "password=second@etwo;transport=nbd;disk=[ds1] vm/vm.vmdk;snapshot=snap-2;");

  ESX_PARAMS_ session = SampleEsx(ESX_CRED_SESSION);
  session.vmxspec[0] = session.transport[0] = session.snapshot[0] = '\0';
  EXPECT_EQ(Built([&](char* t, int* n) { return ParseEsxParameters(&session, t, n); }),
            "server=esx.example;port=8443;creds=sessionid;cookie=first@sone;user=second@etwo;"
            "key=third@@three;disk=[ds1] vm/vm.vmdk;");

  ESX_PARAMS_ sspi = SampleEsx(ESX_CRED_SSPI);
  sspi.port = 0;
  sspi.disk[0] = '\0';
  EXPECT_EQ(Built([&](char* t, int* n) { return ParseEsxParameters(&sspi, t, n); }),
            "vmxspec=moref@evm-1;server=esx.example;port=0;creds=sspi;transport=nbd;disk=;"
            "snapshot=snap-2;");

  ESX_PARAMS_ odd = SampleEsx(7);
  std::memset(odd.server, 's', sizeof odd.server);  // a full field without terminator
  EXPECT_EQ(Built([&](char* t, int* n) { return ParseEsxParameters(&odd, t, n); }),
            "vmxspec=moref@evm-1;server=" + std::string(128, 's') +
                ";port=8443;transport=nbd;disk=[ds1] vm/vm.vmdk;snapshot=snap-2;");
  int length = 4;
  EXPECT_EQ(ParseEsxParameters(nullptr, nullptr, &length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(length, 0);
}

TEST(DriveLocator, EsxRoundTrip) {
  for (uint32_t kind : {ESX_CRED_PASSWORD, ESX_CRED_SESSION, ESX_CRED_SSPI}) {
    _VIRTUAL_DRIVE_LOCATOR loc;
    std::memset(&loc, 0, sizeof loc);
    loc.kind = VDL_ESX;
    loc.esx = SampleEsx(kind);
    if (kind == ESX_CRED_SSPI) {
      std::memset(loc.esx.credential1, 0, sizeof loc.esx.credential1);
      std::memset(loc.esx.credential2, 0, sizeof loc.esx.credential2);
      std::memset(loc.esx.credential3, 0, sizeof loc.esx.credential3);
    } else if (kind == ESX_CRED_PASSWORD) {
      std::memset(loc.esx.credential3, 0, sizeof loc.esx.credential3);
    }
    _GUID plugin{};
    const std::string text =
        Built([&](char* t, int* n) { return ParseDriveLocator(&loc, &plugin, t, n); });
    EXPECT_TRUE(SameGuid(plugin, VDDK_PLUGIN_ID));
    EXPECT_NE(text.find("port=8443;"), std::string::npos) << text;

    _VIRTUAL_DRIVE_LOCATOR back;
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(BuildDriveLocator(&plugin, text.c_str(), &back), 0u) << text;
    EXPECT_EQ(static_cast<uint32_t>(back.kind), VDL_ESX);
    EXPECT_EQ(static_cast<uint16_t>(back.esx.port), 8443);
    EXPECT_EQ(std::memcmp(&back.esx, &loc.esx, sizeof loc.esx), 0) << text;
  }
}

TEST(DriveLocator, EsxTextIntoFields) {
  _VIRTUAL_DRIVE_LOCATOR loc;
  const std::string longDisk(400, 'd');
  const std::string text = "server=h;port=70000;creds=other;user=u;disk=" + longDisk + ";";
  ASSERT_EQ(BuildDriveLocator(&VDDK_PLUGIN_ID, text.c_str(), &loc), 0u);
  EXPECT_STREQ(loc.esx.server, "h");
  EXPECT_EQ(static_cast<uint16_t>(loc.esx.port), static_cast<uint16_t>(70000));
  EXPECT_EQ(static_cast<uint32_t>(loc.esx.credentialKind), ESX_CRED_PASSWORD);
  EXPECT_STREQ(loc.esx.credential1, "");  // an unknown kind carries no texts
  EXPECT_EQ(std::string(loc.esx.disk), std::string(259, 'd'));
}

TEST(DriveLocator, QrmRoundTrip) {
  _VIRTUAL_DRIVE_LOCATOR loc;
  std::memset(&loc, 0, sizeof loc);
  loc.kind = VDL_REMOTE_AGENT;
  std::strcpy(loc.agent.reference, "qrm://agent-7/disk/3");
  _GUID plugin{};
  const std::string text =
      Built([&](char* t, int* n) { return ParseDriveLocator(&loc, &plugin, t, n); });
  EXPECT_EQ(text, "agent-7/disk/3");
  EXPECT_TRUE(SameGuid(plugin, QRM_PLUGIN_ID));
  _VIRTUAL_DRIVE_LOCATOR back;
  std::memset(&back, 0xEE, sizeof back);
  ASSERT_EQ(BuildDriveLocator(&plugin, text.c_str(), &back), 0u);
  EXPECT_EQ(static_cast<uint32_t>(back.kind), VDL_REMOTE_AGENT);
  EXPECT_EQ(std::memcmp(back.agent.reference, loc.agent.reference, sizeof loc.agent.reference), 0);

  // A reference without the prefix, filling its whole field.
  std::memset(loc.agent.reference, 'r', sizeof loc.agent.reference);
  EXPECT_EQ(Built([&](char* t, int* n) { return ParseDriveLocator(&loc, nullptr, t, n); }),
            std::string(264, 'r'));
  const std::string longRef(300, 'q');
  ASSERT_EQ(BuildDriveLocator(&QRM_PLUGIN_ID, longRef.c_str(), &back), 0u);
  EXPECT_EQ(std::string(back.agent.reference), "qrm://" + std::string(254, 'q'));
}

TEST(DriveLocator, BadInput) {
  _VIRTUAL_DRIVE_LOCATOR loc;
  std::memset(&loc, 0, sizeof loc);
  loc.kind = 3;
  int length = 9;
  EXPECT_EQ(ParseDriveLocator(&loc, nullptr, nullptr, &length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ParseDriveLocator(nullptr, nullptr, nullptr, &length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(BuildDriveLocator(&VDDK_PLUGIN_ID, nullptr, &loc), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(BuildDriveLocator(&VDDK_PLUGIN_ID, "a=b;", nullptr), JRV_E_BAD_PARAMETER);
  const _GUID other = GuidOfWords(5, 6, 7, 8);
  EXPECT_EQ(BuildDriveLocator(&other, "a=b;", &loc), JRV_E_NOT_IMPLEMENTED);
}

class LocalFileLocatorTest : public CustomPathTest {};

TEST_F(LocalFileLocatorTest, PartitionFileRoundTrip) {
  _VIRTUAL_DRIVE_LOCATOR loc;
  std::memset(&loc, 0, sizeof loc);
  loc.kind = VDL_FILE;
  loc.file.kind = SFI_VOLUME_PATH;
  loc.file.partHandle = HandleOf(l1_);  // the handle wins over the stored id
  std::strcpy(loc.file.path, "/images/disk.vhd");
  _GUID plugin{};
  const std::string text =
      Built([&](char* t, int* n) { return ParseDriveLocator(&loc, &plugin, t, n); });
  EXPECT_EQ(text, "omvl://hard0/partstart16448/images/disk.vhd");
  EXPECT_TRUE(SameGuid(plugin, DEFAULT_PLUGIN_ID));

  _VIRTUAL_DRIVE_LOCATOR back;
  std::memset(&back, 0xEE, sizeof back);
  ASSERT_EQ(BuildDriveLocator(&plugin, text.c_str(), &back), 0u);
  EXPECT_EQ(static_cast<uint32_t>(back.kind), VDL_FILE);
  EXPECT_EQ(back.file.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(static_cast<uint64_t>(back.file.partHandle), 0u);
  EXPECT_STREQ(back.file.path, "/images/disk.vhd");
  EXPECT_EQ(man_->GetObjByID(&back.file.partId, 0, nullptr), l1_);

  // The stored identifier serves when there is no handle.
  loc.file.partHandle = 0;
  loc.file.partId = IdOf(g0_);
  EXPECT_EQ(Built([&](char* t, int* n) { return ParseDriveLocator(&loc, nullptr, t, n); }),
            "omvl://diskguid1.2.3.4/partstart40/images/disk.vhd");

  // A handle that names nothing any more is an error, with length 0.
  uint64_t dead;
  {
    CPartition gone(OBJ_TYPE_BASIC_VOLUME);
    dead = HandleOf(&gone);
  }
  loc.file.partHandle = dead;
  int length = 5;
  EXPECT_EQ(ParseDriveLocator(&loc, nullptr, nullptr, &length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(length, 0);
}

TEST_F(LocalFileLocatorTest, HostFileRoundTrip) {
  _VIRTUAL_DRIVE_LOCATOR loc;
  std::memset(&loc, 0, sizeof loc);
  loc.kind = VDL_FILE;
  std::strcpy(loc.file.path, "/Users/a/disk.vmdk");
  _GUID plugin{};
  const std::string text =
      Built([&](char* t, int* n) { return ParseDriveLocator(&loc, &plugin, t, n); });
  EXPECT_EQ(text, "/Users/a/disk.vmdk");
  _VIRTUAL_DRIVE_LOCATOR back;
  std::memset(&back, 0xEE, sizeof back);
  ASSERT_EQ(BuildDriveLocator(&plugin, text.c_str(), &back), 0u);
  EXPECT_EQ(back.file.kind, SFI_HOST_PATH);
  EXPECT_STREQ(back.file.path, "/Users/a/disk.vmdk");
  const ObjID_tag zero{};
  EXPECT_EQ(std::memcmp(&back.file.partId, &zero, sizeof zero), 0);

  // Backslashes of the text become slashes; the path keeps 1023 characters.
  const std::string longText = "omvl:\\\\hard0\\primary0\\" + std::string(1100, 'f');
  ASSERT_EQ(BuildDriveLocator(&DEFAULT_PLUGIN_ID, longText.c_str(), &back), 0u);
  EXPECT_EQ(back.file.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(std::string(back.file.path), "/" + std::string(1022, 'f'));

  EXPECT_EQ(BuildDriveLocator(&DEFAULT_PLUGIN_ID, "omvl://hard9/primary0/x", &back),
            JRV_E_DISK_NOT_VALID);
}

}  // namespace
