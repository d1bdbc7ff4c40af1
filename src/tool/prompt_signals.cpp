#include "tool/prompt_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

// What the handler shares with the reader; only the handler writes while a prompt is up.
volatile sig_atomic_t caught_signal = 0;
volatile sig_atomic_t wake_write_end = -1;

sigset_t handled_set() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : handled)
        sigaddset(&set, number);
    return set;
}

// Only async-signal-safe calls: it notes the signal and wakes the reader's wait.
extern "C" void note_signal(int number)
{
    const int saved_errno = errno;
    if (caught_signal == 0 || !prompt_signals::stops(number))
        caught_signal = number;
    const char byte = 0;
    if (wake_write_end >= 0 && ::write(wake_write_end, &byte, 1) < 0) {
        // A full pipe already wakes the reader.
    }
    errno = saved_errno;
}

bool is_ignored(const struct sigaction& action) noexcept
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

} // namespace

prompt_signals::prompt_signals() noexcept
{
    static_assert(std::size(handled) == count);
    caught_signal = 0;
    int ends[2];
    if (::pipe(ends) == 0) {
        wake_read_.reset(ends[0]);
        wake_write_.reset(ends[1]);
        for (const int fd : ends) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        wake_write_end = ends[1];
    }
    struct sigaction catcher {};
    catcher.sa_handler = note_signal;
    catcher.sa_mask = handled_set();
    // No SA_RESTART: a wait or read that a signal interrupts returns, and the reader
    // looks at what was caught.
    catcher.sa_flags = 0;
    for (int i = 0; i < count; ++i) {
        // What is ignored stays ignored: a run under nohup must not end at a hang-up.
        if (::sigaction(handled[i], nullptr, &previous_[i]) != 0 || is_ignored(previous_[i]))
            continue;
        installed_[i] = ::sigaction(handled[i], &catcher, nullptr) == 0;
    }
}

prompt_signals::~prompt_signals()
{
    hold();
    for (int i = 0; i < count; ++i) {
        if (installed_[i])
            ::sigaction(handled[i], &previous_[i], nullptr);
    }
    wake_write_end = -1;
    const int number = caught_signal;
    caught_signal = 0;
    // Raised while held, it waits until the mask is put back, and then meets the
    // disposition it would have met without the prompt.
    if (number != 0)
        ::raise(number);
    if (held_)
        ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

int prompt_signals::caught() noexcept
{
    return caught_signal;
}

bool prompt_signals::stops(int number) noexcept
{
    return number == SIGTSTP || number == SIGTTIN || number == SIGTTOU;
}

void prompt_signals::hold() noexcept
{
    if (held_)
        return;
    const sigset_t set = handled_set();
    held_ = ::sigprocmask(SIG_BLOCK, &set, &saved_mask_) == 0;
}
