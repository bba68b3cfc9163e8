// SPDX-License-Identifier: GPL-2.0-or-later
// Engine status codes: the engine's error vocabulary. Every engine function
// returns one of these 32-bit values; 0 is success. libmirel gives each its
// text (errors_table.cpp), and its settings reader answers with them too,
// so the names live here, below the engine.
//
// Add a name here when a code is used in more than one place; a code used
// once may stay a literal with a comment.
#pragma once
#include <cstdint>

using JRV_STATUS = uint32_t;

enum : uint32_t {
  JRV_OK = 0,

  JRV_E_NO_FREE_SPACE      = 0x10003,  // no free space for the partition
  JRV_E_NO_FREE_ENTRY      = 0x10004,  // no free primary slot
  JRV_E_BAD_PARTITION_ID   = 0x10005,
  JRV_E_NO_SUCH_DISK       = 0x10011,  // invalid drive specified
  JRV_E_UNKNOWN_FS_TYPE    = 0x10013,  // unsupported file system
  JRV_E_INCOMPATIBLE_DATA  = 0x10014,
  JRV_E_FS_ALLOCATION      = 0x10018,  // file system has allocation errors
  JRV_E_NO_MEMORY          = 0x1001A,
  JRV_E_SYSTEM             = 0x1001B,  // a system call failed
  JRV_E_INTERNAL           = 0x10022,
  JRV_E_FILE_IO            = 0x10023,  // file cannot be opened, read or written
  JRV_E_DISK_IO            = 0x10090,  // a sector transfer failed
  JRV_E_BROKEN_BY_USER     = 0x10091,
  JRV_E_NOT_SUPPORTED      = 0x10093,  // action unknown or not supported
  JRV_E_NOT_IMPLEMENTED    = 0x100A4,  // this operation is not implemented
  JRV_E_NOT_INITIALIZED    = 0x11001,  // no engine manager
  JRV_E_BAD_OBJECT_TYPE    = 0x11006,
  JRV_E_DISK_NOT_FOUND     = 0x11008,
  JRV_E_DISK_NOT_VALID     = 0x11009,
  JRV_E_BAD_PARAMETER      = 0x1100A,
  JRV_E_RESTART_NEEDED     = 0x1100B,
  JRV_E_BAD_COMPUTER       = 0x1100F,
  JRV_E_PARAM_TOO_SMALL    = 0x1101A,
  JRV_E_VIRTUAL_PARTITION  = 0x11032,  // task over a partition with no physical one
  JRV_E_VSS_UNAVAILABLE    = 0x11113,
  JRV_E_OTHER_IO_IN_USE    = 0x11114,  // another access kind of the volume is open
  JRV_E_CANT_INIT_VOLUME_OMVL = 0x11126,  // no volume object of the file-system library
  JRV_E_DISK_NOT_INITED    = 0x11120,  // no identity in the record and no disk
  JRV_E_DISK_COLLISION     = 0x11121,  // more than one disk has the identity
  JRV_E_PROTECTED          = 0x12000,  // can't modify protected partition
  JRV_E_INVALID_FOR_OBJECT = 0x12002,  // operation is invalid for this object
  JRV_E_RESTART_LOG_MISSING = 0x12001,

  // Optical-disc library statuses as the engine reports them.
  JRV_E_DEVICE_IO          = 0x11010,  // "Device I/O error"
  JRV_E_SERVICE_EXCEPTION  = 0x11011,
  JRV_E_BAD_BUFFER         = 0x11012,
  JRV_E_BUSY               = 0x11013,
  JRV_E_NO_MEDIA           = 0x11014,
  JRV_E_ILLEGAL_STATE      = 0x11015,  // "Illegal server state"
  JRV_E_PARTIAL            = 0x11016,  // "Partial file or operation"
  JRV_E_FILE_TOO_LONG      = 0x11017,
  JRV_E_UNDEFINED          = 0x11018,  // "Undefined error"
  JRV_E_SESSION_INTERNAL   = 0x10098,  // optical session internal error, see obr.log
};
