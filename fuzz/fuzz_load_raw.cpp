// Fuzzes the RAW readers. The first byte chooses the mode: even values read the size from the
// footer, odd values take the size from the next two bytes (as /X and /Y would give it).
// The rest of the input is the file, read as colour and then as gray.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "fuzz_input.h"
#include "formats/raw_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    int32_t rawWidth = 0, rawHeight = 0;
    if (data[0] & 1) {
        rawWidth = data[1];
        rawHeight = data[2];
    }
    const uint8_t* file = data + 3;
    const size_t fileBytes = size - 3;
    for (int planes : {RAW_COLOR_PLANES, RAW_GRAY_PLANES}) {
        FILE* stream = OpenFuzzInput(file, fileBytes);
        if (!stream) return 0;
        Image image = {};
        ReadRAWFile(stream, &image, rawWidth, rawHeight, planes);
        FreeImage(&image);
        fclose(stream);
    }
    return 0;
}
