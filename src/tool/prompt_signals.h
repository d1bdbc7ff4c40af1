#pragma once
// The signals that can come while a password is typed on a terminal with its echo off:
// the keyboard's interrupt, quit and suspend, a hang-up, and those that other processes
// send to end or stop this one. None of them may act before the terminal is as it was
// and what was typed is wiped, so each is caught and noted, and raised again once the
// reader has cleaned up.

#include "base/unique_file.h"

#include <csignal>

class prompt_signals {
public:
    // Catches each of the signals that is not ignored.
    prompt_signals() noexcept;
    // Gives every signal its previous disposition back and raises a caught one again, so
    // that it takes its course: a stop signal stops the process until it is continued,
    // the others normally end it.
    ~prompt_signals();
    prompt_signals(const prompt_signals&) = delete;
    prompt_signals& operator=(const prompt_signals&) = delete;

    // The signal caught so far, 0 while none; one that ends the process wins over one
    // that stops it.
    static int caught() noexcept;
    static bool stops(int number) noexcept;
    // Readable as soon as a signal has been caught, so that a wait for input can include
    // it and never miss one; -1 when no pipe could be made.
    int wake_fd() const noexcept { return wake_read_.get(); }
    // Blocks the signals until the end, so that what the reader does from here on (put the
    // terminal back, even from the background) comes before any of them takes effect.
    void hold() noexcept;

private:
    static constexpr int count = 9;
    struct sigaction previous_[count];
    bool installed_[count] = {};
    sigset_t saved_mask_;
    bool held_ = false;
    unique_fd wake_read_;
    unique_fd wake_write_;
};
