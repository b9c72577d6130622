// Popularity quantizer. Every pixel falls into one of 4096 colour bins (the top 4 bits of red,
// 5 of green and 3 of blue); the most populated bins become the palette entries, and every
// other populated bin takes the nearest chosen entry. All colour searching works on the bins,
// never on pixels, and every count and tie-break below is deterministic.
#include "quantize/quantize.h"

#include <cstdlib>
#include <cstring>

#include "image/job.h"

constexpr int QUANT_KEYS = 4096;              // 16 red x 32 green x 8 blue levels
constexpr int QUANT_PALETTE_ENTRIES = 256;
constexpr int QUANT_NO_DISTANCE = 0xFFFF;     // above every distance (at most 3 x 31 x 31 = 2883)

// Scratch for one call, from malloc. A positive count is a populated bin that has not been
// chosen; choosing a bin negates its count, so a negative count marks a chosen bin and its
// magnitude is still the pixel count. Counts are 64-bit so that no image the memory budget
// admits can overflow one.
struct QuantizeScratch {
    int64_t counts[QUANT_KEYS];        // pixels per colour key; cleared before counting
    uint8_t indexOfKey[QUANT_KEYS];    // palette index per key; written before it is read
};

// The colour key: red bits 7-4 in key bits 11-8, green bits 7-3 in key bits 7-3, blue bits
// 7-5 in key bits 2-0.
static inline uint32_t QuantizeKey(uint8_t red, uint8_t green, uint8_t blue)
{
    return ((uint32_t{red} & 0xF0) << 4) | (uint32_t{green} & 0xF8) | (uint32_t{blue} >> 5);
}

// The bottom colour of a key's bin: every bit below the key's bits is 0.
static void SetQuantizeBinBottom(uint8_t* entry, uint32_t key)
{
    entry[0] = static_cast<uint8_t>((key >> 4) & 0xF0);
    entry[1] = static_cast<uint8_t>(key & 0xF8);
    entry[2] = static_cast<uint8_t>((key << 5) & 0xFF);
}

// Moves an entry from the bottom to the top of its bin. A component of 0 stays 0, so a
// black bin stays black while a white bin becomes pure white.
static void LiftQuantizeEntry(uint8_t* entry)
{
    if (entry[0]) entry[0] |= 0x0F;   // red bins are 16 levels wide
    if (entry[1]) entry[1] |= 0x07;   // green bins 8
    if (entry[2]) entry[2] |= 0x1F;   // blue bins 32
}

static void CountQuantizeKeys(const Image& source, size_t pixels, int64_t* counts)
{
    for (size_t p = 0; p < pixels; p++)
        counts[QuantizeKey(source.plane0[p], source.plane1[p], source.plane2[p])]++;
}

// Gives the indices first to end - 1 the most populated bins, most popular first. The scan
// takes a count only when it is strictly greater than the best so far, so among equal
// counts the lowest key wins. When no populated bin is left, index i takes the key whose
// value is i; negating that key's count then revives a bin chosen earlier, which competes
// again for the following indices.
static void ChooseQuantizeEntries(QuantizeScratch* scratch, uint8_t* palette, int32_t first,
                                  int32_t end)
{
    for (int32_t i = first; i < end; i++) {
        uint32_t candidate = static_cast<uint32_t>(i);
        int64_t bestCount = 0;
        for (uint32_t key = 0; key < QUANT_KEYS; key++) {
            if (scratch->counts[key] > bestCount) {
                bestCount = scratch->counts[key];
                candidate = key;
            }
        }
        scratch->counts[candidate] = -scratch->counts[candidate];
        scratch->indexOfKey[candidate] = static_cast<uint8_t>(i);
        SetQuantizeBinBottom(palette + 3 * i, candidate);
    }
}

// The chosen entry nearest to a key's bin. Both sides are compared on a scale of 0 to 31 per
// component (red in steps of 2, green in steps of 1, blue in steps of 4), the entries by
// their bin bottoms. A distance must be strictly smaller to win, so the lowest index wins ties.
static uint8_t NearestQuantizeEntry(uint32_t key, const uint8_t* palette, int32_t first,
                                    int32_t end)
{
    const int keyRed = static_cast<int>((key >> 7) & 0x1E);
    const int keyGreen = static_cast<int>((key >> 3) & 0x1F);
    const int keyBlue = static_cast<int>(key & 7) * 4;
    int bestDistance = QUANT_NO_DISTANCE;
    int32_t bestIndex = 0;
    for (int32_t j = first; j < end; j++) {
        const uint8_t* entry = palette + 3 * j;
        const int dr = entry[0] / 8 - keyRed;
        const int dg = entry[1] / 8 - keyGreen;
        const int db = entry[2] / 8 - keyBlue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = j;
        }
    }
    return static_cast<uint8_t>(bestIndex);
}

// Populated bins that were not chosen take the nearest chosen entry; empty bins take 0 (no
// pixel asks for them); chosen bins keep the index the selection gave them.
static void MapQuantizeKeys(QuantizeScratch* scratch, const uint8_t* palette, int32_t first,
                            int32_t end)
{
    for (uint32_t key = 0; key < QUANT_KEYS; key++) {
        if (scratch->counts[key] > 0)
            scratch->indexOfKey[key] = NearestQuantizeEntry(key, palette, first, end);
        else if (scratch->counts[key] == 0)
            scratch->indexOfKey[key] = 0;
    }
}

static void MapQuantizePixels(const Image& source, size_t pixels, const uint8_t* indexOfKey,
                              uint8_t* indices)
{
    for (size_t p = 0; p < pixels; p++)
        indices[p] = indexOfKey[QuantizeKey(source.plane0[p], source.plane1[p], source.plane2[p])];
}

// Entries below the chosen range are black, the chosen ones move to the tops of their bins,
// and the entries above the range are white.
static void FinishQuantizePalette(uint8_t* palette, int32_t first, int32_t end)
{
    memset(palette, 0, static_cast<size_t>(first) * 3);
    for (int32_t i = first; i < end; i++) LiftQuantizeEntry(palette + 3 * i);
    memset(palette + 3 * end, 255, static_cast<size_t>(QUANT_PALETTE_ENTRIES - end) * 3);
}

// The way out when the job is asked to stop: nothing made is kept.
static int QuantizeStopped(Image* destination, QuantizeScratch* scratch)
{
    FreeImage(destination);
    free(scratch);
    return 0;
}

int QuantizeImage(Job* job, Image* destination, Image source, int32_t colourCount, int32_t firstIndex)
{
    if (!source.loaded) return 0;                                     // nothing to read
    if (source.kind != IMAGE_RGB) return 0;                           // only RGB is reduced
    if (colourCount < 1 || colourCount > QUANT_PALETTE_ENTRIES) return 0;
    if (firstIndex < 0) return 0;
    if (firstIndex > QUANT_PALETTE_ENTRIES - colourCount) return 0;  // the range ends beyond 256
    const int32_t end = firstIndex + colourCount;

    QuantizeScratch* scratch = static_cast<QuantizeScratch*>(malloc(sizeof(QuantizeScratch)));
    if (!scratch) return 0;
    if (!ShowProgress(job, 1) ||
        !AllocImage(job->budget, destination, source.width, source.height, IMAGE_PALETTE)) {
        free(scratch);
        ShowProgress(job, 0);
        return 0;
    }
    destination->loaded = IMG_OK;
    memset(scratch->counts, 0, sizeof(scratch->counts));
    if (!ShowProgress(job, 5)) return QuantizeStopped(destination, scratch);

    const size_t pixels = static_cast<size_t>(source.width) * static_cast<size_t>(source.height);
    CountQuantizeKeys(source, pixels, scratch->counts);
    if (!ShowProgress(job, 25)) return QuantizeStopped(destination, scratch);
    ChooseQuantizeEntries(scratch, destination->palette, firstIndex, end);
    if (!ShowProgress(job, 40)) return QuantizeStopped(destination, scratch);
    MapQuantizeKeys(scratch, destination->palette, firstIndex, end);
    if (!ShowProgress(job, 80)) return QuantizeStopped(destination, scratch);
    MapQuantizePixels(source, pixels, scratch->indexOfKey, destination->plane0);
    if (!ShowProgress(job, 95)) return QuantizeStopped(destination, scratch);
    FinishQuantizePalette(destination->palette, firstIndex, end);

    free(scratch);
    ShowProgress(job, 0);
    return IMG_OK;
}
