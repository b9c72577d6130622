// POSIX systems: names are bytes, the terminal is a tty, the memory size comes from sysconf
// (mappings: pages_posix.cpp).
#include "platform/platform.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int ProgramArguments(int argc, char** argv, int* count, char*** args)
{
    *count = argc;
    *args = argv;
    return PLATFORM_OK;
}

void FreeProgramArguments(int, char**, char**) {}

void UseBinaryStandardStreams() {}

int SlashArgumentMayBePath()
{
    return 1;
}

void WriteName(FILE* stream, const char* name)
{
    fputs(name, stream);
}

FILE* OpenInputFile(const char* name)
{
    return fopen(name, "rb");
}

size_t NameLengthAsCreated(const char* name)
{
    return strlen(name);
}

int StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO);
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
}

int StderrIsTerminal()
{
    return isatty(STDERR_FILENO);
}

// Appends the components of a path to a resolved absolute path, by their text: "." stays,
// ".." goes up one level, empty components are dropped.
static void AppendComponents(std::string* path, const std::string& rest)
{
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const size_t slash = path->rfind('/');
            path->erase(slash == 0 ? 1 : slash);
            continue;
        }
        if (path->back() != '/') path->push_back('/');
        *path += part;
    }
}

static char* ResolveName(const char* name)
{
    std::string absolute = name;
    if (name[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return nullptr;
        absolute = std::string(cwd) + "/" + name;
        free(cwd);
    }
    // The longest leading part that exists, resolved by the system; the rest by its text.
    size_t cut = absolute.size();
    for (;;) {
        const std::string head = absolute.substr(0, cut);
        char* resolved = realpath(head.empty() ? "/" : head.c_str(), nullptr);
        if (resolved) {
            std::string path = resolved;
            free(resolved);
            AppendComponents(&path, absolute.substr(cut));
            return strdup(path.c_str());
        }
        if (cut == 0) return nullptr;
        const size_t slash = absolute.rfind('/', cut - 1);
        cut = slash == std::string::npos ? 0 : slash;
    }
}

char* ComparableFileName(const char* name)
{
    if (!name || !*name) return nullptr;
    try {
        return ResolveName(name);
    } catch (const std::bad_alloc&) {   // the strings' memory
        return nullptr;
    }
}

struct ComparableNames {
    std::map<std::string, std::string> folders;   // a folder as named -> its comparable name
};

ComparableNames* NewComparableNames()
{
    return new (std::nothrow) ComparableNames;
}

void FreeComparableNames(ComparableNames* names)
{
    delete names;
}

// The folder's comparable name joined with the last part: the same as resolving the whole
// name when the last part is a plain name that is no symbolic link (realpath would stop there,
// or not find it and take it by its text).
static char* ResolveInFolder(ComparableNames* names, const char* name)
{
    const char* slash = strrchr(name, '/');
    const std::string last = slash ? slash + 1 : name;
    if (last.empty() || last == "." || last == "..") return ResolveName(name);
    const std::string folder = slash ? std::string(name, slash == name ? 1 : slash - name) : ".";
    auto known = names->folders.find(folder);
    if (known == names->folders.end()) {
        char* resolved = ResolveName(folder.c_str());
        if (!resolved) return nullptr;
        known = names->folders.emplace(folder, resolved).first;
        free(resolved);
    }
    std::string path = known->second;
    if (path.back() != '/') path.push_back('/');
    path += last;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return ResolveName(name);
    return strdup(path.c_str());
}

char* ComparableFileNameOf(ComparableNames* names, const char* name)
{
    if (!name || !*name) return nullptr;
    try {
        return ResolveInFolder(names, name);
    } catch (const std::bad_alloc&) {   // the strings' memory
        return nullptr;
    }
}
