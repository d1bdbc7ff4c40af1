#pragma once
// Root enters and reads every directory, so tests of permissions run their work in a child
// that has given root up, and read back what it reports.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The text that `work` returned in a child running as nobody, followed by a line that
// says so when the child could not be set up or did not end normally.
inline std::string report_from_unprivileged_child(const std::function<std::string()>& work)
{
    int report[2];
    if (pipe(report) != 0)
        return "no pipe to the child\n";
    const pid_t child = fork();
    if (child == -1) {
        close(report[0]);
        close(report[1]);
        return "no child\n";
    }
    if (child == 0) {
        close(report[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& error) {
            text = std::string("the work threw: ") + error.what() + "\n";
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(report[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return text + "the child was lost\n";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "the child ended with status " + std::to_string(status) + " (2: root not given up, 3: no report)\n";
    return text;
}
