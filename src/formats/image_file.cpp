// Image file owners. Input streams get a large buffer: readers fetch rows in blocks of tens of
// kilobytes and headers byte by byte, and the default buffer would turn a file into thousands
// of small reads.
#include "formats/image_file.h"

#include <cstdlib>

#include "platform/output_file.h"
#include "platform/platform.h"

constexpr size_t INPUT_BUFFER_BYTES = 256 * 1024;
static_assert(PLATFORM_OK == IMG_OK, "the output layer answers in the engine's truth value");

int ReadImageStream(FILE* file, Image* image, StreamReader read, const void* options)
{
    const int ok = read(file, image, options);
    if (!ok) FreeImage(image);   // does nothing if it was never allocated
    return ok ? IMG_OK : 0;
}

int LoadImageFile(const char* fileName, Image* image, StreamReader read, const void* options)
{
    FILE* file = OpenInputFile(fileName);
    if (!file) return 0;
    char* buffer = static_cast<char*>(malloc(INPUT_BUFFER_BYTES));   // none: the default buffer
    if (buffer) setvbuf(file, buffer, _IOFBF, INPUT_BUFFER_BYTES);
    const int ok = ReadImageStream(file, image, read, options);
    fclose(file);
    free(buffer);   // after the stream that used it is closed
    return ok;
}

int SaveImageJob(const char* fileName, const Image& image, JobCheck check, JobWriter write, void* job)
{
    if (!check(image, job)) return 0;   // refused before any file is created
    OutputFile out;
    if (!OpenOutput(&out, fileName)) return 0;
    const int ok = write(out.file, image, job);
    return CloseOutput(&out, ok);   // named only when all was written
}

// A plain writer and its check, as a job.
struct PlainSave {
    ImageCheck check;
    StreamWriter write;
};

static int CheckPlainSave(const Image& image, void* job)
{
    return static_cast<const PlainSave*>(job)->check(image);
}

static int WritePlainSave(FILE* file, const Image& image, void* job)
{
    return static_cast<const PlainSave*>(job)->write(file, image);
}

int SaveImageFile(const char* fileName, const Image& image, ImageCheck check, StreamWriter write)
{
    PlainSave job = {check, write};
    return SaveImageJob(fileName, image, CheckPlainSave, WritePlainSave, &job);
}
