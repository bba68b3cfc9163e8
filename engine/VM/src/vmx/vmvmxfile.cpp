// SPDX-License-Identifier: GPL-2.0-or-later
// The .vmx text: key = "value" lines ended by CR LF, produced by one
// routine that either counts the bytes (size pass) or writes them through
// a stream (write pass), so that both passes agree byte for byte.
#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmstream.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/vmx/vmvmx.h"
#include "engine/VM/src/vmx/vmxtables.h"

namespace VM {

namespace {

// The line terminator is the last two bytes of this constant.
const char vmx_default_parse_chars[4] = {0x0A, 0x20, 0x0D, 0x0A};
// Size in bytes of the buffer that the write pass asks the stream for; the size pass never
// initialises the stream, so it has no effect there.
constexpr uint32_t kStreamBuffer = 260;
// Marks a number as absent. Zero can't serve for that, because floppy 0, controller 0 and drive 0
// are real numbers that must appear in the key.
constexpr uint32_t kNoChild = 0xFFFFFFFF;

// One line's key: a fixed text, or prefix + number + property, or
// prefix + controller + ':' + drive + property.
struct Key {
  // The parts are joined from left to right: {"floppy", 1, kNoChild, ".present"} gives
  // floppy1.present, and {"ide", 0, 1, ".fileName"} gives ide0:1.fileName. A fixed key such as
  // {"memsize"} fills in the prefix alone.
  const char* prefix;
  uint32_t first = kNoChild;
  uint32_t second = kNoChild;
  const char* property = nullptr;
};

// Puts one line together from small pieces and keeps the first error it meets. After an error the
// remaining pieces are dropped, so callers can emit line after line and look at Status() once at
// the end.
class VmxText {
 public:
  // A null stream selects the size pass: pieces are counted and nothing is written. The stream is
  // borrowed and must outlive this object.
  explicit VmxText(OFStream* stream) : m_stream(stream) {}

  void Line(const Key& key, const char* value) {
    KeyText(key);
    Piece(value, Strlen(value));
    Close();
  }
  void Line(const Key& key, uint64_t value) {
    KeyText(key);
    Number(value);
    Close();
  }

  uint32_t Status() const { return m_rc; }
  uint64_t Count() const { return m_count; }

 private:
  void Piece(const char* text, uint32_t n) {
    // An empty piece is skipped before the stream is touched, so an empty value still yields a
    // complete line with two adjacent quotes.
    if (m_rc || n == 0) return;
    // The assignment inside the condition stores the stream's status; a failed piece returns here
    // and is not counted.
    if (m_stream && (m_rc = m_stream->Write(text, n))) return;
    m_count += n;
  }
  void Number(uint64_t value) {
    char digits[32];
    // The digits are not terminated here; the length returned by Num2Str tells Piece how many to
    // take.
    Piece(digits, Num2Str(value, digits, sizeof(digits), 1, 10, false));
  }
  void KeyText(const Key& key) {
    Piece(key.prefix, Strlen(key.prefix));
    if (key.first != kNoChild) Number(key.first);
    if (key.second != kNoChild) {
      Piece(":", 1);
      Number(key.second);
    }
    // A fixed key has a null property, so this relies on Strlen giving 0 for null, which Piece
    // then skips.
    Piece(key.property, Strlen(key.property));
    // Four bytes: space, equals sign, space and opening quote. With the closing quote and the line
    // end, memsize = "512" comes to 7 + 4 + 3 + 1 + 2 = 17 bytes.
    Piece(" = \"", 4);
  }
  void Close() {
    Piece("\"", 1);
    // Skipping the first two bytes of the constant leaves 0x0D 0x0A, the CR LF pair.
    Piece(vmx_default_parse_chars + 2, 2);
  }

  OFStream* m_stream;
  uint64_t m_count = 0;
  uint32_t m_rc = VM_OK;
};

// Lets a line keep its place with a fallback value when a table has no row for a code or a text is
// unset.
const char* NameOr(const char* name, const char* fallback) { return name ? name : fallback; }

// What the closing lines need to know of the walk.
struct Seen {
  // Each flag suppresses one closing "FALSE" line in InternalCalcSizeWrite, which would otherwise
  // contradict the lines written for that device.
  bool floppy0 = false;
  bool ide0 = false;
  bool ide1 = false;
};

// Floppy 0 gets no ".present" line of its own; it is marked as seen instead, and the closing code
// writes "FALSE" just when it was not.
void FloppyLines(VmxText& out, const VMX_Device& d, Seen& seen) {
  const uint32_t n = d.number;
  // This must come before the return below: a plain "A:" drive writes no line at all, yet it still
  // has to hold back floppy0.present = "FALSE".
  if (n == 0) seen.floppy0 = true;
  if (n == 0 && d.path && Strcmp(d.path, "A:") == 0 && !d.autoDetect) return;
  if (n != 0) out.Line({"floppy", n, kNoChild, ".present"}, "TRUE");
  // Autodetection counts only for file type 1, "device"; with any other type the flag is ignored
  // and the path is used.
  const bool autodetect = d.fileType == 1 && d.autoDetect;
  if (autodetect) out.Line({"floppy", n, kNoChild, ".autodetect"}, "TRUE");
  const bool fileName = !autodetect && d.path;
  if (fileName) out.Line({"floppy", n, kNoChild, ".fileName"}, d.path);
  // The type is the last resort, named when neither autodetection nor a path describes the floppy.
  // Type 2 without a path gives fileType = "file"; type 1 gives no line.
  if (!autodetect && !fileName && d.fileType != 1)
    out.Line({"floppy", n, kNoChild, ".fileType"}, NameOr(CodeName(a_fileType, d.fileType), ""));
}

void NetworkLines(VmxText& out, const VMX_Device& d) {
  const uint32_t n = d.number;
  out.Line({"ethernet", n, kNoChild, ".present"}, "TRUE");
  const char* connection = CodeName(a_connectionType, d.connectionType);
  // Code 1, "bridged", is left unsaid, and a code without a row drops the line too, unlike
  // virtualDev below, which then writes an empty value.
  if (d.connectionType != 1 && connection)
    out.Line({"ethernet", n, kNoChild, ".connectionType"}, connection);
  if (d.virtualDev != 2)
    out.Line({"ethernet", n, kNoChild, ".virtualDev"},
             NameOr(CodeName(a_virtualDev, d.virtualDev), ""));
}

void PortLines(VmxText& out, const VMX_Device& d, const char* prefix) {
  const uint32_t n = d.number;
  out.Line({prefix, n, kNoChild, ".present"}, "TRUE");
  // File type 1, "device", is left out. The prefix is both the key's start and the difference
  // between serial and parallel lines, apart from the parallel port's extra line.
  if (d.fileType != 1)
    out.Line({prefix, n, kNoChild, ".fileType"}, NameOr(CodeName(a_fileType, d.fileType), ""));
  if (d.path) out.Line({prefix, n, kNoChild, ".fileName"}, d.path);
  if (d.kind == VMX_device_ID::parallel) out.Line({prefix, n, kNoChild, ".bidirectional"}, "FALSE");
}

// The code of "ata-hardDisk" in the device type table.
constexpr uint32_t kVmxAtaHardDisk = 1;

// Walks the controller's linked children and writes those that are present drives, under keys such
// as scsi0:2.fileName.
void DriveLines(VmxText& out, const VMX_Device& controller, const char* prefix) {
  for (const VMX_Device* d = controller.children; d; d = d->next) {
    if (!d->present || d->kind != VMX_device_ID::drive) continue;
    const Key base{prefix, controller.number, d->number, nullptr};
    out.Line({prefix, base.first, base.second, ".present"}, "TRUE");
    // A disk on an IDE controller is named as one: without the line,
    // readers of the file take the drive for none (a SCSI disk is the
    // default of its controller).
    const bool ideDisk = d->deviceType == 5 && controller.kind == VMX_device_ID::ide;
    // Type 5, "disk", becomes 1 on an IDE controller and is written as "ata-hardDisk"; on SCSI it
    // stays 5 and the test below leaves the line out.
    const uint32_t type = ideDisk ? kVmxAtaHardDisk : d->deviceType;
    if (type != 5)
      out.Line({prefix, base.first, base.second, ".deviceType"},
               NameOr(CodeName(a_deviceType, type), ""));
    if (d->path) out.Line({prefix, base.first, base.second, ".fileName"}, d->path);
  }
}

void ControllerLines(VmxText& out, const VMX_Device& d, Seen& seen) {
  if (d.kind == VMX_device_ID::ide) {
    // Set even when the controller has no drives; IDE has no controller line here, so such a
    // controller leaves no trace in the text.
    if (d.number == 0) seen.ide0 = true;
    if (d.number == 1) seen.ide1 = true;
    DriveLines(out, d, "ide");
    return;
  }
  out.Line({"scsi", d.number, kNoChild, ".present"}, "TRUE");
  // Code 4, "buslogic", is the one SCSI model that gets no line.
  if (d.virtualDev != 4)
    out.Line({"scsi", d.number, kNoChild, ".virtualDev"},
             NameOr(CodeName(a_virtualDev, d.virtualDev), ""));
  DriveLines(out, d, "scsi");
}

}  // namespace

// Meant to run twice on an unchanged machine: first with write false, which stores the byte count
// in *size, then with write true, where *size is input for the stream. Any change of the machine
// in between would make the count wrong.
uint32_t VmVMXMachine::InternalCalcSizeWrite(bool write, OMVL::IFile* file, uint64_t* size) {
  if (!size || (write && !file)) return Report(m_log, VM_E_INVALID);
  OFStream stream(m_log, m_mem);
  if (write) {
    if (const uint32_t rc = stream.Init(file, 0, *size, kStreamBuffer)) return Report(m_log, rc);
  }
  VmxText out(write ? &stream : nullptr);

  const VmxGuestRow* guest = FindGuest(m_guest);
  out.Line({".encoding"}, "UTF-8");
  out.Line({"config.version"}, m_configVersion);
  out.Line({"virtualHW.version"}, m_hwVersion);
  out.Line({"virtualHW.productCompatibility"},
           NameOr(CodeName(a_productCompatibility, m_productCompatibility), ""));
  out.Line({"guestOS"}, guest ? guest->name : "");
  out.Line({"displayName"}, NameOr(m_name, ""));
  out.Line({"memsize"}, m_memory);
  // Both conditions must hold: two processors with hardware version 3 give no line, with version 4
  // they give numvcpus = "2".
  if (m_processors > 1 && m_hwVersion > 3) out.Line({"numvcpus"}, m_processors);
  if (m_efi) out.Line({"firmware"}, "efi");

  Seen seen;
  for (const VMX_Device* d = m_devices; d; d = d->next) {
    // An absent device is skipped before it can set a flag in seen, so an absent floppy 0 ends up
    // as floppy0.present = "FALSE".
    if (!d->present) continue;
    switch (d->kind) {
      case VMX_device_ID::floppy:
        FloppyLines(out, *d, seen);
        break;
      case VMX_device_ID::network:
        NetworkLines(out, *d);
        break;
      case VMX_device_ID::serial:
        PortLines(out, *d, "serial");
        break;
      case VMX_device_ID::parallel:
        PortLines(out, *d, "parallel");
        break;
      case VMX_device_ID::ide:
      case VMX_device_ID::scsi:
        ControllerLines(out, *d, seen);
        break;
      // Sound and USB devices need no case here; they are looked up by kind after the loop.
      default:
        break;
    }
  }

  if (!seen.floppy0) out.Line({"floppy0.present"}, "FALSE");
  if (!seen.ide0) out.Line({"ide0.present"}, "FALSE");
  if (!seen.ide1) out.Line({"ide1.present"}, "FALSE");
  const VMX_Device* sound = FindDevice(VMX_device_ID::sound, 0, kNoChild);
  if (sound && sound->present) {
    out.Line({"sound.present"}, "TRUE");
    out.Line({"sound.fileName"}, NameOr(sound->path, "-1"));
  }
  const VMX_Device* usb = FindDevice(VMX_device_ID::usb, 0, kNoChild);
  if (usb && usb->present) {
    out.Line({"usb.present"}, "TRUE");
    if (!usb->noAutoConnect) out.Line({"usb.generic.autoconnect"}, "TRUE");
  }
  out.Line({"pciBridge0.present"}, "TRUE");
  // Bridges 4 to 7 are the same for each machine, three lines apiece, twelve in all.
  for (uint32_t b = 4; b <= 7; ++b) {
    out.Line({"pciBridge", b, kNoChild, ".present"}, "TRUE");
    out.Line({"pciBridge", b, kNoChild, ".virtualDev"}, "pcieRootPort");
    out.Line({"pciBridge", b, kNoChild, ".functions"}, uint64_t{8});
  }

  // Reports the first failure of all the lines above, and does so before the flush, so a broken
  // text is not completed and *size is not set from a partial count.
  if (const uint32_t rc = out.Status()) return Report(m_log, rc);
  if (write) {
    if (const uint32_t rc = stream.Flush()) return Report(m_log, rc);
  } else {
    *size = out.Count();
  }
  return VM_OK;
}

}  // namespace VM
