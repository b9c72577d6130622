// AllocImage and FreeImage: every plane starts zero-filled (from calloc, or a fresh mapping for
// large planes), so a plane that a short file does not fill reads as 0, and every failure
// returns 0 instead of throwing. The memory budget of the run lives here too: its total rises
// with every buffer counted and falls as each is given back.
#include "image/image.h"

#include <atomic>
#include <cstdlib>

#include "image/pixel_rows.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_MAPPED_PLANES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define IMAGE_MAPPED_PLANES 0
#endif
#endif
#ifndef IMAGE_MAPPED_PLANES
#define IMAGE_MAPPED_PLANES 1
#endif

// Records whose planes have 512 KiB or more each are mapped directly, all planes in one
// mapping, on a huge-page boundary, and marked for huge pages: such a record then costs a few
// page faults instead of hundreds or thousands, which on hosts with expensive faults take
// longer than reading and resampling the image. The mapping ends on a huge-page boundary too,
// so that its tail costs no small-page faults either; sharing it, the planes round up to whole
// huge pages once, not once each. Zeroed buffers of 2 MiB or more are mapped the same way, but
// end on the small page after their last byte: whole huge pages with the tail on small pages,
// no more memory than their bytes. Fresh mappings read as zero and take memory only where they
// are written, so a huge plane that a short file barely fills stays cheap. Sanitizer builds
// keep every plane and buffer on the heap, inside its guard zones.
constexpr size_t IMAGE_HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t IMAGE_MAPPED_PLANE_BYTES = size_t{512} << 10;       // the smallest mapped plane
constexpr size_t IMAGE_MAPPED_BUFFER_BYTES = IMAGE_HUGE_PAGE_BYTES;   // the smallest mapped buffer

enum MapEnd { MAP_END_HUGE_PAGE, MAP_END_SMALL_PAGE };   // planes, buffers

static size_t MappedBytes(size_t bytes, MapEnd end)
{
    const size_t unit = end == MAP_END_HUGE_PAGE ? IMAGE_HUGE_PAGE_BYTES : PageBytes();
    return (bytes + unit - 1) & ~(unit - 1);
}

static bool IsMapped(size_t bytes, MapEnd end)
{
    const size_t smallest = end == MAP_END_HUGE_PAGE ? IMAGE_MAPPED_PLANE_BYTES : IMAGE_MAPPED_BUFFER_BYTES;
    return IMAGE_MAPPED_PLANES && bytes >= smallest && bytes <= SIZE_MAX - 2 * IMAGE_HUGE_PAGE_BYTES;
}

// A zero-filled plane or buffer of the given size, or null.
static uint8_t* AllocPlane(size_t bytes, MapEnd end = MAP_END_HUGE_PAGE)
{
    if (!IsMapped(bytes, end)) return static_cast<uint8_t*>(calloc(bytes, 1));
    return MapZeroedPages(MappedBytes(bytes, end), IMAGE_HUGE_PAGE_BYTES);
}

// Releases what AllocPlane made with the same size and end.
static void FreePlane(uint8_t* plane, size_t bytes, MapEnd end = MAP_END_HUGE_PAGE)
{
    if (!plane) return;
    if (IsMapped(bytes, end)) UnmapPages(plane, MappedBytes(bytes, end));
    else free(plane);
}

// The byte count of each plane of an allocated record.
static size_t RecordPlaneBytes(const Image* image)
{
    return static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
}

int PlaneBytes(int64_t width, int64_t height, size_t* bytes, int64_t depth)
{
    if (width <= 0 || height <= 0 || depth <= 0) return 0;          // bad: no pixels
    const uint64_t limit = INT64_MAX;                                  // keeps sums of planes in range
    uint64_t product = static_cast<uint64_t>(width);
    if (static_cast<uint64_t>(height) > limit / product) return 0;    // width x height overflows
    product *= static_cast<uint64_t>(height);
    if (static_cast<uint64_t>(depth) > limit / product) return 0;     // x depth overflows
    product *= static_cast<uint64_t>(depth);
    if (product > SIZE_MAX) return 0;                                  // not addressable here
    *bytes = static_cast<size_t>(product);
    return IMG_OK;
}

// The machine's physical memory, or the fixed budget of a fuzz build.
static uint64_t MachineMemory()
{
#ifdef IMAGE_MEMORY_BUDGET
    return uint64_t{IMAGE_MEMORY_BUDGET};
#else
    const uint64_t bytes = PhysicalMemoryBytes();
    return bytes ? bytes : UINT64_MAX;                                 // unknown: no extra limit
#endif
}

// REZOMAT_MEMORY_LIMIT as a byte count: decimal digits only, no sign, no overflow. 0 when the
// variable is missing or not such a count.
static int EnvironmentBudget(uint64_t* bytes)
{
    const char* text = getenv("REZOMAT_MEMORY_LIMIT");
    if (!text || !*text) return 0;
    uint64_t value = 0;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return 0;                            // not a byte count
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;              // beyond 64 bits
        value = value * 10 + digit;
    }
    *bytes = value;
    return IMG_OK;
}

// Half the machine's memory by default: one run must leave room for the system and the
// programs beside it, and a few bytes claiming a picture of all of the machine's memory would
// otherwise drive it into swap. The variable sets any budget up to the whole of it.
static uint64_t ReadBudget()
{
    const uint64_t machine = MachineMemory();
#ifdef IMAGE_MEMORY_BUDGET
    uint64_t budget = machine;
#else
    uint64_t budget = machine / 2;
#endif
    uint64_t given;
    if (EnvironmentBudget(&given)) budget = given < machine ? given : machine;
    return budget;
}

static std::atomic<uint64_t> memoryTaken{0};   // never above the budget

uint64_t MemoryBudget()
{
    static const uint64_t budget = ReadBudget();   // read once, on first use
    return budget;
}

uint64_t MemoryTaken()
{
    return memoryTaken.load();
}

uint64_t MemoryLeft()
{
    return MemoryBudget() - memoryTaken.load();
}

int ReserveMemory(uint64_t bytes)
{
    const uint64_t budget = MemoryBudget();
    uint64_t taken = memoryTaken.load();
    do {
        if (bytes > budget - taken) return 0;                          // beyond the budget
    } while (!memoryTaken.compare_exchange_weak(taken, taken + bytes));
    return IMG_OK;
}

void ReleaseMemory(uint64_t bytes)
{
    memoryTaken.fetch_sub(bytes);
}

uint8_t* AllocZeroedBuffer(size_t bytes)
{
    if (!ReserveMemory(bytes)) return nullptr;
    uint8_t* buffer = AllocPlane(bytes ? bytes : 1, MAP_END_SMALL_PAGE);
    if (!buffer) ReleaseMemory(bytes);
    return buffer;
}

void FreeZeroedBuffer(uint8_t* buffer, size_t bytes)
{
    if (!buffer) return;
    FreePlane(buffer, bytes ? bytes : 1, MAP_END_SMALL_PAGE);
    ReleaseMemory(bytes);
}

// The bytes an allocated record counts against the budget: its planes and its palette.
static uint64_t RecordBytes(const Image* image)
{
    const uint64_t planes = static_cast<uint64_t>(PlaneCount(image->kind)) * RecordPlaneBytes(image);
    return image->kind == IMAGE_PALETTE ? planes + IMAGE_PALETTE_BYTES : planes;
}

// Where the record keeps plane k.
static uint8_t** PlaneSlot(Image* image, int k)
{
    uint8_t** const slots[IMAGE_MAX_PLANES] = {&image->plane0, &image->plane1, &image->plane2};
    return slots[k];
}

// The planes of a mapped record follow each other in its mapping, each starting on a
// small-page boundary. Smaller records (and every record of a sanitizer build) keep a heap
// block per plane.
static size_t PlaneStride(size_t planeBytes)
{
    const size_t page = PageBytes();
    return (planeBytes + page - 1) & ~(page - 1);   // SharesMapping has checked that it fits
}

// With a 32-bit size_t the strides of three planes can pass SIZE_MAX although each plane fits:
// such planes are never one mapping (taken one by one, they do not all fit either).
static bool SharesMapping(int count, size_t planeBytes)
{
    if (planeBytes < IMAGE_MAPPED_PLANE_BYTES) return false;
    const uint64_t page = PageBytes();
    const uint64_t stride = (uint64_t{planeBytes} + page - 1) & ~(page - 1);
    const uint64_t together = stride * static_cast<uint64_t>(count);   // int32 sides: fits in 64 bits
    return together <= SIZE_MAX && IsMapped(static_cast<size_t>(together), MAP_END_HUGE_PAGE);
}

// Releases planes 0 to count - 1 of a record whose planes do not share a mapping, in that
// order, or the shared mapping of all count planes; clears their pointers.
static void FreePlanes(Image* image, int count, size_t planeBytes)
{
    if (SharesMapping(count, planeBytes) && image->plane0)
        FreePlane(image->plane0, PlaneStride(planeBytes) * static_cast<size_t>(count));
    for (int k = 0; k < count; k++) {
        if (!SharesMapping(count, planeBytes)) FreePlane(*PlaneSlot(image, k), planeBytes);
        *PlaneSlot(image, k) = nullptr;
    }
}

// Gives the record count zero-filled planes; on failure it holds none.
static int AllocPlanes(Image* image, int count, size_t planeBytes)
{
    if (SharesMapping(count, planeBytes)) {
        const size_t stride = PlaneStride(planeBytes);
        uint8_t* mapping = AllocPlane(stride * static_cast<size_t>(count));
        if (!mapping) return 0;
        for (int k = 0; k < count; k++) *PlaneSlot(image, k) = mapping + static_cast<size_t>(k) * stride;
        return IMG_OK;
    }
    for (int k = 0; k < count; k++) {            // plane 0 first, then green and blue
        *PlaneSlot(image, k) = AllocPlane(planeBytes);
        if (!*PlaneSlot(image, k)) {
            FreePlanes(image, k, planeBytes);
            return 0;
        }
    }
    return IMG_OK;
}

int AllocImage(Image* image, int32_t width, int32_t height, int32_t kind)
{
    if (image->allocated && image->width == width && image->height == height &&
        image->kind == kind)
        return IMG_OK;                                                 // reuse: nothing changes
    if (image->allocated) FreeImage(image);

    image->height = height;
    image->kind = kind;
    image->width = width;
    image->loaded = 0;
    image->allocated = 0;
    image->plane0 = nullptr;
    image->plane1 = nullptr;
    image->plane2 = nullptr;

    const int planes = PlaneCount(kind);
    if (!planes) return 0;                        // bad: unknown kind
    size_t planeBytes;
    if (!PlaneBytes(width, height, &planeBytes)) return 0;
    const uint64_t total = RecordBytes(image);    // int32 sides: 3 x planeBytes fits
    if (!ReserveMemory(total)) return 0;          // beyond what the budget has left

    if (!AllocPlanes(image, planes, planeBytes)) {
        ReleaseMemory(total);
        return 0;
    }
    if (kind == IMAGE_PALETTE) {                  // after the index plane
        image->palette = static_cast<uint8_t*>(calloc(IMAGE_PALETTE_BYTES, 1));
        if (!image->palette) {
            FreePlanes(image, planes, planeBytes);
            ReleaseMemory(total);
            return 0;
        }
    }
    image->allocated = IMG_OK;
    return IMG_OK;
}

void FreeImage(Image* image)
{
    if (!image->allocated) return;
    const size_t planeBytes = RecordPlaneBytes(image);
    ReleaseMemory(RecordBytes(image));
    if (image->kind == IMAGE_PALETTE) free(image->palette);   // before its index plane
    FreePlanes(image, PlaneCount(image->kind), planeBytes);
    image->plane2 = nullptr;
    image->plane1 = nullptr;
    image->plane0 = nullptr;
    image->height = 0;
    image->width = 0;
    image->loaded = 0;
    image->allocated = 0;
    image->palette = nullptr;
}
