// Mapping between an SMB-mode login's virtual tree and the file system. The resolver
// walks a path on directory descriptors: each directory is opened from the one before it
// by a call that refuses a symbolic link, links are followed through the virtual tree, and
// the result is built from the names walked. So it always names a place inside the granted
// shares; neither "..", nor a link, nor a directory renamed during the walk can make it name
// one outside. Where the system can open a run of names in one call that refuses every
// link and every way out, the walk covers the run that way and steps name by name only
// where that call fails. The process's working directory is only read, so any thread may
// resolve.

#include "share/share.h"

#include "base/log.h"
#include "base/unique_file.h"
#include "login/login_state.h"
#include "share/dir_walk.h"
#include "share/share_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Longest path the resolver builds or hands back; with its terminator it fills 1025 bytes.
constexpr size_t resolve_path_max = 1024;
// A resolution that would follow more symbolic links than this is refused, which ends cycles.
constexpr int max_links_followed = 32;

// Every call overwrites it; callers copy what they need before the next call. Each thread
// has its own, so that threads resolving at once never see each other's results.
thread_local char resolved_path[resolve_path_max + 1];

// A path that never grows past resolve_path_max. A text that does not fit is refused as
// a whole rather than cut, because a cut path names some other file.
class bounded_path {
public:
    // Only the terminator is set: a walk makes several of these on every call.
    bounded_path() noexcept { data_[0] = '\0'; }

    [[nodiscard]] bool assign(std::string_view text) noexcept
    {
        clear();
        return append(text);
    }
    [[nodiscard]] bool append(std::string_view text) noexcept
    {
        if (text.size() > resolve_path_max - size_)
            return false;
        std::memcpy(data_ + size_, text.data(), text.size());
        size_ += text.size();
        data_[size_] = '\0';
        return true;
    }
    // Appends '/' and the name.
    [[nodiscard]] bool append_component(std::string_view name) noexcept
    {
        if (name.size() >= resolve_path_max - size_)
            return false;
        data_[size_] = '/';
        std::memcpy(data_ + size_ + 1, name.data(), name.size());
        size_ += 1 + name.size();
        data_[size_] = '\0';
        return true;
    }
    // Drops the last component of a canonical path; the parent of "/a" is "/".
    void drop_last() noexcept
    {
        const size_t slash = view().rfind('/');
        if (slash != std::string_view::npos) {
            size_ = slash == 0 ? 1 : slash;
            data_[size_] = '\0';
        }
    }
    void clear() noexcept
    {
        size_ = 0;
        data_[0] = '\0';
    }
    // The working directory; false when it cannot be read or is longer than the limit.
    [[nodiscard]] bool load_cwd() noexcept
    {
        if (::getcwd(data_, sizeof data_) == nullptr) {
            clear();
            return false;
        }
        size_ = std::strlen(data_);
        return true;
    }
    const char* c_str() const noexcept { return data_; }
    std::string_view view() const noexcept { return {data_, size_}; }

private:
    char data_[resolve_path_max + 1];
    size_t size_ = 0;
};

bool is_virtual_root(std::string_view dir)
{
    return dir == SHARE_ROOT_DIR;
}

// A share holds a real path when its directory is a prefix that ends at a component boundary.
bool share_holds(const user_share& share, std::string_view real)
{
    const std::string_view top = share.path;
    return !top.empty() && real.substr(0, top.size()) == top && (real.size() == top.size() || real[top.size()] == '/');
}

const user_share* find_holder(const user_share_list* shares, std::string_view real)
{
    if (shares == nullptr)
        return nullptr;
    for (const user_share& share : *shares) {
        if (share_holds(share, real))
            return &share;
    }
    return nullptr;
}

bool is_share_top(const user_share_list& shares, std::string_view dir)
{
    for (const user_share& share : shares) {
        if (!share.path.empty() && share.path == dir)
            return true;
    }
    return false;
}

// Where one component of a path starts and ends.
struct component {
    std::string_view name;
    size_t end = 0; // offset just past the name
};

// The next component at or after the offset, runs of '/' counting as one separator.
bool next_component(std::string_view path, size_t from, component& out)
{
    const size_t start = path.find_first_not_of('/', from);
    if (start == std::string_view::npos)
        return false;
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
        end = path.size();
    out = {path.substr(start, end - start), end};
    return true;
}

// The form getcwd gives: absolute, without empty, "." or ".." components, and without a
// trailing '/' unless it is "/" itself.
bool is_canonical(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    size_t start = 1;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string_view name = path.substr(start, at - start);
        if ((name.empty() && path.size() > 1) || name == "." || name == "..")
            return false;
        start = at + 1;
    }
    return true;
}

// The directory that a canonical path names, opened to walk from; no descriptor when the
// text is not canonical, a component on the way is a symbolic link, or a directory on the
// way cannot be opened. A directory reached by name thus stands where its text says, not
// wherever a link would lead.
unique_fd open_canonical_dir(const dir_walk_source& io, const char* path) noexcept
{
    if (!is_canonical(path))
        return unique_fd();
    unique_fd dir = io.open_dir_without_links(path);
    if (dir || errno != ENOSYS)
        return dir;
    dir = io.open_dir(AT_FDCWD, "/");
    bounded_path name;
    component c;
    for (size_t at = 0; dir && next_component(path, at, c); at = c.end) {
        if (!name.assign(c.name))
            return unique_fd();
        dir = io.open_dir(dir.get(), name.c_str());
    }
    return dir;
}

// One resolution in SMB mode. here_ names the directory the walk stands in and dir_ holds
// it open, except at the virtual root, whose names are the shares. Each step opens the
// next directory from dir_ and adds its name to here_, so here_ is the result as it grows.
// The walk may only stand in a directory that the login may enter; a lookup inside dir_
// shows that it may, and where the walk moves on without one, it asks.
class share_walk {
public:
    share_walk(const user_share_list& shares, int flags) noexcept
        : shares_(shares), flags_(flags), io_(dir_walk_seam::current())
    {
    }

    // Reads where the login stands, as the start of the walk: true at the virtual root or
    // inside a share, false when it lies outside them or cannot be read.
    [[nodiscard]] bool start_in_shares() noexcept
    {
        return here_.load_cwd() && (is_virtual_root(here_.view()) || find_holder(&shares_, here_.view()) != nullptr);
    }

    // The resolved real path, or none.
    const char* run(std::string_view path) noexcept
    {
        if (!working_.assign(path))
            return nullptr;
        // A relative path starts where the login stands: from the directory itself, so
        // that nothing done to its name since it was read can move the start.
        if (!is_virtual_root(here_.view()) && path.front() != '/') {
            // Opening "." is itself a lookup inside it.
            dir_ = io_.open_dir(AT_FDCWD, ".");
            if (!dir_)
                return nullptr;
            // Its name was only read: the directories on the way down to it are unseen.
            names_walked_ = false;
        }
        for (;;) {
            switch (walk()) {
            case outcome::resolved:
                std::memcpy(resolved_path, here_.c_str(), here_.view().size() + 1);
                return resolved_path;
            case outcome::refused:
                return nullptr;
            case outcome::follow:
                if (!working_.assign(next_.view()))
                    return nullptr;
                break;
            }
        }
    }

private:
    enum class outcome { resolved, refused, follow };

    outcome walk() noexcept
    {
        const std::string_view path = working_.view();
        if (!path.empty() && path.front() == '/')
            to_root();
        else if (dir_)
            jump_next_ = true;

        component c;
        for (size_t at = 0;; at = c.end) {
            if (jump_next_)
                at = jump(path, at);
            if (!next_component(path, at, c))
                break;
            const bool special = c.name == "." || c.name == ".." || c.name == SHARE_ROOT_MARKER;
            if (special && !may_enter_here())
                return outcome::refused;
            if (c.name == SHARE_ROOT_MARKER) {
                to_root();
                continue;
            }
            if (is_virtual_root(here_.view())) {
                // "." and ".." stay at the virtual root; every other name there is a share.
                if (!special && !enter_share(c.name))
                    return outcome::refused;
                continue;
            }
            if (c.name == ".")
                continue;
            if (c.name == "..") {
                if (!leave_dir())
                    return outcome::refused;
                continue;
            }
            if (!name_.assign(c.name))
                return outcome::refused;
            // The open refuses a name that is a link, and it looks the name up in the
            // directory the walk holds, wherever that directory has been moved since. A
            // last directory is where the walk ends, so its open also checks that the
            // login may enter it.
            const bool last = is_last(path, c.end);
            unique_fd next = last ? io_.open_entered_dir(dir_.get(), name_.c_str())
                                  : io_.open_dir(dir_.get(), name_.c_str());
            if (!next)
                return not_a_directory(errno, path, c.end);
            if (!here_.append_component(name_.view()))
                return outcome::refused;
            hold(std::move(next), last || dir_walk_open_checks_entry);
        }
        return final_directory();
    }

    // The component before `end` could not be opened as a directory: it is a link to
    // follow, or the object itself, or a refusal. How the open failed tells most of it,
    // so a missing name costs no further call and a link the one that reads it.
    outcome not_a_directory(int open_error, std::string_view path, size_t end) noexcept
    {
        const bool last = is_last(path, end);
        if (open_error == ENOENT)
            return final_component(last);
        if (!dir_walk_refused_non_directory(open_error)) {
            // An open that failed for some other reason: ask what the name is. A name
            // that cannot even be looked at lies in a directory the walk may not enter.
            struct stat st;
            if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == EACCES ? outcome::refused : final_component(last);
            if (S_ISDIR(st.st_mode))
                return outcome::refused;
            if (!S_ISLNK(st.st_mode))
                return final_component(last);
        }
        const bool follow = (flags_ & SHARE_RESOLVE_NOFOLLOW) == 0 &&
                            ((flags_ & SHARE_RESOLVE_NOFOLLOW_LAST) == 0 || !last);
        if (!follow)
            return final_component(last);
        // One byte more than any path we build: a target that fills it was cut short by
        // readlink, and follow_link refuses it.
        char target[resolve_path_max + 1];
        const ssize_t length = ::readlinkat(dir_.get(), name_.c_str(), target, sizeof target);
        if (length < 0) {
            const int error = errno;
            // Not a link, and not a directory either: the object itself.
            if (error == EINVAL)
                return final_component(last);
            log_error(share_log_source, 403, "Why I can lstat, but can't readlink? errno:%d(%s)", error,
                      std::strerror(error));
            return outcome::refused;
        }
        // The rest starts after the one '/' that ends the link's component.
        const std::string_view rest = end < path.size() ? path.substr(end + 1) : std::string_view();
        return follow_link({target, static_cast<size_t>(length)}, rest);
    }

    static bool is_last(std::string_view path, size_t end) noexcept
    {
        return path.find_first_not_of('/', end) == std::string_view::npos;
    }

    void hold(unique_fd dir, bool may_enter) noexcept
    {
        dir_ = std::move(dir);
        unchecked_ = !may_enter;
    }

    // Whether the login may enter the directory the walk stands in. Asked only where the
    // walk leaves it or ends in it without having looked inside.
    bool may_enter_here() noexcept
    {
        struct stat st;
        if (unchecked_ && ::fstatat(dir_.get(), ".", &st, 0) != 0)
            return false;
        unchecked_ = false;
        return true;
    }

    void to_root() noexcept
    {
        static_cast<void>(here_.assign(SHARE_ROOT_DIR));
        hold(unique_fd(), true);
        jump_next_ = false;
    }

    // The components from an offset on that one call may open from dir_: up to the end of
    // the path, or up to the first one that the walk must take itself.
    struct stretch {
        size_t end = 0;        // offset just past its last component
        int count = 0;         // components in it
        bounded_path place;    // where it leads, named as the walk would name it
        size_t text_size = 0;  // its components joined by '/' fill text up to here
        char text[resolve_path_max + 3]; // with room for the "/." that closes it
        // Where it ended one component earlier, for a last name that the walk must see.
        bool ends_in_last_name = false;
        size_t end_before = 0;
        size_t text_size_before = 0;
    };

    void plan(std::string_view path, size_t from, stretch& s) const noexcept
    {
        s.place = here_;
        int depth = 0; // below dir_
        component c;
        for (size_t at = from; next_component(path, at, c); at = c.end) {
            const bool up = c.name == "..";
            if (c.name == SHARE_ROOT_MARKER)
                break;
            if (up) {
                // The walk takes ".." itself from a share's top, which leads to the virtual
                // root; from dir_, above which the call may not go; and from a directory it
                // has not reached by names from one opened by its own name: its ".." opens
                // the directory above by name, which looks at every directory on the way.
                if (!names_walked_ || depth == 0 || is_share_top(shares_, s.place.view()))
                    break;
                s.place.drop_last();
                --depth;
            } else if (c.name != ".") {
                // A place whose name does not fit is the walk's to refuse.
                if (!s.place.append_component(c.name))
                    break;
                ++depth;
            }
            s.end_before = s.end;
            s.text_size_before = s.text_size;
            if (s.text_size != 0)
                s.text[s.text_size++] = '/';
            std::memcpy(s.text + s.text_size, c.name.data(), c.name.size());
            s.text_size += c.name.size();
            s.end = c.end;
            ++s.count;
            s.ends_in_last_name = !up && c.name != "." && is_last(path, c.end);
        }
    }

    // Opens the stretch's text up to `size`, closed by "/.", so that the call also checks
    // that the login may enter the directory it ends in.
    unique_fd open_stretch(stretch& s, size_t size) const noexcept
    {
        std::memcpy(s.text + size, "/.", 3);
        return io_.open_dir_beneath(dir_.get(), s.text);
    }

    // Covers the stretch at `at` in one call where it can, and answers where the walk goes
    // on. The call fails on every link and every way out, so where it succeeds the walk,
    // name by name, would have stood in the same directories and come to the same place;
    // where it fails, the walk takes the stretch name by name and meets the reason itself.
    size_t jump(std::string_view path, size_t at) noexcept
    {
        jump_next_ = false;
        if (!one_call_opens_)
            return at;
        stretch s;
        plan(path, at, s);
        // One component costs the walk one call as well.
        if (s.count < 2)
            return at;
        unique_fd there = open_stretch(s, s.text_size);
        const int error = errno;
        if (!there && s.ends_in_last_name && s.count > 2 && (error == ENOENT || error == ENOTDIR || error == EACCES)) {
            // Most often the last name is a file or a name still to be made, which the
            // walk's own step on it tells apart: the directories before it in one call.
            there = open_stretch(s, s.text_size_before);
            if (there) {
                s.place.drop_last();
                s.end = s.end_before;
            }
        }
        if (!there) {
            one_call_opens_ = error != ENOSYS;
            return at;
        }
        here_ = s.place;
        hold(std::move(there), true);
        return s.end;
    }

    // At the virtual root a component names a share.
    bool enter_share(std::string_view name) noexcept
    {
        if (shares_.empty()) {
            log_error(share_log_source, 68, "bad parameter");
            return false;
        }
        const user_share* share = nullptr;
        for (const user_share& entry : shares_) {
            if (entry.name == name) {
                share = &entry;
                break;
            }
        }
        if (share == nullptr || share->path.empty())
            return false;
        // A share directory that has been moved, or replaced by a link, or reached through
        // one, no longer stands where the list says; entering it would leave the shares.
        unique_fd top = open_canonical_dir(io_, share->path.c_str());
        if (!top || !here_.assign(share->path))
            return false;
        hold(std::move(top), dir_walk_open_checks_entry);
        names_walked_ = true;
        jump_next_ = true;
        return true;
    }

    // ".." from a share's top leads to the virtual root. Below it, the parent is opened
    // again by its name rather than through "..", so the walk goes back the way its text
    // says even if the directory it leaves has been moved out of the share meanwhile.
    bool leave_dir() noexcept
    {
        if (is_share_top(shares_, here_.view())) {
            to_root();
            return true;
        }
        here_.drop_last();
        hold(open_canonical_dir(io_, here_.c_str()), dir_walk_open_checks_entry);
        names_walked_ = true;
        jump_next_ = true;
        return static_cast<bool>(dir_);
    }

    // No component is left: the result is the directory the walk stands in.
    outcome final_directory() noexcept
    {
        if (!may_enter_here())
            return outcome::refused;
        if ((flags_ & SHARE_RESOLVE_WRITE) != 0 &&
            (is_share_top(shares_, here_.view()) || kestrad_share_check_access(&shares_, here_.c_str(), 1) == 0))
            return outcome::refused;
        return outcome::resolved;
    }

    // The component is the object itself: a missing name, a file, or a link not followed.
    outcome final_component(bool last) noexcept
    {
        if ((flags_ & SHARE_RESOLVE_WRITE) != 0) {
            const user_share* holder = find_holder(&shares_, here_.view());
            if (holder == nullptr || holder->writeable == 0)
                return outcome::refused;
        }
        if (!last || !here_.append_component(name_.view()))
            return outcome::refused;
        return outcome::resolved;
    }

    // A link's target is a path of the virtual tree. The walk goes on with it in place of
    // the link: an absolute target from the virtual root, a relative one from the link's
    // directory, where the walk already stands.
    outcome follow_link(std::string_view target, std::string_view rest) noexcept
    {
        if (++links_ > max_links_followed)
            return outcome::refused;
        if (!next_.assign(target) || (!rest.empty() && !next_.append_component(rest)))
            return outcome::refused;
        return outcome::follow;
    }

    const user_share_list& shares_;
    const int flags_;
    const dir_walk_source& io_;
    bounded_path here_;    // the directory the walk stands in
    unique_fd dir_;        // here_, held open; none at the virtual root
    bool unchecked_ = false; // no sign yet that the login may enter dir_
    // dir_ was reached from a directory opened by its name in this walk, name by name, so
    // every directory between it and the root has been looked at on the way.
    bool names_walked_ = false;
    bool jump_next_ = false;      // dir_ is new: try the stretch after it in one call
    bool one_call_opens_ = true;  // the system has the call that opens a stretch
    bounded_path working_; // the path being walked
    bounded_path name_;    // the component at hand
    bounded_path next_;    // the path to walk on with after a link
    int links_ = 0;
};

// Outside SMB mode the path is only made canonical, or copied as it is.
const char* plain_path(const char* path, int flags) noexcept
{
    if ((flags & SHARE_RESOLVE_NOFOLLOW_LAST) != 0) {
        const size_t length = std::strlen(path);
        if (length > resolve_path_max)
            return nullptr;
        std::memcpy(resolved_path, path, length + 1);
        return resolved_path;
    }
    // realpath refuses the empty path without writing anything.
    if (*path == '\0')
        return resolved_path;
    // realpath may write up to PATH_MAX bytes. On failure the caller still gets what it
    // left there: the path up to the component that failed, a name still to be made.
    char canonical[PATH_MAX] = "";
    static_cast<void>(::realpath(path, canonical));
    const size_t length = strnlen(canonical, sizeof canonical);
    if (length > resolve_path_max)
        return nullptr;
    std::memcpy(resolved_path, canonical, length);
    resolved_path[length] = '\0';
    return resolved_path;
}

} // namespace

const char* kestrad_share_resolve_path(const user_share_list* shares, const char* path, int flags)
{
    if (path == nullptr) {
        log_error(share_log_source, 280, "bad parameter");
        return nullptr;
    }
    if (login_state.smb_mode == 0)
        return plain_path(path, flags);
    if (*path == '\0')
        return nullptr;

    const user_share_list no_shares;
    share_walk walk(shares != nullptr ? *shares : no_shares, flags);
    if (!walk.start_in_shares()) {
        // The login stands outside everything it was granted: put it back at the virtual root.
        static_cast<void>(::chdir(SHARE_ROOT_DIR));
        return nullptr;
    }
    return walk.run(path);
}

int kestrad_share_real_to_virtual(const user_share_list* shares, char* path, size_t size)
{
    if (path == nullptr || size == 0 || std::memchr(path, '\0', size) == nullptr) {
        log_error(share_log_source, 140, "bad parameter");
        return -1;
    }
    if (login_state.smb_mode == 0)
        return 0;
    const std::string_view real(path);
    if (is_virtual_root(real)) {
        std::strcpy(path, "/");
        return 0;
    }
    const user_share* share = find_holder(shares, real);
    if (share == nullptr)
        return -1;
    // A virtual form that does not fit is refused: cut short it would name another file.
    const size_t rest = real.size() - share->path.size();
    if (1 + share->name.size() + rest > size - 1)
        return -1;
    std::memmove(path + 1 + share->name.size(), path + share->path.size(), rest + 1);
    path[0] = '/';
    // The terminator moved in with the rest of the path above.
    std::memcpy(path + 1, share->name.data(), share->name.size()); // NOLINT(bugprone-not-null-terminated-result)
    return 0;
}

int kestrad_share_check_access(const user_share_list* shares, const char* path, int want_write)
{
    if (path == nullptr) {
        log_error(share_log_source, 232, "bad parameter");
        return 0;
    }
    const user_share* share = find_holder(shares, path);
    if (share == nullptr)
        return 0;
    return want_write == 0 || share->writeable != 0 ? 1 : 0;
}

const user_share* kestrad_share_find(const user_share_list* shares, const char* path)
{
    return path != nullptr ? find_holder(shares, path) : nullptr;
}
