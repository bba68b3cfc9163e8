// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/scsi/sgcommand.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace compat::scsi {

// Turns a Command into an SG_IO header, issues it and translates the answer. Execute passes the
// same Command to FillRequest and ReadOutcome, since the second needs the buffer sizes given to
// the first to bound the counts the driver reports.
void FillRequest(const Command& cmd, sg_io_hdr_t* hdr) {
  std::memset(hdr, 0, sizeof *hdr);
  hdr->interface_id = 'S';
  hdr->cmdp = const_cast<unsigned char*>(cmd.cdb);
  hdr->cmd_len = cmd.cdbLength;
  hdr->dxferp = cmd.data;
  hdr->dxfer_len = cmd.data ? cmd.dataLength : 0;
  if (hdr->dxfer_len == 0)
    hdr->dxfer_direction = SG_DXFER_NONE;
  else
    hdr->dxfer_direction = cmd.toDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
  hdr->sbp = cmd.sense;
  hdr->mx_sb_len = cmd.sense ? cmd.senseLength : 0;
  hdr->timeout = cmd.timeoutMs;
}

int ReadOutcome(const sg_io_hdr_t& hdr, const Command& cmd, Outcome* out) {
  *out = Outcome{};
  const uint32_t room = cmd.data ? cmd.dataLength : 0;
  const uint32_t resid = hdr.resid > 0 ? static_cast<uint32_t>(hdr.resid) : 0;
  // With 128 bytes of room, a residual of 28 gives 100 moved; one of 128 or more gives 0 instead
  // of wrapping around.
  out->transferred = resid >= room ? 0 : room - resid;
  const uint8_t senseRoom = cmd.sense ? cmd.senseLength : 0;
  out->senseBytes = std::min<uint8_t>(hdr.sb_len_wr, senseRoom);
  if ((hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK && hdr.status == kStatusGood &&
      hdr.host_status == 0 && (hdr.driver_status & 0x07) == 0)
    return 0;
  out->targetStatus = hdr.status;
  // The driver's sense flag (0x08) only says that sense data came back.
  const unsigned hostFault = hdr.host_status ? hdr.host_status : (hdr.driver_status & 0x07);
  // Clamped rather than cut to eight bits, so that a host status of 0x100 becomes 0xFF and not 0,
  // which would read as no complaint.
  out->initiatorStatus = static_cast<uint8_t>(std::min(hostFault, 0xFFu));
  return kCommandFailed;
}

int Execute(int fd, const Command& cmd, Outcome* out) {
  *out = Outcome{};
  sg_io_hdr_t hdr;
  FillRequest(cmd, &hdr);
  if (::ioctl(fd, SG_IO, &hdr) < 0) return errno ? errno : EIO;
  return ReadOutcome(hdr, cmd, out);
}

}  // namespace compat::scsi
