/*
 * Lists what lies below a folder as entries with slash-separated paths relative to it, following
 * symbolic links only where the target stays inside that folder. walk_folder checks and resolves
 * the root, then a Walker recurses: walk reads one folder, visit sorts out each name, and
 * follow_link judges links and may call walk again. Trouble below the root becomes an entry of its
 * own, so one unreadable folder does not end the walk. Entries keep the order in which the names
 * were read.
 */
#include "support/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "support/os_error.hpp"

namespace tarnwick {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A FIFO, a socket or a device: what a manifest cannot list and a read could wait on for ever.
bool is_special(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

bool is_special_type(unsigned char type) {
    return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved{::realpath(path.c_str(), nullptr),
                                                         &std::free};
    if (!resolved) return std::nullopt;
    return std::string{resolved.get()};
}

class Walker {
  public:
    Walker(std::string root, std::string real_root)
        : root_(std::move(root)), real_root_(std::move(real_root)) {}

    std::vector<WalkEntry> entries;

    // Walks the folder at walk path `rel` ("" for the root); false when it cannot be opened.
    bool walk(const std::string& rel, const struct stat& info) {
        // The stream stays open while the folders below are walked, so the walk holds one
        // descriptor for each level it is deep.
        std::unique_ptr<DIR, DirCloser> dir{::opendir(walk_entry_path(root_, rel).c_str())};
        if (!dir) {
            add(rel, WalkKind::unreadable, os_error_text(errno));
            return false;
        }
        folders_.emplace_back(info.st_dev, info.st_ino);
        bool any = false;
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart; visit may have left it set.
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0) add(rel, WalkKind::unreadable, os_error_text(errno));
                break;
            }
            const std::string_view name{item->d_name};
            if (name == "." || name == "..") continue;
            any = true;
            visit(rel.empty() ? std::string{name} : rel + "/" + std::string{name}, item->d_type);
        }
        folders_.pop_back();
        // The root is left out: an empty one gives an empty list, not an entry with an empty path,
        // which walk_folder would take for a failure.
        if (!any && !rel.empty()) add(rel, WalkKind::empty_folder, {});
        return true;
    }

  private:
    void visit(const std::string& rel, unsigned char type) {
        if (type == DT_REG) {
            add(rel, WalkKind::file, {});
            return;
        }
        if (is_special_type(type)) {
            add(rel, WalkKind::special, {});
            return;
        }
        // The types settled above need no further system call. DT_UNKNOWN comes from file systems
        // that do not report types, so lstat has to decide.
        if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return;
        const std::string path = walk_entry_path(root_, rel);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            add(rel, WalkKind::unreadable, os_error_text(errno));
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            follow_link(rel, path);
        } else if (S_ISDIR(info.st_mode)) {
            walk(rel, info);
        } else if (S_ISREG(info.st_mode)) {
            add(rel, WalkKind::file, {});
        } else if (is_special(info.st_mode)) {
            add(rel, WalkKind::special, {});
        }
    }

    void follow_link(const std::string& rel, const std::string& path) {
        const auto target = real_path(path);
        if (!target) {
            // Saved before later calls can change it. ELOOP here means that the links never reach
            // a target.
            const int error = errno;
            add(rel, error == ELOOP ? WalkKind::link_loop : WalkKind::link_broken,
                os_error_text(error));
            return;
        }
        // The character after the prefix must be a slash: with the root /data/game, /data/game/a
        // is inside but /data/game2/a is not. A root of "/" contains every path and would fail
        // that test, so it is handled first.
        const bool inside =
            real_root_ == "/" || *target == real_root_ ||
            (target->starts_with(real_root_) && (*target)[real_root_.size()] == '/');
        if (!inside) {
            add(rel, WalkKind::link_outside, *target);
            return;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            add(rel, WalkKind::unreadable, os_error_text(errno));
        } else if (S_ISREG(info.st_mode)) {
            add(rel, WalkKind::file, {});
        } else if (S_ISDIR(info.st_mode)) {
            // Only the folders now being walked count as a loop: inside a/b, a link to a matches
            // and stops here. A link to a folder beside them is walked, so its files can appear
            // under both paths.
            for (const auto& [device, inode] : folders_) {
                if (device == info.st_dev && inode == info.st_ino) {
                    add(rel, WalkKind::link_loop, *target);
                    return;
                }
            }
            walk(rel, info);
        } else if (is_special(info.st_mode)) {
            add(rel, WalkKind::special, {});
        }
    }

    void add(const std::string& rel, WalkKind kind, std::string detail) {
        entries.push_back(WalkEntry{rel, kind, std::move(detail)});
    }

    std::string root_;
    std::string real_root_;
    // The folders from the root down to the one being walked, to recognise a link back up.
    std::vector<std::pair<dev_t, ino_t>> folders_;
};

}  // namespace

std::string walk_entry_path(const std::string& root, std::string_view path) {
    if (path.empty()) return root;
    std::string out = root;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += path;
    return out;
}

std::expected<std::vector<WalkEntry>, std::string> walk_folder(const std::string& root) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    auto real_root = real_path(root);
    if (!real_root) return std::unexpected(os_error_text(errno));
    Walker walker{root, *real_root};
    walker.walk("", info);
    // An entry with an empty path stands for the root itself. When it is the only one, nothing
    // could be read and its error becomes the result; next to other entries it stays in the list.
    if (walker.entries.size() == 1 && walker.entries[0].path.empty()) {
        return std::unexpected(walker.entries[0].detail);
    }
    return std::move(walker.entries);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}


}  // namespace tarnwick
