// SPDX-License-Identifier: GPL-2.0-or-later
// The disk copy operations' answers to the computer's entries below them
// (engine/stub1/model/copylink.h).
#include "engine/base/stubmanbase.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/copylink.h"

namespace {

// The computer's operation manager finds the objects the request names.
JRV_STATUS CopyDiskOfComputer(CComputer* computer, ACT_COPY_DISK_IOSTRUCT* request,
                              uint32_t length) {
  auto* host = dynamic_cast<ICopyHost*>(CStubManBase::Of(computer->GetStubMan()));
  if (!host) return JRV_E_NO_STUB_MANAGER;
  return CDiskCopy(*host, *computer).CopyEx(request, length);
}

bool InstallCopyAnswers() {
  g_copyLink.copyDiskEx = &CopyDiskOfComputer;
  g_copyLink.copyDiskExtents = &CDiskCopy::CopyExtents;
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern const bool vx_stub1_answers_copy;
const bool vx_stub1_answers_copy = InstallCopyAnswers();
