#include "tool/password_prompt.h"

#include "base/unique_file.h"
#include "tool/prompt_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns echo off on a terminal for the life of the object, and puts back exactly the
// modes it found. The keyboard's signals stay on: Ctrl-C interrupts, it is no character
// of the password.
class quiet_terminal {
public:
    explicit quiet_terminal(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // From the background this raises SIGTTOU, which interrupts it: the reader then
        // stops the process, and tries again once it is continued.
        changed_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~quiet_terminal()
    {
        if (changed_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    quiet_terminal(const quiet_terminal&) = delete;
    quiet_terminal& operator=(const quiet_terminal&) = delete;

    bool changed() const noexcept { return changed_; }

private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

// Where the prompt goes and the answer comes from.
class password_channel {
public:
    password_channel() : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

    int input_fd() const { return tty_ ? tty_.get() : ::fileno(stdin); }
    bool is_terminal() const
    {
        termios modes{};
        return ::tcgetattr(input_fd(), &modes) == 0;
    }

    void show(const char* text) const
    {
        if (!tty_) {
            std::fputs(text, stderr);
            std::fflush(stderr);
            return;
        }
        const std::size_t length = std::strlen(text);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t written = ::write(tty_.get(), text + done, length - done);
            if (written < 0 && errno == EINTR && prompt_signals::caught() == 0)
                continue;
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    unique_fd tty_;
};

// The answer read through standard input's stream, which the other prompts share;
// nothing about a terminal to mind.
std::optional<secret> read_plain()
{
    secret line;
    bool any = false;
    for (int c; (c = std::getc(stdin)) != EOF;) {
        any = true;
        if (c == '\n')
            return line;
        line.push_back(static_cast<char>(c));
    }
    // Whatever came before the end of the input still counts as an answer; the end of
    // the input alone is no answer at all.
    if (!any)
        return std::nullopt;
    return line;
}

enum class read_outcome { line, end, signal };

// Reads the terminal up to the newline, a byte at a time so that no copy of the password
// stays behind in a stream buffer. The wait includes the signals' wake-up, so one that
// comes at any moment ends it.
read_outcome read_terminal_line(int fd, int wake_fd, secret& line)
{
    bool any = false;
    for (;;) {
        if (prompt_signals::caught() != 0)
            return read_outcome::signal;
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return read_outcome::end;
        }
        if (prompt_signals::caught() != 0)
            return read_outcome::signal;
        if (waits[0].revents == 0)
            continue;
        unsigned char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return any ? read_outcome::line : read_outcome::end;
        any = true;
        if (byte == '\n')
            return read_outcome::line;
        line.push_back(static_cast<char>(byte));
    }
}

std::optional<secret> read_from_terminal(const password_channel& channel, const char* prompt)
{
    // Once per showing of the prompt: again after the process was stopped and continued.
    for (;;) {
        // Declared in this order so that the terminal is put back first, what was typed
        // is wiped next, and only then does a caught signal take its course.
        prompt_signals signals;
        secret line;
        const quiet_terminal quiet(channel.input_fd());
        read_outcome outcome = read_outcome::signal;
        if (prompt_signals::caught() == 0) {
            channel.show(prompt);
            outcome = read_terminal_line(channel.input_fd(), signals.wake_fd(), line);
        }
        signals.hold();
        if (outcome == read_outcome::line) {
            // The newline was not echoed; the next output starts on a line of its own.
            if (quiet.changed())
                channel.show("\n");
            return line;
        }
        if (outcome == read_outcome::end)
            return std::nullopt;
        if (!prompt_signals::stops(prompt_signals::caught()))
            return std::nullopt;
    }
}

} // namespace

std::optional<secret> read_password(const char* prompt)
{
    const password_channel channel;
    if (!channel.is_terminal()) {
        channel.show(prompt);
        return read_plain();
    }
    return read_from_terminal(channel, prompt);
}
