// The path resolver of SMB-mode logins: whatever path is asked for, the result lies
// in a granted share (or is the virtual root), writes land only in writeable shares,
// and the working directory never moves. Runs of names opened in one call and the walk
// name by name give the same answer.
#include "base/log.h"
#include "share/dir_walk.h"
#include "share/share.h"
#include "login/login_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string root;
user_share_list shares;

// The system's opens without the one that covers a run of names.
class name_by_name final : public system_dir_walk {
public:
    unique_fd open_dir_beneath(int, const char*) const noexcept override
    {
        errno = ENOSYS;
        return unique_fd();
    }
};
const name_by_name walk_only;

// What one resolution logged, to hold the two ways of resolving to the same lines.
class recorded_log final : public log_target {
public:
    void write(const std::string& message) const override { lines.push_back(message); }
    std::vector<std::string> take() const { return std::exchange(lines, {}); }

private:
    mutable std::vector<std::string> lines;
};
const recorded_log logged;

void make(const std::string& path) { mkdir(path.c_str(), 0755); }
void link_to(const char* target, const std::string& path) { (void)symlink(target, path.c_str()); }

// The tree goes when the run ends, however it ends normally.
void remove_tree()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

bool inside(const std::string& path, const std::string& dir)
{
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_seam::install(&logged);
    char pattern[] = "/tmp/kestrad-fuzz-tree-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    char* canonical = realpath(pattern, nullptr);
    root = canonical;
    std::free(canonical);
    std::atexit(remove_tree);
    for (const char* dir : {"/pub", "/pub/a", "/pub/a/b", "/public", "/docs", "/docs/d", "/outside"})
        make(root + dir);
    link_to("../docs", root + "/pub/up");
    link_to("/", root + "/pub/slash");
    link_to("/tmp", root + "/pub/tmp");
    link_to((root + "/outside").c_str(), root + "/pub/abs");
    link_to("loop", root + "/pub/loop");
    link_to("/pub/a", root + "/docs/d/virt");
    link_to("../../outside", root + "/pub/a/out");
    link_to("b", root + "/pub/a/lb");
    shares.push_front(user_share{"docs", root + "/docs", 0, 0, 0, 0, 1});
    shares.push_front(user_share{"pub", root + "/pub", 1, 0, 0, 0, 1});
    login_state.smb_mode = 1;
    if (chdir("/tmp") != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int flags = data[0] & 7;
    // Start from the virtual root or from inside a share, as the first byte says.
    const char* start = (data[0] & 8) ? "/pub/a" : (data[0] & 16) ? "/docs" : "";
    if (chdir(*start ? (root + start).c_str() : "/tmp") != 0)
        std::abort();
    char before[4096];
    if (getcwd(before, sizeof before) == nullptr)
        std::abort();
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    dir_walk_seam::install(&walk_only);
    const char* stepped = kestrad_share_resolve_path(&shares, path.c_str(), flags);
    const std::optional<std::string> by_name = stepped != nullptr ? std::optional<std::string>(stepped) : std::nullopt;
    const std::vector<std::string> logged_by_name = logged.take();
    dir_walk_seam::install(nullptr);
    const char* result = kestrad_share_resolve_path(&shares, path.c_str(), flags);
    if (logged.take() != logged_by_name)
        std::abort();
    char after[4096];
    if (getcwd(after, sizeof after) == nullptr)
        std::abort();
    // Every start here is the virtual root or inside a share, so not even the way back to
    // the virtual root of a login found outside them may be taken.
    if (std::strcmp(before, after) != 0)
        std::abort();
    if ((result != nullptr) != by_name.has_value() || (result != nullptr && *by_name != result))
        std::abort();
    if (result != nullptr) {
        const std::string real = result;
        const bool in_pub = inside(real, root + "/pub");
        const bool in_docs = inside(real, root + "/docs");
        if (!in_pub && !in_docs && real != "/tmp")
            std::abort();
        if ((flags & SHARE_RESOLVE_WRITE) && !in_pub)
            std::abort();
    }
    return 0;
}
