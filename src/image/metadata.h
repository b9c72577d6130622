// What a picture carries besides its pixels, kept from a load for a save that writes it back:
// the EXIF block and the ICC profile, each exactly as the file stored it. Its bytes count
// against the budget they were taken from, like an image's planes.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemoryBudget;

constexpr size_t METADATA_MAX_EXIF_BYTES = 65533;   // one JPEG marker's payload

struct Metadata {
    uint8_t* exif;          // "Exif\0\0" and the TIFF structure after it; null: none
    size_t exifBytes;
    uint8_t* icc;           // the whole profile, its pieces joined; null: none
    size_t iccBytes;
    MemoryBudget* budget;   // what exif and icc count against while they are held
};

// Makes room for bytes more at the end of one of the record's blocks (exif or icc, with its
// length), counted against the budget, and returns where they go; the length then includes
// them. Null (the block as it was) when the budget or the heap refuses.
uint8_t* GrowMetadataBlock(MemoryBudget* budget, Metadata* metadata, uint8_t** block, size_t* blockBytes,
                           size_t bytes);
// Drops one block, giving its bytes back.
void DropMetadataBlock(Metadata* metadata, uint8_t** block, size_t* blockBytes);
// Copies every block of from into an empty record, counted against the budget; 0 (to empty)
// when it does not fit.
int CopyMetadata(MemoryBudget* budget, Metadata* to, const Metadata& from);
// Gives back every block; the record is empty afterwards.
void FreeMetadata(Metadata* metadata);
