// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskMigration: a disk's system onto another disk that then boots from
// an EFI system partition of its own.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class ICopyHost;

class CDiskMigration {
 public:
  // The migration works on the computer's disks; the host finds the disks
  // its request names.
  CDiskMigration(ICopyHost& host, CComputer& computer) : m_host(host), m_computer(computer) {}

  // A whole disk onto another, leaving room at the start of the target
  // for a new EFI system partition that is then created and formatted;
  // optionally a hybrid MBR, then the boot configuration for the new
  // boot mode. The request is a migration block (`length` bytes).
  JRV_STATUS Run(const void* request, uint32_t length);

 private:
  ICopyHost& m_host;
  CComputer& m_computer;
};
