// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a disk image under qemu, as a machine's firmware would, and
// reading what it prints on its serial port: the judge of boot code and of
// tables a firmware must still understand. The image is opened with
// snapshot=on, so a boot never changes it.
#pragma once
#include <string>

#include "testsupport/command.h"

namespace vxtest {

enum class Firmware {
  kBios,  // SeaBIOS, qemu's default: the MBR's boot code runs
  kUefi,  // OVMF: the EFI system partition's loader runs
};

// The firmware files qemu needs for `firmware`, as Debian's ovmf installs
// them; empty for the BIOS.
inline std::string FirmwareCode(Firmware firmware) {
  return firmware == Firmware::kUefi ? "/usr/share/OVMF/OVMF_CODE_4M.fd" : "";
}

// Starts `image` under `firmware` and gives what the serial port printed
// until `marker` appeared or about 40 s passed. `work` holds the serial
// log and, for OVMF, a copy of its variable store (the firmware writes
// its boot entries there).
inline std::string BootSerial(const std::string& image, const std::string& work,
                              const std::string& marker, Firmware firmware = Firmware::kBios) {
  const std::string serial = work + "/serial.txt";
  std::string machine = "-m 64";
  std::string prepare = "rm -f " + ShellQuote(serial) + "; ";
  if (firmware == Firmware::kUefi) {
    const std::string vars = work + "/ovmf_vars.fd";
    prepare += "cp /usr/share/OVMF/OVMF_VARS_4M.fd " + ShellQuote(vars) + " || exit 1; ";
    machine = "-m 256 -machine q35 -drive if=pflash,format=raw,readonly=on,file=" +
              FirmwareCode(firmware) + " -drive if=pflash,format=raw,file=" + ShellQuote(vars);
  }
  return RunShell(
      prepare + "timeout 60 qemu-system-x86_64 " + machine +
      " -display none -no-reboot -drive file=" + ShellQuote(image) +
      ",format=raw,if=ide,snapshot=on -serial file:" + ShellQuote(serial) +
      " -monitor none 2>/dev/null & q=$!; for i in $(seq 1 80); do sleep 0.5; grep -q " +
      ShellQuote(marker) + " " + ShellQuote(serial) +
      " 2>/dev/null && break; done; kill $q 2>/dev/null; wait $q 2>/dev/null; cat " +
      ShellQuote(serial) + " 2>/dev/null");
}

// Whether the disk started under `firmware` printed `marker`.
inline bool BootsTo(const std::string& image, const std::string& work, const std::string& marker,
                    Firmware firmware = Firmware::kBios) {
  return BootSerial(image, work, marker, firmware).find(marker) != std::string::npos;
}

}  // namespace vxtest
