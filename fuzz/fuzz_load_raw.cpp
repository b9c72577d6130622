// Fuzzes the RAW readers. The first byte chooses the mode: even values read the size from the
// footer, odd values take the size from the next two bytes (as /X and /Y would give it).
// The rest of the input is the file, read as colour and then as gray.
#include <cstdint>
#include <initializer_list>

#include "fuzz_input.h"
#include "formats/raw_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int given = data[0] & 1;
    for (int planes : {RAW_COLOR_PLANES, RAW_GRAY_PLANES}) {
        const RAWReadOptions options = {given ? data[1] : 0, given ? data[2] : 0, planes, nullptr};
        FuzzReader(data + 3, size - 3, ReadRAWFile, &options);
    }
    return 0;
}
