// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/hypervdeviceelements.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

uint32_t Hyper_DeviceType::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"VDEVVersion", &VDEVVersion}});
}

uint32_t Hyper_Connection::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element,
                   {{"AltPortName", &AltPortName},
                    {"AltSwitchName", &AltSwitchName},
                    {"AuthorizationScope", &AuthorizationScope},
                    {"ChimneyOffloadWeight", &ChimneyOffloadWeight},
                    {"PoolId", &PoolId},
                    {"PreventIPSpoofing", &PreventIPSpoofing},
                    {"TestReplicaPoolId", &TestReplicaPoolId},
                    {"TestReplicaSwitchName", &TestReplicaSwitchName}});
}

uint32_t Hyper_SyntheticEthernetController::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element,
                   {{"VDEVVersion", &VDEVVersion},
                    {"ChannelInstanceGuid", &ChannelInstanceGuid},
                    {"ClusterMonitored", &ClusterMonitored},
                    {"Connection", &Connection},
                    {"FriendlyName", &FriendlyName},
                    {"IsConnected", &IsConnected},
                    {"MacAddress", &MacAddress},
                    {"MacAddressIsStatic", &MacAddressIsStatic},
                    {"PortName", &PortName},
                    {"SwitchName", &SwitchName},
                    {"VpciInstanceGuid", &VpciInstanceGuid}});
}

uint32_t Hyper_Drive::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"pathname", &pathname}, {"type", &type}});
}

uint32_t Hyper_Controller::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(flags, element, {{"drive", &drive}});
}

uint32_t Hyper_ControllersNode::ExportMembers(uint32_t flags, VmXMLNode* element) {
  return ExportAll(
      flags, element,
      {{"VDEVVersion", &VDEVVersion}, {"version", &version}, {"controller", &controller}});
}

uint32_t Hyper_ScsiControllersNode::ExportMembers(uint32_t flags, VmXMLNode* element) {
  if (const uint32_t rc = Hyper_ControllersNode::ExportMembers(flags, element))
    return Report(m_log, rc);
  return ExportAll(flags, element, {{"ChannelInstanceGuid", &ChannelInstanceGuid}});
}

}  // namespace VM
