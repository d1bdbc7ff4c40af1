#pragma once
// The character rules and line size that every reader of the system's text files shares.

#include <string_view>

// Size of every line buffer: at most 2047 characters arrive per read.
inline constexpr int kestrad_line_size = 2048;

// White space as the "C" locale's isspace has it, spelled out so that no locale can
// change it: blank, tab, newline, vertical tab, form feed, carriage return.
constexpr bool is_white_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The blank of the configuration files' own scanning: space and tab only.
constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}
// The text without white space at either end: a view into the same characters.
std::string_view trim_view(std::string_view text) noexcept;
