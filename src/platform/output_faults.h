// For tests only: a test builds its own copy of the output layer with PLATFORM_OUTPUT_FAULTS
// and defines these five; no other build has them. They mark the moments between which a
// cleanup (the signal handler) and a thread creating or finishing a temporary file can
// interleave, so a test can put the two in the order it wants, whatever the timing. Each may
// block to hold its thread there, or raise a signal there; the two called by the cleanup run
// in a signal handler and may use async-signal-safe calls only.
#pragma once

void OutputFaultCreating();        // the creating thread: just before the temporary file's create
void OutputFaultCreated();         // the creating thread: the create has ended and was published,
                                   // before the thread looks whether a cleanup began
void OutputFaultCleanupWaits();    // the cleanup: waiting for a create in progress to end
void OutputFaultCleanupRemoved();  // the cleanup: every file removed, before the process ends
void OutputFaultMoved();           // the closing thread: the temporary file renamed over its
                                   // target (or removed), before it is withdrawn from the list
