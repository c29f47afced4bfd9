#pragma once

#include <asio.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/run_error.hpp"

namespace tarnwick {

// A staging file that a stopped run leaves for the next one to continue.
struct KeptFile {
    std::string path;     // the manifest path of the file it belongs to
    std::uint64_t bytes;  // what it holds
};

// What a stopped run prints on standard error: one line per kept file, "Stopped: 1.8 GiB of
// data/world.pak kept; run again to continue.", or, when nothing was kept, "Stopped before
// the update completed; run again to finish it.". Paths are made safe when `terminal`.
std::string stop_report(const std::vector<KeptFile>& kept, bool terminal);

// The staging files that hold bytes of a version `manifest` lists, in its order; each
// folder is looked into once.
std::vector<KeptFile> kept_staging_files(const Manifest& manifest, const std::string& install_dir);

// Ends a run that was asked to stop during its downloads: prints the stop report on
// standard error and returns the error that ends the process with the interrupt's status,
// with nothing more to print.
asio::awaitable<RunError> stopped_run(const Manifest& manifest, std::string install_dir,
                                      bool stderr_terminal);

}  // namespace tarnwick
