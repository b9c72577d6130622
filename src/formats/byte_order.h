// 16- and 32-bit integers on an open byte stream, one byte at a time: little-endian when the
// flag is nonzero, big-endian when it is 0. A byte past the end of the stream counts as 0xFF.
#pragma once
#include <cstdint>
#include <cstdio>

uint32_t ReadWord(FILE* stream, int littleEndian);
uint32_t ReadDword(FILE* stream, int littleEndian);
void WriteWord(uint32_t value, FILE* stream, int littleEndian);
void WriteDword(uint32_t value, FILE* stream, int littleEndian);
