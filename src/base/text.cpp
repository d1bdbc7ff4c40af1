/*
 * Moves one index forward and one back past white space; an all-white text gives an empty view.
 */
#include "base/text.h"

std::string_view trim_view(std::string_view text) noexcept
{
    std::size_t first = 0;
    while (first < text.size() && is_white_space(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && is_white_space(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
