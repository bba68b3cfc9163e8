// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionToZipCopy: the files of a partition, or of one folder of it,
// copied into a zip archive file on a host path or on a partition of the
// model, through the file-system library.
#pragma once

#include "mirel/errorcodes.h"

class CComputer;
class ICopyHost;
struct _COPY_PARTITION_TO_ZIP_INFO;

class CPartitionToZipCopy {
 public:
  // The copy works on the computer's partitions; the host finds the
  // source and the archive's place that the request names.
  CPartitionToZipCopy(ICopyHost& host, CComputer& computer) : m_host(host), m_computer(computer) {}

  // Copies the files the request names into its archive; progress runs
  // from startPercent to endPercent. The archive is written under a
  // temporary name and takes the asked one only when complete.
  JRV_STATUS Run(_COPY_PARTITION_TO_ZIP_INFO* request, float startPercent, float endPercent);

 private:
  ICopyHost& m_host;
  CComputer& m_computer;
};
