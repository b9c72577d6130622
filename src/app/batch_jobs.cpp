// Reading a RezomatBatch command line and a commands file into jobs, and the checks that run
// before any job does.
#include "app/batch_jobs.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/platform.h"

// Rezomat's own rule: options begin with '-' or '/'; where paths begin with '/', an argument
// that holds a further '/' is an absolute path.
static bool IsRezomatOption(const std::string& arg)
{
    if (arg.empty()) return false;
    if (arg[0] == '-') return true;
    if (arg[0] != '/') return false;
    return !SlashArgumentMayBePath() || arg.find('/', 1) == std::string::npos;
}

// The option letters Rezomat knows and that apply to every file: sizes, zoom, aspect, RAW
// size, quality, photo, lossless.
static bool IsResizeOption(const std::string& arg)
{
    return arg.size() >= 2 && strchr("AaHhVvXxYyZzQqPpLl", arg[1]) != nullptr;
}

// /Q's value as Rezomat reads it: an integer from 1 to 100 after the letter.
static bool IsGoodQuality(const std::string& arg)
{
    if (arg[1] != 'Q' && arg[1] != 'q') return true;
    char* end;
    const long long value = strtoll(arg.c_str() + 2, &end, 10);
    return end != arg.c_str() + 2 && value >= 1 && value <= 100;
}

// "--name=value" or "--name value": the value, taking the next argument in the second form.
static bool OptionValue(int argc, const char* const* argv, int* i, const std::string& name,
                        std::string* value, std::string* error)
{
    const std::string arg = argv[*i];
    if (arg.size() > name.size() && arg[name.size()] == '=') {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    if (*i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
    }
    *value = argv[++*i];
    return true;
}

// The option's name: up to a '='.
static std::string OptionName(const std::string& arg)
{
    return arg.substr(0, arg.find('='));
}

bool ParseBatchArguments(int argc, const char* const* argv, BatchOptions* options, std::string* error)
{
    bool onlyFiles = false;   // after "--"
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (onlyFiles || !IsRezomatOption(arg)) {
            options->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {   // one of Rezomat's options
            if (!IsResizeOption(arg)) {
                *error = "unknown option '" + arg + "' (resize options: /H /V /Z /A /X /Y /Q /P /L)";
                return false;
            }
            if (!IsGoodQuality(arg)) {   // refused before any file is read
                *error = "wrong quality '" + arg + "' (1 to 100)";
                return false;
            }
            options->resizeOptions.push_back(arg);
            continue;
        }
        const std::string name = OptionName(arg);
        const bool hasValue = name.size() < arg.size();
        std::string value;
        if (name == "--output") {
            if (!OptionValue(argc, argv, &i, name, &options->outputTemplate, error)) return false;
            options->hasTemplate = true;
        } else if (name == "--commands") {
            if (!OptionValue(argc, argv, &i, name, &options->commandsFile, error)) return false;
            options->hasCommands = true;
        } else if (name == "--jobs") {
            if (!OptionValue(argc, argv, &i, name, &value, error)) return false;
            char* end = nullptr;
            const long jobs = strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024) {
                *error = "--jobs takes a number from 1 to 1024, not '" + value + "'";
                return false;
            }
            options->jobs = static_cast<int>(jobs);
        } else if (!hasValue && name == "--mkdir") {
            options->makeFolders = true;
        } else if (!hasValue && name == "--stop-on-error") {
            options->stopOnError = true;
        } else if (!hasValue && name == "--quiet") {
            options->quiet = true;
        } else if (!hasValue && name == "--help") {
            options->help = true;
        } else if (!hasValue && name == "--version") {
            options->version = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (options->help || options->version) return true;
    if (options->hasCommands) {
        if (options->hasTemplate || !options->files.empty() || !options->resizeOptions.empty()) {
            *error = "--commands takes the whole of each job from its file: no --output, resize "
                     "options or file names beside it";
            return false;
        }
        return true;
    }
    if (!options->hasTemplate) {
        *error = "--output TEMPLATE is needed (or --commands FILE)";
        return false;
    }
    if (options->files.empty()) {
        *error = "no files to resize";
        return false;
    }
    return true;
}

// The template with %s replaced by the stem and %% by a percent sign; false on another '%'.
static bool ExpandTemplate(const std::string& pattern, const std::string& stem, std::string* name)
{
    name->clear();
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            name->push_back(pattern[i]);
            continue;
        }
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (next == 's') *name += stem;
        else if (next == '%') name->push_back('%');
        else return false;
        i++;
    }
    return true;
}

// The input's name without its folder and its extension (the part from its last dot; a name
// that begins with its only dot keeps it), as the system splits paths.
static std::string Stem(const std::string& input)
{
    return std::filesystem::u8path(input).stem().u8string();
}

bool FileJobs(const BatchOptions& options, std::vector<BatchJob>* jobs, std::string* error)
{
    const std::string& pattern = options.outputTemplate;
    if (options.files.size() > 1) {
        // Expanded with two stems: the same name means no %s ("%%s" is a percent sign and an s).
        std::string a, b;
        if (ExpandTemplate(pattern, "a", &a) && ExpandTemplate(pattern, "b", &b) && a == b) {
            *error = "the template '" + pattern + "' has no %s: all " +
                     std::to_string(options.files.size()) + " files would be written to one name";
            return false;
        }
    }
    std::string bad;
    for (size_t k = 0; k < options.files.size(); k++) {
        const std::string& input = options.files[k];
        const std::string place = "file " + std::to_string(k + 1);
        if (input.empty()) {
            *error = place + ": an empty name";
            return false;
        }
        if (IsRezomatOption(input)) {
            *error = place + ": '" + input + "' would be read as an option; name it as ./" + input;
            return false;
        }
        BatchJob job;
        job.number = static_cast<int>(k + 1);
        job.input = input;
        if (!ExpandTemplate(pattern, Stem(input), &job.output)) {
            *error = "the template '" + pattern + "' holds a '%' that is not %s or %%";
            return false;
        }
        if (job.output.empty() || IsRezomatOption(job.output)) {
            *error = place + " ('" + input + "'): its output name '" + job.output +
                     "' would not be read as a file name";
            return false;
        }
        job.writes = true;
        job.args.push_back(job.input);
        job.args.push_back(job.output);
        job.args.insert(job.args.end(), options.resizeOptions.begin(), options.resizeOptions.end());
        jobs->push_back(job);
    }
    return true;
}

void NamesOfCommand(BatchJob* job)
{
    // The first name is the input, the last further one the output; an empty argument after
    // the input clears the output, as in Rezomat.
    std::string input, output;
    bool stops = false;   // help, an unknown option or a refused quality: Rezomat stops there
    for (const std::string& arg : job->args) {
        if (!IsRezomatOption(arg)) {
            if (input.empty()) input = arg;
            else output = arg;
        } else if (!IsResizeOption(arg) || !IsGoodQuality(arg)) {
            stops = true;
        }
    }
    job->input = input;
    job->output = input.empty() ? "" : output.empty() ? input : output;
    job->writes = !stops && !input.empty();
}

std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool CommandJobs(FILE* input, const std::string& name, std::vector<BatchJob>* jobs, std::string* error)
{
    std::string text;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, input)) > 0) text.append(block, got);
    if (ferror(input)) {
        *error = "cannot read the commands from '" + name + "'";
        return false;
    }
    const std::vector<std::string> lines = TextLines(text);
    int lineNumber = 0;
    for (const std::string& line : lines) {
        lineNumber++;
        if (line.find('\0') != std::string::npos) {   // no argument can hold it
            *error = "line " + std::to_string(lineNumber) + " of '" + name +
                     "' holds a NUL byte: the commands are text, one command line a line";
            return false;
        }
        if (line.empty()) continue;
        BatchJob job;
        job.number = lineNumber;
        size_t field = 0;
        for (;;) {
            const size_t tab = line.find('\t', field);
            job.args.push_back(line.substr(field, tab == std::string::npos ? std::string::npos : tab - field));
            if (tab == std::string::npos) break;
            field = tab + 1;
        }
        NamesOfCommand(&job);
        jobs->push_back(job);
    }
    return true;
}

bool CheckConflicts(const std::vector<BatchJob>& jobs, bool commandsForm, std::string* error)
{
    const std::string what = commandsForm ? "lines" : "files";
    const std::string one = commandsForm ? "line " : "file ";
    std::vector<std::string> outputs(jobs.size()), inputs(jobs.size());
    ComparableNames* names = NewComparableNames();   // each folder resolved once
    auto comparable = [names](const std::string& name) {
        char* resolved = names ? ComparableFileNameOf(names, name.c_str()) : ComparableFileName(name.c_str());
        std::string text = resolved ? resolved : name;
        free(resolved);
        return text;
    };
    std::map<std::string, size_t> writer;   // each output, by the first job that writes it
    std::vector<std::string> conflicts;
    for (size_t k = 0; k < jobs.size(); k++) {
        if (!jobs[k].writes) continue;   // it stops before it loads: it reads nothing either
        inputs[k] = comparable(jobs[k].input);
        outputs[k] = comparable(jobs[k].output);
        const auto found = writer.emplace(outputs[k], k);
        if (!found.second) {
            const BatchJob& first = jobs[found.first->second];
            conflicts.push_back(what + " " + std::to_string(first.number) + " and " +
                                std::to_string(jobs[k].number) + " write the same file ('" +
                                first.output + "', '" + jobs[k].output + "')");
        }
    }
    FreeComparableNames(names);
    for (size_t k = 0; k < jobs.size(); k++) {
        if (inputs[k].empty()) continue;
        const auto found = writer.find(inputs[k]);
        if (found == writer.end() || found->second == k) continue;   // its own input: replaced
        if (outputs[k] == inputs[k]) continue;   // two writers of it: reported above
        const BatchJob& other = jobs[found->second];
        conflicts.push_back(one + std::to_string(other.number) + " writes '" + other.output +
                            "', the input of " + one + std::to_string(jobs[k].number) + " ('" +
                            jobs[k].input + "')");
    }
    if (conflicts.empty()) return true;
    error->clear();
    const size_t shown = conflicts.size() < 20 ? conflicts.size() : 20;
    for (size_t k = 0; k < shown; k++) *error += (k ? "\n" : "") + conflicts[k];
    if (shown < conflicts.size())
        *error += "\n... and " + std::to_string(conflicts.size() - shown) + " more";
    return false;
}
