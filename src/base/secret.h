#pragma once
// Secrets in memory: a typed password, a copy of a stored hash, crypt's work area. Every
// buffer that held one is wiped before it goes back to the heap (explicit_bzero, which the
// compiler may not optimise away); a copy is a secret of its own, wiped the same way.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Where a secret's buffers come from. `allocate` returns none or throws std::bad_alloc
// when memory runs out.
struct new_heap {
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void release(void* block) noexcept { ::operator delete(block); }
};
// The C heap, for buffers handed to a C library that frees them itself (the answers of a
// PAM conversation).
struct malloc_heap {
    static void* allocate(std::size_t size) noexcept { return std::malloc(size); }
    static void release(void* block) noexcept { std::free(block); }
};

template <class Heap>
class basic_secret {
public:
    basic_secret() = default;
    // Copies of a text; may throw std::bad_alloc.
    basic_secret(std::string_view text) { append(text); }
    basic_secret(const char* text) { append(text); }
    basic_secret(const std::string& text) { append(text); }
    // A work area of the given size, all zero bytes. May throw std::bad_alloc.
    static basic_secret zeroed(std::size_t size)
    {
        basic_secret area;
        area.grow(size + 1);
        area.size_ = size;
        return area;
    }

    basic_secret(basic_secret&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_)
    {
        other.forget();
    }
    basic_secret& operator=(basic_secret&& other) noexcept
    {
        if (this != &other) {
            wipe();
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.forget();
        }
        return *this;
    }
    // May throw std::bad_alloc.
    basic_secret(const basic_secret& other) { append(other.view()); }
    basic_secret& operator=(const basic_secret& other)
    {
        if (this != &other) {
            basic_secret copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~basic_secret() { wipe(); }

    // Both may throw std::bad_alloc; a buffer left behind by growing is wiped.
    void push_back(char c) { append(std::string_view(&c, 1)); }
    void append(std::string_view text)
    {
        if (text.size() >= capacity_ - size_ || data_ == nullptr) {
            grow(grown_capacity(size_ + text.size() + 1, capacity_), text);
            return;
        }
        if (!text.empty())
            std::memmove(data_ + size_, text.data(), text.size());
        size_ += text.size();
        data_[size_] = '\0';
    }

    const char* c_str() const noexcept { return data_ != nullptr ? data_ : ""; }
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {c_str(), size_}; }

    // Hands the buffer, with its terminator, to a C library that frees it with free();
    // the secret is empty afterwards. None for a secret that never held a text.
    char* release() noexcept
        requires std::is_same_v<Heap, malloc_heap>
    {
        char* handed = data_;
        forget();
        return handed;
    }

    friend bool operator==(const basic_secret& a, const basic_secret& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const basic_secret& a, std::string_view b) noexcept { return a.view() == b; }

private:
    // Room for what is needed now, and for as much again, so that typing a character at a
    // time does not copy the text at every character.
    static std::size_t grown_capacity(std::size_t needed, std::size_t current) noexcept
    {
        const std::size_t doubled = current * 2;
        return needed > doubled ? needed : doubled;
    }

    // Moves the contents, and then the text, into a zero-filled buffer of `capacity` bytes.
    // The old buffer is wiped only afterwards, since the text may lie in it.
    void grow(std::size_t capacity, std::string_view text = {})
    {
        auto* larger = static_cast<char*>(Heap::allocate(capacity));
        if (larger == nullptr)
            throw std::bad_alloc();
        std::memset(larger, 0, capacity);
        if (data_ != nullptr)
            std::memcpy(larger, data_, size_);
        if (!text.empty())
            std::memcpy(larger + size_, text.data(), text.size());
        const std::size_t size = size_ + text.size();
        wipe();
        data_ = larger;
        size_ = size;
        capacity_ = capacity;
    }

    void wipe() noexcept
    {
        if (data_ != nullptr) {
            explicit_bzero(data_, capacity_);
            Heap::release(data_);
        }
        forget();
    }

    void forget() noexcept
    {
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using secret = basic_secret<new_heap>;
// A secret that ends up owned by a C library.
using c_secret = basic_secret<malloc_heap>;
