// Throughput of the stretch kernels next to their plain reference form, in destination pixels
// per second. A 3840 x 2400 plane goes to half size, to double size and to 0.37 of its size;
// bilinear at 0.37 also runs from three plane sizes, to show the cost growing with the pixels.
// Whole RGB images go through StretchImage by method, with and without an alpha plane (whose
// colour planes are resampled on premultiplied values).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/memory_budget.h"
#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"
#include "stretch_reference.h"

namespace {

typedef void (*Kernel)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);

constexpr int32_t BENCH_WIDTH = 3840;
constexpr int32_t BENCH_HEIGHT = 2400;

// Photograph-like content: smooth gradients with some noise, so no kernel meets constant rows.
std::vector<uint8_t> MakePlane(int32_t width, int32_t height)
{
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            seed = seed * 1103515245u + 12345u;
            plane[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x / 7 + y / 5 + (seed >> 27)) & 0xFF);
        }
    }
    return plane;
}

// Arguments: source width, source height, destination width, destination height.
void RunKernel(benchmark::State& state, Kernel kernel)
{
    const int32_t srcWidth = static_cast<int32_t>(state.range(0));
    const int32_t srcHeight = static_cast<int32_t>(state.range(1));
    const int32_t dstWidth = static_cast<int32_t>(state.range(2));
    const int32_t dstHeight = static_cast<int32_t>(state.range(3));
    const std::vector<uint8_t> source = MakePlane(srcWidth, srcHeight);
    std::vector<uint8_t> destination(static_cast<size_t>(dstWidth) * dstHeight);
    for (auto _ : state) {
        kernel(source.data(), srcWidth, srcHeight, destination.data(), dstWidth, dstHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    const int64_t pixels = static_cast<int64_t>(dstWidth) * dstHeight;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["dst_pixels"] = static_cast<double>(pixels);
}

void Ratios(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"sw", "sh", "dw", "dh"});
    b->Args({BENCH_WIDTH, BENCH_HEIGHT, BENCH_WIDTH / 2, BENCH_HEIGHT / 2});     // half
    b->Args({BENCH_WIDTH, BENCH_HEIGHT, BENCH_WIDTH * 2, BENCH_HEIGHT * 2});     // double
    b->Args({BENCH_WIDTH, BENCH_HEIGHT, BENCH_WIDTH * 37 / 100, BENCH_HEIGHT * 37 / 100});
    b->Unit(benchmark::kMillisecond);
}

// Bilinear at 0.37 from three source sizes: the time per destination pixel stays the same.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"sw", "sh", "dw", "dh"});
    for (int32_t scale = 1; scale <= 4; scale *= 2)
        b->Args({BENCH_WIDTH * scale / 4, BENCH_HEIGHT * scale / 4,
                 BENCH_WIDTH * scale * 37 / 400, BENCH_HEIGHT * scale * 37 / 400});
    b->Unit(benchmark::kMillisecond);
}

void BM_ReferenceBilinear(benchmark::State& state) { RunKernel(state, ReferenceStretchBilinear); }
void BM_Bilinear(benchmark::State& state) { RunKernel(state, StretchPlaneBilinear); }
void BM_ReferenceNearest(benchmark::State& state) { RunKernel(state, ReferenceStretchNearest); }
void BM_Nearest(benchmark::State& state) { RunKernel(state, StretchPlaneNearest); }
void BM_ReferenceBicubic(benchmark::State& state) { RunKernel(state, ReferenceStretchBicubic); }
void BM_Bicubic(benchmark::State& state) { RunKernel(state, StretchPlaneBicubic); }
void BM_BilinearSizes(benchmark::State& state) { RunKernel(state, StretchPlaneBilinear); }
// The blending kernels as built for the baseline instruction set, which processors without
// AVX2 run.
void BM_BilinearBaseline(benchmark::State& state)
{
    RunKernel(state, StretchPlaneBilinearBaseline);
}
void BM_BicubicBaseline(benchmark::State& state) { RunKernel(state, StretchPlaneBicubicBaseline); }

// Arguments: method, alpha plane (0 or 1). A 1920 x 1200 RGB image to 0.37 of its size; the
// opacities run from clear to opaque across it.
void BM_StretchImage(benchmark::State& state)
{
    const int method = static_cast<int>(state.range(0));
    const bool alpha = state.range(1) != 0;
    const int32_t width = BENCH_WIDTH / 2, height = BENCH_HEIGHT / 2;
    const int32_t dstWidth = width * 37 / 100, dstHeight = height * 37 / 100;
    MemoryBudget budget;
    InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
    Job job;
    InitJob(&job, &budget);
    Image source = {};
    const int made = alpha ? AllocImageAlpha(&budget, &source, width, height, IMAGE_RGB)
                           : AllocImage(&budget, &source, width, height, IMAGE_RGB);
    if (!made) {
        state.SkipWithError("no memory for the source");
        return;
    }
    const std::vector<uint8_t> plane = MakePlane(width, height);
    for (int k = 0; k < StoredPlaneCount(source); k++)
        for (size_t i = 0; i < plane.size(); i++)
            ImagePlane(source, k)[i] = k == 3 ? static_cast<uint8_t>(i % width * 255 / width)
                                              : static_cast<uint8_t>(plane[i] + 50 * k);
    source.loaded = 1;
    for (auto _ : state) {
        Image destination = {};
        if (!StretchImage(&job, &destination, source, dstWidth, dstHeight, method)) {
            state.SkipWithError("the stretch failed");
            break;
        }
        benchmark::DoNotOptimize(destination.plane0);
        FreeImage(&destination);
    }
    FreeImage(&source);
    const int64_t pixels = static_cast<int64_t>(dstWidth) * dstHeight;
    state.SetItemsProcessed(state.iterations() * pixels);
}

}  // namespace

BENCHMARK(BM_StretchImage)
    ->ArgNames({"method", "alpha"})
    ->ArgsProduct({{STRETCH_BILINEAR, STRETCH_NEAREST, STRETCH_BICUBIC, STRETCH_PHOTO}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBilinear)->Apply(Ratios);
BENCHMARK(BM_Bilinear)->Apply(Ratios);
BENCHMARK(BM_ReferenceNearest)->Apply(Ratios);
BENCHMARK(BM_Nearest)->Apply(Ratios);
BENCHMARK(BM_ReferenceBicubic)->Apply(Ratios);
BENCHMARK(BM_Bicubic)->Apply(Ratios);
BENCHMARK(BM_BilinearSizes)->Apply(Sizes);
BENCHMARK(BM_BilinearBaseline)->Apply(Ratios);
BENCHMARK(BM_BicubicBaseline)->Apply(Ratios);

BENCHMARK_MAIN();
