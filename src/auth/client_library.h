#pragma once
// A database client library opened at run time by the back-end that needs it, so that a
// process that never uses that method never loads the library or the many it brings along.
// Each library has one small file with its table of functions; this is the one load that
// fills such a table whole or not at all.

#include <initializer_list>

// One slot of a table and the name of the function that fills it.
struct client_library_function {
    void* slot;
    const char* name;
    void (*assign)(void* slot, void* symbol);
};

// The slot of a function pointer, filled with the library's function of that name.
template <class Function>
client_library_function client_function(Function*& slot, const char* name) noexcept
{
    return {&slot, name, [](void* where, void* symbol) {
                *static_cast<Function**>(where) = reinterpret_cast<Function*>(symbol);
            }};
}

// Whether a library's table has been filled; one for each library.
struct client_library_state {
    bool loaded = false;
};

// Opens the library by its run-time name and fills every slot, the first time; later calls
// find the table filled and give 0 at once. On failure no slot is touched, the library is
// closed again, -1 is the answer, and one log line gives the reason in the form the
// back-ends log their failures in: "dlopen(libpq.so.5): <the loader's reason>", or
// "dlsym(libpq.so.5, PQexecParams): <the loader's reason>" for the first missing function.
// A library that failed is tried again at the next call: it may have been installed since.
// Once filled, the library stays open for the life of the process.
[[nodiscard]] int load_client_library(client_library_state& state, const char* file,
                                      std::initializer_list<client_library_function> functions) noexcept;
