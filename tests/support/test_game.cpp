// A stand-in for the game in the launch tests of the Windows program. It reads what to do
// from "<its own path>.test" (three lines: a tag, a record file, a release file), writes
// its working directory, its argument count and the variable FAKE_GAME_MARK to the record,
// says "game <tag> running" on its standard output, lets go of the updater's streams and
// waits until the release file appears (two minutes at most), then writes "<record>.ended".
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring own_path() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t**) {
    std::ifstream config{std::filesystem::path{own_path() + L".test"}};
    std::string tag, record, release;
    std::getline(config, tag);
    std::getline(config, record);
    std::getline(config, release);

    wchar_t folder[32768];
    folder[GetCurrentDirectoryW(32768, folder)] = L'\0';
    wchar_t mark[1024] = L"";
    GetEnvironmentVariableW(L"FAKE_GAME_MARK", mark, 1024);
    {
        std::ofstream out{std::filesystem::path{wide(record + ".tmp")}, std::ios::binary};
        out << utf8(folder) << '\n' << argc - 1 << '\n' << utf8(mark) << '\n';
    }
    MoveFileW(wide(record + ".tmp").c_str(), wide(record).c_str());

    const std::string running = "game " + tag + " running\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), running.data(), static_cast<DWORD>(running.size()),
              &written, nullptr);
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));

    for (int i = 0;
         i < 1200 && GetFileAttributesW(wide(release).c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100);
    }
    std::ofstream{std::filesystem::path{wide(record + ".ended")}};
    return 0;
}
