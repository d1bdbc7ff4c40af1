/*
 * Creates a unique directory under TMPDIR, or /tmp if it is unset, and removes it with everything
 * in it on destruction. It first gives back owner permissions so that removal can reach every
 * entry. The file helpers write and read whole files by absolute path. directory_of_length builds
 * nested directories to reach an exact path length.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in NUL
    // rather than the string's own storage.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kestrad-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // Canonical, so that tests can compare with what getcwd gives.
    path_ = std::filesystem::canonical(buffer.data()).string();
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // Restore permissions that a test may have removed, so removal can reach everything.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinked directories are skipped so that the permission change never follows a link out
        // of the tree. The error_code overloads keep the destructor from throwing.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// The file is truncated first, so repeated writes replace content instead of appending. Write
// failures are not reported.
std::string temp_dir::write(const std::string& name, const std::string& content) const
{
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// With a base of 20 characters and a length of 400: 151 characters are added to reach 171, then
// another 151 to reach 322. The 78 left then become '/' plus 77 characters, ending exactly at 400.
// A base already at or past the length is returned unchanged. create_directory throws if it fails.
std::string directory_of_length(const std::string& base, std::size_t length, char fill)
{
    std::string path = base;
    while (path.size() < length) {
        const std::size_t left = length - path.size();
        // Components of 150 characters, and a last one that lands on the length exactly.
        const std::size_t part = left <= 201 ? left - 1 : (left - 151 >= 2 ? 150 : 100);
        path += '/';
        path.append(part, fill);
        std::filesystem::create_directory(path);
    }
    return path;
}
