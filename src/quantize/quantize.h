// The popularity palette quantizer: reduces an RGB image to a palette image of at most 256
// colours, choosing the most heavily populated colour bins as the palette entries.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/job.h"

// Allocates destination as an IMAGE_PALETTE image of the source's size and fills it. The
// colourCount most popular bins take the indices firstIndex to firstIndex + colourCount - 1;
// entries below firstIndex are black, entries above the chosen range white. Refuses an
// unloaded or non-RGB source, a colourCount outside 1 to 256, a negative firstIndex and a
// range that ends beyond 256, touching nothing and showing no progress.
int QuantizeImage(Job* job, Image* destination, Image source, int32_t colourCount, int32_t firstIndex);
