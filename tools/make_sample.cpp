// Writes a small sample picture (a colour gradient with a dark letter F) under the given
// name, in the format that the name's extension selects.
#include <cstdio>

#include "formats/format_table.h"
#include "image/image.h"
#include "image/job.h"

constexpr int SAMPLE_WIDTH = 320;
constexpr int SAMPLE_HEIGHT = 240;

static bool InLetterF(int x, int y)
{
    const bool stem = x >= 100 && x < 130 && y >= 40 && y < 200;
    const bool top = x >= 100 && x < 220 && y >= 40 && y < 70;
    const bool middle = x >= 100 && x < 190 && y >= 105 && y < 130;
    return stem || top || middle;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 2;
    }
    Image image = {};
    MemoryBudget budget;
    InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
    Job job;
    InitJob(&job, &budget);
    if (!AllocImage(&budget, &image, SAMPLE_WIDTH, SAMPLE_HEIGHT, IMAGE_RGB)) return 1;
    for (int y = 0; y < SAMPLE_HEIGHT; y++) {
        for (int x = 0; x < SAMPLE_WIDTH; x++) {
            const int at = y * SAMPLE_WIDTH + x;
            const bool ink = InLetterF(x, y);
            image.plane0[at] = ink ? 20 : static_cast<uint8_t>(x * 255 / (SAMPLE_WIDTH - 1));
            image.plane1[at] = ink ? 20 : static_cast<uint8_t>(y * 255 / (SAMPLE_HEIGHT - 1));
            image.plane2[at] = ink ? 60 : static_cast<uint8_t>(255 - x * 255 / (SAMPLE_WIDTH - 1));
        }
    }
    image.loaded = IMG_OK;
    const int ok = SaveImage(&job, argv[1], image);
    FreeImage(&image);
    if (!ok) {
        fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
