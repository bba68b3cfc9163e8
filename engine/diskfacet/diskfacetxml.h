// SPDX-License-Identifier: GPL-2.0-or-later
// The disk-facet document: one planned copy of a disk's partitioning (the
// source facet, the options of the calculation, the target facet it gave)
// as XML, built in memory and read back from memory. The file around it is
// CDiskFacetFile's.
//
// A document read back is outside data: a file may have been edited or
// made by anyone, so the reader bounds what it takes (the document's size,
// the records of a facet, each number to its width) and refuses a
// file-system name it does not know.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/diskfacet/copydiskoptions.h"
#include "engine/fdisk/copydisk.h"
#include "mirel/errorcodes.h"

namespace diskfacet {

inline constexpr size_t kMaxDocumentBytes = size_t{16} << 20;
inline constexpr uint32_t kMaxRecords = 1024;  // per facet

// The whole document into *out; JRV_E_INTERNAL when the writer fails.
JRV_STATUS BuildDocument(const FDISK::DISK_PARTITIONING_FACET* source,
                         const FDISK::DISK_PARTITIONING_FACET* target,
                         const DISK_PARTITIONING_CALCULATE_OPTIONS* options, std::string* out);

// The three records of a document. On success the caller owns them
// (FreeFacet, FreeOptions); on failure (JRV_E_READ_FILE, JRV_E_NO_MEMORY)
// nothing is handed out.
JRV_STATUS ParseDocument(const char* data, size_t size, FDISK::DISK_PARTITIONING_FACET** source,
                         FDISK::DISK_PARTITIONING_FACET** target,
                         DISK_PARTITIONING_CALCULATE_OPTIONS** options);

void FreeFacet(FDISK::DISK_PARTITIONING_FACET* facet);
void FreeOptions(DISK_PARTITIONING_CALCULATE_OPTIONS* options);

// libxml2's process-wide clean-ups, run after every document.
void CleanupLibrary();

}  // namespace diskfacet
