// labels: threads
// Contexts at work on eight threads at once, every format into every format: each command
// line gives the same files, bytes, status, messages, warnings and progress reports as it
// gives alone on one thread. Run under ThreadSanitizer in CI, where a race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/format_table.h"
#include "rezomat.h"
#include "test_support.h"

namespace {

constexpr int THREADS = 8;

uint8_t Pattern(int plane, int x, int y)
{
    return static_cast<uint8_t>((x * 5 + y * 3) ^ (plane * 85));
}

// What one command line gave.
struct Outcome {
    int status = -1;
    int code = -1;
    std::string message;
    std::string texts;      // output and error texts, each marked with its stream
    std::vector<std::string> warnings;
    std::vector<std::pair<int, int>> progress;   // stage, percent
    Bytes file;
};

int NoteProgress(void* user, int stage, int percent)
{
    static_cast<Outcome*>(user)->progress.emplace_back(stage, percent);
    return 0;
}

void NoteWarning(void* user, const char* text)
{
    static_cast<Outcome*>(user)->warnings.emplace_back(text);
}

void NoteText(void* user, int stream, const char* text)
{
    static_cast<Outcome*>(user)->texts += (stream == RZ_STREAM_OUTPUT ? "out:" : "err:") + std::string(text);
}

struct Job {
    std::vector<std::string> args;   // absolute names, so the threads share no folder
    std::string output;
};

// Runs the job on the context, which is this thread's alone.
Outcome RunJob(rz_context* context, const Job& job)
{
    Outcome outcome;
    rz_set_progress(context, NoteProgress, &outcome);
    rz_set_warning(context, NoteWarning, &outcome);
    rz_set_output(context, NoteText, &outcome);
    std::vector<const char*> argv = {"Rezomat"};
    for (const std::string& arg : job.args) argv.push_back(arg.c_str());
    outcome.status = rz_run(context, static_cast<int>(argv.size()), argv.data());
    outcome.code = rz_error_code(context);
    outcome.message = rz_error_message(context);
    if (FileExists(job.output)) outcome.file = ReadFileBytes(job.output);
    return outcome;
}

// One input per format and kind the readers take, written by the engine's own writers.
std::vector<std::string> MakeInputs(const TempDir& dir)
{
    const struct { const char* name; int32_t kind; } inputs[] = {
        {"rgb.bmp", IMAGE_RGB},    {"pal.bmp", IMAGE_PALETTE}, {"gray.bmp", IMAGE_GRAY},
        {"rgb.pcx", IMAGE_RGB},    {"gray.pcx", IMAGE_GRAY},   {"rgb.tga", IMAGE_RGB},
        {"rgb.tif", IMAGE_RGB},    {"rgb.jpg", IMAGE_RGB},     {"gray.jpg", IMAGE_GRAY},
        {"rgb.raw", IMAGE_RGB},    {"gray.raw", IMAGE_GRAY},
    };
    std::vector<std::string> names;
    for (const auto& input : inputs) {
        OwnedImage image(MakeImage(157, 97, input.kind, Pattern));
        EXPECT_TRUE(SaveImage(TestJob(), dir.Path(input.name).c_str(), *image)) << input.name;
        names.push_back(dir.Path(input.name));
    }
    Bytes cut = ReadFileBytes(dir.Path("rgb.jpg"));   // the library warns as it reads this one
    cut.resize(cut.size() / 2);
    WriteFileBytes(dir.Path("cut.jpg"), cut);
    names.push_back(dir.Path("cut.jpg"));
    return names;
}

TEST(Threads, EightContextsAtOnceGiveWhatEachGivesAlone)
{
    TempDir dir;
    const std::vector<std::string> inputs = MakeInputs(dir);
    const char* const outputs[] = {"bmp", "pcx", "tga", "tif", "jpg", "png", "raw"};
    const std::vector<std::string> sizes[] = {{"/H83", "/V41"}, {"/Z", "/H1.7", "/A"}, {"/H301", "/V7"},
                                              {"/P", "/H40", "/A"}, {"/P", "/Z", "/H1.3", "/V0.4", "/Q90"}};
    std::vector<Job> jobs;
    for (size_t i = 0; i < inputs.size(); i++) {
        for (size_t o = 0; o < sizeof outputs / sizeof outputs[0]; o++) {
            Job job;
            job.output = dir.Path("out" + std::to_string(jobs.size()) + "." + outputs[o]);
            job.args = {inputs[i], job.output};
            for (const std::string& size : sizes[(i + o) % 5]) job.args.push_back(size);
            jobs.push_back(job);
        }
    }
    jobs.push_back({{dir.Path("missing.bmp"), dir.Path("never.bmp")}, dir.Path("never.bmp")});
    jobs.push_back({{inputs[0], dir.Path("no/such/folder.tif"), "/H9"}, dir.Path("no/such/folder.tif")});

    // Alone: one context, one job after another; each output removed before the next pass.
    std::vector<Outcome> alone;
    rz_context* context = rz_context_new();
    for (const Job& job : jobs) alone.push_back(RunJob(context, job));
    rz_context_free(context);
    for (const Job& job : jobs) remove(job.output.c_str());

    // Together: eight threads, a context each, taking the jobs in turn.
    std::vector<Outcome> together(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&] {
            rz_context* own = rz_context_new();
            for (size_t j = next++; j < jobs.size(); j = next++) together[j] = RunJob(own, jobs[j]);
            rz_context_free(own);
        });
    }
    for (std::thread& thread : threads) thread.join();

    int saved = 0;
    for (size_t j = 0; j < jobs.size(); j++) {
        SCOPED_TRACE(jobs[j].args[0] + " -> " + jobs[j].output);
        EXPECT_EQ(together[j].status, alone[j].status);
        EXPECT_EQ(together[j].code, alone[j].code);
        EXPECT_EQ(together[j].message, alone[j].message);
        EXPECT_EQ(together[j].texts, alone[j].texts);
        EXPECT_EQ(together[j].warnings, alone[j].warnings);
        EXPECT_EQ(together[j].progress, alone[j].progress);
        EXPECT_TRUE(together[j].file == alone[j].file) << "the output's bytes differ";
        saved += alone[j].status == 1;
    }
    EXPECT_EQ(saved, static_cast<int>(jobs.size()) - 2) << "every job but the two failing ones saves";
    EXPECT_FALSE(alone.back().message.empty());
    EXPECT_FALSE(alone[(inputs.size() - 1) * (sizeof outputs / sizeof outputs[0])].warnings.empty()) << "the cut JPEG warns";
}

}  // namespace
