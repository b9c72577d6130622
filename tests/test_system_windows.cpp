// The Windows side of the test support's system part: names are UTF-8 in the tests and UTF-16
// at the API, temporary directories come from GetTempPathW, and the runner starts the built
// program with CreateProcessW, its output streams on temporary files.
#include "windows_first.h"   // first: before jpeglib.h
#include <psapi.h>
#include <winioctl.h>

#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring& wide)
{
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

std::wstring WindowsPath(const std::string& path)
{
    std::wstring wide = Widen(path);
    if (wide.empty() || wide[0] != L'/') return wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return L"Z:" + wide;
}

const char* const NULL_DEVICE = "NUL";

std::string MakeTempDirectory()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);   // ends with a backslash
    if (length == 0 || length > MAX_PATH) {
        fprintf(stderr, "MakeTempDirectory: GetTempPathW failed (%lu)\n", GetLastError());
        abort();
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; attempt++) {
        wchar_t name[64];
        swprintf(name, 64, L"rezomat-test-%lx-%llx-%x", GetCurrentProcessId(),
                 static_cast<unsigned long long>(GetTickCount64()), counter++);
        const std::wstring path = std::wstring(base) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    fprintf(stderr, "MakeTempDirectory: CreateDirectoryW failed (%lu)\n", GetLastError());
    abort();
}

FILE* OpenFile(const std::string& path, const char* mode)
{
    return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

bool WritesIgnorePermissions()
{
    return false;
}

void SetEnvironment(const char* name, const char* value)
{
    // The process's own block, which CreateProcessW hands down, and the C runtime's copy.
    SetEnvironmentVariableW(Widen(name).c_str(), value ? Widen(value).c_str() : nullptr);
    const std::string entry = std::string(name) + "=" + (value ? value : "");
    _putenv(entry.c_str());
}

FILE* OpenScratchFile()
{
    // tmpfile() would create its file in the root of the current drive. "D": the file goes
    // when the stream is closed.
    wchar_t directory[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(directory, L"rzs", 0, name)) return nullptr;
    FILE* file = _wfopen(name, L"w+bD");
    if (!file) DeleteFileW(name);
    return file;
}

bool WriteBytesAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Without the mark, NTFS would write zeros into the whole gap; a file system that has no
    // sparse files refuses it, and the gap is then written out.
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    size_t done = 0;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        while (done < bytes.size()) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
            DWORD put = 0;
            if (!WriteFile(file, bytes.data() + done, want, &put, nullptr) || put == 0) break;
            done += put;
        }
    }
    return CloseHandle(file) && done == bytes.size();
}

FILE* OpenBytes(Bytes* bytes)
{
    FILE* file = OpenScratchFile();
    if (!file) return nullptr;
    if ((!bytes->empty() && fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size()) ||
        fflush(file) != 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return nullptr;
    }
    return file;
}

// The command line that runs the program with the arguments.
static std::wstring ProgramCommandLine(const char* binary, const std::vector<std::string>& args)
{
    // The program's own name is read up to the closing quote, without escapes.
    std::wstring line = L"\"" + WindowsPath(binary) + L"\"";
    for (const std::string& arg : args) line += L" " + Widen(QuoteWindowsArgument(arg));
    return line;
}

std::wstring RezomatCommandLine(const std::vector<std::string>& args)
{
    return ProgramCommandLine(REZOMAT_BINARY, args);
}

// The current environment block with the given "NAME=value" entries in place of any of the
// same name (names compare without case, as Windows does), ready for CreateProcessW.
static std::wstring EnvironmentBlock(const std::vector<std::string>& variables)
{
    std::vector<std::wstring> added;
    for (const std::string& variable : variables) added.push_back(Widen(variable));
    auto nameOf = [](const std::wstring& entry) {
        std::wstring name = entry.substr(0, entry.find(L'=', 1));   // "=C:=C:\x" names "=C:"
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const std::wstring& variable : added) replaced = replaced || nameOf(variable) == nameOf(entry);
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    if (strings) FreeEnvironmentStringsW(strings);
    for (const std::wstring& variable : added) block.append(variable).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// An inheritable handle to NUL, for the streams a run does not hand back.
static HANDLE OpenNull(DWORD access)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts the program with the three standard handles; the child inherits them, and only
// them on purpose (the tests start one run at a time).
static bool Start(const char* binary, const std::vector<std::string>& args, const std::string& cwd, DWORD flags,
                  const std::wstring* environment, HANDLE input, HANDLE output, HANDLE error,
                  PROCESS_INFORMATION* process)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring line = ProgramCommandLine(binary, args);
    const std::wstring program = WindowsPath(binary);
    const std::wstring directory = WindowsPath(cwd);
    return CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                          environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
                          directory.c_str(), &startup, process) != 0;
}

// An inheritable temporary file for one output stream of a run, gone when the last handle to
// it is closed. A file rather than a pipe: its contents are read once the run has ended, and
// the end of a pipe would wait for every process that inherited its handle, Wine's own
// service processes (started by the first program of a Wine session) among them.
static HANDLE OpenOutputFile()
{
    wchar_t directory[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(directory, L"rzo", 0, name))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) DeleteFileW(name);
    return file;
}

// Everything in the file, read from its start; closes it.
static std::string ReadAllAndClose(HANDLE file)
{
    std::string text;
    if (file == INVALID_HANDLE_VALUE) return text;
    char block[4096];
    DWORD got = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        while (ReadFile(file, block, sizeof(block), &got, nullptr) && got > 0) text.append(block, got);
    }
    CloseHandle(file);
    return text;
}

// Runs the program with its output streams on temporary files; with limits, kills it at
// either bound.
static BoundedRunResult Run(const char* binary, const std::vector<std::string>& args,
                            const std::string& cwd, const ChildLimits* limits)
{
    BoundedRunResult result;
    result.run = {-1, "", "", 0};
    HANDLE input = OpenNull(GENERIC_READ);
    HANDLE output = OpenOutputFile();
    HANDLE error = OpenOutputFile();
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
        for (HANDLE handle : {input, output, error})
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        return result;
    }
    const std::wstring environment = limits ? EnvironmentBlock(limits->environment) : std::wstring();
    PROCESS_INFORMATION process = {};
    const auto start = std::chrono::steady_clock::now();
    const bool started = Start(binary, args, cwd, 0, limits ? &environment : nullptr, input, output, error, &process);
    CloseHandle(input);
    bool exited = false;
    while (started && !exited) {
        exited = WaitForSingleObject(process.hProcess, limits ? 2 : INFINITE) == WAIT_OBJECT_0;
        if (exited || !limits) continue;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        if (limits->seconds > 0 && elapsed.count() > limits->seconds) result.timedOut = true;
        if (limits->rssLimitKb > 0 && K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof(memory)) &&
            static_cast<long>(memory.WorkingSetSize / 1024) > limits->rssLimitKb)
            result.overMemory = true;
        if (result.timedOut || result.overMemory) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    result.seconds = elapsed.count();
    result.run.out = ReadAllAndClose(output);
    result.run.err = ReadAllAndClose(error);
    if (!started) return result;
    DWORD code = 0;
    if (exited && GetExitCodeProcess(process.hProcess, &code) && code < 0xC0000000u)
        result.run.status = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    if (K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof(memory)))
        result.run.maxRssKb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd)
{
    return Run(REZOMAT_BINARY, args, cwd, nullptr).run;
}

RunResult RunRezomatBatch(const std::vector<std::string>& args, const std::string& cwd)
{
    return Run(REZOMAT_BATCH_BINARY, args, cwd, nullptr).run;
}

BoundedRunResult RunRezomatBounded(const std::vector<std::string>& args, const std::string& cwd,
                                   const ChildLimits& limits)
{
    return Run(REZOMAT_BINARY, args, cwd, &limits);
}

void* StartRezomat(const std::vector<std::string>& args, const std::string& cwd,
                   unsigned long creationFlags, unsigned long* processId)
{
    HANDLE input = OpenNull(GENERIC_READ);
    HANDLE output = OpenNull(GENERIC_WRITE);
    PROCESS_INFORMATION process = {};
    const bool started = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
                         Start(REZOMAT_BINARY, args, cwd, creationFlags, nullptr, input, output, output, &process);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    if (processId) *processId = process.dwProcessId;
    return process.hProcess;
}

unsigned long WaitForRezomat(void* process)
{
    DWORD code = 0;
    if (!process) return 0xFFFFFFFFu;
    WaitForSingleObject(process, INFINITE);
    if (!GetExitCodeProcess(process, &code)) code = 0xFFFFFFFFu;
    CloseHandle(process);
    return code;
}
