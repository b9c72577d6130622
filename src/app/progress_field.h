// The progress field: five characters on standard output, rewritten in place. The driver
// installs WriteProgressField as the engine's progress sink.
#pragma once

// Above 100 writes "Busy", 1 to 100 the percentage, 0 or less "Idle"; each text is followed by
// five backspaces and no line break.
void WriteProgressField(int percent);

// The text WriteProgressField writes for a value (10 characters and a terminator).
void FormatProgress(int percent, char* text);
