// Image file owners. Input streams get a large buffer: readers fetch rows in blocks of tens of
// kilobytes and headers byte by byte, and the default buffer would turn a file into thousands
// of small reads.
#include "formats/image_file.h"

#include <cstdlib>

#include "platform/output_file.h"
#include "platform/platform.h"

constexpr size_t INPUT_BUFFER_BYTES = 256 * 1024;
static_assert(PLATFORM_OK == IMG_OK, "the output layer answers in the engine's truth value");

int ReadImageStream(Job* job, FILE* file, Image* image, StreamReader read, const void* options)
{
    const int ok = read(job, file, image, options) && !job->stopped;
    if (!ok) FreeImage(image);   // does nothing if it was never allocated
    return ok ? IMG_OK : 0;
}

int LoadImageFile(Job* job, const char* fileName, Image* image, StreamReader read, const void* options)
{
    FILE* file = OpenInputFile(fileName);
    if (!file) return 0;
    char* buffer = static_cast<char*>(malloc(INPUT_BUFFER_BYTES));   // none: the default buffer
    if (buffer) setvbuf(file, buffer, _IOFBF, INPUT_BUFFER_BYTES);
    const int ok = ReadImageStream(job, file, image, read, options);
    fclose(file);
    free(buffer);   // after the stream that used it is closed
    return ok;
}

int SaveImageStateful(Job* job, const char* fileName, const Image& image, StatefulCheck check,
                      StatefulWriter write, void* state)
{
    if (!check(job, image, state) || job->stopped) return 0;   // refused before any file is created
    OutputFile out;
    if (!OpenOutput(&out, fileName, job->outputFolder)) return 0;
    const int ok = write(job, out.file, image, state) && !job->stopped;
    return CloseOutput(&out, ok);   // named only when all was written
}

// A plain writer and its check, as a state.
struct PlainSave {
    ImageCheck check;
    StreamWriter write;
};

static int CheckPlainSave(Job* /*job*/, const Image& image, void* state)
{
    return static_cast<const PlainSave*>(state)->check(image);
}

static int WritePlainSave(Job* job, FILE* file, const Image& image, void* state)
{
    return static_cast<const PlainSave*>(state)->write(job, file, image);
}

int SaveImageFile(Job* job, const char* fileName, const Image& image, ImageCheck check,
                  StreamWriter write)
{
    PlainSave plain = {check, write};
    return SaveImageStateful(job, fileName, image, CheckPlainSave, WritePlainSave, &plain);
}
