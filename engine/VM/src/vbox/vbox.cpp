// SPDX-License-Identifier: GPL-2.0-or-later
// Each element's attributes and children in the order the settings file
// carries them. A node keeps attributes and children apart, so the order
// between the two groups does not matter; within each it does.
#include "engine/VM/src/vbox/vbox.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {

// The namespace VirtualBox declares for its settings files.
constexpr char kSettingsNamespace[] = "http://www.innotek.de/VirtualBox-settings";

// An attribute whose value the format fixes, added at every export.
uint32_t Fixed(OMVL::CLog* log, VmXMLNode* self, const char* name, const char* value) {
  if (!self) return Report(log, VM_E_INVALID);
  if (const uint32_t rc = self->AddAttrib(name, value)) return Report(log, rc);
  return VM_OK;
}

}  // namespace

uint32_t VBOX_enabled::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"enabled", &enabled}});
}

uint32_t VBOX_named::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"name", &name}});
}

uint32_t VBOX_HardDisk::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc =
          ExportAll(flags, self, {{"uuid", &uuid}, {"location", &location}, {"format", &format}}))
    return rc;
  return Fixed(m_log, self, "type", "Normal");
}

uint32_t VBOX_DVDImages_Image::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"uuid", &uuid}, {"location", &location}});
}

uint32_t VBOX_MediaRegistry::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"HardDisks", &HardDisks}, {"DVDImages", &DVDImages}, {"FloppyImages", &FloppyImages}});
}

uint32_t VBOX_CPU::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = ExportAll(flags, self, {{"count", &count}})) return rc;
  return Fixed(m_log, self, "hotplug", "false");
}

uint32_t VBOX_Memory::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = ExportAll(flags, self, {{"RAMSize", &RAMSize}})) return rc;
  return Fixed(m_log, self, "PageFusion", "false");
}

uint32_t VBOX_Order::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"position", &position}, {"device", &device}});
}

uint32_t VBOX_Display::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"VRAMSize", &VRAMSize},
                    {"monitorCount", &monitorCount},
                    {"accelerate3D", &accelerate3D},
                    {"accelerate2DVideo", &accelerate2DVideo}});
}

uint32_t VBOX_RemoteDisplay::ExportMembers(uint32_t /*flags*/, VmXMLNode* self) {
  return Fixed(m_log, self, "enabled", "false");
}

uint32_t VBOX_BIOS::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"ACPI", &ACPI}, {"IOAPIC", &IOAPIC}});
}

uint32_t VBOX_DNS::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"pass-domain", &pass_domain},
                    {"use-proxy", &use_proxy},
                    {"use-host-resolver", &use_host_resolver}});
}

uint32_t VBOX_Alias::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(
      flags, self,
      {{"logging", &logging}, {"proxy-only", &proxy_only}, {"use-same-ports", &use_same_ports}});
}

uint32_t VBOX_NAT::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"DNS", &DNS}, {"Alias", &Alias}});
}

uint32_t VBOX_DisabledModes::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"NAT", &NAT}});
}

uint32_t VBOX_Adapter::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"slot", &slot},
                    {"enabled", &enabled},
                    {"MACAddress", &MACAddress},
                    {"cable", &cable},
                    {"speed", &speed},
                    {"type", &type},
                    {"DisabledModes", &DisabledModes},
                    {"NAT", &NAT},
                    {"BridgedInterface", &BridgedInterface},
                    {"InternalNetwork", &InternalNetwork},
                    {"HostOnlyInterface", &HostOnlyInterface}});
}

uint32_t VBOX_Hardware::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = Fixed(m_log, self, "version", "2")) return rc;
  return ExportAll(flags, self,
                   {{"CPU", &CPU},
                    {"Memory", &Memory},
                    {"Boot", &Boot},
                    {"Display", &Display},
                    {"RemoteDisplay", &RemoteDisplay},
                    {"BIOS", &BIOS},
                    {"USBController", &USBController},
                    {"Network", &Network},
                    {"UART", &UART},
                    {"LPT", &LPT},
                    {"AudioAdapter", &AudioAdapter},
                    {"RTC", &RTC},
                    {"SharedFolders", &SharedFolders},
                    {"Clipboard", &Clipboard},
                    {"IO", &IO},
                    {"Guest", &Guest},
                    {"GuestProperties", &GuestProperties}});
}

uint32_t VBOX_Image::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"uuid", &uuid}});
}

uint32_t VBOX_HostDrive::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self, {{"src", &src}});
}

uint32_t VBOX_AttachedDevice::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"Image", &Image}, {"port", &port}, {"type", &type}, {"device", &device}});
}

uint32_t VBOX_StorageController::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"AttachedDevice", &AttachedDevice},
                    {"name", &name},
                    {"type", &type},
                    {"PortCount", &PortCount}});
}

uint32_t VBOX_Machine::ExportMembers(uint32_t flags, VmXMLNode* self) {
  return ExportAll(flags, self,
                   {{"uuid", &uuid},
                    {"name", &name},
                    {"OSType", &OSType},
                    {"MediaRegistry", &MediaRegistry},
                    {"Hardware", &Hardware},
                    {"StorageControllers", &StorageControllers}});
}

uint32_t VBOX_VirtualBox::ExportMembers(uint32_t flags, VmXMLNode* self) {
  if (const uint32_t rc = Fixed(m_log, self, "xmlns", kSettingsNamespace)) return rc;
  if (const uint32_t rc = Fixed(m_log, self, "version", "1.11-windows")) return rc;
  return ExportAll(flags, self, {{"Machine", &Machine}});
}

}  // namespace VM
