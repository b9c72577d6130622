// Turning a photo upright. Each orientation is undone by reading the source in another order:
// destination pixel (x, y) comes from source column sx and row sy, where for orientations
// that swap the axes sx follows y and sy follows x, and either may run backwards from the
// far edge. In plane offsets that is one start and two steps, so every orientation runs the
// same copy loop.
//
// Orientations that keep the axes copy whole rows (forwards or backwards). Those that swap
// them read source columns, so the destination is filled in square tiles: a tile's source
// rows stay in the cache while its destination rows are written, which keeps a 6000 x 4000
// photo from missing the cache on nearly every byte.
#include "stretch/orient.h"

#include <cstddef>
#include <cstring>

// How orientation n is undone: entry n - 1.
struct OrientTurn {
    bool swapAxes;       // sx follows the destination's y and sy its x: width and height swap
    bool reverseColumns; // sx counts from the source's right edge
    bool reverseRows;    // sy counts from the source's bottom edge
};

static const OrientTurn ORIENT_TURNS[] = {
    {false, false, false},   // 1: row 0 at the top, column 0 at the left: as stored
    {false, true, false},    // 2: column 0 at the right: mirror left to right
    {false, true, true},     // 3: row 0 at the bottom, column 0 at the right: turn by 180
    {false, false, true},    // 4: row 0 at the bottom: mirror top to bottom
    {true, false, false},    // 5: row 0 at the left, column 0 at the top: transpose
    {true, false, true},     // 6: row 0 at the right, column 0 at the top: 90 clockwise
    {true, true, true},      // 7: row 0 at the right, column 0 at the bottom: transverse
    {true, true, false},     // 8: row 0 at the left, column 0 at the bottom: 90 counter-clockwise
};
constexpr int ORIENT_COUNT = sizeof(ORIENT_TURNS) / sizeof(ORIENT_TURNS[0]);

// Sides of the square tiles of a swapping turn: 64 x 64 source and destination bytes stay
// in the first-level cache together.
constexpr int32_t ORIENT_TILE = 64;

// Where destination pixel (x, y) reads in the source plane: start + x * stepX + y * stepY.
// Every such offset lies in the plane, between 0 and width x height - 1 of the source; the
// plane exists, so they fit in ptrdiff_t.
struct OrientWalk {
    ptrdiff_t start;
    ptrdiff_t stepX;
    ptrdiff_t stepY;
};

static OrientWalk WalkOfTurn(const OrientTurn& turn, int32_t srcWidth, int32_t srcHeight)
{
    const ptrdiff_t width = srcWidth;
    const ptrdiff_t column = turn.reverseColumns ? -1 : 1;       // next source column
    const ptrdiff_t row = turn.reverseRows ? -width : width;     // next source row
    OrientWalk walk;
    walk.start = (turn.reverseColumns ? width - 1 : 0) +
                 (turn.reverseRows ? (ptrdiff_t{srcHeight} - 1) * width : 0);
    walk.stepX = turn.swapAxes ? row : column;
    walk.stepY = turn.swapAxes ? column : row;
    return walk;
}

// Destination rows first to first + rows - 1 of one plane, for turns that read each one from a
// source row, forwards (stepX 1) or backwards (stepX -1).
static void OrientRows(const uint8_t* srcPlane, const OrientWalk& walk, uint8_t* dstPlane,
                       int32_t dstWidth, int32_t first, int32_t rows)
{
    for (int32_t y = first; y < first + rows; y++) {
        const uint8_t* in = srcPlane + walk.start + y * walk.stepY;
        uint8_t* out = dstPlane + ptrdiff_t{y} * dstWidth;
        if (walk.stepX == 1) {
            memcpy(out, in, static_cast<size_t>(dstWidth));
            continue;
        }
        for (int32_t x = 0; x < dstWidth; x++) out[x] = in[-ptrdiff_t{x}];   // backwards
    }
}

// A band of destination rows, walked tile by tile when the turn reads source columns.
static void OrientBand(const uint8_t* srcPlane, const OrientWalk& walk, uint8_t* dstPlane,
                       int32_t dstWidth, int32_t first, int32_t rows)
{
    if (walk.stepX == 1 || walk.stepX == -1) {   // whole source rows: no tiles needed
        OrientRows(srcPlane, walk, dstPlane, dstWidth, first, rows);
        return;
    }
    for (int32_t x0 = 0; x0 < dstWidth; x0 += ORIENT_TILE) {
        const int32_t x1 = dstWidth - x0 < ORIENT_TILE ? dstWidth : x0 + ORIENT_TILE;
        for (int32_t y = first; y < first + rows; y++) {
            const uint8_t* p = srcPlane + walk.start + y * walk.stepY + x0 * walk.stepX;
            uint8_t* out = dstPlane + ptrdiff_t{y} * dstWidth;
            for (int32_t x = x0; x < x1; x++, p += walk.stepX) out[x] = *p;
        }
    }
}

int OrientImage(Job* job, Image* destination, const Image& source, int orientation)
{
    job->stage = JOB_STAGE_STRETCH;
    if (!source.loaded) return 0;
    if (orientation < 1 || orientation > ORIENT_COUNT) return 0;   // unknown: nothing allocated
    if (destination == &source) return 0;                          // would read what it writes
    const OrientTurn& turn = ORIENT_TURNS[orientation - 1];
    const int32_t dstWidth = turn.swapAxes ? source.height : source.width;
    const int32_t dstHeight = turn.swapAxes ? source.width : source.height;

    if (!ShowProgress(job, 1)) return 0;
    const int alpha = ImageHasAlpha(source);
    const int made = alpha ? AllocImageAlpha(job->budget, destination, dstWidth, dstHeight, source.kind)
                           : AllocImage(job->budget, destination, dstWidth, dstHeight, source.kind);
    if (!made) {
        ShowProgress(job, 0);
        return 0;
    }
    destination->loaded = IMG_OK;
    if (source.kind == IMAGE_PALETTE) {
        memcpy(destination->palette, source.palette, IMAGE_PALETTE_BYTES);
        if (alpha) memcpy(destination->paletteAlpha, source.paletteAlpha, IMAGE_PALETTE_ALPHA_BYTES);
    }

    // One report per band of ORIENT_TILE destination rows of a plane (the alpha plane
    // included), from 1 to 99 percent over every band of every plane; a report that asks to stop
    // ends the work.
    const OrientWalk walk = WalkOfTurn(turn, source.width, source.height);
    const int planes = StoredPlaneCount(source);
    const int64_t bandsPerPlane = (int64_t{dstHeight} + ORIENT_TILE - 1) / ORIENT_TILE;
    const int64_t bands = planes * bandsPerPlane;
    int64_t done = 0;
    for (int k = 0; k < planes && !job->stopped; k++) {
        const uint8_t* srcPlane = ImagePlane(source, k);
        uint8_t* dstPlane = ImagePlane(*destination, k);
        for (int32_t first = 0; first < dstHeight; first += ORIENT_TILE) {
            const int32_t rows = dstHeight - first < ORIENT_TILE ? dstHeight - first : ORIENT_TILE;
            OrientBand(srcPlane, walk, dstPlane, dstWidth, first, rows);
            done++;
            if (!ShowProgress(job, static_cast<int>(1 + 98 * done / bands))) break;
        }
    }
    if (job->stopped) {   // asked to stop: no half-made destination is left
        FreeImage(destination);
        return 0;
    }
    return IMG_OK;
}
