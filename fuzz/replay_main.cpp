// Replays every file of the given directories (or the given files) through the fuzz entry
// point once, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int ReplayFile(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        // Returning 0 leaves an unreadable file out of the count, and the replay carries on with
        // the next one.
        return 0;
    }
    std::vector<uint8_t> bytes;
    int c;
    while ((c = getc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(file);
    // The fuzz target's return value is ignored. An empty file is passed with size 0.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char** argv)
{
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            fprintf(stderr, "missing %s\n", argv[i]);
            // A path that does not exist ends the whole run with status 1, before any later
            // argument is looked at.
            return 1;
        }
        if (!S_ISDIR(info.st_mode)) {
            replayed += ReplayFile(argv[i]);
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (!dir) return 1;
        while (struct dirent* entry = readdir(dir)) {
            // Entries whose names begin with a dot are skipped, which covers ".", ".." and hidden
            // files.
            if (entry->d_name[0] == '.') continue;
            replayed += ReplayFile(std::string(argv[i]) + "/" + entry->d_name);
        }
        closedir(dir);
    }
    printf("replayed %d inputs\n", replayed);
    // Status 1 when nothing was replayed, for instance when the directories were empty or every
    // file failed to open.
    return replayed > 0 ? 0 : 1;
}
