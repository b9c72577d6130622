// The raster image record: separate 8-bit planes, top row first, plus a 256-entry palette
// for palette images. AllocImage and FreeImage are the only code that gives a record its
// buffers and takes them back.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int IMG_OK = 0x0FFF;            // truth value of the system's own operations

constexpr int IMAGE_RGB = 0x0FFF;         // plane0 red, plane1 green, plane2 blue
constexpr int IMAGE_PALETTE = 0x1000;     // plane0 indices, palette 768 bytes
constexpr int IMAGE_GRAY = 0x1001;        // plane0 gray levels

constexpr int IMAGE_PALETTE_BYTES = 768;  // 256 entries of red, green, blue

struct Image {
    int32_t allocated;     // IMG_OK while the record holds buffers
    int32_t loaded;        // nonzero once every pixel has been written
    int32_t kind;          // IMAGE_*
    int32_t width;         // pixels per row, also the row stride
    int32_t height;        // rows
    uint8_t* plane0;       // red, index or gray plane
    uint8_t* plane1;       // green plane (RGB only)
    uint8_t* plane2;       // blue plane (RGB only)
    uint8_t* palette;      // 768 bytes (palette kind only)
};

// Gives the record buffers for width x height pixels of the kind. Planes are zero-filled.
// Refuses sizes of 0 or less, byte counts that overflow and buffers that do not fit in what
// the memory budget has left.
int AllocImage(Image* image, int32_t width, int32_t height, int32_t kind);
// Releases the record's buffers; does nothing on a record that holds none.
void FreeImage(Image* image);

// width x height x depth in bytes, for sizes read from files. Refuses values <= 0 and
// products that do not fit in size_t (or in 63 bits).
int PlaneBytes(int64_t width, int64_t height, size_t* bytes, int64_t depth = 1);

// The memory budget of the run. One running total for the whole process counts every image
// buffer (AllocImage takes, FreeImage gives back) and every other large buffer reserved below;
// a request that would take the total past the budget is refused. The budget is half the
// machine's physical memory (a fixed IMAGE_MEMORY_BUDGET in fuzz builds); a decimal byte count
// in the environment variable REZOMAT_MEMORY_LIMIT, read once, sets it instead, up to the whole
// physical memory; a value that is not such a count is ignored.
uint64_t MemoryBudget();
uint64_t MemoryTaken();   // bytes counted now
uint64_t MemoryLeft();    // MemoryBudget() - MemoryTaken()
// Counts bytes against the budget: IMG_OK, or 0 (nothing counted) when they do not fit.
int ReserveMemory(uint64_t bytes);
// Gives back bytes that ReserveMemory counted.
void ReleaseMemory(uint64_t bytes);
// A zero-filled buffer counted against the budget, or null; FreeZeroedBuffer takes the same
// size. A large one is a fresh mapping on a huge-page boundary, like a large plane: it costs
// neither a pass of zeroing nor a page fault for every 4 KiB.
uint8_t* AllocZeroedBuffer(size_t bytes);
void FreeZeroedBuffer(uint8_t* buffer, size_t bytes);
