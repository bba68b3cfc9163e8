// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the file-system driver library family. They travel
// unchanged through the bridge, the RW blocks and the cipher library; the
// engine turns them into its own codes with MapOMVLError.
#pragma once
#include <cstdint>

namespace OMVL {

inline constexpr uint32_t OMVL_OK = 0,

                          // Every code of the family has all of these bits set.
    OMVL_E_FAMILY = 0xA0000100,

                          OMVL_E_BAD_PARAMETER = 0xA0000101,  // bad argument, name not convertible
    OMVL_E_NO_DEVICE = 0xA0000103,                            // the block device is gone
    OMVL_E_UNKNOWN_FS = 0xA0000106,                           // no known file system there
    OMVL_E_NO_MEMORY = 0xA0000107, OMVL_E_READ_FILE = 0xA0000108, OMVL_E_INVALID_PATH = 0xA0000109,
                          OMVL_E_BAD_HANDLE = 0xA000010A,  // open file without internal handle
    OMVL_E_NOT_FOUND = 0xA000010B, OMVL_E_READ_DATA = 0xA000010C,
                          OMVL_E_WRITE_FILE = 0xA000010D,  // also a short write while copying
    OMVL_E_NO_MORE_ENTRIES = 0xA000010E,                   // end of a listing, mask does not match
    OMVL_E_EXISTS = 0xA000010F,
                          OMVL_E_NO_VOLUME = 0xA0000111,  // no manager, or a handle without volume
    OMVL_E_FILE_ACCESS = 0xA0000113,
                          OMVL_E_BAD_STATE = 0xA0000119,  // internal state does not agree
    // A write to the volume's device failed. The engine tells it as a write
    // failure ("Unable to write file"), as the image layers' failed writes.
    OMVL_E_WRITE = OMVL_E_WRITE_FILE,
                          // A check found clusters claimed twice; the engine's answer sends the
                          // user to the system's own checker.
    OMVL_E_CROSS_LINKED = 0xA000011C, OMVL_E_IS_FOLDER = 0xA000011F,
                          OMVL_E_ACCESS_DENIED =
                              0xA0000120,  // the block's mode forbids the transfer
    OMVL_E_NO_SPACE = 0xA0000123, OMVL_E_NOT_SUPPORTED = 0xA0000124,
                          OMVL_E_BUFFER_TOO_SMALL = 0xA0000125,
                          OMVL_E_MORE_DATA = 0xA0000126,  // the answer holds only the beginning
    OMVL_E_BROKEN_BY_USER = 0xA0000128, OMVL_E_JOURNAL_NOT_EMPTY = 0xA000012B,
                          OMVL_E_VOLUMES_MISMATCH = 0xA0000131, OMVL_E_CANCELLED = 0xA0000132,
                          // The file system says it is longer than the block it lies on: the
                          // partition was cut short, or the volume reaches into its neighbour.
    OMVL_E_VOLUME_TRUNCATED = 0xA0000133,
                          // A file system's signature is there, but its own structures are too
                          // damaged to mount it.
    OMVL_E_DAMAGED_FS = 0xA0000134,

                          OMVL_E_UNDEFINED = 0xFFFFFFFF;

}  // namespace OMVL
