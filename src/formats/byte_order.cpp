// Byte-order helpers and the stream's length. The integer helpers test nothing: a failed read
// yields EOF, whose low 8 bits are 0xFF, and a failed write is left for the writer's close to
// notice through the stream's error flag.
#include "formats/byte_order.h"

#include "image/image.h"
#include "platform/file_position.h"

constexpr size_t SKIP_BLOCK_BYTES = 4096;

uint32_t ReadByte(FILE* stream)
{
    return static_cast<uint32_t>(getc(stream)) & 0xFF;
}

int SkipBytes(FILE* stream, uint64_t count)
{
    uint8_t block[SKIP_BLOCK_BYTES];
    while (count > 0) {
        const size_t want = count < sizeof(block) ? static_cast<size_t>(count) : sizeof(block);
        const size_t got = fread(block, 1, want, stream);
        count -= got;
        if (got < want) return 0;   // the stream has ended
    }
    return IMG_OK;
}

int StreamBytes(FILE* stream, uint64_t* bytes)
{
    int64_t end;
    if (!SeekFile(stream, 0, SEEK_END) || !TellFile(stream, &end)) return 0;
    *bytes = static_cast<uint64_t>(end);   // a position is never negative
    return IMG_OK;
}

uint32_t ReadWord(FILE* stream, int littleEndian)
{
    const uint32_t b0 = ReadByte(stream);
    const uint32_t b1 = ReadByte(stream);
    return littleEndian ? b0 | (b1 << 8) : (b0 << 8) | b1;
}

uint32_t ReadDword(FILE* stream, int littleEndian)
{
    const uint32_t b0 = ReadByte(stream);
    const uint32_t b1 = ReadByte(stream);
    const uint32_t b2 = ReadByte(stream);
    const uint32_t b3 = ReadByte(stream);
    return littleEndian ? b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)
                        : (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

void WriteWord(uint32_t value, FILE* stream, int littleEndian)
{
    if (littleEndian) {
        putc(static_cast<int>(value & 0xFF), stream);
        putc(static_cast<int>((value >> 8) & 0xFF), stream);
    } else {
        putc(static_cast<int>((value >> 8) & 0xFF), stream);
        putc(static_cast<int>(value & 0xFF), stream);
    }
}

void WriteDword(uint32_t value, FILE* stream, int littleEndian)
{
    for (int i = 0; i < 4; i++) {
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        putc(static_cast<int>((value >> shift) & 0xFF), stream);
    }
}
