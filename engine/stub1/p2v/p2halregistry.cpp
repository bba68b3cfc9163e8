// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2halregistry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/reg/src/regconvert.h"
#include "engine/reg/src/regstatus.h"

using namespace REGNT;

namespace p2halregistry {
namespace {

constexpr char kDeviceKey[] = "\\ControlSet%03u\\Enum\\Root\\ACPI_HAL\\0000";
constexpr char kClassKey[] = "\\ControlSet%03u\\Control\\Class\\%s";
constexpr char kCantOpen[] = "Can not open registry key";
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\nnnn": 43 characters and the
// terminating zero, in UTF-16.
constexpr uint32_t kDriverChars = 43;
constexpr uint32_t kDriverBytes = (kDriverChars + 1) * 2;
constexpr size_t kKeyPathBytes = 256;

uint32_t Len(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// The device's "Driver" names the class key below Control\Class. It is
// read from the installation, so only the one form Windows writes is
// taken: anything else (a path with more components, or one that climbs)
// could steer the writes to another key.
bool IsClassDriverName(const char* text) {
  static constexpr char kForm[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}\\dddd";
  static_assert(sizeof kForm - 1 == kDriverChars);
  for (uint32_t i = 0; i < kDriverChars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char want = kForm[i];
    if (want == 'h'   ? std::isxdigit(c) == 0
        : want == 'd' ? std::isdigit(c) == 0
                      : c != static_cast<unsigned char>(want))
      return false;
  }
  return text[kDriverChars] == 0;
}

std::string KeyPath(const char* format, uint32_t controlSet, const char* rest = "") {
  char path[kKeyPathBytes];
  std::snprintf(path, sizeof path, format, controlSet, rest);
  return path;
}

uint32_t Open(HREG hive, const std::string& path, HREGKEY* key, CLogFile* log) {
  const uint32_t rc = OpenRegKey(hive, nullptr, path.c_str(), false, Len(path.c_str()), key);
  if (rc != 0 && log != nullptr) LogPrint(log, "\n!!!Error: %s '%s'\n", kCantOpen, path.c_str());
  return rc;
}

// The text in UTF-16 with its terminating zero; with `multi` a second
// zero closes the list of one string.
std::vector<uint8_t> Wide(const char* text, bool multi) {
  const uint32_t length = Len(text);
  std::vector<uint8_t> out((length + 2) * 2, 0);
  uint32_t produced = 0;
  Reg_Convert(REG_CONVERT_TO_WIDE, text, length, out.data(), static_cast<uint32_t>(out.size()),
              &produced, false);
  out.resize(produced + (multi ? 2 : 0));
  return out;
}

uint32_t Set(HREG hive, HREGKEY key, const char* name, t_RegType type, const char* text) {
  const std::vector<uint8_t> data = Wide(text, type == REG_MULTI_SZ);
  return SetValue(hive, key, name, false, Len(name), type, data.data(),
                  static_cast<uint32_t>(data.size()));
}

// The class key's name from the device's "Driver", narrowed to bytes.
uint32_t DriverName(HREG hive, HREGKEY device, std::string* name) {
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (const uint32_t rc = QueryRegValue(hive, device, "Driver", false, 6, &data, &size, &type))
    return rc;
  if (type != REG_SZ || size != kDriverBytes || data == nullptr) return REG_E_BAD_ARGUMENT;
  char narrow[kDriverChars + 1] = {};
  uint32_t produced = 0;
  Reg_Convert(REG_CONVERT_TO_NARROW, data, kDriverChars, narrow, sizeof narrow, &produced, true);
  if (produced != kDriverChars || !IsClassDriverName(narrow)) return REG_E_BAD_ARGUMENT;
  *name = narrow;
  return 0;
}

}  // namespace
}  // namespace p2halregistry

uint32_t P2_SetHalRegistry(HREG hive, uint32_t controlSet, P2HalType type, CLogFile* log) {
  using namespace p2halregistry;
  const P2HalRegistryValues* values = P2_HalRegistryValues(type);
  if (values == nullptr || hive == nullptr) return REG_E_BAD_ARGUMENT;
  const std::string devicePath = KeyPath(kDeviceKey, controlSet);
  HREGKEY device = nullptr;
  if (const uint32_t rc = Open(hive, devicePath, &device, log)) return rc;
  std::string driver;
  if (const uint32_t rc = DriverName(hive, device, &driver)) return rc;
  HREGKEY classKey = nullptr;
  if (const uint32_t rc =
          Open(hive, KeyPath(kClassKey, controlSet, driver.c_str()), &classKey, log))
    return rc;
  uint32_t rc = Set(hive, classKey, "InfSection", REG_SZ, values->infSection);
  if (rc == 0) rc = Set(hive, classKey, "MatchingDeviceId", REG_SZ, values->matchingDeviceId);
  if (rc == 0) rc = Set(hive, classKey, "DriverDesc", REG_SZ, values->driverDesc);
  // Writes may move the device key's cell: it is opened again.
  if (rc == 0) rc = Open(hive, devicePath, &device, log);
  if (rc == 0) rc = Set(hive, device, "HardwareID", REG_MULTI_SZ, values->matchingDeviceId);
  if (rc == 0) rc = Set(hive, device, "DeviceDesc", REG_SZ, values->driverDesc);
  return rc;
}
