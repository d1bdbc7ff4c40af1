/*
 * Writes each fuzz input to one scratch file per process, under TMPDIR or /tmp and named with the
 * process id, and gives back its path. The path is fixed at the first call, which also arranges
 * for the file to be removed at normal exit. A separate call installs a log target that drops
 * every message.
 */
#include "fuzz_input.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string scratch_path;

void remove_scratch()
{
    unlink(scratch_path.c_str());
}

} // namespace

const std::string& fuzz_input_file(const uint8_t* data, size_t size)
{
    if (scratch_path.empty()) {
        const char* base = std::getenv("TMPDIR");
        scratch_path = std::string(base != nullptr ? base : "/tmp") + "/kestrad-fuzz-" + std::to_string(getpid());
        std::atexit(remove_scratch);
    }
    const std::string& path = scratch_path;
    // "wb" truncates, so a shorter input keeps nothing of the one before. Any failure to open or
    // write aborts the run.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size)
        std::abort();
    std::fclose(out);
    return path;
}

namespace {

// Thousands of inputs a second must not reach the system log.
class quiet_log final : public log_target {
public:
    void write(const std::string&) const override {}
};

} // namespace

void fuzz_quiet_log()
{
    // Static, so the installed target outlives every later log call.
    static const quiet_log quiet;
    log_seam::install(&quiet);
}
