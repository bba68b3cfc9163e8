// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFVolumeRecognitionDataSection.h"

#include <cstring>

#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFFileSystem.h"

namespace {

// The sequence ends at image block 31 whatever precedes it.
constexpr uint32_t kEndOfRecognitionArea = 32;
// Only these five characters are copied, without a terminating zero, so an identifier must have at
// least five readable bytes.
constexpr uint32_t kIdentifierLength = 5;

// Byte 0 is the structure type, bytes 1 to 5 the identifier and byte 6 the structure version;
// clearing the block first keeps the rest zero.
void FormatStructure(uint8_t* block, const char* identifier) {
  std::memset(block, 0, OBR_LB_SIZE);
  block[0] = 0;
  std::memcpy(block + 1, identifier, kIdentifierLength);
  block[6] = 1;
}

}  // namespace

Cobr_UDFVolumeRecognitionDataSection::Cobr_UDFVolumeRecognitionDataSection(
    Cobr_UDFFileSystem* owner)
    : Cobr_BaseDataSection(owner) {
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_UDFVolumeRecognitionDataSection::Cobr_UDFVolumeRecognitionDataSection(): EXITing "
        "with failure %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// Needs m_FirstLBA set beforehand, because the size is what remains up to the fixed end: with the
// image at 0 and the section at 16, 32 - 16 gives 16 blocks.
int Cobr_UDFVolumeRecognitionDataSection::Precalculate() {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_BaseDataSection::Precalculate(): Object was not initialized. EXITing with failure "
        "%ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!m_Owner) {
    obri_TraceLine(
        "Cobr_BaseDataSection::Precalculate(): Invalid Owner. EXITing with failure %ld ( 0x%X "
        ").\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // The end is exclusive and counted from the image's own start, so an image starting at block
  // 1000 ends this area at 1032.
  const uint32_t end = m_Owner->GetFirstLBA() + kEndOfRecognitionArea;
  // A section placed past block 31 gets no blocks rather than a wrapped size.
  m_SizeInLBs = end > m_FirstLBA ? end - m_FirstLBA : 0;
  return 0;
}

void Cobr_UDFVolumeRecognitionDataSection::FormatBeginningExtendedAreaDescriptor(uint8_t* block) {
  FormatStructure(block, "BEA01");
}

void Cobr_UDFVolumeRecognitionDataSection::FormatNsrDescriptor(uint8_t* block) {
  // The cast relies on the constructor accepting no other owner type; Prepare rejects a null owner
  // before calling this.
  FormatStructure(block, static_cast<Cobr_UDFFileSystem*>(m_Owner)->GetNSRDescriptorStdID());
}

void Cobr_UDFVolumeRecognitionDataSection::FormatTerminatingExtendedAreaDescriptor(uint8_t* block) {
  FormatStructure(block, "TEA01");
}

// Must run before GetData, which copies these buffers without checking that they were filled;
// until then the three descriptor blocks read as zeros.
int Cobr_UDFVolumeRecognitionDataSection::Prepare() {
  if (m_InitStatus || !m_Owner) {
    obri_TraceLine(
        "Cobr_UDFVolumeRecognitionDataSection::Prepare(): Class was not initialized "
        "successfully. EXITing with fail.\n");
    return m_InitStatus ? m_InitStatus : OBR_STATUS_NOT_READY;
  }
  FormatBeginningExtendedAreaDescriptor(m_BEA);
  FormatNsrDescriptor(m_NSR);
  FormatTerminatingExtendedAreaDescriptor(m_TEA);
  return 0;
}

int Cobr_UDFVolumeRecognitionDataSection::GetData(uint32_t lba, void* data,
                                                  _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_UDFVolumeRecognitionDataSection::GetData(LBA=%d; Data=0x%p): EXITing "
        "with failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_INVALID;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_UDFVolumeRecognitionDataSection::GetData(LBA=%d; Data=0x%p): Invalid "
        "data buffer. EXITing with failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  // Covers has excluded blocks before the section, so the subtraction cannot wrap. For a section
  // at 16, block 17 gives index 1, the NSR block, and 19 gives index 3, a zero block.
  const uint32_t index = lba - m_FirstLBA;
  const uint8_t* source = index == 0 ? m_BEA : index == 1 ? m_NSR : index == 2 ? m_TEA : nullptr;
  // Either branch writes a full OBR_LB_SIZE bytes, so the caller's buffer must be at least that
  // large.
  if (source)
    std::memcpy(data, source, OBR_LB_SIZE);
  else
    std::memset(data, 0, OBR_LB_SIZE);
  Describe(info, "UDF Volume Recognition Structures");
  return 0;
}
