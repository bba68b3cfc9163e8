// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/vmx/vmxtables.h"

namespace VM {

// clang-format off
const VmxGuestRow a_guestOS[69] = {
    {1, "darwin", 0}, {2, "dos", 0}, {3, "freebsd", 0}, {4, "freebsd-64", 0},
    {5, "other", 0}, {6, "other-64", 0}, {7, "netware4", 0}, {8, "netware4", 0},
    {9, "netware4", 0}, {10, "solaris6", 0}, {11, "solaris7", 0}, {12, "solaris8", 0},
    {13, "solaris9", 0}, {14, "solaris10", 0}, {15, "solaris10-64", 0}, {16, "linux", 0},
    {17, "mandrake", 0}, {18, "mandrake-64", 0}, {19, "mandriva-64", 0}, {20, "nld9", 0},
    {21, "other24xlinux", 0}, {22, "other24xlinux-64", 0}, {23, "other26xlinux", 0},
    {24, "other26xlinux-64", 0}, {25, "otherlinux", 0}, {26, "otherlinux-64", 0},
    {27, "redhat", 0}, {28, "rhel2", 0}, {29, "rhel3", 0}, {30, "rhel3-64", 0},
    {31, "rhel4", 0}, {32, "rhel4-64", 0}, {33, "sjds", 0}, {34, "suse", 0},
    {35, "suse-64", 0}, {36, "sles", 0}, {37, "sles-64", 0}, {38, "turbolinux", 0},
    {39, "ubuntu", 0}, {40, "ubuntu-64", 0}, {41, "win2000advserv", 0},
    {42, "win2000pro", 1}, {43, "win2000serv", 2}, {44, "win31", 0}, {45, "win95", 0},
    {46, "win98", 0}, {47, "winme", 0}, {48, "winnt", 0}, {49, "winnetenterprise", 0},
    {50, "winnetenterprise-64", 0}, {51, "winnetbusiness", 0}, {52, "winnetstandard", 5},
    {53, "winnetstandard-64", 6}, {54, "winnetweb", 0}, {55, "longhorn", 0},
    {56, "longhorn-64", 0}, {57, "winxphome", 0}, {58, "winxppro", 3},
    {59, "winxppro-64", 4}, {60, "winvista", 7}, {61, "winvista-64", 8},
    {62, "windows7", 11}, {63, "windows7-64", 12}, {64, "windows7srv-64", 13},
    {65, "windows8", 14}, {66, "windows8-64", 15}, {67, "windows8srv-64", 16},
    {68, "os2experimental", 0}, {69, "vmkernel", 0},
};

// Rows read system, guest id, lowest config version: {3, 58, 7} maps system 3 to "winxppro" from
// version 7 on. It is no plain inverse of a_guestOS: systems 14, 17 and 20 share guest 65, whose
// own row names 14.
const VmxStdOsRow a_stdOS[23] = {
    {0, 5, 0},   {1, 42, 7},  {2, 43, 7},  {3, 58, 7},  {4, 59, 7},  {5, 49, 7},
    {6, 50, 7},  {7, 60, 8},  {8, 61, 8},  {9, 55, 8},  {10, 56, 8}, {11, 62, 8},
    {12, 63, 8}, {13, 64, 8}, {14, 65, 8}, {15, 66, 8}, {16, 67, 8}, {17, 65, 8},
    {18, 66, 8}, {19, 67, 8}, {20, 65, 8}, {21, 66, 8}, {22, 67, 8},
};

const VmxCodeName a_productCompatibility[2] = {{1, "hosted"}, {2, "esx"}};
// The .vmx writer leaves out code 1 and writes the other names as they stand.
const VmxCodeName a_fileType[3] = {{1, "device"}, {2, "file"}, {3, "pipe"}};
const VmxCodeName a_connectionType[4] = {{1, "bridged"}, {2, "hostonly"}, {3, "nat"},
                                         {4, "custom"}};
// One table serves network cards and SCSI controllers alike, as both use the key ".virtualDev";
// the codes must therefore stay distinct across the two.
const VmxCodeName a_virtualDev[7] = {{1, "vlance"}, {2, "vmxnet"}, {3, "e1000"},
                                     {4, "buslogic"}, {5, "lsilogic"}, {6, "lsisas1068"},
                                     {7, "pvscsi"}};
// The rows are not in code order, which is harmless because CodeName compares codes and does not
// index.
const VmxCodeName a_endPoint[2] = {{2, "server"}, {1, "client"}};
// Code 1 must stay in step with kVmxAtaHardDisk, which the .vmx writer puts in place of code 5 for
// IDE disks.
const VmxCodeName a_deviceType[7] = {{1, "ata-hardDisk"}, {2, "atapi-cdrom"}, {3, "cdrom-raw"},
                                     {4, "cdrom-image"},  {5, "disk"},        {6, "scsi-hardDisk"},
                                     {7, "scsi-passthru"}};
// clang-format on

const VmxGuestRow* FindGuest(uint32_t id) {
  // A linear search by id, so the row order is free. The pointer refers to a constant table and
  // stays valid for the whole run.
  for (const auto& row : a_guestOS)
    if (row.id == id) return &row;
  // Id 0 and ids above 69 end here; the .vmx writer then emits an empty guestOS value.
  return nullptr;
}

}  // namespace VM
