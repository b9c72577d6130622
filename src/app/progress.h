// The progress field: five characters on standard output, rewritten in place.
#pragma once

// Above 100 shows "Busy", 1 to 100 the percentage, 0 or less "Idle"; each text is
// followed by five backspaces and no line break.
void ShowProgress(int percent);

// The text ShowProgress writes for a value (10 characters and a terminator).
void FormatProgress(int percent, char* text);
