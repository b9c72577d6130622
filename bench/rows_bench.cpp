// Throughput of the pixel-row layer next to the per-format loops it replaced: splitting a
// 3840-pixel interleaved row into planes and joining planes into a row, in bytes of file row
// per second. The "Loop" cases are those loops as the formats had them, plane pointers indexed
// through the record on every store (TGA, TIFF) and local plane pointers (BMP, JPEG).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/pixel_rows.h"

// The budget the benchmark's images count in: the default limit.
static MemoryBudget* BenchBudget()
{
    static MemoryBudget budget;
    static const bool ready = (InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr), true);
    (void)ready;
    return &budget;
}

namespace {

constexpr int32_t BENCH_WIDTH = 3840;
constexpr int32_t BENCH_ROWS = 64;

Image MakeBenchImage(int32_t kind)
{
    Image image = {};
    AllocImage(BenchBudget(), &image, BENCH_WIDTH, BENCH_ROWS, kind);
    for (int k = 0; k < PlaneCount(kind); k++) {
        uint8_t* plane = ImagePlane(image, k);
        for (size_t i = 0; i < size_t{BENCH_WIDTH} * BENCH_ROWS; i++)
            plane[i] = static_cast<uint8_t>(i * 7 + k * 31);
    }
    if (kind == IMAGE_PALETTE)
        for (int n = 0; n < IMAGE_PALETTE_BYTES; n++) image.palette[n] = static_cast<uint8_t>(n);
    image.loaded = IMG_OK;
    return image;
}

std::vector<uint8_t> MakeRow()
{
    std::vector<uint8_t> row(3 * size_t{BENCH_WIDTH});
    for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<uint8_t>(i * 13);
    return row;
}

void Finish(benchmark::State& state, Image* image)
{
    state.SetBytesProcessed(state.iterations() * BENCH_ROWS * 3 * int64_t{BENCH_WIDTH});
    FreeImage(image);
}

void SplitBgrLayer(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    const std::vector<uint8_t> row = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) SplitRow(row.data(), PIXELS_BGR, image, y, 0, BENCH_WIDTH);
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

// The TGA and TIFF readers' loop: planes reached through the record for every byte.
void SplitBgrLoopThroughRecord(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    const std::vector<uint8_t> row = MakeRow();
    Image* target = &image;
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) {
            const size_t at = static_cast<size_t>(y) * BENCH_WIDTH;
            for (int32_t x = 0; x < BENCH_WIDTH; x++) {
                target->plane2[at + x] = row[3 * x];
                target->plane1[at + x] = row[3 * x + 1];
                target->plane0[at + x] = row[3 * x + 2];
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

// The BMP and JPEG readers' loop: local plane pointers.
void SplitBgrLoopLocalPointers(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    const std::vector<uint8_t> row = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) {
            const size_t at = static_cast<size_t>(y) * BENCH_WIDTH;
            uint8_t* red = image.plane0 + at;
            uint8_t* green = image.plane1 + at;
            uint8_t* blue = image.plane2 + at;
            const uint8_t* in = row.data();
            for (size_t x = 0; x < size_t{BENCH_WIDTH}; x++) {
                red[x] = in[3 * x + 2];
                green[x] = in[3 * x + 1];
                blue[x] = in[3 * x];
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

void JoinBgrLayer(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    std::vector<uint8_t> row = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) JoinRow(image, y, PIXELS_BGR, row.data());
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

// The BMP writer's loop: local plane pointers.
void JoinBgrLoopLocalPointers(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    std::vector<uint8_t> out = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) {
            const size_t at = static_cast<size_t>(y) * BENCH_WIDTH;
            const uint8_t* red = image.plane0 + at;
            const uint8_t* green = image.plane1 + at;
            const uint8_t* blue = image.plane2 + at;
            uint8_t* row = out.data();
            for (size_t x = 0; x < size_t{BENCH_WIDTH}; x++) {
                row[3 * x] = blue[x];
                row[3 * x + 1] = green[x];
                row[3 * x + 2] = red[x];
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

// The TGA and TIFF writers' loop: the kind tested for every pixel.
void JoinBgrLoopPerPixelKind(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_RGB);
    std::vector<uint8_t> out = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) {
            const size_t at = static_cast<size_t>(y) * image.width;
            for (int32_t x = 0; x < image.width; x++) {
                uint8_t* o = out.data() + 3 * static_cast<size_t>(x);
                if (image.kind == IMAGE_RGB) {
                    o[0] = image.plane2[at + x];
                    o[1] = image.plane1[at + x];
                    o[2] = image.plane0[at + x];
                } else {
                    o[0] = o[1] = o[2] = image.plane0[at + x];
                }
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

void JoinRgbFromPaletteLayer(benchmark::State& state)
{
    Image image = MakeBenchImage(IMAGE_PALETTE);
    std::vector<uint8_t> row = MakeRow();
    for (auto _ : state) {
        for (int32_t y = 0; y < BENCH_ROWS; y++) JoinRow(image, y, PIXELS_RGB, row.data());
        benchmark::ClobberMemory();
    }
    Finish(state, &image);
}

}  // namespace

BENCHMARK(SplitBgrLayer);
BENCHMARK(SplitBgrLoopThroughRecord);
BENCHMARK(SplitBgrLoopLocalPointers);
BENCHMARK(JoinBgrLayer);
BENCHMARK(JoinBgrLoopLocalPointers);
BENCHMARK(JoinBgrLoopPerPixelKind);
BENCHMARK(JoinRgbFromPaletteLayer);

BENCHMARK_MAIN();
