// labels: unit
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "image/image.h"
#include "test_support.h"

TEST(AllocImage, GivesEachKindItsBuffersZeroFilled)
{
    struct Case { int32_t kind; bool planes12; bool palette; };
    const Case cases[] = {
        {IMAGE_RGB, true, false}, {IMAGE_PALETTE, false, true}, {IMAGE_GRAY, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Image image = {};
        ASSERT_TRUE(AllocImage(TestBudget(), &image, 5, 3, c.kind));
        EXPECT_EQ(image.allocated, IMG_OK);
        EXPECT_EQ(image.loaded, 0);
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(PlaneBytesOf(image, 0), Bytes(15, 0));
        EXPECT_EQ(image.plane1 != nullptr, c.planes12);
        EXPECT_EQ(image.plane2 != nullptr, c.planes12);
        EXPECT_EQ(image.palette != nullptr, c.palette);
        if (c.palette) {
            EXPECT_EQ(Bytes(image.palette, image.palette + 768), Bytes(768, 0));
        }
        FreeImage(&image);
    }
}

TEST(AllocImage, SameSizeAndKindKeepsBuffersContentsAndLoaded)
{
    Image image = MakeImage(3, 2, IMAGE_PALETTE, PatternValue);
    uint8_t* plane = image.plane0;
    const Bytes pixels = PlaneBytesOf(image, 0);
    ASSERT_TRUE(AllocImage(TestBudget(), &image, 3, 2, IMAGE_PALETTE));
    EXPECT_EQ(image.plane0, plane);
    EXPECT_EQ(PlaneBytesOf(image, 0), pixels);
    EXPECT_EQ(image.palette[3], 1);   // entry 1 of the fixture palette kept
    EXPECT_TRUE(image.loaded);
    FreeImage(&image);
}

TEST(AllocImage, OtherKindReplacesBuffers)
{
    Image image = MakeImage(3, 2, IMAGE_RGB, PatternValue);
    ASSERT_TRUE(AllocImage(TestBudget(), &image, 3, 2, IMAGE_PALETTE));
    EXPECT_EQ(image.loaded, 0);
    EXPECT_EQ(image.plane1, nullptr);
    EXPECT_EQ(image.plane2, nullptr);
    ASSERT_NE(image.palette, nullptr);
    EXPECT_EQ(Bytes(image.palette, image.palette + 768), Bytes(768, 0));
    FreeImage(&image);
}

TEST(AllocImage, RefusesSizesThatCannotBeAllocated)
{
    struct Case { const char* name; int32_t width; int32_t height; int32_t kind; };
    const Case cases[] = {
        {"zero_width", 0, 5, IMAGE_GRAY},
        {"zero_height", 5, 0, IMAGE_RGB},
        {"negative_width", -3, 5, IMAGE_GRAY},
        {"negative_both", -65536, -65536, IMAGE_RGB},   // product positive, sizes not
        {"beyond_memory", INT32_MAX, INT32_MAX, IMAGE_RGB},
        {"unknown_kind", 4, 4, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = MakeImage(2, 2, IMAGE_RGB, PatternValue);   // old buffers are released
        EXPECT_FALSE(AllocImage(TestBudget(), &image, c.width, c.height, c.kind));
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.loaded, 0);
        EXPECT_EQ(image.plane0, nullptr);
        EXPECT_EQ(image.plane1, nullptr);
        FreeImage(&image);   // harmless on the failed record
    }
}

// Planes of several megabytes take another allocation path; they too start at 0 and are
// released whatever their size.
TEST(AllocImage, LargePlanesStartZeroFilledAndCanBeReplaced)
{
    const int32_t sizes[][2] = {{3001, 1000}, {2048, 1024}, {1024, 2047}, {4097, 513}};
    Image image = {};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        ASSERT_TRUE(AllocImage(TestBudget(), &image, size[0], size[1], IMAGE_RGB));
        const size_t bytes = static_cast<size_t>(size[0]) * size[1];
        for (uint8_t* plane : {image.plane0, image.plane1, image.plane2}) {
            EXPECT_EQ(Bytes(plane, plane + bytes), Bytes(bytes, 0));
            memset(plane, 0x5A, bytes);   // every byte writable, to the last
        }
    }
    ASSERT_TRUE(AllocImage(TestBudget(), &image, 2, 2, IMAGE_GRAY));   // from a large plane to a small one
    EXPECT_EQ(PlaneBytesOf(image, 0), Bytes(4, 0));
    FreeImage(&image);
}

#ifndef _WIN32   // a child process with an address-space limit: fork and setrlimit

// Bytes of address space the process holds now, from /proc; 0 when unknown.
static uint64_t AddressSpaceBytes()
{
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long long pages = 0;
    const int read = fscanf(statm, "%llu", &pages);
    fclose(statm);
    return read == 1 ? pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A plane that cannot be had in the middle of an RGB record: the planes taken before it are
// given back, and so is the record's count, so the same room then holds a gray record. Runs in
// a child whose address space has room for one and a half planes.
TEST(AllocImage, FailedPlaneGivesBackThePlanesBeforeIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings do not bear an address-space limit";
#endif
    const int32_t width = 4096, height = 16384;   // 64 MiB planes
    const uint64_t plane = uint64_t{width} * height;
    if (MemoryLeft(TestBudget()) < 3 * plane) GTEST_SKIP() << "the memory budget is below three planes";
    if (const char* emulator = getenv("REZOMAT_TEST_EMULATED"))
        GTEST_SKIP() << "under " << emulator << " an address-space limit binds the emulator, "
                     << "which reserves the program's whole 4 GiB of address space from the start";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uint64_t room = AddressSpaceBytes() + plane + plane / 2;
        const rlimit limit = {static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
        if (AddressSpaceBytes() == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const uint64_t before = MemoryTaken(TestBudget());
        Image rgb = {};
        if (AllocImage(TestBudget(), &rgb, width, height, IMAGE_RGB)) _exit(3);   // three planes do not fit
        if (rgb.allocated || rgb.plane0 || rgb.plane1 || rgb.plane2) _exit(4);
        if (MemoryTaken(TestBudget()) != before) _exit(5);
        Image gray = {};
        if (!AllocImage(TestBudget(), &gray, width, height, IMAGE_GRAY)) _exit(6);   // plane 0 was given back
        FreeImage(&gray);
        _exit(MemoryTaken(TestBudget()) == before ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit could be set; 3 to 7: see the child";
}

#endif

TEST(FreeImage, ClearsAllButKindAndIsHarmlessTwice)
{
    Image image = MakeImage(4, 3, IMAGE_PALETTE, PatternValue);
    FreeImage(&image);
    Image cleared = {};
    cleared.kind = IMAGE_PALETTE;
    EXPECT_EQ(memcmp(&image, &cleared, sizeof(Image)), 0);
    FreeImage(&image);
    EXPECT_EQ(memcmp(&image, &cleared, sizeof(Image)), 0);
}

// Three planes that pass 4 GiB together, each alone far below: a 32-bit process cannot hold
// them and must refuse the record holding nothing; elsewhere each plane lies apart from the
// others, whole, with its first and last bytes writable.
TEST(AllocImage, PlanesPastFourGiBTogether)
{
    const int32_t width = 65536, height = 21848;   // 1.43 GB a plane, 2^32 + 512 KiB for three
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (MemoryLeft(TestBudget()) < 3 * uint64_t{plane}) GTEST_SKIP() << "the memory budget is below three planes";
    const uint64_t before = MemoryTaken(TestBudget());
    Image image = {};
    const int ok = AllocImage(TestBudget(), &image, width, height, IMAGE_RGB);
    if (sizeof(size_t) < 8) {
        EXPECT_FALSE(ok) << "three planes cannot fit in 32 bits of address space";
    }
    if (!ok) {
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.plane0, nullptr);
        EXPECT_EQ(image.plane1, nullptr);
        EXPECT_EQ(image.plane2, nullptr);
        EXPECT_EQ(MemoryTaken(TestBudget()), before);
        return;
    }
    uint8_t* const planes[] = {image.plane0, image.plane1, image.plane2};
    bool whole = true;   // every plane inside the address space and apart from the others
    for (int k = 0; k < 3; k++) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(planes[k]);
        const bool inside = start != 0 && start <= UINTPTR_MAX - (plane - 1);
        EXPECT_TRUE(inside) << "plane " << k << " is null or runs past the end of the address space";
        whole = whole && inside;
        for (int j = 0; j < k; j++) {
            const uintptr_t other = reinterpret_cast<uintptr_t>(planes[j]);
            const bool apart = other + plane <= start || start + plane <= other;
            EXPECT_TRUE(apart) << "planes " << j << " and " << k << " overlap";
            whole = whole && apart;
        }
    }
    if (whole) {
        for (uint8_t* p : planes) p[0] = p[plane - 1] = 0xA5;
    }
    FreeImage(&image);
    EXPECT_EQ(MemoryTaken(TestBudget()), before);
}

TEST(PlaneBytes, ChecksEveryFactorAndTheProduct)
{
    size_t bytes = 0;
    EXPECT_TRUE(PlaneBytes(65535, 65535, &bytes));
    EXPECT_EQ(bytes, size_t{65535} * 65535);
    const uint64_t large = uint64_t{65535} * 65535 * 3;   // past 4 GiB: a 64-bit size_t only
    EXPECT_EQ(PlaneBytes(65535, 65535, &bytes, 3) != 0, large <= SIZE_MAX);
    if (large <= SIZE_MAX) {
        EXPECT_EQ(bytes, large);
    }
    EXPECT_FALSE(PlaneBytes(0, 10, &bytes));
    EXPECT_FALSE(PlaneBytes(10, -1, &bytes));
    EXPECT_FALSE(PlaneBytes(INT64_MAX / 2, 3, &bytes));
    EXPECT_FALSE(PlaneBytes(1LL << 32, 1LL << 31, &bytes, 3));
}

// One running total for the process: every record's planes and palette count while it holds
// them, whatever their number, and a buffer that would take the total past the budget is
// refused while the same buffer fits again once others are given back.
TEST(MemoryBudget, CountsEveryBufferUntilItIsGivenBack)
{
    const uint64_t before = MemoryTaken(TestBudget());
    ASSERT_EQ(MemoryLeft(TestBudget()), TestBudget()->limit - before);
    Image rgb = {}, palette = {}, gray = {};
    ASSERT_TRUE(AllocImage(TestBudget(), &rgb, 7, 5, IMAGE_RGB));
    ASSERT_TRUE(AllocImage(TestBudget(), &palette, 7, 5, IMAGE_PALETTE));
    ASSERT_TRUE(AllocImage(TestBudget(), &gray, 7, 5, IMAGE_GRAY));
    EXPECT_EQ(MemoryTaken(TestBudget()), before + 3 * 35 + 35 + IMAGE_PALETTE_BYTES + 35);
    ASSERT_TRUE(AllocImage(TestBudget(), &rgb, 3, 2, IMAGE_RGB));   // replaced: the old planes are given back
    EXPECT_EQ(MemoryTaken(TestBudget()), before + 3 * 6 + 35 + IMAGE_PALETTE_BYTES + 35);
    ASSERT_TRUE(ReserveMemory(TestBudget(), 1000));   // another large buffer
    EXPECT_EQ(MemoryTaken(TestBudget()), before + 3 * 6 + 35 + IMAGE_PALETTE_BYTES + 35 + 1000);
    ReleaseMemory(TestBudget(), 1000);
    FreeImage(&rgb);
    FreeImage(&palette);
    FreeImage(&gray);
    FreeImage(&gray);   // a second release counts nothing
    EXPECT_EQ(MemoryTaken(TestBudget()), before);
}

TEST(MemoryBudget, RefusesWhatTheBudgetHasNotLeft)
{
    const uint64_t before = MemoryTaken(TestBudget());
    const uint64_t left = MemoryLeft(TestBudget());
    EXPECT_FALSE(ReserveMemory(TestBudget(), left + 1));
    EXPECT_EQ(MemoryTaken(TestBudget()), before);
    ASSERT_TRUE(ReserveMemory(TestBudget(), left - 100));   // counted, never touched
    EXPECT_EQ(MemoryLeft(TestBudget()), 100u);
    EXPECT_FALSE(ReserveMemory(TestBudget(), 101));
    Image image = {};
    EXPECT_FALSE(AllocImage(TestBudget(), &image, 6, 6, IMAGE_RGB));     // 108 bytes do not fit
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.loaded, 0);
    EXPECT_EQ(MemoryLeft(TestBudget()), 100u);
    ASSERT_TRUE(AllocImage(TestBudget(), &image, 10, 10, IMAGE_GRAY));   // exactly what is left
    EXPECT_EQ(MemoryLeft(TestBudget()), 0u);
    FreeImage(&image);
    EXPECT_EQ(MemoryLeft(TestBudget()), 100u);
    ReleaseMemory(TestBudget(), left - 100);
    ASSERT_TRUE(AllocImage(TestBudget(), &image, 6, 6, IMAGE_RGB));      // fits again
    FreeImage(&image);
    EXPECT_EQ(MemoryTaken(TestBudget()), before);
}

// Opacities are held and counted like the colour planes: an alpha plane after the planes of a
// gray or RGB image (zero-filled, in a mapping too when planes are mapped), 256 opaque entries
// for a palette image; replacing the record by one without them, or freeing it, gives every
// byte back.
TEST(AllocImageAlpha, HoldsOpacitiesCountedAndGivesThemBack)
{
    struct Case { int32_t kind; int32_t width; int32_t height; uint64_t bytes; };
    const Case cases[] = {
        {IMAGE_RGB, 7, 5, 4 * 35},
        {IMAGE_GRAY, 7, 5, 2 * 35},
        {IMAGE_PALETTE, 7, 5, 35 + IMAGE_PALETTE_BYTES + IMAGE_PALETTE_ALPHA_BYTES},
        {IMAGE_RGB, 2048, 2048, 4ull * 2048 * 2048},   // planes large enough to be mapped
    };
    const uint64_t before = MemoryTaken(TestBudget());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Image image = {};
        ASSERT_TRUE(AllocImageAlpha(TestBudget(), &image, c.width, c.height, c.kind));
        EXPECT_TRUE(ImageHasAlpha(image));
        EXPECT_EQ(MemoryTaken(TestBudget()), before + c.bytes);
        const size_t pixels = static_cast<size_t>(c.width) * c.height;
        if (c.kind == IMAGE_PALETTE) {
            EXPECT_EQ(image.alpha, nullptr);
            EXPECT_EQ(Bytes(image.paletteAlpha, image.paletteAlpha + 256), Bytes(256, 255));
        } else {
            ASSERT_NE(image.alpha, nullptr);
            EXPECT_EQ(StoredPlaneCount(image), PlaneCount(c.kind) + 1);
            EXPECT_EQ(ImagePlane(image, PlaneCount(c.kind)), image.alpha);
            EXPECT_EQ(Bytes(image.alpha, image.alpha + pixels), Bytes(pixels, 0));
            memset(image.alpha, 9, pixels);   // every byte is the record's own
            for (int k = 0; k < PlaneCount(c.kind); k++)
                EXPECT_EQ(PlaneBytesOf(image, k), Bytes(pixels, 0)) << "plane " << k;
        }
        ASSERT_TRUE(AllocImage(TestBudget(), &image, c.width, c.height, c.kind));   // the same size, no opacities
        EXPECT_FALSE(ImageHasAlpha(image));
        EXPECT_EQ(image.alpha, nullptr);
        EXPECT_EQ(image.paletteAlpha, nullptr);
        EXPECT_EQ(MemoryTaken(TestBudget()), before + c.bytes - (c.kind == IMAGE_PALETTE ? IMAGE_PALETTE_ALPHA_BYTES : pixels));
        FreeImage(&image);
        EXPECT_EQ(MemoryTaken(TestBudget()), before);
    }
}
