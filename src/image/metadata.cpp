// The blocks of a metadata record, on the heap and counted in one budget.
#include "image/metadata.h"

#include <cstdlib>
#include <cstring>

#include "image/memory_budget.h"
#include "image/result.h"

uint8_t* GrowMetadataBlock(MemoryBudget* budget, Metadata* metadata, uint8_t** block, size_t* blockBytes,
                           size_t bytes)
{
    // A record's blocks all count against one budget, because DropMetadataBlock gives each block's
    // bytes back to metadata->budget; an empty record has no budget yet, so its first grow picks
    // it.
    if (metadata->budget && metadata->budget != budget) return nullptr;   // one budget per record
    // Refuses a length that would wrap size_t before anything is reserved.
    if (bytes > SIZE_MAX - *blockBytes) return nullptr;
    if (!ReserveMemory(budget, bytes)) return nullptr;
    uint8_t* grown = static_cast<uint8_t*>(realloc(*block, *blockBytes + bytes));
    // On failure the old block stays as it was, so undoing the reservation leaves the record
    // unchanged.
    if (!grown) {
        ReleaseMemory(budget, bytes);
        return nullptr;
    }
    metadata->budget = budget;
    *block = grown;
    // Example: a 10-byte block grown by 6 returns grown + 10, with the length then 16.
    uint8_t* room = grown + *blockBytes;
    *blockBytes += bytes;
    return room;
}

void DropMetadataBlock(Metadata* metadata, uint8_t** block, size_t* blockBytes)
{
    if (*block) {
        free(*block);
        ReleaseMemory(metadata->budget, *blockBytes);
    }
    *block = nullptr;
    *blockBytes = 0;
}

int CopyMetadata(MemoryBudget* budget, Metadata* to, const Metadata& from)
{
    *to = Metadata{};
    uint8_t* exif = from.exif ? GrowMetadataBlock(budget, to, &to->exif, &to->exifBytes, from.exifBytes) : nullptr;
    uint8_t* icc = from.icc ? GrowMetadataBlock(budget, to, &to->icc, &to->iccBytes, from.iccBytes) : nullptr;
    if ((from.exif && !exif) || (from.icc && !icc)) {
        // If exif grew but icc failed, this gives the exif bytes back, so to ends empty.
        FreeMetadata(to);
        return 0;
    }
    if (exif) memcpy(exif, from.exif, from.exifBytes);
    if (icc) memcpy(icc, from.icc, from.iccBytes);
    return IMG_OK;
}

void FreeMetadata(Metadata* metadata)
{
    DropMetadataBlock(metadata, &metadata->exif, &metadata->exifBytes);
    DropMetadataBlock(metadata, &metadata->icc, &metadata->iccBytes);
    // Cleared only after both drops, which release to it.
    metadata->budget = nullptr;
}
