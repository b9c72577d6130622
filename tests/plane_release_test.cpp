// labels: unit
// A record gives back exactly the mappings it took, however its allocation ends: refused at
// its first, second or third plane, or freed whole. This program builds its own copy of the
// page functions (PLATFORM_MAP_FAULTS), which refuses the mapping a case names and logs every
// mapping and release, and its own copy of the mapping policy whose planes share a mapping
// only up to 4 GiB - 1 bytes (IMAGE_SHARED_MAPPING_BYTES), as with a 32-bit size_t: three
// planes of 1.43 GB then take a mapping each on 64-bit systems too, while two share one. Its
// memory budget is a fixed 8 GiB (but for fuzz builds, which fix a smaller one), so that these
// records pass it on any machine; they take only the pages they write.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/pixel_rows.h"
#include "platform/map_faults.h"

namespace {

struct Mapping {
    const uint8_t* pages;
    size_t bytes;
};

std::vector<Mapping> liveMappings;         // made and not yet released
std::vector<std::string> strayReleases;    // releases that match no live mapping
int mapCalls = 0;                          // mappings asked for since the case began
int refusedCall = 0;                       // the one to refuse, counting from 1; 0: none

void StartCase(int refuse)
{
    liveMappings.clear();
    strayReleases.clear();
    mapCalls = 0;
    refusedCall = refuse;
}

}  // namespace

int MapFaultRefuses(size_t)
{
    return ++mapCalls == refusedCall;
}

void MapFaultMapped(const uint8_t* pages, size_t bytes)
{
    liveMappings.push_back({pages, bytes});
}

int MapFaultAlignedRangeTaken()
{
    return 0;
}

int MapFaultUnmapped(const uint8_t* pages, size_t bytes)
{
    for (size_t i = 0; i < liveMappings.size(); i++) {
        if (liveMappings[i].pages == pages && liveMappings[i].bytes == bytes) {
            liveMappings.erase(liveMappings.begin() + static_cast<std::ptrdiff_t>(i));
            return 1;
        }
    }
    std::ostringstream text;
    text << bytes << " bytes at mapping offset ";
    bool inside = false;
    for (const Mapping& m : liveMappings) {
        if (pages >= m.pages && pages < m.pages + m.bytes) {
            text << (pages - m.pages) << " of a mapping of " << m.bytes << " bytes";
            inside = true;
        }
    }
    if (!inside) text << "(outside every mapping)";
    strayReleases.push_back(text.str());
    return 0;   // not released: the pages stay the test's
}

namespace {

// The mappings still held and the releases that matched none, for a failure message.
std::string Ledger()
{
    std::ostringstream text;
    text << liveMappings.size() << " mapping(s) never released:";
    for (const Mapping& m : liveMappings) text << " " << m.bytes;
    text << "; " << strayReleases.size() << " release(s) of no mapping:";
    for (const std::string& s : strayReleases) text << " [" << s << "]";
    return text.str();
}

struct ReleaseCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t kind;
    int refuse;     // the mapping refused, counting from 1; 0: none
    int mappings;   // mappings the record holds once allocated: 1 shared, or one per plane
};

// Planes of 512 KiB to 1 MiB share one mapping; three planes of 1.43 GB, 2^32 + 512 KiB
// together, take a mapping each.
const ReleaseCase kReleaseCases[] = {
    {"rgb_shared_mapping_freed", 1021, 1031, IMAGE_RGB, 0, 1},
    {"rgb_shared_mapping_refused", 1021, 1031, IMAGE_RGB, 1, 1},
    {"gray_mapping_freed", 1024, 512, IMAGE_GRAY, 0, 1},
    {"palette_mapping_freed", 1000, 600, IMAGE_PALETTE, 0, 1},
    {"palette_mapping_refused", 1000, 600, IMAGE_PALETTE, 1, 1},
    {"rgb_own_mappings_freed", 65536, 21848, IMAGE_RGB, 0, 3},   // not in 32 bits: 3 do not fit
    {"rgb_own_mappings_first_refused", 65536, 21848, IMAGE_RGB, 1, 3},
    {"rgb_own_mappings_second_refused", 65536, 21848, IMAGE_RGB, 2, 3},
    {"rgb_own_mappings_third_refused", 65536, 21848, IMAGE_RGB, 3, 3},
    {"rgb_own_mappings_of_odd_size_third_refused", 65521, 21851, IMAGE_RGB, 3, 3},
};

// The budget of these cases: 8 GiB, so that records of 4.3 GB pass it on every machine and in
// 32-bit builds, whose physical memory reads as below 4 GiB. They take only the pages they
// write.
MemoryBudget* ReleaseBudget()
{
    static MemoryBudget budget;
    static const bool ready = (InitMemoryBudget(&budget, uint64_t{8} << 30, nullptr), true);
    (void)ready;
    return &budget;
}

// Allocates the case's record with its mapping refused, checks the outcome, frees it, and
// checks that exactly the mappings made were released, each whole and once.
void RunReleaseCase(const ReleaseCase& c)
{
    SCOPED_TRACE(c.name);
    const uint64_t before = MemoryTaken(ReleaseBudget());
    StartCase(c.refuse);
    Image image = {};
    const int ok = AllocImage(ReleaseBudget(), &image, c.width, c.height, c.kind);
    const int planes = PlaneCount(c.kind);
    if (c.refuse) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.plane0, nullptr);
        EXPECT_EQ(image.plane1, nullptr);
        EXPECT_EQ(image.plane2, nullptr);
        // A 32-bit process may find no room for a plane of 1.43 GB before the refused one (a
        // 32-bit program under Wine has 2 GiB of addresses): the system refused first, and
        // what was made must be released all the same.
        if (sizeof(size_t) < 8) EXPECT_LE(mapCalls, c.refuse) << "no mapping is asked for after one is refused";
        else EXPECT_EQ(mapCalls, c.refuse) << "no mapping is asked for after one is refused";
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(static_cast<int>(liveMappings.size()), c.mappings) << "the planes' mappings";
        const size_t bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        for (int k = 0; k < planes; k++) {
            uint8_t* plane = ImagePlane(image, k);
            plane[0] = plane[bytes - 1] = static_cast<uint8_t>(0x11 * (k + 1));   // first and last bytes
        }
        FreeImage(&image);
    }
    EXPECT_TRUE(liveMappings.empty() && strayReleases.empty()) << Ledger();
    EXPECT_EQ(MemoryTaken(ReleaseBudget()), before);
    StartCase(0);
}

// Whichever mapping is refused, the ones made before it are released, each whole and once;
// a record that holds its planes releases every mapping with it. Records past the memory
// budget are left out, and the test then reports itself skipped.
TEST(PlaneRelease, EveryEndGivesBackExactlyWhatWasMapped)
{
    StartCase(0);
    Image probe = {};
    ASSERT_TRUE(AllocImage(ReleaseBudget(), &probe, 1024, 512, IMAGE_GRAY));
    const bool mapped = !liveMappings.empty();
    FreeImage(&probe);
    if (!mapped) GTEST_SKIP() << "this build keeps every plane on the heap (a sanitizer build)";
    std::string leftOut;
    for (const ReleaseCase& c : kReleaseCases) {
        const uint64_t record = uint64_t{static_cast<uint32_t>(c.width)} * static_cast<uint32_t>(c.height) *
                                static_cast<uint64_t>(PlaneCount(c.kind));
        if (record > MemoryLeft(ReleaseBudget())) {
            leftOut += std::string(" ") + c.name;
            continue;
        }
        if (c.refuse == 0 && c.mappings > 1 && sizeof(size_t) < 8) continue;   // 3 planes never fit
        RunReleaseCase(c);
    }
    if (!leftOut.empty()) GTEST_SKIP() << "beyond the memory budget:" << leftOut;
}

}  // namespace
