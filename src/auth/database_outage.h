#pragma once
// What a back-end that keeps its users in a database server does while the database gives
// no answers (stopped, unreachable, or too slow to answer a statement): one log line when
// the outage begins, then at most one line an interval that counts the requests refused
// meanwhile, and one line when the database answers again. Attempts to reach it are spaced
// by a pause that doubles up to a cap, so a busy server neither floods the system log nor
// hammers a database that is down, and still finds a new primary within seconds.
//
// Each back-end holds one per connection and asks it before every request:
//
//   if (!outage.may_try()) return failure;                 // refused and counted
//   ... reconnect if needed, run the statement within database_statement_bound ...
//   no answer:  outage.failed("PQreset: <reason>"); return failure;
//   an answer (an error of the server's own included): outage.answered();

#include <chrono>
#include <string>

// How long one statement may wait for its answer before it is cancelled, and how long
// connecting may take when the configuration sets no limit of its own. Fixed here rather
// than left to the server's statement_timeout, which a connection pooler may not keep.
inline constexpr std::chrono::seconds database_statement_bound{10};

class database_outage {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    // The pause after the first failure, the longest pause it doubles up to, and the least
    // time between two lines of one outage.
    static constexpr duration first_pause = std::chrono::milliseconds(250);
    static constexpr duration longest_pause = std::chrono::seconds(2);
    static constexpr duration report_interval = std::chrono::seconds(10);

    // `method` names the back-end in the lines this logs ("pgsql: ...").
    explicit database_outage(std::string method);

    // Whether a request may reach for the database now: always while it answers; during an
    // outage once the pause since the last attempt is over. A request told no is refused:
    // it is counted, and the caller gives the answer of an unreachable database.
    [[nodiscard]] bool may_try() noexcept;
    // The request found no database; `reason` is the back-end's own line for it ("function:
    // reason"). The first failure of an outage is logged as it stands; later ones are
    // counted, and the next attempt waits a longer pause.
    void failed(const std::string& reason) noexcept;
    // The database answered, an error of its own included: an outage ends, and its end is
    // logged once.
    void answered() noexcept;
    [[nodiscard]] bool ongoing() const noexcept { return ongoing_; }

private:
    void refuse(time_point now) noexcept;

    std::string method_;
    bool ongoing_ = false;
    time_point began_{};
    time_point last_line_{};
    time_point next_attempt_{};
    duration pause_{};
    unsigned long refused_since_line_ = 0;
    unsigned long refused_in_all_ = 0;
    std::string last_reason_;
};
