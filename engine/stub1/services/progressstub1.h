// SPDX-License-Identifier: GPL-2.0-or-later
// Flat progress entry points for code that does not hold the progress
// object. A step that covers a slice of the whole run (start and end in
// percent of the run) announces the slice with stub1PutStatPercentLimits
// and reports its own 0 to 100 with the slice; the local percent then also
// shows as the sub-operation's. Without a current progress object every
// call but stub1PutStatPercentLimits does nothing.
#pragma once

struct _PROGRESS_RW_STATISTIC;

// With statistics from RWStat when its attach-to-progress flag is set.
void stub1SetOperPercent(float percent, float rangeStart, float rangeEnd);
// With the caller's statistics (may be null).
void stub1SetOperStatistic(float percent, _PROGRESS_RW_STATISTIC* statistic, float rangeStart,
                           float rangeEnd);
void stub1SetSubOperPercent(float percent);
void stub1NewSubOperation();
// Sends status 21 with the start and 37 with the end through PutStat.
void stub1PutStatPercentLimits(float rangeStart, float rangeEnd);
