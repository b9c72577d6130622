// The fuzz input as a read-only stream, for the readers' workers. fmemopen refuses a size of
// 0, so an empty input becomes a one-byte stream already read to its end.
#pragma once
#include <cstdint>
#include <cstdio>

#include "formats/image_file.h"
#include "image/job.h"

// The job every input runs in: the default budget (small in fuzz builds), no sinks. A job
// asked to stop never is, so each input starts with a job that goes on.
inline Job* FuzzJob()
{
    static MemoryBudget budget;
    static Job job;
    static bool ready = false;
    if (!ready) {
        InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
        InitJob(&job, &budget);
        ready = true;
    }
    return &job;
}

inline FILE* OpenFuzzInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    if (size) return fmemopen(const_cast<uint8_t*>(data), size, "rb");
    FILE* stream = fmemopen(&empty, 1, "rb");
    if (stream) getc(stream);
    return stream;
}

// Feeds the input to a reader through the stream owner (which frees a failed read) and frees
// whatever loaded.
inline int FuzzReader(const uint8_t* data, size_t size, StreamReader read, const void* options)
{
    FILE* stream = OpenFuzzInput(data, size);
    if (!stream) return 0;
    Image image = {};
    ReadImageStream(FuzzJob(), stream, &image, read, options);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
