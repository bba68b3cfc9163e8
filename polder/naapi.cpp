// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/naapi.h"

#include <new>

namespace {

using polder::CHDArchive;

// Runs `work`; an exception thrown inside (memory for a name or a list)
// becomes the status the engine knows for it.
template <typename F>
uint32_t Guard(F&& work) {
  // Gives the engine flat C calls over CHDArchive objects. Create and open build an object and
  // hand it out as the handle only after success, deleting it on a failure status; the other calls
  // borrow the handle until naCloseArch deletes it, after which it must not be used again. Work
  // that may throw runs inside Guard, which turns an exception into a status before it can cross
  // the C boundary. The bad_alloc handler has to stand ahead of the catch-all, or a lack of memory
  // would be reported as an internal error.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  } catch (...) {
    return JRV_E_INTERNAL;
  }
}

}  // namespace

uint32_t naGetLibVer(uint32_t* version) {
  if (version != nullptr) *version = polder::kArchiveVersion;
  return JRV_OK;
}

uint32_t naCrtArch(const polder::archprms_* params, const polder::IMGHDR* header, NAHANDLE templ,
                   NAHANDLE base, NAHANDLE* handle) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  *handle = nullptr;
  return Guard([&]() -> uint32_t {
    // The nothrow form covers the memory of the object itself; what its constructor or
    // CreateArchive throws goes to Guard.
    auto* arc = new (std::nothrow) CHDArchive();
    if (arc == nullptr) return JRV_E_NO_MEMORY;
    const JRV_STATUS st = arc->CreateArchive(params, header, templ, base);
    if (st != JRV_OK) {
      delete arc;
      return st;
    }
    *handle = arc;
    return JRV_OK;
  });
}

uint32_t naOpenArch(const polder::archprms_* params, polder::IMGHDR** headerOut, NAHANDLE* handle,
                    NAHANDLE base, uint32_t openMode) {
  if (handle != nullptr) *handle = nullptr;
  return Guard([&]() -> uint32_t {
    auto* arc = new (std::nothrow) CHDArchive();
    if (arc == nullptr) return JRV_E_NO_MEMORY;
    const JRV_STATUS st = arc->OpenArchive(params, headerOut, base, nullptr, openMode);
    // A null handle is not refused up front: the archive is opened and deleted again, and the
    // caller gets the open's own failure or, had it succeeded, JRV_E_ARCHIVE_BAD_PARAM.
    if (st != JRV_OK || handle == nullptr) {
      delete arc;
      return st != JRV_OK ? st : JRV_E_ARCHIVE_BAD_PARAM;
    }
    *handle = arc;
    return JRV_OK;
  });
}

uint32_t naReadHeader(NAHANDLE handle, polder::IMGHDR** headerOut) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  return Guard([&] { return handle->ReadHeader(headerOut); });
}

uint32_t naUpdtArchHdr(NAHANDLE handle, const polder::IMGHDR* header) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  return Guard([&] { return handle->UpdateHeader(header); });
}

polder::IMGHDR* naGetRawHeader(NAHANDLE handle) {
  return handle != nullptr ? handle->GetRawHeader() : nullptr;
}

// Needs no handle, since FreeBuffer is called on the class.
uint32_t naFreeBuffer(void** buffer) { return CHDArchive::FreeBuffer(buffer); }

uint32_t naCloseArch(NAHANDLE handle) {
  return Guard([&]() -> uint32_t {
    // Deleting null does nothing, so closing a null handle returns JRV_OK.
    delete handle;
    return JRV_OK;
  });
}

uint32_t naGetCallbackError(NAHANDLE handle) {
  return handle != nullptr ? handle->GetCallbackError() : JRV_E_ARCHIVE_BAD_PARAM;
}

uint32_t naArchRW(int32_t direction, NAHANDLE handle, polder::imgblk_* header, uint8_t** bitmap,
                  uint8_t* buffer, uint32_t* size) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  return Guard([&]() -> uint32_t {
    if (direction == 0) return handle->SequenceReadBlock(header, bitmap, buffer, size);
    // A write may come without a bitmap: a null `bitmap` is passed on as a null pointer instead of
    // being dereferenced.
    if (direction == 1)
      return handle->SequenceWriteBlock(header, bitmap != nullptr ? *bitmap : nullptr, buffer,
                                        size);
    return JRV_E_ARCHIVE_BAD_PARAM;
  });
}

uint32_t naArchAbsRWInit(NAHANDLE handle) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  return Guard([&] { return handle->DirectAccessInit(); });
}

uint32_t naArchAbsRW2(int32_t direction, NAHANDLE handle, uint32_t sectorLow, uint32_t sectorHigh,
                      uint32_t count, uint8_t* buffer, uint32_t* countOut) {
  if (handle == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give sector 0x100000002.
  const uint64_t sector = (uint64_t{sectorHigh} << 32) | sectorLow;
  return Guard(
      [&] { return handle->ReadWriteSectorsFull(direction, sector, count, buffer, countOut); });
}

uint32_t naArchAbsRW(int32_t direction, NAHANDLE handle, uint32_t sectorLow, uint32_t sectorHigh,
                     uint32_t count, uint8_t* buffer) {
  return naArchAbsRW2(direction, handle, sectorLow, sectorHigh, count, buffer, nullptr);
}

// The handle is ignored, so even a null one gets 1.
uint32_t naGetDisksCount(NAHANDLE /*handle*/) { return 1; }

const uint8_t* naGetDiskInfo(NAHANDLE handle, uint32_t /*index*/) {
  if (handle == nullptr) return nullptr;
  // Guard returns a status and this function a pointer, so it catches for itself and reports a
  // failure as null.
  try {
    return handle->GetDiskInfo();
  } catch (...) {
    return nullptr;
  }
}
