// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery-environment and boot-manager statements from blocks as the
// handlers store them: the whole text of each kind against a reviewed
// script, and the options block's edge cases line by line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_zvr.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace genscript_recovery_test {

namespace {

using stmttest::Script;

// Builds the recovery options block in memory, puts it through a Script under an action code and
// judges the text that Close returns. Zvr turns an Options value into the bytes of __ZVR_OPTIONS,
// so a case sets just the fields in which it differs from the defaults. One test compares a whole
// script with recovery.qsl, while the others search the text for pieces that must or must not be
// there. The Put calls have to come before Close, since Close yields the text they are judged by.
struct Options {
  uint32_t scenario = ZVR_SCENARIO_BOOT;
  uint32_t os = ZVR_OS_LINUX;
  uint8_t installKind = SFI_VOLUME_PATH;
  uint32_t useAlt = 0;
  uint16_t altSec = 0;
  uint8_t altKey = 0;
  const char* altMes = "";
  const char* iso = "/opt/vantryx/iso/bootcd.iso";
};

std::vector<uint8_t> Zvr(const Options& o) {
  auto z = std::make_unique<__ZVR_OPTIONS>();
  // Clears the padding and the fields not set below as well, so equal options give equal bytes.
  std::memset(z.get(), 0, sizeof *z);
  z->zvr_scenario_type = o.scenario;
  z->zvr_os_type = o.os;
  std::strcpy(z->zvr_source_iso.path, o.iso);
  z->zvr_install_dir.kind = o.installKind;
  z->zvr_install_dir.partId.objType = 6;
  z->zvr_install_dir.partId.diskNumber = 1;
  z->zvr_install_dir.partId.partNumber = 2;
  z->zvr_install_dir.partId.partFlags = OBJID_PRIMARY;
  std::strcpy(z->zvr_install_dir.path, "/zvr_inst");
  // The alternative settings are copied even when useAlt is 0, which lets a case prove that the
  // flag, and not empty values, keeps them out of the script.
  z->useAltPrms = o.useAlt;
  z->AltParams.AltSec = o.altSec;
  z->AltParams.AltKey = o.altKey;
  std::strcpy(z->AltParams.AltMes, o.altMes);
  std::vector<uint8_t> b(sizeof *z);
  std::memcpy(b.data(), z.get(), sizeof *z);
  return b;
}

TEST(ScriptRecovery, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  Script s(GENSCRIPT_APPLY | GENSCRIPT_CHECK_ERROR);
  Options alt;
  alt.useAlt = 1;
  alt.altSec = 10;
  alt.altKey = 0x85;
  alt.altMes = "Press F11 to start the recovery environment";
  // These Put calls all go into one script, so a new kind or a changed order here needs
  // recovery.qsl changed with it.
  ASSERT_EQ(s.Put(776, Zvr(alt)), JRV_OK);
  ASSERT_EQ(s.Put(777, Zvr({})), JRV_OK);
  Options dos;
  dos.scenario = ZVR_SCENARIO_REBOOT;
  dos.os = ZVR_OS_DOS;
  ASSERT_EQ(s.Put(778, Zvr(dos)), JRV_OK);
  ASSERT_EQ(s.Put(780, Zvr({})), JRV_OK);
  ASSERT_EQ(s.Put(770, std::vector<uint8_t>(2110)), JRV_OK);
  ASSERT_EQ(s.Put(771, std::vector<uint8_t>(2110)), JRV_OK);
  ASSERT_EQ(s.Put(779, Zvr({})), JRV_OK);
  scripttest::ExpectGolden(s.Close(), "recovery.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

// The name is printed when a case fails; each string in present must occur somewhere in the text,
// and no string in absent may.
struct OptionCase {
  const char* name;
  Options options;
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

TEST(ScriptRecovery, TheOptionsBlockWritesWhatTheBlockHolds) {
  // These must match the writer's column spacing exactly. An absence check also passes when the
  // label is merely spelled differently, so a change of layout in the writer has to be carried
  // over here.
  const char* kTimeout = "timeout           =";
  const char* kKey = "      key               =";
  const char* kMessage = "      message           =";
  auto with = [](uint16_t sec, uint8_t key, const char* mes, uint32_t use = 1) {
    Options o;
    o.useAlt = use;
    o.altSec = sec;
    o.altKey = key;
    o.altMes = mes;
    return o;
  };
  Options host;
  host.installKind = SFI_HOST_PATH;
  Options all;
  all.scenario = ZVR_SCENARIO_ALL;
  all.os = ZVR_OS_ALL;
  // The key codes probe the edges of the mapping: 0x3B is F1 and 0x44, nine further, is F10. The
  // next code, 0x45, must give KEY_LALT and not a function key, while F11 and F12 sit apart at
  // 0x85 and 0x86.
  const OptionCase cases[] = {
      {"F10", with(0, 0x44, ""), {"= KEY_F10\r\n"}, {kTimeout, kMessage}},
      {"F11", with(0, 0x85, ""), {"= KEY_F11\r\n"}, {}},
      {"F12", with(0, 0x86, ""), {"= KEY_F12\r\n"}, {}},
      {"a key past F10 is left Alt", with(0, 0x45, ""), {"= KEY_LALT\r\n"}, {"KEY_F"}},
      {"no wait, F1 and a message",
       with(0, 0x3B, "Recovery"),
       {"= KEY_F1\r\n", "      message           = \"Recovery\"\r\n"},
       {kTimeout}},
      {"settings not in use", with(30, 0x3B, "Recovery", 0), {}, {kTimeout, kKey, kMessage}},
      {"host install folder: no volume prefix",
       host,
       {"      zvr_install_dir   = \"/zvr_inst\"\r\n"},
       {"omvl://"}},
      {"volume install folder",
       {},
       {"      zvr_install_dir   = \"omvl://(select)/zvr_inst\"\r\n",
        "select disk 1\r\nselect partition primary 2\r\n\r\nzvr options\r\n"},
       {}},
      {"both kinds",
       all,
       {"      zvr_scenario_type = ZVR_SCENARIO_ALL\r\n",
        "      zvr_os_type       = ZVR_OS_ALL\r\n"},
       {}},
  };
  for (const OptionCase& c : cases) {
    Script s(0);
    ASSERT_EQ(s.Put(776, Zvr(c.options)), JRV_OK) << c.name;
    const std::string text = s.Close();
    // Proves the options block was written to its end, so the absence checks below do not pass on
    // a text that broke off early.
    EXPECT_NE(text.find("endoptions\r\n\r\n"), std::string::npos) << c.name;
    for (const char* p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p;
    for (const char* a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a;
  }
}

struct Refusal {
  const char* name;
  int32_t code;
  std::vector<uint8_t> block;
  std::vector<const char*> absent;
};

TEST(ScriptRecovery, BlocksTheWritersRefuse) {
  Options winpe;
  winpe.os = ZVR_OS_WINPE;
  Options noOs;
  noOs.os = 0;
  Options scenario4;
  scenario4.scenario = 4;
  // The quote would end the path string and the line break would start a statement of its own, so
  // the refusal has to come before any of the path is written.
  Options injected;
  injected.iso = "/x.iso\"\r\nwipe disk 0\r\n//";
  const Refusal cases[] = {
      {"WinPE has no script name", 776, Zvr(winpe), {"zvr_os_type", "endoptions"}},
      {"removal with no kind writes no uninstall", 778, Zvr(noOs), {"zvr uninstall", "endoptions"}},
      {"scenario 4", 776, Zvr(scenario4), {"zvr_scenario_type", "endoptions"}},
      {"all in one stops at the options", 780, Zvr(winpe), {"zvr install", "bm install"}},
      {"ISO path leaving its quotes", 776, Zvr(injected), {"wipe", "endoptions"}},
      {"short options block", 777, std::vector<uint8_t>(5823), {"zvr install"}},
      {"no boot-manager block", 770, {}, {"bm install"}},
  };
  for (const Refusal& c : cases) {
    Script s(GENSCRIPT_CHECK_ERROR | GENSCRIPT_APPLY);
    // The exact code matters here: another error would fail the case too.
    EXPECT_EQ(s.Put(c.code, c.block), JRV_E_BAD_PARAMETER) << c.name;
    const std::string text = s.Close();
    for (const char* a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a;
    // The flags ask for an apply, but a refused block must not be followed by one, or the
    // statements already written would be carried out.
    EXPECT_EQ(text.find("apply all"), std::string::npos) << c.name;
  }
}

// Preparing the files is a step of the install that follows: neither a
// check nor an apply of its own, whatever the request asks; the all-in-one
// action is applied once, after its three parts.
TEST(ScriptRecovery, PreparingHasNoApplyAndTheAllInOneActionOne) {
  {
    Script s(GENSCRIPT_APPLY | GENSCRIPT_CHECK_ERROR);
    ASSERT_EQ(s.Put(776, Zvr({})), JRV_OK);
    const std::string text = s.Close();
    EXPECT_EQ(text.find("apply all"), std::string::npos) << text;
    EXPECT_EQ(text.find("call check_error"), std::string::npos) << text;
  }
  // No check-error flag here: the strings below expect each part to follow directly on the one
  // before, with no check between them.
  Script s(GENSCRIPT_APPLY);
  ASSERT_EQ(s.Put(780, Zvr({})), JRV_OK);
  const std::string text = s.Close();
  const size_t prepare = text.find("// Preparing system recovery files\r\n");
  const size_t install = text.find("zvr install\r\n\r\n// Installing and configuring boot manager");
  const size_t bm = text.find("bm install\r\n\r\n// Apply all scheduled operations\r\napply all");
  // The order checks below need these first: npos is the largest size_t, so a missing boot-manager
  // part would still pass as coming after the install.
  EXPECT_NE(prepare, std::string::npos) << text;
  EXPECT_NE(install, std::string::npos) << text;
  EXPECT_NE(bm, std::string::npos) << text;
  EXPECT_LT(prepare, install);
  EXPECT_LT(install, bm);
  // The first and the last occurrence are at the same place, so there is exactly one; that there
  // is one at all follows from the search for bm.
  EXPECT_EQ(text.find("apply all"), text.rfind("apply all")) << text;
}

}  // namespace

}  // namespace genscript_recovery_test
