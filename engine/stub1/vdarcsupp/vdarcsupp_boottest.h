// SPDX-License-Identifier: GPL-2.0-or-later
// The boot test of an archive kept in virtual disk containers: a virtual
// machine that starts the Windows system of the archive, prepared in the
// folder "BootTest" beside the archive's index file without changing the
// archive. The test drives are differencing drives over the archive's own
// containers (a hypervisor of the archive's container type) or copies of
// the needed partitions made by the export (any other type); the Windows
// system on them gets the boot test utility and is adapted to the virtual
// hardware, and a configuration named "BootTest" is written beside them.
// No machine is started here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

// The name of the test folder, of the test machine and of the default
// action list ("BootTest.xml").
extern const char kVDBootTestName[];

// One device of the test machine: its record and, for a virtual hard
// disk, the container path it names.
struct VM_DEVICE {
  std::unique_ptr<_VIRTUAL_MACHINE_DEVICE> record;
  std::unique_ptr<char[]> text;  // null when none
};

// Appends a device of `type` with its first (subtype), second (value)
// and third (parent) values. A virtual hard disk (type 128) also gets its
// size in sectors, a copy of `text` and the text index *counter, which is
// raised. False when memory runs out (nothing appended).
bool VD_ArcSupp_AddVmDeviceToList(PtrsList<VM_DEVICE>* list, uint32_t type, uint32_t first,
                                  uint32_t second, uint64_t size, const char* text,
                                  uint32_t* counter, uint32_t third);

// The three words that name the hypervisor to the adaptation database, the
// configuration writer and the adaptation: its target, its version and
// its configuration format.
struct VDBootTestWords {
  uint32_t target = 0;
  uint32_t version = 0;
  uint32_t format = 0;
};
// False for a container type no boot test machine uses (not 3, 4 or 8).
bool VD_ArcSupp_BootTestWords(uint32_t hypervisorType, VDBootTestWords* out);

// The guest system code of the machine for a Windows detection word.
uint32_t VD_ArcSupp_BootTestGuestCode(uint32_t windowsWord);

// Whether the machine starts by UEFI: the disk of the boot partition
// starts by UEFI and the system is new enough to.
bool VD_ArcSupp_BootTestUefi(bool diskUefi, uint32_t windowsWord);

// The device list of the test machine: the IDE controller, one virtual
// hard disk per path (of the container type, with the size of the same
// position), the processor, the memory and the network card, the last two
// sized by the Windows version. False when memory runs out.
bool VD_ArcSupp_BootTestDevices(PtrsList<VM_DEVICE>* list, uint32_t hypervisorType,
                                uint32_t windowsWord, const std::vector<std::string>& paths,
                                const std::vector<uint64_t>& sizes);

// The machine description (_VIRTUAL_MACHINE_DESCRIPTION and what follows
// it) of the devices, named "BootTest". Empty when memory runs out.
std::vector<uint8_t> VD_ArcSupp_BootTestMachine(const PtrsList<VM_DEVICE>& devices,
                                                uint32_t guestCode, bool uefi);

// Removes what an earlier boot test left in `folder` (a host folder): its
// test drives ("hdd-<n>" containers), the copy's index, its configuration
// files and the folders a configuration writer makes, then the folder when
// nothing else is left in it. Entries are never followed through links,
// and whatever else the folder holds stays with it. True when the folder
// is gone or was never there.
bool VD_ArcSupp_RemoveBootTestFolder(const std::string& folder);

// Makes the host folder `folder`; one that is there serves when it is a
// folder and no link. False otherwise.
bool VD_ArcSupp_MakeBootTestFolder(const std::string& folder);

// The whole boot test of the open archive `item` for a hypervisor of
// container type `hypervisorType`; `actionList` names the action list that
// installs the boot test utility (empty: "BootTest.xml"), beside the
// engine's own adaptation action file. `log` may be null. A failure
// removes what the test made.
JRV_STATUS VD_ArcSupp_CreateVDArcBootTest(CStubMan* man, VD_Arc::VDArcListItem* item,
                                          uint32_t hypervisorType, const char* actionList,
                                          CLogFile* log);

// The configuration of the test machine written from its request.
JRV_STATUS VD_ArcSupp_WriteBootTestConfig(CStubMan* man, _VIRTUAL_MACHINE_CREATE_CONFIG* block,
                                          uint32_t length);

// The path of the action list a request names: a plain file name (no
// separator, not "." or "..") beside the engine's own adaptation action
// file; the default name when the request's is empty. False for any other
// name.
bool VD_ArcSupp_BootTestActionList(const char* requested, std::string* path);

}  // namespace VD_ArcSupp
