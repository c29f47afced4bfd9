#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarnwick {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::size_t chunk_size = 1 << 20;

}  // namespace

bool read_file_chunks(const std::string& path, const std::function<void(std::string_view)>& sink) {
    // Not blocking in the open: a FIFO would wait there for a writer that never comes.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return false;
    // Only a regular file has an end to read to: a FIFO or a device (a link to /dev/zero)
    // would block or never end, and a folder is no file.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // One buffer per thread of the blocking pool, reused from file to file.
    thread_local std::unique_ptr<char[]> buffer{new char[chunk_size]};
    for (;;) {
        ssize_t n = ::read(file.fd, buffer.get(), chunk_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        sink(std::string_view{buffer.get(), static_cast<std::size_t>(n)});
    }
}

bool folder_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tarnwick
