// POSIX systems: names are bytes, the terminal is a tty, the memory size comes from sysconf
// (mappings: pages_posix.cpp).
#include "platform/platform.h"

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>



#include <dirent.h>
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

// Appends the components of a path from at on to a resolved absolute path, by their text:
// "." stays, ".." goes up one level, empty components are dropped.
static void AppendComponents(std::string* path, const std::string& rest, size_t at)
{
    while (at <= rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        const size_t length = end - at;
        const size_t from = at;
        at = end + 1;
        if (length == 0 || rest.compare(from, length, ".") == 0) continue;
        if (rest.compare(from, length, "..") == 0) {
            const size_t slash = path->rfind('/');
            path->erase(slash == 0 ? 1 : slash);
            continue;
        }
        if (path->back() != '/') path->push_back('/');
        path->append(rest, from, length);
    }
}

// The name made absolute, then resolved from the root one component at a time: while the
// path so far exists, the system resolves it with the next component (links followed, ".."
// taken from the resolved folder); from the first component that does not resolve on, the
// rest goes by its text. Each step asks the system about the resolved path and one component,
// never the whole name again, so a name of n components costs n steps.
static char* ResolveName(const char* name)
{
    std::string absolute;
    if (name[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return nullptr;
        absolute = cwd;
        free(cwd);
        absolute += '/';
    }
    absolute += name;
    std::string path = "/";
    std::string next;
    size_t at = 0;
    while (at < absolute.size()) {
        size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const size_t length = end - at;
        if (length == 0 || absolute.compare(at, length, ".") == 0) {   // changes nothing
            at = end + 1;
            continue;
        }
        next = path;
        if (next.back() != '/') next.push_back('/');
        next.append(absolute, at, length);
        char* resolved = realpath(next.c_str(), nullptr);
        if (!resolved) break;   // it and the rest by their text
        path = resolved;
        free(resolved);
        at = end + 1;
    }
    AppendComponents(&path, absolute, at);
    return strdup(path.c_str());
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

// A folder met among the names: its comparable name and, once enough of its names were asked
// about, its listing's names that may be symbolic links.
struct ComparableFolder {
    std::string resolved;
    int namesSeen = 0;              // its names asked about so far
    bool listed = false;            // mayBeLinks holds what its listing showed
    std::set<std::string> mayBeLinks;   // links, and names of a type the listing did not tell
};

// A folder with this many names asked about is listed, once, instead of looking at each further
// name: a batch of many files in a few folders then costs a few reads of each folder, and a
// large folder that a handful of names come from is never read whole.
constexpr int COMPARABLE_NAMES_BEFORE_LISTING = 16;

struct ComparableNames {
    std::map<std::string, ComparableFolder> folders;   // by the folder's name as given
};

ComparableNames* NewComparableNames()
{
    return new (std::nothrow) ComparableNames;
}

void FreeComparableNames(ComparableNames* names)
{
    delete names;
}

// Reads the folder's listing into folder->mayBeLinks; listed stays false when it cannot be read
// whole (or its names find no memory: each name is then looked at).
static void ListFolder(ComparableFolder* folder)
{
    DIR* listing = opendir(folder->resolved.c_str());
    if (!listing) return;
    try {
        errno = 0;
        while (const struct dirent* entry = readdir(listing)) {
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) folder->mayBeLinks.insert(entry->d_name);
        }
        folder->listed = errno == 0;   // a listing cut short tells nothing
    } catch (const std::bad_alloc&) {
        folder->listed = false;
    }
    if (!folder->listed) folder->mayBeLinks.clear();
    closedir(listing);
}

// Whether the last part, in the folder (path: the two joined), is a symbolic link: its
// listing tells, once the folder has one, else a look at the name.
static bool IsLinkInFolder(ComparableFolder* folder, const std::string& last, const std::string& path)
{
    if (!folder->listed && ++folder->namesSeen == COMPARABLE_NAMES_BEFORE_LISTING) ListFolder(folder);
    if (folder->listed && folder->mayBeLinks.count(last) == 0) return false;
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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
        ComparableFolder met;
        met.resolved = resolved;
        free(resolved);
        known = names->folders.emplace(folder, std::move(met)).first;
    }
    std::string path = known->second.resolved;
    if (path.back() != '/') path.push_back('/');
    path += last;
    if (IsLinkInFolder(&known->second, last, path)) return ResolveName(name);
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

int OutputFolderMissing(const char* name)
{
    const char* slash = strrchr(name, '/');
    if (!slash || slash == name) return 0;   // the current folder, or the root
    try {
        const std::string folder(name, static_cast<size_t>(slash - name));
        struct stat status;
        if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : PLATFORM_OK;
        return errno == ENOENT || errno == ENOTDIR ? PLATFORM_OK : 0;
    } catch (const std::bad_alloc&) {   // the folder's name
        return 0;
    }
}
