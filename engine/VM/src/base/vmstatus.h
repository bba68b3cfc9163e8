// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration library's status codes: 0 for success, 0xA0000Bxx for
// its own failures. Codes of the caller's services are passed on unchanged
// where a function says so.
#pragma once
#include <cstdint>

namespace VM {

inline constexpr uint32_t VM_OK = 0;
// clang-format off
inline constexpr uint32_t
    VM_E_NO_MEMORY        = 0xA0000B01,  // an allocation failed
    VM_E_INVALID          = 0xA0000B02,  // null pointer, value out of range, object not ready
    VM_E_END_OF_RANGE     = 0xA0000B03,  // a stream's byte range is exhausted
    VM_E_UNKNOWN_TYPE     = 0xA0000B04,  // no configuration format has that type code
    VM_E_VMX_DEVICE_TYPE  = 0xA0000B05,  // a device the VMware writer does not make
    VM_E_DRIVE_PARENT     = 0xA0000B06,  // a drive whose parent is not an IDE controller
    VM_E_DEVICE_LIMIT     = 0xA0000B07,  // no free position, or a second one-of-a-kind device
    VM_E_NOT_SUPPORTED    = 0xA0000B08,  // operation not supported
    VM_E_DEVICE_REFUSED   = 0xA0000B09,  // a device type or parent the writer does not accept
    VM_E_STREAM_FULL      = 0xA0000B0A,  // a single byte to an output stream without room
    VM_E_UNKNOWN_HANDLE   = 0xA0000B0C,  // a device handle the configuration does not know
    VM_E_NO_SUCH_DEVICE   = 0xA0000B0E,  // no such device or version in a device tree
    VM_E_FILE_READ        = 0xA0000B30,
    VM_E_FILE_WRITE       = 0xA0000B31,
    VM_E_FILE_FLUSH       = 0xA0000B32,
    VM_E_FILE_OPEN        = 0xA0000B33,
    VM_E_FILE_GET_SIZE    = 0xA0000B34,
    VM_E_FILE_SET_SIZE    = 0xA0000B35,
    VM_E_FILE_GET_TIMES   = 0xA0000B36,
    VM_E_FILE_DELETE      = 0xA0000B37,
    VM_E_FILE_FOLDER      = 0xA0000B38;  // making a folder, or asking whether a path exists
// clang-format on

// What a wrapped file's Close answers when the service's Close failed. It
// lies outside the table above on purpose: callers map it themselves.
inline constexpr uint32_t VM_E_CLOSE_FAILED = 0xFFFFFFFF;

}  // namespace VM
