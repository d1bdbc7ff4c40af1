#pragma once
// Captures what the modules log while it is alive, instead of sending it to syslog.

#include "base/log.h"

#include <string>
#include <vector>

class log_capture final : public log_target {
public:
    log_capture() { log_seam::install(this); }
    ~log_capture() override { log_seam::install(nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    void write(const std::string& message) const override { lines_.push_back(message); }
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    mutable std::vector<std::string> lines_;
};
