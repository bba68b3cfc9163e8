// SPDX-License-Identifier: GPL-2.0-or-later
// Translation of the codes of the file-system driver library, the image
// layer and volume snapshots into engine codes, at the engine's boundary,
// so that the host only ever sees engine codes.
#pragma once
#include <cstdint>

uint32_t MapOMVLError(uint32_t error);
uint32_t MapVIMError(uint32_t error);
// No platform caller: volume snapshots do not exist here.
uint32_t MapVSSError(uint32_t error);

bool IsVSSError(uint32_t error);
// The hot-backup service errors JRV_E_HB_UNAVAILABLE to JRV_E_HB_INTERNAL.
bool IsHBError(uint32_t error);
// Hot backup is not available on this platform.
int IsHBSupported();
// The setting "Enable HFS+ freeze on Mac(On/Off)".
bool IsFreezeFsSupported();
