// What the program does as a Windows tool: no partial output whatever ends a
// run, the system's own error descriptions, long paths, devices as output,
// and the resources the executable carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows_paths.hpp"
#include "platform/wtf8.hpp"
#include "test_support.hpp"
#include "windows_support.hpp"

namespace {

using namespace sheerdot::testing;

std::string narrow(const std::wstring& text) {
    return sheerdot::wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// The size of a file as its directory lists it, which is seen while the file
// is open elsewhere, delete disposition and all; -1 when it is not listed.
long long listed_size(const fs::path& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    FindClose(search);
    return (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// Polls `done` for up to ten seconds.
template <typename Condition>
bool within_ten_seconds(Condition done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// An input that arrives as slowly as the test likes: the server end of a
// named pipe, which the program opens by name.
class slow_input {
public:
    // A byte pipe whose writes wait for room, with a small buffer.
    slow_input()
        : name_(unique_name()),
          pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_REJECT_REMOTE_CLIENTS,
                                 1, 4096, 0, 0, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~slow_input() { close(); }
    slow_input(const slow_input&) = delete;
    slow_input& operator=(const slow_input&) = delete;

    bool created() const { return pipe_ != INVALID_HANDLE_VALUE && event_ != nullptr; }
    std::string path() const { return narrow(name_); }

    // Waits for the program to open the pipe.
    bool connect() {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        if (ConnectNamedPipe(pipe_, &overlapped) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) return true;
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(event_, 10000) == WAIT_OBJECT_0) return true;
        CancelIo(pipe_);
        return false;
    }

    // Returns once the program has taken all but what the pipe holds.
    bool write(const std::string& bytes) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        DWORD written = 0;
        if (WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) == 0 &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return GetOverlappedResult(pipe_, &overlapped, &written, TRUE) != 0 && written == bytes.size();
    }

    // The end of the input.
    void close() {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
        if (event_ != nullptr) CloseHandle(event_);
        pipe_ = INVALID_HANDLE_VALUE;
        event_ = nullptr;
    }

private:
    static std::wstring unique_name() {
        static std::atomic<unsigned> counter{0};
        return L"\\\\.\\pipe\\sheerdot-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++);
    }

    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

// A run in the middle of its copy: the head and part of the rest are in,
// the output has grown, and the input is held open.
class InterruptedRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(input_.created()) << "error " << GetLastError(); }

    void start(DWORD creation_flags) {
        tool_ =
            std::make_unique<tool_process>(std::vector<std::string>{input_.path(), out().u8string()}, creation_flags);
        ASSERT_TRUE(tool_->started());
        ASSERT_TRUE(input_.connect()) << "the program did not open its input";
        ASSERT_TRUE(input_.write(gif_.substr(0, 300000)));
        ASSERT_TRUE(within_ten_seconds([&] { return listed_size(out()) > 1000; }))
            << "no output seen; listed size " << listed_size(out());
        ASSERT_FALSE(tool_->wait(0)) << "the program ended early";
    }

    fs::path out() const { return dir_ / "out.gif"; }

    temp_dir dir_;
    slow_input input_;
    std::unique_ptr<tool_process> tool_;
    const std::string gif_ = gif_input(0xF7, 600000);
};

TEST_F(InterruptedRun, KilledRunLeavesNoFile) {
    // An old file of the same name goes too: its content was already dropped.
    // It is smaller than what start() waits for.
    write_file(out(), std::string(500, 'z'));
    start(0);
    tool_->kill();
    EXPECT_TRUE(tool_->wait(10000));
    EXPECT_TRUE(within_ten_seconds([&] { return !fs::exists(out()); })) << "partial output left behind";
}

TEST_F(InterruptedRun, RunThatEndsLeavesExactlyItsOutput) {
    start(0);
    ASSERT_TRUE(input_.write(gif_.substr(300000)));
    input_.close();
    const tool_run run = tool_->finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(out()), expected_output(gif_));
}

BOOL WINAPI swallow_interruption(DWORD /*event*/) { return TRUE; }

// Ctrl-C as a console delivers it: to every process on the console, here
// the program's own, which this test joins for the moment of sending.
TEST_F(InterruptedRun, CtrlCLeavesNoFile) {
    start(CREATE_NEW_CONSOLE);
    FreeConsole();
    ASSERT_TRUE(AttachConsole(tool_->id())) << "error " << GetLastError();
    SetConsoleCtrlHandler(swallow_interruption, TRUE);
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    ASSERT_TRUE(sent) << "error " << GetLastError();
    EXPECT_TRUE(tool_->wait(10000)) << "Ctrl-C did not end the run";
    EXPECT_TRUE(within_ten_seconds([&] { return !fs::exists(out()); })) << "partial output left behind";
}

// The system's own words for what went wrong, in place of the C runtime's
// English approximations ("Permission denied", "Invalid argument").
TEST(WindowsErrors, DescriptionsComeFromTheSystem) {
    temp_dir dir;
    const std::string in = (dir / "in.gif").u8string();
    const std::string out = (dir / "out.gif").u8string();
    const std::string input = gif_input(0x80, 64);
    write_file(dir / "in.gif", input);
    write_file(dir / "out.gif", "old");

    struct locked_case {
        const char* what;
        std::string locked;
        DWORD share;
    };
    // An image viewer lets others read the file it shows; some programs let
    // nobody in.
    for (const locked_case& c : {locked_case{"output open in a viewer", out, FILE_SHARE_READ},
                                 locked_case{"input opened exclusively", in, 0}}) {
        const HANDLE holder = CreateFileW(wide(c.locked).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
        const tool_run run = run_tool({in, out});
        CloseHandle(holder);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(run.err, lines(c.locked + ": " + describe(ERROR_SHARING_VIOLATION) + "\n")) << c.what;
        EXPECT_EQ(read_file(dir / "out.gif"), "old") << c.what;
    }

    for (const std::string& bad : {(dir / "what?.gif").u8string(), (dir / "a<b>.gif").u8string()}) {
        const tool_run run = run_tool({in, bad});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.err, lines(bad + ": " + describe(ERROR_INVALID_NAME) + "\n"));
    }
}

// Every system error code the report may meet: one line, and where Windows
// gives one line, exactly its words. Unknown codes still get a text.
TEST(WindowsErrors, EveryDescriptionIsOneLine) {
    int described = 0;
    for (DWORD code = 1; code < 16000; ++code) {
        const std::string system = describe(code);
        if (system.empty()) continue;
        ++described;
        const std::string printed = sheerdot::platform::error_description(static_cast<int>(code));
        EXPECT_EQ(printed.find_first_of("\r\n"), std::string::npos) << code << ": " << printed;
        EXPECT_NE(printed, "") << code;
        if (system.find_first_of("\r\n") == std::string::npos) {
            EXPECT_EQ(printed, system) << code;
        }
    }
    EXPECT_GT(described, 100);
    EXPECT_EQ(sheerdot::platform::error_description(0x2000FFFF), "Unknown error 536936447");
}

// The form the file functions get, as a table. The working directory is
// set for the test, so that the relative cases have a known absolute form.
TEST(LongPaths, ConvertedOnlyWhenLong) {
    temp_dir dir;
    const std::wstring cwd = dir.path().wstring();
    ASSERT_LT(cwd.size(), 100U);
    wchar_t saved[MAX_PATH + 1];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, saved), 0U);
    ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));
    const std::wstring drive = cwd.substr(0, 2);

    const std::wstring d(100, L'd');
    const std::wstring tail = d + L"\\" + d + L"\\" + d + L"\\a.gif";
    const std::wstring slashed_tail = d + L"/" + d + L"/" + d + L"/a.gif";
    // A drive-absolute path of `length` characters.
    const auto of_length = [](std::size_t length) { return L"C:\\" + std::wstring(length - 9, L'e') + L"\\a.gif"; };

    struct path_case {
        const char* what;
        std::wstring given;
        std::wstring expected;
    };
    const std::vector<path_case> cases = {
        {"empty", L"", L""},
        {"short drive-absolute", L"C:\\pictures\\a.gif", L"C:\\pictures\\a.gif"},
        {"short with forward slashes", L"C:/pictures/a.gif", L"C:/pictures/a.gif"},
        {"short relative", L"pictures\\..\\a.gif", L"pictures\\..\\a.gif"},
        {"short UNC", L"\\\\server\\share\\a.gif", L"\\\\server\\share\\a.gif"},
        {"short device", L"NUL", L"NUL"},
        {"247 characters", of_length(247), of_length(247)},
        {"248 characters", of_length(248), L"\\\\?\\" + of_length(248)},
        {"long drive-absolute", L"C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {"long with forward slashes", L"C:/" + slashed_tail, L"\\\\?\\C:\\" + tail},
        {"long with dots", L"C:\\x\\.\\y\\..\\..\\" + tail, L"\\\\?\\C:\\" + tail},
        {"long relative", tail, L"\\\\?\\" + cwd + L"\\" + tail},
        {"long relative with forward slashes", L"./" + slashed_tail, L"\\\\?\\" + cwd + L"\\" + tail},
        {"long from the root of the drive", L"\\" + tail, L"\\\\?\\" + drive + L"\\" + tail},
        {"long UNC", L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {"long UNC with forward slashes", L"//server/share/" + slashed_tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {"long verbatim", L"\\\\?\\C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {"long verbatim UNC", L"\\\\?\\UNC\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {"long NT path", L"\\??\\C:\\" + tail, L"\\??\\C:\\" + tail},
        {"long device path", L"\\\\.\\pipe\\" + tail, L"\\\\.\\pipe\\" + tail},
    };
    for (const path_case& c : cases) {
        EXPECT_EQ(narrow(sheerdot::platform::long_path_form(c.given)), narrow(c.expected)) << c.what;
    }

    // A short name counts as long where it leads into a deep directory.
    const fs::path deep = dir / narrow(d) / narrow(d) / narrow(d);
    fs::create_directories(deep);
    if (SetCurrentDirectoryW(deep.wstring().c_str()) != 0) {
        EXPECT_EQ(narrow(sheerdot::platform::long_path_form(L"a.gif")),
                  narrow(L"\\\\?\\" + deep.wstring() + L"\\a.gif"));
    } else {
        ADD_FAILURE() << "cannot enter a deep directory: error " << GetLastError();
    }
    SetCurrentDirectoryW(saved);
}

// Wine does not hold paths to the old limit, so this shows that the
// converted paths reach the files and that reports name them as given.
TEST(LongPaths, RunThroughALongPath) {
    temp_dir dir;
    const std::string d(100, 'd');
    const fs::path deep = dir / d / d / d;
    fs::create_directories(deep);
    const std::string input = gif_input(0x81, 5000);
    write_file(deep / "in.gif", input);
    std::string in = (deep / "in.gif").u8string();
    for (char& c : in) {
        if (c == '\\') c = '/';
    }
    const std::string out = (deep / "out.gif").u8string();
    ASSERT_GT(out.size(), 300U);

    const tool_run run = run_tool({in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(deep / "out.gif"), expected_output(input));

    const std::string missing = (deep / "missing.gif").u8string();
    const tool_run failed = run_tool({missing, out});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, lines(missing + ": " + describe(ERROR_FILE_NOT_FOUND) + "\n"));
}

// A console or a serial port would take the image as text or commands.
// Consoles exist where the program is given one; a serial port only where
// the machine has it, and elsewhere opening it fails as for any missing
// file.
TEST(DeviceOutput, ConsolesAndDevicesAreRefused) {
    temp_dir dir;
    write_file(dir / "in.gif", gif_input(0x80, 64));
    const std::string in = (dir / "in.gif").u8string();
    struct device_case {
        std::string name;
        bool console;
    };
    for (const device_case& c : {device_case{"con", true}, device_case{"CONOUT$", true}, device_case{"con.gif", true},
                                 device_case{"com1", false}, device_case{(dir / "aux.gif").u8string(), false}}) {
        const tool_run run = tool_process({in, c.name}, c.console ? CREATE_NEW_CONSOLE : 0).finish();
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "");
        const HANDLE port = c.console ? INVALID_HANDLE_VALUE
                                      : CreateFileW(wide(c.name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool present = c.console || port != INVALID_HANDLE_VALUE;
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        if (present) {
            EXPECT_EQ(run.err, lines(c.name + ": Is a device, not a file\n"));
        } else {
            EXPECT_EQ(run.err.rfind(c.name + ": ", 0), 0U) << run.err;
        }
    }
}

TEST(DeviceOutput, NulIsAnEmptySink) {
    temp_dir dir;
    write_file(dir / "in.gif", gif_input(0xF7, 300000));
    for (const char* sink : {"NUL", "nul", "\\\\.\\NUL"}) {
        const tool_run run = run_tool({(dir / "in.gif").u8string(), sink});
        EXPECT_EQ(run.status, 0) << sink;
        EXPECT_EQ(run.err, "") << sink;
        EXPECT_EQ(run.out, "") << sink;
    }
}

// Both resources as Windows reads them from the built program.
TEST(ExecutableResources, VersionIsTheProjectVersion) {
    const std::wstring exe = executable_path();
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
    ASSERT_GT(size, 0U) << "no version resource: error " << GetLastError();
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, SHEERDOT_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT units = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &units) == 0)
            return std::string();
        return narrow(std::wstring(value, units > 0 ? units - 1 : 0));
    };
    EXPECT_EQ(text(L"FileVersion"), SHEERDOT_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), SHEERDOT_VERSION);
    EXPECT_EQ(text(L"OriginalFilename"), "sheerdot.exe");
    EXPECT_EQ(text(L"ProductName"), "sheerdot");
    EXPECT_NE(text(L"FileDescription"), "");
    EXPECT_NE(text(L"LegalCopyright").find("MIT License"), std::string::npos) << text(L"LegalCopyright");
}

TEST(ExecutableResources, ManifestAsksForNoVirtualisationAndLongPaths) {
    const HMODULE image =
        LoadLibraryExW(executable_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << "error " << GetLastError();
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(bytes, SizeofResource(image, found));
    FreeLibrary(image);

    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
    // Windows 7, 8, 8.1, and 10 and 11.
    for (const char* id : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
    }
}

}  // namespace
