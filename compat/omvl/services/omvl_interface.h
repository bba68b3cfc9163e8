// SPDX-License-Identifier: GPL-2.0-or-later
// A registry of services by identifier, handed across a boundary as one
// pointer: whoever receives it asks for a service that its caller did not
// pass directly. The object belongs to whoever made it and ends with
// Release.
#pragma once
#include <cstdint>

namespace OMVL {

// Identifiers of the services a registry may hold.
inline constexpr uint32_t SERVICE_ID_MEMORY = 64001;    // CMemoryManager
inline constexpr uint32_t SERVICE_ID_STRINGS = 64002;   // CStrings
inline constexpr uint32_t SERVICE_ID_TIME = 64003;      // CTime
inline constexpr uint32_t SERVICE_ID_MESSAGE = 64004;   // IMessage
inline constexpr uint32_t SERVICE_ID_THREAD = 64006;    // IUThread
inline constexpr uint32_t SERVICE_ID_FILEIO = 64008;    // IFileIo
inline constexpr uint32_t SERVICE_ID_COMPRESS = 64009;  // ICompressIo
inline constexpr uint32_t SERVICE_ID_CRYPT = 64010;     // ICryptIo
inline constexpr uint32_t SERVICE_ID_HASH = 64011;      // IHash
inline constexpr uint32_t SERVICE_ID_DEDUP = 64012;     // IFileBlockDedupServer

class IInterface {
 public:
  virtual void Release() = 0;
  // The service registered under id, null when there is none.
  virtual void* QueryInterface(uint32_t id) = 0;
  // Registers service under id; a status of the family, 0 on success.
  virtual uint32_t SetInterface(uint32_t id, void* service) = 0;

 protected:
  ~IInterface() = default;
};

}  // namespace OMVL
