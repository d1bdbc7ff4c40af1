#pragma once
// The places where the process touches the world that tests must stand in for (the
// account databases, the clock, crypt, the system log) are each an interface with the
// system's own implementation.
// A test installs one of its own for a while; every caller reaches the world through
// current(), so nothing else needs to know.

template <class Interface>
class seam {
public:
    static const Interface& current() noexcept { return installed_ != nullptr ? *installed_ : system(); }
    // The replacement must outlive its use; nullptr puts the system's own back.
    static void install(const Interface* replacement) noexcept { installed_ = replacement; }

private:
    // Defined once, beside the system's implementation.
    static const Interface& system() noexcept;
    static inline const Interface* installed_ = nullptr;
};
