// The jobs of a RezomatBatch run: the command line read into batch options, the jobs of its
// two forms (files with an output template, or one Rezomat command line per line of a file),
// and the checks that refuse a batch before anything runs.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

struct BatchJob {
    int number;                      // in the report: the file's place (from 1) or the line's
    std::vector<std::string> args;   // the arguments of the equivalent Rezomat run (no argv[0])
    std::string input;               // the file it loads; "" when its arguments name none
    std::string output;              // the file it writes: the output name, or the input that
                                     // the result replaces; "" when it names no input
    bool writes;                     // false when the arguments stop it before it loads (help,
                                     // an unknown option) or it names no input: it then reads
                                     // and writes nothing
};

struct BatchOptions {
    int jobs = 0;                    // workers; 0: the processor count
    bool makeFolders = false;        // --mkdir
    bool stopOnError = false;        // --stop-on-error
    bool quiet = false;              // --quiet
    bool help = false;               // --help
    bool version = false;            // --version
    bool hasTemplate = false;
    std::string outputTemplate;      // --output
    bool hasCommands = false;
    std::string commandsFile;        // --commands; "-": standard input
    std::vector<std::string> resizeOptions;   // Rezomat's options, in their order
    std::vector<std::string> files;
};

// Reads RezomatBatch's arguments (argv[0] not looked at). False on a usage error, with the
// reason in *error (one line, no line end).
bool ParseBatchArguments(int argc, const char* const* argv, BatchOptions* options, std::string* error);

// The jobs of the files form: input, output from the template, the resize options.
bool FileJobs(const BatchOptions& options, std::vector<BatchJob>* jobs, std::string* error);

// The lines of a text, without their line ends (LF or CR LF); empty lines stay.
std::vector<std::string> TextLines(const std::string& text);

// The jobs of the commands form, one per line that is not empty: its TAB-separated fields.
// False when the commands cannot be read or a line holds a NUL byte, with the reason (naming
// the commands by name, and the line by its number) in *error.
bool CommandJobs(FILE* input, const std::string& name, std::vector<BatchJob>* jobs, std::string* error);

// The names a Rezomat command line loads and writes, as the program reads its arguments.
void NamesOfCommand(BatchJob* job);

// Refuses two jobs that write one file and a job that writes another's input, comparing names
// as the file system resolves them. False with every conflict in *error (one line each).
bool CheckConflicts(const std::vector<BatchJob>& jobs, bool commandsForm, std::string* error);
