// SPDX-License-Identifier: GPL-2.0-or-later
// P2_UninstallCPUDriver: what binds an installation to the processor
// driver of the old machine goes: the processor class's driver instances
// ("0000", "0001" ...) and the ACPI processor devices, whose services are
// set to start on demand so that the new machine's processor gets its
// own driver at the first start.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/logfile.h"
#include "engine/reg/src/regconvert.h"
#include "engine/reg/src/regstatus.h"
#include "engine/stub1/p2v/p2actions.h"
#include "engine/stub1/p2v/p2adapt.h"

using namespace REGNT;

namespace {

constexpr char kProcessorClass[] = "{50127DC3-0F36-415E-A6CC-4CB3BE910B65}";
constexpr uint32_t kDemandStart = 3;

uint32_t StringLength(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// A key's name in single bytes (UTF-16 names narrowed).
std::string NameOf(const void* name, bool wide, uint32_t length) {
  if (!wide) return std::string(static_cast<const char*>(name), length);
  std::string out(length * 2 + 1, '\0');
  uint32_t produced = 0;
  Reg_Convert(1, name, length, out.data(), StringLength(out), &produced, false);
  out.resize(produced);
  return out;
}

bool FourDigits(const std::string& name) {
  if (name.size() != 4) return false;
  for (char c : name)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A REG_SZ value as single bytes; false when it is not one.
bool TextValue(HREG hive, HREGKEY key, const char* name, std::string* text) {
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (QueryRegValue(hive, key, name, false, static_cast<uint32_t>(std::strlen(name)), &data, &size,
                    &type) != 0 ||
      type != REG_SZ || data == nullptr)
    return false;
  *text = NameOf(data, true, size / 2);
  while (!text->empty() && text->back() == 0) text->pop_back();
  return true;
}

uint32_t DeleteTraced(HREG hive, HREGKEY key, const std::string& path, CLogFile* log) {
  const uint32_t rc = DelRegKeyEx(hive, key);
  if (log != nullptr)
    LogPrint(log,
             rc == 0 ? "Deleting registry key '%s' ... Ok\n"
                     : "!!!Warning: Deleting registry key '%s' ... Failed\n",
             path.c_str());
  return rc;
}

uint32_t DeleteClassInstances(HREG hive, uint32_t controlSet, CLogFile* log) {
  char path[128];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\Control\\Class\\%s", controlSet,
                kProcessorClass);
  HREGKEY cls = nullptr;
  uint32_t rc = OpenRegKey(hive, nullptr, path, false, StringLength(path), &cls);
  if (rc == REG_E_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  for (uint32_t index = 0;;) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    rc = EnumRegKey(hive, cls, index, &name, &wide, &length, &sub);
    if (rc == REG_E_NO_MORE_ITEMS) return 0;
    if (rc != 0) return rc;
    const std::string subName = NameOf(name, wide, length);
    if (!FourDigits(subName)) {
      ++index;
      continue;
    }
    rc = DeleteTraced(hive, sub, std::string(path) + "\\" + subName, log);
    if (rc != 0) return rc;
    index = 0;  // the keys after it moved up
  }
}

void DemandStart(HREG hive, uint32_t controlSet, const std::string& service, CLogFile* log) {
  char path[512];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\Services\\%s", controlSet, service.c_str());
  HREGKEY key = nullptr;
  if (OpenRegKey(hive, nullptr, path, false, StringLength(path), &key) != 0) return;
  uint32_t start = 0;
  if (GetRegDWORD(hive, key, "Start", false, 5, &start) != 0 || start == kDemandStart) return;
  const uint32_t value = kDemandStart;
  const uint32_t rc = SetValue(hive, key, "Start", false, 5, REG_DWORD, &value, sizeof value);
  if (log != nullptr)
    LogPrint(log,
             rc == 0 ? "Setting registry value 'Start' in '%s' to 3 ... Ok\n"
                     : "!!!Warning: Setting registry value 'Start' in '%s' to 3 ... Failed\n",
             path);
}

uint32_t DeleteAcpiProcessors(HREG hive, uint32_t controlSet, CLogFile* log) {
  char path[64];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\Enum\\ACPI", controlSet);
  HREGKEY acpi = nullptr;
  uint32_t rc = OpenRegKey(hive, nullptr, path, false, StringLength(path), &acpi);
  if (rc == REG_E_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  for (uint32_t d = 0;; ++d) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY device = nullptr;
    rc = EnumRegKey(hive, acpi, d, &name, &wide, &length, &device);
    if (rc == REG_E_NO_MORE_ITEMS) return 0;
    if (rc != 0) return rc;
    const std::string deviceName = NameOf(name, wide, length);
    for (uint32_t i = 0;;) {
      HREGKEY instance = nullptr;
      rc = EnumRegKey(hive, device, i, &name, &wide, &length, &instance);
      if (rc == REG_E_NO_MORE_ITEMS) break;
      if (rc != 0) return rc;
      const std::string instanceName = NameOf(name, wide, length);
      std::string text;
      if (!TextValue(hive, instance, "ClassGUID", &text) ||
          strcasecmp(text.c_str(), kProcessorClass) != 0) {
        ++i;
        continue;
      }
      if (TextValue(hive, instance, "Service", &text) && !text.empty())
        DemandStart(hive, controlSet, text, log);
      std::string where = path;
      where.append("\\").append(deviceName).append("\\").append(instanceName);
      rc = DeleteTraced(hive, instance, where, log);
      if (rc != 0) return rc;
      i = 0;
    }
  }
}

}  // namespace

uint32_t P2_UninstallCPUDriver(HREG hive, uint32_t controlSet, CLogFile* log) {
  if (hive == nullptr) return REG_E_BAD_ARGUMENT;
  if (const uint32_t rc = DeleteClassInstances(hive, controlSet, log)) return rc;
  return DeleteAcpiProcessors(hive, controlSet, log);
}
