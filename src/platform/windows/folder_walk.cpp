/*
 * Lists the files below a folder by recursive searches, and separately reads a file's identity
 * from its volume and index. walk_folder opens the root, learns its final path and gives both to a
 * Walker, whose walk and visit call each other down the tree. Links go through follow_link, which
 * walks on only for a folder inside the root that is not found on the current chain. A failure
 * below the root becomes an entry and the walk goes on.
 */
#include "support/folder_walk.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"
#include "support/os_error.hpp"

namespace tarnwick {

namespace {

// Call this straight after the failing call, before another system call can replace the thread's
// error.
std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// Search handles are closed with FindClose, not CloseHandle, so Handle does not fit here.
struct FindHandle {
    HANDLE handle;
    ~FindHandle() {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};

// Opens a file or folder for its attributes only, links followed.
HANDLE open_for_query(const std::wstring& path) {
    // A folder cannot be opened this way without FILE_FLAG_BACKUP_SEMANTICS.
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path the system reaches through every link, or nothing (GetLastError says why).
std::optional<std::wstring> final_path(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        // On success the length leaves out the terminator; when the buffer is too small it counts
        // it. A path of 300 characters first gives 301, the buffer grows to 302, and the next call
        // gives 300, which fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
    // Lengths are passed explicitly because a view need not end in a null.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path` is `folder` or lies below it (both final paths).
bool is_within(std::wstring_view path, std::wstring_view folder) {
    if (path.size() < folder.size()) return false;
    if (!same_text_ignoring_case(path.substr(0, folder.size()), folder)) return false;
    // A shared prefix is not enough: "C:\database" starts with "C:\data" but the next character is
    // "b", not a separator. A folder such as "C:\" ends in its own separator, so whatever follows
    // it is inside.
    return path.size() == folder.size() || path[folder.size()] == L'\\' ||
           (!folder.empty() && folder.back() == L'\\');
}

class Walker {
  public:
    Walker(std::string root, std::wstring final_root)
        : root_(std::move(root)), final_root_(std::move(final_root)) {}

    // A folder that has children gets no entry of its own; its children stand for it.
    std::vector<WalkEntry> entries;

    // `rel` is the name reported, with "/" between parts; `final` is the real location, used to
    // recognise loops. The two part ways below a link, where `rel` keeps the link's name.
    void walk(const std::string& rel, std::wstring final) {
        const std::wstring pattern = file_api_path(walk_entry_path(root_, rel) + "\\*");
        WIN32_FIND_DATAW data{};
        FindHandle find{::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH)};
        if (find.handle == INVALID_HANDLE_VALUE) {
            add(rel, WalkKind::unreadable, last_error_text());
            return;
        }
        // Pushed only once the search has opened, and popped after the loop, so that the list
        // matches the recursion.
        folders_.push_back(final);
        bool any = false;
        do {
            const std::wstring_view name{data.cFileName};
            // In a do-while loop, continue still runs the condition, so the search moves on.
            if (name == L"." || name == L"..") continue;
            any = true;
            const std::string child = rel.empty() ? narrow(name) : rel + "/" + narrow(name);
            visit(child, data, final + L"\\" + std::wstring{name});
        } while (::FindNextFileW(find.handle, &data));
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_FILES)
            add(rel, WalkKind::unreadable, os_error_text(static_cast<int>(error)));
        folders_.pop_back();
        // The root is never reported as empty: walk_folder takes a lone entry with an empty path
        // for a failure.
        if (!any && !rel.empty()) add(rel, WalkKind::empty_folder, {});
    }

  private:
    void visit(const std::string& rel, const WIN32_FIND_DATAW& data, std::wstring final) {
        const DWORD attributes = data.dwFileAttributes;
        // Symbolic links and junctions lead elsewhere; other reparse points (cloud files,
        // deduplicated files) are ordinary files and folders to their readers.
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                           data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        // Tested before the directory attribute, which a link to a folder carries too; otherwise
        // walk would enter it without the checks of follow_link.
        if (link) {
            follow_link(rel);
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk(rel, std::move(final));
        } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
            add(rel, WalkKind::special, {});
        } else {
            add(rel, WalkKind::file, {});
        }
    }

    void follow_link(const std::string& rel) {
        const Handle target{open_for_query(file_api_path(walk_entry_path(root_, rel)))};
        if (!target) {
            const DWORD error = ::GetLastError();
            add(rel,
                error == ERROR_CANT_RESOLVE_FILENAME ? WalkKind::link_loop : WalkKind::link_broken,
                os_error_text(static_cast<int>(error)));
            return;
        }
        const auto final = final_path(target.get());
        if (!final) {
            add(rel, WalkKind::unreadable, last_error_text());
            return;
        }
        // Comes before the target's type is looked at, so a link leading out of the root is
        // reported with its target, whether file or folder.
        if (!is_within(*final, final_root_)) {
            add(rel, WalkKind::link_outside, shown(*final));
            return;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(target.get(), &info)) {
            add(rel, WalkKind::unreadable, last_error_text());
            return;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            add(rel, WalkKind::file, {});
            return;
        }
        // Only the folders now being walked are compared. One already finished is walked again
        // when a link leads to it, and its files appear under the link's name as well.
        for (const auto& folder : folders_) {
            if (same_text_ignoring_case(folder, *final)) {
                add(rel, WalkKind::link_loop, shown(*final));
                return;
            }
        }
        walk(rel, *final);
    }

    // A final path as people write it: without the "\\?\" that the system puts before it.
    static std::string shown(std::wstring_view final) {
        // Tested first, since this prefix also begins with the shorter one: "\\?\UNC\server\share"
        // becomes "\\server\share", while "\\?\C:\data" becomes "C:\data".
        if (final.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + narrow(final.substr(8));
        if (final.starts_with(L"\\\\?\\")) return narrow(final.substr(4));
        return narrow(final);
    }

    void add(const std::string& rel, WalkKind kind, std::string detail) {
        entries.push_back(WalkEntry{rel, kind, std::move(detail)});
    }

    std::string root_;
    std::wstring final_root_;
    // The final paths of the folders from the root down to the one being walked.
    std::vector<std::wstring> folders_;
};

}  // namespace

// Root "data" and path "maps/a.pak" give "data\maps\a.pak". Slashes within the root stay as they
// are, and an empty root gets no separator, which keeps the result relative.
std::string walk_entry_path(const std::string& root, std::string_view path) {
    std::string out = root;
    if (path.empty()) return out;
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
    for (char c : path) out.push_back(c == '/' ? '\\' : c);
    return out;
}

std::expected<std::vector<WalkEntry>, std::string> walk_folder(const std::string& root) {
    const Handle folder{open_for_query(file_api_path(root))};
    if (!folder) return std::unexpected(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.get(), &info)) {
        return std::unexpected(last_error_text());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(os_error_text(ERROR_DIRECTORY));
    }
    auto final = final_path(folder.get());
    if (!final) return std::unexpected(last_error_text());
    Walker walker{root, *final};
    walker.walk("", *final);
    // An empty path names the root itself, so this is a root that could not be listed. An empty
    // root gives no entries and succeeds.
    if (walker.entries.size() == 1 && walker.entries[0].path.empty()) {
        return std::unexpected(walker.entries[0].detail);
    }
    // A member is not moved implicitly on return; without std::move the list would be copied.
    return std::move(walker.entries);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    const Handle file{open_for_query(file_api_path(path))};
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}


}  // namespace tarnwick
