// When a plane or a zeroed buffer comes from a fresh mapping and when from the heap, and how
// the planes of a record lie in their mappings. A record keeps how its planes were made
// (Image::planeHome and the sizes beside it), so they are released exactly as they were taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/image.h"

// Gives the record count zero-filled planes of planeBytes each (plane0 first) and records how
// they are held. On failure it gives back whatever it took and the record holds no plane.
int AllocPlanes(Image* image, int count, size_t planeBytes);
// Releases the record's count planes as they were made and clears their pointers and the
// record of how they were held.
void FreePlanes(Image* image, int count);

// A zero-filled block of bytes (more than 0) for a zeroed buffer, or null; FreeBufferBlock
// takes the same size.
uint8_t* AllocBufferBlock(size_t bytes);
void FreeBufferBlock(uint8_t* block, size_t bytes);
// The first to bytes of such a block will never be touched again; the first from bytes went
// with earlier calls. A mapped block frees the whole units of 2 MiB (huge pages) that now lie
// before its byte to, and they fault when touched; a block on the heap keeps its memory, and
// under AddressSanitizer the bytes [from, to) are poisoned, so that a touch is reported there.
void DiscardBufferBlock(uint8_t* block, size_t bytes, size_t from, size_t to);
