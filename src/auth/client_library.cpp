#include "auth/client_library.h"

#include "base/log.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex loading;

struct library_closer {
    void operator()(void* library) const noexcept { dlclose(library); }
};
// Closed again on every way out, running out of memory included, unless it is kept.
using unique_library = std::unique_ptr<void, library_closer>;

std::string loader_reason()
{
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

// The reason when the library or one of its functions is missing; nothing otherwise.
std::optional<std::string> open_client_library(const char* file,
                                               std::initializer_list<client_library_function> functions)
{
    // Every function is resolved now: a missing one fails the load, never a call later on.
    std::vector<void*> symbols;
    symbols.reserve(functions.size());
    dlerror();
    unique_library library(dlopen(file, RTLD_NOW | RTLD_LOCAL));
    if (!library)
        return "dlopen(" + std::string(file) + "): " + loader_reason();
    for (const client_library_function& function : functions) {
        dlerror();
        void* symbol = dlsym(library.get(), function.name);
        if (symbol == nullptr)
            return "dlsym(" + std::string(file) + ", " + function.name + "): " + loader_reason();
        symbols.push_back(symbol);
    }
    auto symbol = symbols.begin();
    for (const client_library_function& function : functions)
        function.assign(function.slot, *symbol++);
    // The table now points into the library, which stays for the life of the process.
    static_cast<void>(library.release());
    return std::nullopt;
}

} // namespace

int load_client_library(client_library_state& state, const char* file,
                        std::initializer_list<client_library_function> functions) noexcept
{
    const std::lock_guard<std::mutex> once(loading);
    if (state.loaded)
        return 0;
    try {
        if (const std::optional<std::string> failure = open_client_library(file, functions)) {
            log_plain("%s", failure->c_str());
            return -1;
        }
    } catch (const std::bad_alloc&) {
        log_plain("dlopen(%s): %s", file, "out of memory");
        return -1;
    }
    state.loaded = true;
    return 0;
}
