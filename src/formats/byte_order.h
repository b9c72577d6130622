// 16- and 32-bit integers on an open byte stream, one byte at a time, in the byte order that
// each call names. A byte past the end of the stream counts as 0xFF.
#pragma once
#include <cstdint>
#include <cstdio>

// The byte-order flag of the integer helpers: any nonzero value is little-endian.
constexpr int BYTES_BIG_ENDIAN = 0;
constexpr int BYTES_LITTLE_ENDIAN = 1;

uint32_t ReadWord(FILE* stream, int littleEndian);
uint32_t ReadDword(FILE* stream, int littleEndian);
void WriteWord(uint32_t value, FILE* stream, int littleEndian);
void WriteDword(uint32_t value, FILE* stream, int littleEndian);

// Little-endian forms, for the formats that have no other order.
inline uint32_t ReadLE16(FILE* stream) { return ReadWord(stream, BYTES_LITTLE_ENDIAN); }
inline uint32_t ReadLE32(FILE* stream) { return ReadDword(stream, BYTES_LITTLE_ENDIAN); }
inline void WriteLE16(uint32_t value, FILE* stream) { WriteWord(value, stream, BYTES_LITTLE_ENDIAN); }
inline void WriteLE32(uint32_t value, FILE* stream) { WriteDword(value, stream, BYTES_LITTLE_ENDIAN); }

// One byte; past the end of the stream it reads as 0xFF, like the bytes of the integers.
uint32_t ReadByte(FILE* stream);
// Reads and drops `count` bytes, or up to the end of the stream when it ends first; works on
// streams that cannot seek. Answers whether all of them were there.
int SkipBytes(FILE* stream, uint64_t count);
// The length of the stream in bytes, found by a seek to its end, where the stream is left.
// Readers that take offsets from the file compare them with it: an offset past the end is not
// in the file, and each format says what that means; a seek to any other offset that the
// system refuses fails the load. IMG_OK, or 0 when the system refuses the seek or the tell.
int StreamBytes(FILE* stream, uint64_t* bytes);
