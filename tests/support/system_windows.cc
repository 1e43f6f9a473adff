// The Windows side of the test support: temporary directories, processes,
// limits and the processors a test may run on.
#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "tests/support/test_support.h"
#include "util/windows_text.h"

namespace rivtex::testing {

const bool kOnWindows = true;

namespace {

// One argument as the C runtime's command-line parsing gives it back.
std::wstring quoted_argument(const std::wstring &arg) {
    // An argument without blanks or quotes passes as it is, backslashes included, since they are
    // special only before a quote. An empty one needs a pair of quotes, or it would vanish from
    // the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes is held back until the character after it is known. Before a quote
        // the run is doubled and one more escapes the quote: one backslash and a quote become
        // three backslashes and a quote. Before other characters the run keeps its length.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// The TRUE in the attributes makes the handle inheritable; without it the child could not use the
// file as a standard stream.
HANDLE inheritable(const std::wstring &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("rivtex-test-" + std::to_string(random()));
        // create_directory returns false for a directory that already exists, so one left by
        // another run is not taken over; a new number is tried instead, up to 100 times.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

ProcessResult run_process(const std::vector<std::string> &argv) {
    TempDir capture;
    const std::wstring out_path = wide_text(capture.file("stdout").c_str());
    const std::wstring err_path = wide_text(capture.file("stderr").c_str());
    std::wstring command_line;
    for (const std::string &arg : argv)
        command_line +=
            (command_line.empty() ? L"" : L" ") + quoted_argument(wide_text(arg.c_str()));

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // The TRUE lets the child inherit the three handles opened above.
    const bool started =
        CreateProcessW(wide_text(argv[0].c_str()).c_str(), command_line.data(), nullptr, nullptr,
                       TRUE, 0, nullptr, nullptr, &startup, &process);
    // A started child has its own copies by now. The parent's are closed before the check below,
    // so a failed start does not leak them when it throws.
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        CloseHandle(handle);
    if (!started)
        throw std::runtime_error("cannot start " + argv[0]);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    ProcessResult result;
    result.status = static_cast<int>(code);
    const std::vector<uint8_t> out = read_file(capture.file("stdout"));
    const std::vector<uint8_t> err = read_file(capture.file("stderr"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// The job caps the memory this process can commit, not its address space. If any of the three
// steps fails, the process ends at once with status 99.
void limit_address_space_to_1gib() {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = size_t{1} << 30;
    if (!job ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess()))
        std::_Exit(99);
}

struct one_processor::saved {
    DWORD_PTR mask = 0;
};

one_processor::one_processor() : saved_(std::make_unique<saved>()) {
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &saved_->mask, &system) || saved_->mask == 0)
        throw std::runtime_error("GetProcessAffinityMask failed");
    // Keeps only the lowest set bit, since ~mask + 1 is the mask negated: 12 (binary 1100) gives 4
    // (0100), the third processor.
    const DWORD_PTR first = saved_->mask & (~saved_->mask + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), first))
        throw std::runtime_error("SetProcessAffinityMask failed");
}

one_processor::~one_processor() {
    SetProcessAffinityMask(GetCurrentProcess(), saved_->mask);
}

bool make_read_only(const std::string &path, bool on) {
    const std::wstring wide = wide_text(path.c_str());
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const DWORD changed =
        on ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    return attributes != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(wide.c_str(), changed);
}

// Share mode 0 makes other attempts to open the file for reading, writing or deleting fail until
// the destructor closes the handle.
held_open::held_open(const std::string &path) {
    const HANDLE handle = CreateFileW(wide_text(path.c_str()).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null; storing it would
    // get it past the destructor's test.
    if (handle != INVALID_HANDLE_VALUE)
        handle_ = handle;
}

held_open::~held_open() {
    if (handle_)
        CloseHandle(handle_);
}

bool permissions_bind() {
    return false;
}

bool set_times_to_1000(const std::string &path) {
    const HANDLE file = CreateFileW(wide_text(path.c_str()).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // 100 ns intervals since 1601; 1970 is 11644473600 s later.
    const uint64_t ticks = (11644473600ull + 1000) * 10000000ull;
    // FILETIME takes the 64-bit count as two 32-bit halves, the low one first.
    const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(file, nullptr, &time, &time);
    CloseHandle(file);
    return set;
}

void set_environment(const std::string &name, const char *value) {
    // _putenv_s removes a variable when given an empty value, so null becomes "" here, and an
    // empty string removes the variable too.
    _putenv_s(name.c_str(), value ? value : "");
}

}  // namespace rivtex::testing
