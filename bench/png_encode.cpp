// Encodes a headerless interleaved 8-bit picture as PNG through libspng, row by row as the
// PNG writer does, with the zlib level, filter choice and strategy given, and prints the file's
// size and the best time of a few runs. For bench/png_compression.sh:
//   png_encode INPUT WIDTH HEIGHT CHANNELS LEVEL FILTERS STRATEGY
// CHANNELS 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA); FILTERS a libspng filter choice
// (0 none, 8 the "none" filter, 248 every filter, adaptive); STRATEGY a zlib strategy (0
// default, 1 filtered, 3 run-length).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spng.h>

static int Fail(const char* what)
{
    fprintf(stderr, "png_encode: %s\n", what);
    return 1;
}

static int Encode(const std::vector<unsigned char>& pixels, uint32_t width, uint32_t height, int channels,
                  int level, int filters, int strategy, size_t* bytes)
{
    static const uint8_t types[5] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                     SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {width, height, 8, types[channels], 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategy);
    int ok = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
    const size_t rowBytes = size_t{width} * static_cast<size_t>(channels);
    for (uint32_t y = 0; ok && y < height; y++) {
        const int result = spng_encode_row(ctx, pixels.data() + y * rowBytes, rowBytes);
        ok = result == 0 || (result == SPNG_EOI && y == height - 1);
    }
    int error = 0;
    void* png = spng_get_png_buffer(ctx, bytes, &error);
    free(png);
    spng_ctx_free(ctx);
    return ok && !error;
}

int main(int argc, char** argv)
{
    if (argc != 8) return Fail("usage: INPUT WIDTH HEIGHT CHANNELS LEVEL FILTERS STRATEGY");
    const uint32_t width = static_cast<uint32_t>(atoi(argv[2])), height = static_cast<uint32_t>(atoi(argv[3]));
    const int channels = atoi(argv[4]), level = atoi(argv[5]), filters = atoi(argv[6]), strategy = atoi(argv[7]);
    if (channels < 1 || channels > 4) return Fail("channels: 1 to 4");
    std::vector<unsigned char> pixels(size_t{width} * height * static_cast<size_t>(channels));
    FILE* file = fopen(argv[1], "rb");
    if (!file || fread(pixels.data(), 1, pixels.size(), file) != pixels.size()) return Fail("short input");
    fclose(file);
    double best = 1e30;
    size_t bytes = 0;
    for (int run = 0; run < 3; run++) {
        const auto start = std::chrono::steady_clock::now();
        if (!Encode(pixels, width, height, channels, level, filters, strategy, &bytes)) return Fail("encoding failed");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best = ms;
    }
    printf("%zu %.1f\n", bytes, best);
    return 0;
}
