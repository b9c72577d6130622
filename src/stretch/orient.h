// Turning a photo upright: the eight orientations a camera records (1 to 8, where the stored
// row 0 and column 0 lie in the upright picture), each undone by a mirror, a turn by a
// multiple of 90 degrees, or both.
#pragma once

#include "image/image.h"
#include "image/job.h"

// Allocates destination and fills it with the source as it is shown upright when the source
// was stored with the orientation: 1 a copy; 2 mirrored left to right; 3 turned by 180
// degrees; 4 mirrored top to bottom; 5 mirrored along the diagonal from the top left corner
// (transposed); 6 turned 90 degrees clockwise; 7 mirrored along the other diagonal
// (transversed); 8 turned 90 degrees counter-clockwise. For 5 to 8 the width and height
// change places. Keeps the kind, a palette image's palette and the opacities (the alpha plane
// turned with the colour planes, or the palette opacities).
// Refuses an unloaded source, an orientation outside 1 to 8 and a destination that is the
// source before anything is allocated. Counts the destination against the job's budget and
// reports progress to the job; a job asked to stop fails, with the destination released again.
int OrientImage(Job* job, Image* destination, const Image& source, int orientation);
