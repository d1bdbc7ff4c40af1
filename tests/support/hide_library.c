/* Test-only preload for the real binary: KESTRAD_HIDE_LIBRARY=F makes dlopen of the file
 * name F fail as on a system without that library, with the loader's own reason. Without
 * the variable it changes nothing. It replaces nothing but dlopen, so it may go into a
 * sanitizer build, whose runtime must keep its own allocator. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void *dlopen(const char *file, int mode)
{
    void *(*real)(const char *, int) = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
    const char *hidden = getenv("KESTRAD_HIDE_LIBRARY");
    if (hidden != NULL && file != NULL && strcmp(file, hidden) == 0) {
        /* A name that no directory of the search holds: the loader says so in its words. */
        static char missing[256];
        snprintf(missing, sizeof missing, "kestrad-hidden-%s", file);
        return real(missing, mode);
    }
    return real(file, mode);
}
