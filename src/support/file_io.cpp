#include "support/file_io.hpp"

#include <limits>

namespace tarnwick {

bool read_file_chunks(const std::string& path, const std::function<void(std::string_view)>& sink) {
    const auto file = FileReader::open(path);
    // To the end as it is when the reads get there, which a file still growing may move.
    return file && file->read(0, std::numeric_limits<std::uint64_t>::max(), sink).has_value();
}

}  // namespace tarnwick
