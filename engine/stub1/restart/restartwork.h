// SPDX-License-Identifier: GPL-2.0-or-later
// Work after a restart: an operation that a crash or power cut interrupted
// is found on a disk (the legacy record first, else the restart saver's
// record), the host is asked (question 4), and the operation is finished
// (answer 1), undone (0) or left for a later start (any other answer).
#pragma once
#include <cstdint>

class CDisk;
class CJrvRestartSaver;
class CPartition;
class IRestartHost;
struct OperationInfo;
struct RedistributionPlan;

class CRestartWork {
 public:
  // manager: the manager whose model holds the disks (the root at a start).
  explicit CRestartWork(IRestartHost& manager) : m_manager(manager) {}

  // The work on one disk, or on every disk of the model when null (virtual
  // drives left out: their connection runs it on them). 1 when an
  // operation was finished or undone; then, for every disk, the engine is
  // built anew and the manager is gone.
  int Run(CDisk* disk);

 private:
  int RunOnDisk(CDisk* disk);
  static bool IsRestartRecordForDisk(CDisk* disk, CJrvRestartSaver* saver,
                                     const OperationInfo& info);
  // Question 4 for a restore cut off midway; the record stays.
  void ReportUnfinishedRestore(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  // Question 4 for a whole-disk restore cut off midway (its mark in the
  // state folder); true when one was, and the mark stays.
  bool ReportUnfinishedDiskRestore(CDisk* disk);
  // The record's area of a disk without a record, left holding the former
  // sector 0 by a cut at the record's first or last writes.
  static void ClearRecordLeftOvers(CDisk* disk, CJrvRestartSaver* saver);
  // Mac volumes of a disk without a record, left marked by a cut resize.
  static void MendInterruptedResizes(CDisk* disk);
  // True when the work is done (and the record gone, or, for a step of a
  // redistribution, speaking of the walk again); false leaves the record.
  static bool ContinueInterrupted(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info,
                                  const RedistributionPlan* plan);
  static bool ContinueMove(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  static bool ContinueResize(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  static bool ContinueEntry(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  // False when the record cannot be undone and stays.
  static bool UndoInterrupted(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  static bool IsMoveBeyondUndo(CJrvRestartSaver* saver, const OperationInfo& info);
  static CPartition* WriteRestartEntry(CDisk* disk, CJrvRestartSaver* saver, uint64_t first,
                                       uint64_t count, uint8_t type);
  static void PlaceRestartPartitionInHybrid(CDisk* disk, CPartition* part, uint8_t flags);
  static bool FinishRestartPartition(CDisk* disk, CPartition* part, uint8_t flags, uint8_t letter,
                                     uint64_t oldFirst, uint64_t oldCount, bool corrections);

  IRestartHost& m_manager;
};
