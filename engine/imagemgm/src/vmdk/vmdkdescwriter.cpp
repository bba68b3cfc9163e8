// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor writer. One routine writes the text and counts it, so the
// length measured beforehand is exactly the length written.
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"

namespace VIM {

namespace {

// Turns a parsed or built result into descriptor text, counts that text, and logs a result's
// values for tracing. WriteCalcSize does the work for both WriteDesc and CalcSize: it sets a
// DescText on top of a TextOut, runs header, extents and data base in that order, then flushes. A
// null stream makes the same pass a pure count. TextOut remembers the first failure and ignores
// what follows, so DescText emits its pieces without checking any status. The trace methods stand
// apart and need only a log.
#define VIM_SOURCE "vmdk/vmdkdesc"

// Pieces of text to the stream (when there is one) and to the count; the
// first failure stops writing.
class TextOut {
 public:
  TextOut(ImFileStream* stream, OMVL::CLog* log) : m_stream(stream), m_log(log) {}

  // All output ends up here, so the status and the count are kept in one place. A piece is counted
  // only after its write succeeded; after a failure the size covers just the pieces before it.
  void Put(const char* text, uint32_t len) {
    if (m_status != 0) return;
    if (m_stream && len > 0) {
      if (uint32_t rc = m_stream->Write(text, len)) {
        m_status = VIM_FAIL(m_log, rc);
        return;
      }
    }
    m_size += len;
  }
  void Put(const char* text) { Put(text, safe_strlen(text)); }
  void Put(char c) { Put(&c, 1); }
  // num2str fills the buffer and returns the length, so no terminator is needed. The 64 characters
  // would hold a 64-bit value even in binary.
  void Number(uint64_t value, uint32_t width = 0, uint8_t radix = 10) {
    char digits[64];
    Put(digits, num2str(value, digits, sizeof digits, width, radix, false));
  }
  // Written character by character up to the terminator.
  void Name(const char* name) {
    // A null name writes nothing, which leaves an empty pair of quotes in the caller's line.
    for (const char* p = name; p && *p; ++p) Put(*p);
  }
  // Flushing can fail although each write succeeded, so the status is final only after this call.
  // It is skipped after an earlier failure, which keeps the first error.
  void Finish() {
    if (m_status == 0 && m_stream) {
      if (uint32_t rc = m_stream->Flush()) m_status = VIM_FAIL(m_log, rc);
    }
  }

  uint32_t Status() const { return m_status; }
  uint32_t Size() const { return m_size; }

 private:
  ImFileStream* m_stream;
  OMVL::CLog* m_log;
  uint32_t m_status = 0;
  uint32_t m_size = 0;
};

// The descriptor's three parts in order: the header lines, the extent
// lines and the disk data base. `lineEnds` packs the line end, the blank
// around '=' in the data base, and the two bytes of a CRLF end.
class DescText {
 public:
  // Unpacks lineEnds from the lowest byte up. The default 0x0A0D200A gives 0x0A as line end, 0x20
  // as blank, and 0x0D 0x0A as the two-character end. The output and the result are held by
  // reference and must outlive this object.
  DescText(TextOut& out, uint32_t lineEnds, const VMDKDescParserResult& result)
      : m_out(out),
        m_result(result),
        m_d(result.info),
        m_crlf((m_d.flags & VMDK_DESC_CRLF) != 0),
        m_lf(static_cast<char>(lineEnds & 0xFF)),
        m_blank(static_cast<char>(lineEnds >> 8 & 0xFF)),
        m_crlfText{static_cast<char>(lineEnds >> 16 & 0xFF),
                   static_cast<char>(lineEnds >> 24 & 0xFF)} {}

  void Header();
  void Extents(uint32_t extentCount);
  void DataBase();

 private:
  // The line end as the descriptor writes it.
  void End() {
    if (m_crlf)
      m_out.Put(m_crlfText, 2);
    else
      m_out.Put(m_lf);
  }
  // One data base line: key = "value".
  template <typename Value>
  void Ddb(const char* key, Value&& value) {
    // The callback runs between the quotes, before this method returns, so the lambdas may capture
    // by reference. With the default blank, heads of 16 comes out as ddb.geometry.heads = "16".
    m_out.Put(key);
    const char junction[4] = {m_blank, '=', m_blank, '"'};
    m_out.Put(junction, 4);
    value();
    m_out.Put('"');
    End();
  }
  void Uuid(const _GUID& g) {
    // Exactly the 36 characters of a UUID's text form, 32 digits and four dashes. There is no room
    // for a terminator, so the returned length is passed on.
    char text[36];
    m_out.Put(text, uuid2str(&g, text));
  }
  void Adapter();
  void Geometry();
  void Uuids();

  TextOut& m_out;
  const VMDKDescParserResult& m_result;
  // Must stay declared before m_crlf: members are initialised in declaration order, and m_crlf is
  // computed from m_d.flags.
  const VMDKDescInfo& m_d;
  const bool m_crlf;
  const char m_lf, m_blank;
  const char m_crlfText[2];
};

void DescText::Header() {
  m_out.Put("# Disk DescriptorFile");
  End();
  // The flag decides, not the value: a version of 0 is written if its flag is set, and a value
  // without its flag is left out. The other flagged keys work the same way.
  if (m_d.flags & VMDK_DESC_VERSION) {
    m_out.Put("version=");
    m_out.Number(m_d.version);
    End();
  }
  if (m_d.flags & VMDK_DESC_CID) {
    m_out.Put("CID=");
    // Hexadecimal, because the reader takes both content identifiers as hexadecimal.
    m_out.Number(m_d.CID, 8, 16);
    End();
  }
  if (m_d.flags & VMDK_DESC_PARENT_CID) {
    m_out.Put("parentCID=");
    m_out.Number(m_d.parentCID, 8, 16);
    End();
  }
  if (m_d.flags & VMDK_DESC_CREATE_TYPE) {
    m_out.Put("createType=\"");
    m_out.Put(CreateTypeWord(m_d.createType));
    m_out.Put('"');
    m_out.Put(m_lf);
  }
  // The hint has no flag; the pointer alone tells whether it exists. An empty but allocated hint
  // still gets its line, with nothing between the quotes.
  if (m_result.parentFileNameHint) {
    m_out.Put("parentFileNameHint=\"");
    m_out.Name(m_result.parentFileNameHint);
    m_out.Put('"');
    End();
  }
  // The header closes with one empty line, or two when line ends are two characters.
  if (m_crlf) End();
  End();
}

// The result does not store its number of records, so extentCount must not exceed the number it
// was allocated for.
void DescText::Extents(uint32_t extentCount) {
  m_out.Put("# Extent description");
  End();
  for (uint32_t i = 0; i < extentCount; ++i) {
    const VMDKDescExtent& e = m_result.extents[i];
    // The fields follow the order in which the reader's ReadExtentFields takes them, for example
    // RW 2048 FLAT "disk.vmdk" 0.
    m_out.Put(AccessWord(e.access));
    m_out.Put(m_blank);
    m_out.Number(e.size);
    m_out.Put(m_blank);
    m_out.Put(ExtentTypeWord(e.type));
    m_out.Put(m_blank);
    m_out.Put('"');
    m_out.Name(e.fileName);
    m_out.Put('"');
    // The reader looks for an offset only behind a FLAT extent, so the other types must not carry
    // one.
    if (e.type == VMDK_EXT_FLAT) {
      m_out.Put(m_blank);
      m_out.Number(e.offset);
    }
    m_out.Put(m_lf);
  }
  End();
}

void DescText::DataBase() {
  if (!m_crlf) {
    // The trailing blank matters. The reader flags another vendor's tool when this title is
    // exactly 20 characters long; with the blank it has 21.
    m_out.Put("# The Disk Data Base ");
    m_out.Put(m_lf);
  }
  m_out.Put("#DDB");
  if (m_crlf)
    End();
  else
    m_out.Put(m_lf);
  // An empty line parts the mark from the keys here; with two-character line ends the keys follow
  // at once.
  if (!m_crlf) End();

  if (m_d.flags & VMDK_DESC_HW_VERSION)
    Ddb("ddb.virtualHWVersion", [&] { m_out.Number(m_d.virtualHWVersion); });
  // Embedded descriptors name the adapter first.
  if (m_d.flags & VMDK_DESC_EMBEDDED) {
    Adapter();
    Geometry();
  } else {
    Geometry();
    Adapter();
  }
  if (m_d.flags & VMDK_DESC_TOOLS_VERSION)
    Ddb("ddb.toolsVersion", [&] { m_out.Number(m_d.toolsVersion); });
  Uuids();
}

void DescText::Adapter() {
  if (m_d.flags & VMDK_DESC_ADAPTER)
    Ddb("ddb.adapterType", [&] { m_out.Put(AdapterWord(m_d.adapterType)); });
}

void DescText::Geometry() {
  if (m_d.flags & VMDK_DESC_CYLINDERS)
    Ddb("ddb.geometry.cylinders", [&] { m_out.Number(m_d.cylinders); });
  if (m_d.flags & VMDK_DESC_HEADS) Ddb("ddb.geometry.heads", [&] { m_out.Number(m_d.heads); });
  if (m_d.flags & VMDK_DESC_SECTORS)
    Ddb("ddb.geometry.sectors", [&] { m_out.Number(m_d.sectors); });
}

// The four UUIDs of a hosted disk, or the one of an ESX disk as 16 bytes.
void DescText::Uuids() {
  // The two identifier kinds exclude each other, and kind 0 writes no line. Within kind 1 each
  // mask bit selects its own key.
  if (m_d.uuidKind == 1) {
    if (m_d.uuidMask & VMDK_UUID_IMAGE) Ddb("ddb.uuid.image", [&] { Uuid(m_d.imageUuid); });
    if (m_d.uuidMask & VMDK_UUID_PARENT) Ddb("ddb.uuid.parent", [&] { Uuid(m_d.parentUuid); });
    if (m_d.uuidMask & VMDK_UUID_MODIFICATION)
      Ddb("ddb.uuid.modification", [&] { Uuid(m_d.modificationUuid); });
    if (m_d.uuidMask & VMDK_UUID_PARENT_MODIFICATION)
      Ddb("ddb.uuid.parentmodification", [&] { Uuid(m_d.parentModificationUuid); });
  } else if (m_d.uuidKind == 2) {
    Ddb("ddb.uuid", [&] {
      // The bytes go out in memory order, not in the grouping of the UUID text form. The separator
      // is a fixed blank, independent of lineEnds.
      const auto* b = reinterpret_cast<const uint8_t*>(&m_d.esxUuid);
      for (int i = 0; i < 16; ++i) {
        if (i > 0) m_out.Put(' ');
        m_out.Number(b[i], 2, 16);
      }
    });
  }
}

}  // namespace

void VMDKDescParser::WriteCalcSize(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                                   const VMDKDescParserResult* result, uint32_t* status,
                                   uint32_t* size) {
  // Status and size are both optional. Size is cleared first, so a null result reports 0 along
  // with the bad argument.
  if (size) *size = 0;
  if (!result) {
    if (status) *status = VIM_E_BAD_ARGUMENT;
    return;
  }
  TextOut out(stream, m_log);
  DescText text(out, lineEnds, *result);
  text.Header();
  text.Extents(extentCount);
  text.DataBase();
  // Must come before the status is read, or a failed flush would go unreported.
  out.Finish();
  if (status) *status = out.Status();
  if (size) *size = out.Size();
}

uint32_t VMDKDescParser::WriteDesc(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                                   const VMDKDescParserResult* result) {
  uint32_t status = 0;
  WriteCalcSize(stream, lineEnds, extentCount, result, &status, nullptr);
  // A null result returns without a log entry. The test on result is needed because a stream could
  // report the same code, and that case is to be logged.
  if (status == VIM_E_BAD_ARGUMENT && !result) return status;
  if (status != 0) return VIM_FAIL(m_log, status);
  return 0;
}

// The size matches a later WriteDesc only for the same lineEnds, extent count and result. A null
// result gives 0.
uint32_t VMDKDescParser::CalcSize(uint32_t lineEnds, uint32_t extentCount,
                                  const VMDKDescParserResult* result) {
  uint32_t size = 0;
  WriteCalcSize(nullptr, lineEnds, extentCount, result, nullptr, &size);
  return size;
}

void VMDKDescParser::TraceBaseInfo(const VMDKDescInfo* d) {
  if (!m_log || !d) return;
  OMVL::CLog* log = m_log;
  // Passing null to %s is undefined, so a value without a word is logged as an empty string.
  auto word = [](const char* w) { return w ? w : ""; };
  if (d->flags & VMDK_DESC_VERSION)
    log->AddMessage("version:                      0x%08x", d->version);
  else
    log->AddMessage("version:                      <not specified>");
  if (d->flags & VMDK_DESC_CID)
    log->AddMessage("CID:                          0x%08x", d->CID);
  else
    log->AddMessage("CID:                          <not specified>");
  if (d->flags & VMDK_DESC_PARENT_CID)
    log->AddMessage("parentCID:                    0x%08x", d->parentCID);
  else
    log->AddMessage("parentCID:                    <not specified>");
  if (d->flags & VMDK_DESC_CREATE_TYPE)
    log->AddMessage("createType:                   %s", word(CreateTypeWord(d->createType)));
  else
    log->AddMessage("createType:                   <not specified>");
  if (d->flags & VMDK_DESC_ADAPTER)
    log->AddMessage("ddb.adapterType:              %s", word(AdapterWord(d->adapterType)));
  if (d->flags & VMDK_DESC_CYLINDERS)
    log->AddMessage("ddb.geometry.cylinders:       0x%08x", d->cylinders);
  if (d->flags & VMDK_DESC_HEADS) log->AddMessage("ddb.geometry.heads:           0x%08x", d->heads);
  if (d->flags & VMDK_DESC_SECTORS)
    log->AddMessage("ddb.geometry.sectors:         0x%08x", d->sectors);
  if (d->flags & VMDK_DESC_HW_VERSION)
    log->AddMessage("ddb.virtualHWVersion:         0x%08x", d->virtualHWVersion);
  if (d->flags & VMDK_DESC_TOOLS_VERSION)
    log->AddMessage("ddb.toolsVersion:             0x%08x", d->toolsVersion);
  if (d->uuidKind == 1 || d->uuidKind == 2) {
    // Without memory only the identifier lines are left out; the closing messages still follow.
    auto* text = static_cast<char*>(m_mm->Malloc(128));
    if (text) {
      auto line = [&](const char* format, const _GUID& g) {
        // uuid2str returns the length, which is where %s needs the terminator.
        text[uuid2str(&g, text)] = 0;
        log->AddMessage(format, text);
      };
      if (d->uuidKind == 1) {
        if (d->uuidMask & VMDK_UUID_IMAGE) line("ddb.uuid.image:               %s", d->imageUuid);
        if (d->uuidMask & VMDK_UUID_PARENT) line("ddb.uuid.parent:              %s", d->parentUuid);
        if (d->uuidMask & VMDK_UUID_MODIFICATION)
          line("ddb.uuid.modification:        %s", d->modificationUuid);
        if (d->uuidMask & VMDK_UUID_PARENT_MODIFICATION)
          line("ddb.uuid.parentmodification:  %s", d->parentModificationUuid);
      } else {
        // Logged in the UUID text form, unlike the list of single bytes the writer puts in the
        // descriptor.
        line("ddb.uuid:                     %s", d->esxUuid);
      }
      m_mm->Free(text);
    }
  }
  if (d->flags & VMDK_DESC_ERRORS) log->AddMessage("Errors were found while parsing!");
  // The vendor message takes precedence; with both flags set the older version is not mentioned.
  if (d->flags & VMDK_DESC_OTHER_VENDOR)
    log->AddMessage("Disk looks like created by another vendor's tool!");
  else if (d->flags & VMDK_DESC_OLD_LIBRARY)
    log->AddMessage("Disk looks like created by previous VIM version!");
}

void VMDKDescParser::TraceExtentInfo(const VMDKDescExtent* e) {
  if (!m_log || !e) return;
  auto word = [](const char* w) { return w ? w : ""; };
  m_log->AddMessage("Access:                       %s", word(AccessWord(e->access)));
  // The cast fits the argument to %llx, since uint64_t is unsigned long on some platforms.
  m_log->AddMessage("Size:                         0x%016llx",
                    static_cast<unsigned long long>(e->size));
  m_log->AddMessage("Type:                         %s", word(ExtentTypeWord(e->type)));
  if (e->type == VMDK_EXT_FLAT) {
    // Room for the 64 characters num2str may use plus the terminator; a 64-bit decimal needs at
    // most 20 digits.
    auto* text = static_cast<char*>(m_mm->Malloc(65));
    if (!text) return;
    text[num2str(e->offset, text, 64, 0, 10, false)] = 0;
    m_log->AddMessage("Offset:                       %s", text);
    m_mm->Free(text);
  }
}

}  // namespace VIM

#undef VIM_SOURCE
