// SPDX-License-Identifier: GPL-2.0-or-later
// What an archive set reads of its archives' headers: the references that
// lead from a disk archive to its partition archives, and where each
// partition lay on its disk. The headers come from files: the container
// library has bounded their areas, and these readers stay inside them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace polder {
struct IMGHDR;
}

namespace QBF {

// The archive kind of a partition archive (header byte 28).
inline constexpr uint8_t kQbfPartitionArchive = 0;

// Whether a reference record leads to another archive of the set: the
// references to the first and next volume of the archive itself (kinds 0
// and 1) do not.
bool IsSetReference(const uint8_t* record, size_t size);

// The file name a reference record names, after its last '/' or '\':
// the set's archives are looked for in the folder of the archive that was
// opened, wherever the backup once lay. False when that is no file name
// there (empty, "." or "..").
bool SetReferenceName(const uint8_t* record, size_t size, std::string_view* name);

// The first sector a partition archive's partition had on its disk, from
// the partition record in the header's handle area (a 64-bit field in
// formats above 0x20010, a 32-bit one before). False when the header is
// no partition archive's or its handle area is too short for the field.
bool PartStartSector(const polder::IMGHDR* header, uint64_t* start);

}  // namespace QBF
