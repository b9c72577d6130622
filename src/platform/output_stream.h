// The shared half of the output layer, the same on every system: the large buffer a stream
// gets once it is open, the flush, error check, sync and close that end it, and the list of
// temporary files that a cleanup removes. Each system's output file source opens the stream
// and provides SettleOutputStream.
#pragma once
#include <cstdio>

#include "platform/output_file.h"

// Gives out->file a large buffer (when none can be had, the stream keeps its default one).
void StartOutputStream(OutputFile* out);

// Flushes, checks and closes out->file; after the last write the file is settled
// (SettleOutputStream) before the close. ok when it was nonzero and every step succeeded, else 0.
int EndOutputStream(OutputFile* out, int ok);

// A malloc copy of a name for the record (targetPath), or null.
char* CopyText(const char* text);

// Frees what the record holds (names and buffer) and clears them.
void ReleaseOutput(OutputFile* out);

// Gives the written stream what it keeps of the file it replaces (on POSIX systems its owner,
// group and mode, applied only now, as a write clears set-id bits) and brings a replacement
// to the disk (fsync; on Windows FlushFileBuffers). Provided by the system's output file
// source. PLATFORM_OK or 0.
int SettleOutputStream(OutputFile* out);

// The temporary files that a cleanup (a signal handler, a console control handler) removes: a
// list of slots, each holding a pointer to one temporary file's record (the system's own) or
// null. Slots are never freed; a slot that an output gives back is taken again by the next.
// Everything here is lock-free, so a signal handler may walk the list while other threads
// take, fill and clear slots.
//
// Once a cleanup has begun, a record it may be reading is never freed: clearing a slot then
// answers 0 and the caller leaves the record (and whatever the record names) alone, as the
// process ends. A temporary file is created between BeginPendingCreate and EndPendingCreate,
// and published by the latter only when the create succeeded: a cleanup waits for a create in
// progress to end before it reads that slot, and no create begins once a cleanup has, so
// every file created is removed, whichever thread the cleanup runs on and however the
// threads interleave, and a name that was not created (a clash with another file) is never
// removed. A creator that sees a cleanup begun removes its file itself too.

// A slot for one output, taken from the list or added to it (malloc); null when none can be had.
PendingSlot* TakePendingSlot();
// Publishes a record in the slot, or withdraws it (null). Withdrawing answers nonzero when the
// record may be freed or changed, 0 once a cleanup has begun.
int SetPendingSlot(PendingSlot* slot, const void* record);
// Withdraws the slot's record and gives the slot back: nonzero when the record may be freed.
// Once a cleanup has begun the slot stays taken and the answer is 0.
int GivePendingSlotBack(PendingSlot* slot);
// Marks a create in progress in the slot: nonzero when the file may be created, 0 when a
// cleanup has begun (nothing may be created then, and the create is over).
int BeginPendingCreate(PendingSlot* slot);
// Ends the create: publishes the record of the file created, or null when none was, and lets
// a waiting cleanup go on.
void EndPendingCreate(PendingSlot* slot, const void* record);
// Nonzero once a cleanup has begun.
int PendingCleanupBegun();
// For the cleanup: marks it begun, then, slot by slot, waits while a create is in progress
// there (calling wait, at most maxWaits times per slot, so a create that never returns cannot
// hold the end of the process forever) and calls remove with the record published.
// Async-signal-safe when remove and wait are.
void RemovePendingFiles(void (*remove)(const void* record), void (*wait)(), int maxWaits);
