/* Test-only preload for the real binary: dlopen of the library whose file name
 * KESTRAD_HIDE_LIBRARY gives fails as on a system without it, with the loader's own
 * reason. It replaces nothing else, so it goes into the sanitizer build too. */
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
