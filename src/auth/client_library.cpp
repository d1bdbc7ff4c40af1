#include "auth/client_library.h"

#include "base/log.h"

#include <dlfcn.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex loading;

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
    dlerror();
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return "dlopen(" + std::string(file) + "): " + loader_reason();
    std::vector<void*> symbols;
    symbols.reserve(functions.size());
    for (const client_library_function& function : functions) {
        dlerror();
        void* symbol = dlsym(library, function.name);
        if (symbol == nullptr) {
            std::string failure = "dlsym(" + std::string(file) + ", " + function.name + "): " + loader_reason();
            dlclose(library);
            return failure;
        }
        symbols.push_back(symbol);
    }
    auto symbol = symbols.begin();
    for (const client_library_function& function : functions)
        function.assign(function.slot, *symbol++);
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
