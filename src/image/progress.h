// Progress reports. The engine's row loops and milestones report through ShowProgress; what a
// report does is up to the sink that the program installs. Without one, reports go nowhere, so
// the engine prints nothing of its own.
#pragma once

// Takes one report: above 100 work that cannot be counted (Busy), 1 to 100 a percentage, 0 or
// less nothing in progress (Idle).
typedef void (*ProgressSink)(int percent);

// Installs the sink that takes every later report; null stops reporting.
void SetProgressSink(ProgressSink sink);

// Passes the value to the installed sink, if any.
void ShowProgress(int percent);

// The value that marks work whose share cannot be counted.
constexpr int PROGRESS_BUSY = 999;
