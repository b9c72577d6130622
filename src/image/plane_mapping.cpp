// The mapping policy: records whose planes have 512 KiB or more each are mapped directly, all
// planes in one mapping, on a huge-page boundary, and marked for huge pages: such a record then
// costs a few page faults instead of hundreds or thousands, which on hosts with expensive faults
// take longer than reading and resampling the image. The mapping ends on a huge-page boundary
// too, so that its tail costs no small-page faults either; sharing it, the planes round up to
// whole huge pages once, not once each. Zeroed buffers of 2 MiB or more are mapped the same
// way, but end on the small page after their last byte: whole huge pages with the tail on small
// pages, no more memory than their bytes. Fresh mappings read as zero and take memory only
// where they are written, so a huge plane that a short file barely fills stays cheap.
//
// Sanitizer builds keep every plane and buffer on the heap, inside the sanitizer's guard zones,
// unless they are built with IMAGE_GUARD_PAGES (CMake: SANITIZE_MAPPED_PLANES): then planes
// and buffers are mapped as in a release build, and every plane and buffer is followed by an
// inaccessible guard page and ends on the byte right before it, so that reading or writing one
// byte past its end faults. Planes that share a mapping each have their own guard page, so an
// overrun of plane 0 or 1 faults too instead of running into the next plane.
#include "image/plane_mapping.h"

#include "image/image.h"

#include <cstdlib>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_ADDRESS_SANITIZER 1
#endif
#if __has_feature(memory_sanitizer)
#define IMAGE_MEMORY_SANITIZER 1
#endif
#endif
#ifdef IMAGE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#if defined(IMAGE_GUARD_PAGES)
#define IMAGE_MAPPED_PLANES 1
#elif defined(IMAGE_ADDRESS_SANITIZER) || defined(IMAGE_MEMORY_SANITIZER)
#define IMAGE_MAPPED_PLANES 0
#else
#define IMAGE_MAPPED_PLANES 1
#endif

#if defined(IMAGE_GUARD_PAGES)
constexpr bool IMAGE_GUARDED = true;
#else
constexpr bool IMAGE_GUARDED = false;
#endif

constexpr size_t IMAGE_HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t IMAGE_MAPPED_PLANE_BYTES = size_t{512} << 10;       // the smallest mapped plane
constexpr size_t IMAGE_MAPPED_BUFFER_BYTES = IMAGE_HUGE_PAGE_BYTES;   // the smallest mapped buffer
// The largest mapping that a record's planes share: beyond it each plane has a mapping of its
// own. Only a 32-bit size_t reaches it; the tests' own copy of this file lowers it to reach
// that path on 64-bit systems too.
#ifdef IMAGE_SHARED_MAPPING_BYTES
constexpr uint64_t IMAGE_SHARED_MAPPING_MOST = IMAGE_SHARED_MAPPING_BYTES;
#else
constexpr uint64_t IMAGE_SHARED_MAPPING_MOST = SIZE_MAX;
#endif

enum MapEnd { MAP_END_HUGE_PAGE, MAP_END_SMALL_PAGE };   // planes, buffers

// Where count planes (or one buffer) of the same size lie in one mapping: plane k starts
// offset bytes after k strides and its bytes end on a small-page boundary or, in a guard-page
// build, right before its guard page. The mapping itself is bytes long.
struct MapLayout {
    size_t stride;   // from one plane's start to the next one's
    size_t offset;   // from a stride's start to its plane's first byte
    size_t span;     // from a stride's start to its guard page (the plane's pages)
    size_t guard;    // bytes of the guard page after each plane, 0 without guard pages
    size_t bytes;    // the whole mapping
};

static size_t RoundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) & ~(unit - 1);
}

// The layout of count planes of planeBytes each, or 0 when it does not fit in size_t.
static int LayOut(int count, size_t planeBytes, MapEnd end, MapLayout* layout)
{
    const uint64_t page = PageBytes();
    const uint64_t unit = end == MAP_END_HUGE_PAGE ? IMAGE_HUGE_PAGE_BYTES : page;
    const uint64_t span = (uint64_t{planeBytes} + page - 1) & ~(page - 1);
    const uint64_t guard = IMAGE_GUARDED ? page : 0;
    const uint64_t stride = span + guard;
    const uint64_t together = stride * static_cast<uint64_t>(count);   // int32 sides: fits in 64 bits
    if (together > SIZE_MAX - unit) return 0;                          // not addressable here
    layout->stride = static_cast<size_t>(stride);
    layout->offset = IMAGE_GUARDED ? static_cast<size_t>(span - planeBytes) : 0;
    layout->span = static_cast<size_t>(span);
    layout->guard = static_cast<size_t>(guard);
    layout->bytes = RoundUp(static_cast<size_t>(together), static_cast<size_t>(unit));
    return IMG_OK;
}

// Whether a plane or buffer of these bytes is mapped rather than taken from the heap.
static bool IsMapped(size_t bytes, MapEnd end)
{
    const size_t smallest = end == MAP_END_HUGE_PAGE ? IMAGE_MAPPED_PLANE_BYTES : IMAGE_MAPPED_BUFFER_BYTES;
    return IMAGE_MAPPED_PLANES && bytes >= smallest && bytes <= SIZE_MAX - 2 * IMAGE_HUGE_PAGE_BYTES;
}

// With a 32-bit size_t the strides of three planes can pass SIZE_MAX although each plane fits:
// such planes are never one mapping (taken one by one, they do not all fit either).
static bool SharesMapping(int count, size_t planeBytes, MapLayout* layout)
{
    if (planeBytes < IMAGE_MAPPED_PLANE_BYTES) return false;
    if (!LayOut(count, planeBytes, MAP_END_HUGE_PAGE, layout)) return false;
    const uint64_t together = uint64_t{layout->stride} * static_cast<uint64_t>(count);
    return together <= IMAGE_SHARED_MAPPING_MOST && IsMapped(static_cast<size_t>(together), MAP_END_HUGE_PAGE);
}

// A fresh zero-filled mapping laid out for count planes, their guard pages made inaccessible,
// or null.
static uint8_t* MapPlanes(const MapLayout& layout, int count)
{
    uint8_t* mapping = MapZeroedPages(layout.bytes, IMAGE_HUGE_PAGE_BYTES);
    if (!mapping || !layout.guard) return mapping;
    for (int k = 0; k < count; k++) {
        if (!ProtectPages(mapping + static_cast<size_t>(k) * layout.stride + layout.span, layout.guard)) {
            UnmapPages(mapping, layout.bytes);
            return nullptr;
        }
    }
    return mapping;
}

// Where the record keeps plane k: the kind's colour planes first, then the alpha plane.
static uint8_t** PlaneSlot(Image* image, int k)
{
    uint8_t** const slots[] = {&image->plane0, &image->plane1, &image->plane2};
    return k < PlaneCount(image->kind) ? slots[k] : &image->alpha;
}

// Releases planes 0 to count - 1 as the record says they are held, in that order, and clears
// them; planes not yet made are null.
static void ReleasePlanes(Image* image, int count)
{
    const size_t offset = image->planeOffset;
    if (image->planeHome == IMAGE_PLANES_SHARED_MAPPING && image->plane0)
        UnmapPages(image->plane0 - offset, image->mappingBytes);
    for (int k = 0; k < count; k++) {
        uint8_t* plane = *PlaneSlot(image, k);
        if (plane && image->planeHome == IMAGE_PLANES_OWN_MAPPINGS) UnmapPages(plane - offset, image->mappingBytes);
        if (image->planeHome == IMAGE_PLANES_HEAP) free(plane);
        *PlaneSlot(image, k) = nullptr;
    }
    image->planeHome = 0;
    image->mappingBytes = 0;
    image->planeOffset = 0;
}

int AllocPlanes(Image* image, int count, size_t planeBytes)
{
    MapLayout layout;
    if (SharesMapping(count, planeBytes, &layout)) {
        uint8_t* mapping = MapPlanes(layout, count);
        if (!mapping) return 0;
        for (int k = 0; k < count; k++)
            *PlaneSlot(image, k) = mapping + static_cast<size_t>(k) * layout.stride + layout.offset;
        image->planeHome = IMAGE_PLANES_SHARED_MAPPING;
        image->mappingBytes = layout.bytes;
        image->planeOffset = layout.offset;
        return IMG_OK;
    }
    const bool mapped = IsMapped(planeBytes, MAP_END_HUGE_PAGE) &&
                        LayOut(1, planeBytes, MAP_END_HUGE_PAGE, &layout);
    image->planeHome = mapped ? IMAGE_PLANES_OWN_MAPPINGS : IMAGE_PLANES_HEAP;
    image->mappingBytes = mapped ? layout.bytes : 0;
    image->planeOffset = mapped ? layout.offset : 0;
    for (int k = 0; k < count; k++) {            // plane 0 first, then green and blue
        uint8_t* plane = mapped ? MapPlanes(layout, 1) : static_cast<uint8_t*>(calloc(planeBytes, 1));
        if (!plane) {
            ReleasePlanes(image, k);
            return 0;
        }
        *PlaneSlot(image, k) = plane + (mapped ? layout.offset : 0);
    }
    return IMG_OK;
}

void FreePlanes(Image* image, int count)
{
    ReleasePlanes(image, count);
}

// Whether a buffer of these bytes is mapped, and then its layout.
static bool BufferIsMapped(size_t bytes, MapLayout* layout)
{
    return IsMapped(bytes, MAP_END_SMALL_PAGE) && LayOut(1, bytes, MAP_END_SMALL_PAGE, layout);
}

uint8_t* AllocBufferBlock(size_t bytes)
{
    MapLayout layout;
    if (!BufferIsMapped(bytes, &layout)) return static_cast<uint8_t*>(calloc(bytes, 1));
    uint8_t* mapping = MapPlanes(layout, 1);
    return mapping ? mapping + layout.offset : nullptr;
}

void FreeBufferBlock(uint8_t* block, size_t bytes)
{
    MapLayout layout;
    if (!BufferIsMapped(bytes, &layout)) {
#ifdef IMAGE_ADDRESS_SANITIZER
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);   // parts given back were poisoned
#endif
        free(block);
    } else {
        UnmapPages(block - layout.offset, layout.bytes);
    }
}

void DiscardBufferBlock(uint8_t* block, size_t bytes, size_t from, size_t to)
{
    MapLayout layout;
    if (from >= to) return;
    if (!BufferIsMapped(bytes, &layout)) {
#ifdef IMAGE_ADDRESS_SANITIZER
        ASAN_POISON_MEMORY_REGION(block + from, to - from);
#endif
        return;
    }
    // Whole units by address: the mapping starts on a huge-page boundary, at most a page
    // before the block, and holds nothing else before it. The units before from's went earlier.
    const uintptr_t unit = IMAGE_HUGE_PAGE_BYTES;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block + from) & ~(unit - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(block + to) & ~(unit - 1);
    if (begin < end) DiscardPages(reinterpret_cast<uint8_t*>(begin), end - begin);
}

uint8_t* AllocZeroedBuffer(MemoryBudget* budget, size_t bytes)
{
    if (!ReserveMemory(budget, bytes)) return nullptr;
    uint8_t* buffer = AllocBufferBlock(bytes ? bytes : 1);
    if (!buffer) ReleaseMemory(budget, bytes);
    return buffer;
}

void FreeZeroedBuffer(MemoryBudget* budget, uint8_t* buffer, size_t bytes)
{
    FreeGivenBackBuffer(budget, buffer, bytes, 0);
}

void DiscardBufferPrefix(uint8_t* buffer, size_t bytes, size_t from, size_t to)
{
    if (buffer) DiscardBufferBlock(buffer, bytes ? bytes : 1, from, to);
}

void FreeGivenBackBuffer(MemoryBudget* budget, uint8_t* buffer, size_t bytes, size_t released)
{
    if (!buffer) return;
    FreeBufferBlock(buffer, bytes ? bytes : 1);
    ReleaseMemory(budget, bytes - released);
}
