#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick {

// Standard output and standard error as the program's report writes them. Into a file or a
// pipe, standard output is gathered into large blocks, so a dry run that names a million
// files makes a few thousand system calls rather than a million; on a terminal every text is
// still written at once, whole. Whatever was gathered is written before anything goes to
// standard error, so a reader of both streams (2>&1 into one file, say) sees every text in
// the order it was printed.
class ReportOutput {
  public:
    using Sink = void (*)(std::string_view);

    // `gather`: whether standard output is gathered (a file or a pipe) or written at once
    // (a terminal). A block is written once it holds `block_size` bytes.
    ReportOutput(Sink out, Sink err, bool gather, std::size_t block_size = 64 * 1024);
    // Writes what is still gathered: the last texts of a process that leaves through exit().
    ~ReportOutput();
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;

    // The parts, concatenated, as one text on standard output; it is never split between
    // two writes.
    void out(std::initializer_list<std::string_view> parts);
    // Writes what was gathered for standard output, then the text on standard error.
    void err(std::string_view text);
    // Writes what was gathered for standard output.
    void flush();

  private:
    void flush_locked();

    Sink out_;
    Sink err_;
    bool gather_;
    std::size_t block_size_;
    std::mutex mutex_;
    std::string pending_;
};

// The process's own report output over write_stdout and write_stderr, gathering when
// standard output is no terminal (decided on first use).
ReportOutput& report_output();

// Shorthands for the process's report output.
inline void print_stdout(std::string_view text) { report_output().out({text}); }
inline void print_stdout(std::initializer_list<std::string_view> parts) {
    report_output().out(parts);
}
inline void print_stderr(std::string_view text) { report_output().err(text); }
// To be called before every step line is left to stand, before a prompt and at exit.
inline void flush_stdout() { report_output().flush(); }

}  // namespace tarnwick
