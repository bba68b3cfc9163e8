// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment (prepare its files, install them, put back what
// they replaced) and the boot manager (install, remove). The environment's
// statements carry an options block naming the scenario, the kind of
// environment, its ISO image, its install folder and the boot menu's start
// values; the boot manager's carry nothing but the statement word.
#include <cstring>
#include <string>

#include "engine/api/actblocks_zvr.h"
#include "engine/api/actcodes.h"
#include "engine/scriptgen/genscript.h"

namespace {

const char* ScenarioName(uint32_t scenario) {
  switch (scenario) {
    case ZVR_SCENARIO_REBOOT:
      return "ZVR_SCENARIO_REBOOT";
    case ZVR_SCENARIO_BOOT:
      return "ZVR_SCENARIO_BOOT";
    case ZVR_SCENARIO_ALL:
      return "ZVR_SCENARIO_ALL";
    default:
      return nullptr;
  }
}

// A WinPE environment has no script name: it is refused like any unknown
// kind.
const char* OsName(uint32_t os) {
  switch (os) {
    case ZVR_OS_DOS:
      return "ZVR_OS_DOS";
    case ZVR_OS_LINUX:
      return "ZVR_OS_LINUX";
    case ZVR_OS_ALL:
      return "ZVR_OS_ALL";
    default:
      return nullptr;
  }
}

int32_t ZvrAct(ActCode code) { return static_cast<int32_t>(Code(code)); }

std::string ZvrField(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

// The menu's hot key: BIOS scan codes of F1 to F10 (0x3B to 0x44), F11 and
// F12 (0x85, 0x86); any other key is written as the left Alt key.
int FunctionKey(uint8_t scan) {
  if (scan >= 0x3B && scan <= 0x44) return scan - 0x3B + 1;
  if (scan == 0x85 || scan == 0x86) return scan - 0x85 + 11;
  return 0;
}

JRV_STATUS PutMenuSettings(CGenScript* g, const __BOOTMAN_ALT_PARAMS& alt) {
  JRV_STATUS rc = JRV_OK;
  if (alt.AltSec != 0) rc = g->Write("      timeout           = %u\r\n", uint32_t{alt.AltSec});
  if (rc == JRV_OK && alt.AltKey != 0) {
    const int key = FunctionKey(alt.AltKey);
    rc = key != 0 ? g->Write("      key               = KEY_F%d\r\n", key)
                  : g->Write("      key               = KEY_LALT\r\n");
  }
  const std::string message = ZvrField(alt.AltMes, sizeof alt.AltMes);
  if (rc == JRV_OK && !message.empty())
    rc = g->Write("      message           = \"%s\"\r\n", message.c_str());
  return rc;
}

}  // namespace

JRV_STATUS CGenScript::PrepareZVRFiles(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(__ZVR_OPTIONS)) return JRV_E_BAD_PARAMETER;
  const auto* o = static_cast<const __ZVR_OPTIONS*>(block);
  JRV_STATUS rc = PutPartOperation(code, o->zvr_install_dir.partId, false);
  if (rc == JRV_OK) rc = Write("\r\n");
  if (rc == JRV_OK) rc = Write("zvr options\r\n");
  if (rc != JRV_OK) return rc;
  const char* scenario = ScenarioName(o->zvr_scenario_type);
  if (!scenario) return JRV_E_BAD_PARAMETER;
  rc = Write("      zvr_scenario_type = %s\r\n", scenario);
  if (rc != JRV_OK) return rc;
  const char* os = OsName(o->zvr_os_type);
  if (!os) return JRV_E_BAD_PARAMETER;
  rc = Write("      zvr_os_type       = %s\r\n", os);
  const std::string iso = ZvrField(o->zvr_source_iso.path, sizeof o->zvr_source_iso.path);
  const std::string dir = ZvrField(o->zvr_install_dir.path, sizeof o->zvr_install_dir.path);
  if (rc == JRV_OK) rc = Write("      zvr_source_iso    = \"%s\"\r\n", iso.c_str());
  if (rc == JRV_OK)
    rc = Write("      zvr_install_dir   = \"%s%s\"\r\n",
               o->zvr_install_dir.kind != SFI_HOST_PATH ? "omvl://(select)" : "", dir.c_str());
  if (rc == JRV_OK && o->useAltPrms != 0) rc = PutMenuSettings(this, o->AltParams);
  if (rc == JRV_OK) rc = Write("endoptions\r\n\r\n");
  return rc;
}

JRV_STATUS CGenScript::InstallZVRFiles(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(__ZVR_OPTIONS)) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutActCode(code);
  return rc == JRV_OK ? Write("zvr install\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::RestoreZVRFiles(int32_t code, const void* block, uint32_t length) {
  JRV_STATUS rc = PrepareZVRFiles(code, block, length);
  return rc == JRV_OK ? Write("zvr uninstall\r\n\r\n") : rc;
}

// The recovery resource in one go: its files prepared, installed, and the
// boot manager set up to start them; each part only after the one before.
JRV_STATUS CGenScript::InstallRecoveryResource(int32_t /*code*/, const void* block,
                                               uint32_t length) {
  JRV_STATUS rc = PrepareZVRFiles(ZvrAct(ActCode::zvrPrepareFiles), block, length);
  if (rc == JRV_OK) rc = InstallZVRFiles(ZvrAct(ActCode::zvrInstallFiles), block, length);
  if (rc == JRV_OK) rc = InstallBMFiles(ZvrAct(ActCode::zvrInstallConfigBM), block, length);
  return rc;
}

JRV_STATUS CGenScript::InstallBMFiles(int32_t code, const void* block, uint32_t length) {
  if (!block || length == 0) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutActCode(code);
  return rc == JRV_OK ? Write("bm install\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::UnInstallBMFiles(int32_t code, const void* block, uint32_t length) {
  if (!block || length == 0) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutActCode(code);
  return rc == JRV_OK ? Write("bm uninstall\r\n\r\n") : rc;
}
