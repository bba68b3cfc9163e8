// SPDX-License-Identifier: GPL-2.0-or-later
// Settings that tests use to give an image file the traits of a real disk:
// a 4096-byte logical sector, sectors that fail to read or write (always,
// or only for some transfers, like a marginal sector), writes the drive
// acknowledges but never stores, flushes that fail, a device that refuses
// to open for writing, and a look at every transfer and flush. Hooks are keyed by the file's
// identity (device and inode), not by its name, so every path to the same
// image sees them. Nothing sets them in the product.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace compat::disks::testhooks {

enum class FaultKind {
  ReadError,   // reads touching the range fail with EIO
  WriteError,  // writes touching the range fail with EIO
  LostWrite,   // writes report success but the range keeps its old bytes
};

// The logical sector size reported for the image (0 puts back the default).
bool SetBlockSize(const std::string& path, uint32_t blockSize);

// Adds a faulty byte range [offset, offset + length) to the image. The
// first passFirst transfers touching it go through; after them it fails
// failCount transfers, or every one when failCount is 0 (lost writes
// ignore both counts and are always lost).
bool AddFault(const std::string& path, FaultKind kind, uint64_t offset, uint64_t length,
              uint32_t passFirst = 0, uint32_t failCount = 0);

// Makes every writable open of the image fail with EACCES.
bool DenyWritableOpen(const std::string& path, bool deny);

// Makes opens of the image fail with the given errno, as a device that is
// busy, has no medium or is refused to this user would: the first failCount
// opens, or every one when failCount is 0 (error 0 takes the hook away).
bool FailOpens(const std::string& path, int error, uint32_t failCount = 0);

// Called before every read or write of the image, with the byte range.
using TransferObserver = std::function<void(bool write, uint64_t offset, uint64_t length)>;
bool ObserveTransfers(const std::string& path, TransferObserver observer);

// Called before every flush of the image.
using FlushObserver = std::function<void()>;
bool ObserveFlushes(const std::string& path, FlushObserver observer);

// What a failed flush does to the writes made since the flush before it.
enum class FlushLoss {
  None,         // they stay (the drive kept them after all)
  SinceLastOne  // their old bytes are put back, as when the system drops
                // the pages whose writeback failed
};

// Makes flushes of the image fail with EIO: after passFirst flushes that
// work, failCount of them, or every one when failCount is 0.
bool FailFlushes(const std::string& path, uint32_t passFirst = 0, uint32_t failCount = 0,
                 FlushLoss loss = FlushLoss::None);

// Forgets every hook.
void ClearAll();

}  // namespace compat::disks::testhooks
