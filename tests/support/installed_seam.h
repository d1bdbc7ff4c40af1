#pragma once
// Puts a test's own implementation behind a seam for the life of the object.

#include "base/seam.h"

template <class Interface>
class installed_seam {
public:
    explicit installed_seam(const Interface& replacement) noexcept { seam<Interface>::install(&replacement); }
    ~installed_seam() { seam<Interface>::install(nullptr); }
    installed_seam(const installed_seam&) = delete;
    installed_seam& operator=(const installed_seam&) = delete;
};
