#pragma once
// Asks for a password without echo: the prompt and the answer go through the
// controlling terminal, or through standard error and standard input when the process
// has none.

#include "base/secret.h"

#include <optional>

// The line typed, without its newline; none at the end of the input or on a read error.
// On a terminal, a signal that would end the process while the prompt is up does so
// once the terminal is back as it was and the entry is wiped; one that stops it stops
// it the same way, and the prompt is shown again when it continues.
// May throw std::bad_alloc.
[[nodiscard]] std::optional<secret> read_password(const char* prompt);
