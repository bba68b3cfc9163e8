// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor writer. One routine writes the text and counts it, so the
// length measured beforehand is exactly the length written.
#include <cstring>

#include "engine/imagemgm/src/base/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"

namespace VIM {

namespace {

constexpr char kVimSource[] = "vmdk/vmdkdesc";

// Pieces of text to the stream (when there is one) and to the count; the
// first failure stops writing.
class TextOut {
 public:
  TextOut(ImFileStream* stream, OMVL::CLog* log) : m_stream(stream), m_log(log) {}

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
  void Number(uint64_t value, uint32_t width = 0, uint8_t radix = 10) {
    char digits[64];
    Put(digits, num2str(value, digits, sizeof digits, width, radix, false));
  }
  // Written character by character up to the terminator.
  void Name(const char* name) {
    for (const char* p = name; p && *p; ++p) Put(*p);
  }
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

}  // namespace

void VMDKDescParser::WriteCalcSize(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                                   const VMDKDescParserResult* result, uint32_t* status,
                                   uint32_t* size) {
  if (size) *size = 0;
  if (!result) {
    if (status) *status = VIM_E_BAD_ARGUMENT;
    return;
  }
  const VMDKDescInfo& d = result->info;
  const bool crlf = (d.flags & VMDK_DESC_CRLF) != 0;
  const char L = static_cast<char>(lineEnds & 0xFF);
  const char B = static_cast<char>(lineEnds >> 8 & 0xFF);
  const char crlfText[2] = {static_cast<char>(lineEnds >> 16 & 0xFF),
                            static_cast<char>(lineEnds >> 24 & 0xFF)};
  TextOut out(stream, m_log);
  auto E = [&] {
    if (crlf)
      out.Put(crlfText, 2);
    else
      out.Put(L);
  };
  auto ddb = [&](const char* key, auto&& value) {
    out.Put(key);
    const char junction[4] = {B, '=', B, '"'};
    out.Put(junction, 4);
    value();
    out.Put('"');
    E();
  };

  out.Put("# Disk DescriptorFile");
  E();
  if (d.flags & VMDK_DESC_VERSION) {
    out.Put("version=");
    out.Number(d.version);
    E();
  }
  if (d.flags & VMDK_DESC_CID) {
    out.Put("CID=");
    out.Number(d.CID, 8, 16);
    E();
  }
  if (d.flags & VMDK_DESC_PARENT_CID) {
    out.Put("parentCID=");
    out.Number(d.parentCID, 8, 16);
    E();
  }
  if (d.flags & VMDK_DESC_CREATE_TYPE) {
    out.Put("createType=\"");
    out.Put(CreateTypeWord(d.createType));
    out.Put('"');
    out.Put(L);
  }
  if (result->parentFileNameHint) {
    out.Put("parentFileNameHint=\"");
    out.Name(result->parentFileNameHint);
    out.Put('"');
    E();
  }
  if (crlf) E();
  E();
  out.Put("# Extent description");
  E();
  for (uint32_t i = 0; i < extentCount; ++i) {
    const VMDKDescExtent& e = result->extents[i];
    out.Put(AccessWord(e.access));
    out.Put(B);
    out.Number(e.size);
    out.Put(B);
    out.Put(ExtentTypeWord(e.type));
    out.Put(B);
    out.Put('"');
    out.Name(e.fileName);
    out.Put('"');
    if (e.type == VMDK_EXT_FLAT) {
      out.Put(B);
      out.Number(e.offset);
    }
    out.Put(L);
  }
  E();
  if (!crlf) {
    out.Put("# The Disk Data Base ");
    out.Put(L);
  }
  out.Put("#DDB");
  if (crlf)
    E();
  else
    out.Put(L);
  if (!crlf) E();

  if (d.flags & VMDK_DESC_HW_VERSION)
    ddb("ddb.virtualHWVersion", [&] { out.Number(d.virtualHWVersion); });
  auto adapter = [&] {
    if (d.flags & VMDK_DESC_ADAPTER)
      ddb("ddb.adapterType", [&] { out.Put(AdapterWord(d.adapterType)); });
  };
  auto geometry = [&] {
    if (d.flags & VMDK_DESC_CYLINDERS)
      ddb("ddb.geometry.cylinders", [&] { out.Number(d.cylinders); });
    if (d.flags & VMDK_DESC_HEADS) ddb("ddb.geometry.heads", [&] { out.Number(d.heads); });
    if (d.flags & VMDK_DESC_SECTORS) ddb("ddb.geometry.sectors", [&] { out.Number(d.sectors); });
  };
  if (d.flags & VMDK_DESC_EMBEDDED) {
    adapter();
    geometry();
  } else {
    geometry();
    adapter();
  }
  if (d.flags & VMDK_DESC_TOOLS_VERSION)
    ddb("ddb.toolsVersion", [&] { out.Number(d.toolsVersion); });
  auto uuid = [&](const _GUID& g) {
    char text[36];
    out.Put(text, uuid2str(&g, text));
  };
  if (d.uuidKind == 1) {
    if (d.uuidMask & VMDK_UUID_IMAGE) ddb("ddb.uuid.image", [&] { uuid(d.imageUuid); });
    if (d.uuidMask & VMDK_UUID_PARENT) ddb("ddb.uuid.parent", [&] { uuid(d.parentUuid); });
    if (d.uuidMask & VMDK_UUID_MODIFICATION)
      ddb("ddb.uuid.modification", [&] { uuid(d.modificationUuid); });
    if (d.uuidMask & VMDK_UUID_PARENT_MODIFICATION)
      ddb("ddb.uuid.parentmodification", [&] { uuid(d.parentModificationUuid); });
  } else if (d.uuidKind == 2) {
    ddb("ddb.uuid", [&] {
      const auto* b = reinterpret_cast<const uint8_t*>(&d.esxUuid);
      for (int i = 0; i < 16; ++i) {
        if (i > 0) out.Put(' ');
        out.Number(b[i], 2, 16);
      }
    });
  }
  out.Finish();
  if (status) *status = out.Status();
  if (size) *size = out.Size();
}

uint32_t VMDKDescParser::WriteDesc(ImFileStream* stream, uint32_t lineEnds, uint32_t extentCount,
                                   const VMDKDescParserResult* result) {
  uint32_t status = 0;
  WriteCalcSize(stream, lineEnds, extentCount, result, &status, nullptr);
  if (status == VIM_E_BAD_ARGUMENT && !result) return status;
  if (status != 0) return VIM_FAIL(m_log, status);
  return 0;
}

uint32_t VMDKDescParser::CalcSize(uint32_t lineEnds, uint32_t extentCount,
                                  const VMDKDescParserResult* result) {
  uint32_t size = 0;
  WriteCalcSize(nullptr, lineEnds, extentCount, result, nullptr, &size);
  return size;
}

void VMDKDescParser::TraceBaseInfo(const VMDKDescInfo* d) {
  if (!m_log || !d) return;
  OMVL::CLog* log = m_log;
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
    auto* text = static_cast<char*>(m_mm->Malloc(128));
    if (text) {
      auto line = [&](const char* format, const _GUID& g) {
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
        line("ddb.uuid:                     %s", d->esxUuid);
      }
      m_mm->Free(text);
    }
  }
  if (d->flags & VMDK_DESC_ERRORS) log->AddMessage("Errors were found while parsing!");
  if (d->flags & VMDK_DESC_OTHER_VENDOR)
    log->AddMessage("Disk looks like created by another vendor's tool!");
  else if (d->flags & VMDK_DESC_OLD_LIBRARY)
    log->AddMessage("Disk looks like created by previous VIM version!");
}

void VMDKDescParser::TraceExtentInfo(const VMDKDescExtent* e) {
  if (!m_log || !e) return;
  auto word = [](const char* w) { return w ? w : ""; };
  m_log->AddMessage("Access:                       %s", word(AccessWord(e->access)));
  m_log->AddMessage("Size:                         0x%016llx",
                    static_cast<unsigned long long>(e->size));
  m_log->AddMessage("Type:                         %s", word(ExtentTypeWord(e->type)));
  if (e->type == VMDK_EXT_FLAT) {
    auto* text = static_cast<char*>(m_mm->Malloc(65));
    if (!text) return;
    text[num2str(e->offset, text, 64, 0, 10, false)] = 0;
    m_log->AddMessage("Offset:                       %s", text);
    m_mm->Free(text);
  }
}

}  // namespace VIM
