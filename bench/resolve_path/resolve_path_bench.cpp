// Time per resolution of a ten-component path inside a share, with and without one
// symbolic link on the way, beside realpath(3) of the same physical path.
//
// The two sides alternate: every round times a batch of resolver calls and a batch of
// realpath calls for each path, the side that goes first changing from round to round,
// so a machine that slows down or speeds up during the run weighs on both alike. Batches
// are short and many, so that the median passes over those another process interrupted.
//   resolve_path_bench [ROUNDS [CALLS_PER_BATCH]]

#include "share/share.h"
#include "login/login_state.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// srv/pub/d1/.../d9 inside a fresh directory of its own, with the link d4/l5 -> d5.
struct bench_tree {
    std::string root;
    user_share_list shares;
    std::string virtual_plain;
    std::string virtual_link;
    std::string physical_plain;
    std::string physical_link;
};

bool build_tree(bench_tree& t)
{
    char pattern[] = "/tmp/kestrad-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    t.root = fs::canonical(pattern).string();
    const std::string pub = t.root + "/srv/pub";
    t.physical_plain = pub;
    t.physical_link = pub;
    t.virtual_plain = "/pub";
    t.virtual_link = "/pub";
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "/d" + std::to_string(i);
        t.physical_plain += name;
        t.virtual_plain += name;
        t.physical_link += i == 5 ? "/l5" : name;
        t.virtual_link += i == 5 ? "/l5" : name;
    }
    std::error_code error;
    fs::create_directories(t.physical_plain, error);
    if (error || symlink("d5", (pub + "/d1/d2/d3/d4/l5").c_str()) != 0)
        return false;

    user_share entry;
    entry.name = "pub";
    entry.path = pub;
    entry.writeable = 1;
    t.shares.push_front(entry);
    login_state.smb_mode = 1;
    // The login stands at the virtual root.
    return chdir(SHARE_ROOT_DIR) == 0;
}

// Keeps the calls from being taken for dead code.
volatile const char* sink;

using clock_type = std::chrono::steady_clock;

// Nanoseconds per call over one batch.
template <typename Call>
double time_batch(int calls, Call call)
{
    const auto start = clock_type::now();
    for (int i = 0; i < calls; ++i)
        sink = call();
    const std::chrono::duration<double, std::nano> spent = clock_type::now() - start;
    return spent.count() / calls;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One path resolved both ways, with the per-call time of every round on each side.
struct pairing {
    const char* kind;
    std::string virtual_path;
    std::string physical_path;
    std::vector<double> resolver_ns;
    std::vector<double> realpath_ns;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 201;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds < 1 || calls < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS [CALLS_PER_BATCH]]\n", argv[0]);
        return 2;
    }
    bench_tree tree;
    if (!build_tree(tree)) {
        std::perror("cannot build the benchmark tree");
        return 1;
    }
    std::vector<pairing> pairs = {{"plain", tree.virtual_plain, tree.physical_plain, {}, {}},
                                  {"link", tree.virtual_link, tree.physical_link, {}, {}}};
    int status = 0;
    char canonical[PATH_MAX];
    for (const pairing& p : pairs) {
        const char* resolved = kestrad_share_resolve_path(&tree.shares, p.virtual_path.c_str(), 0);
        const char* real = realpath(p.physical_path.c_str(), canonical);
        if (resolved == nullptr || tree.physical_plain != resolved || real == nullptr || tree.physical_plain != real) {
            std::fprintf(stderr, "%s: the two sides do not give %s\n", p.kind, tree.physical_plain.c_str());
            status = 1;
        }
    }

    // A first round, not counted, brings caches and the kernel's tables into their steady state.
    for (int round = -1; round < rounds && status == 0; ++round) {
        for (pairing& p : pairs) {
            const auto resolve = [&] { return kestrad_share_resolve_path(&tree.shares, p.virtual_path.c_str(), 0); };
            const auto canonical_of = [&] { return static_cast<const char*>(realpath(p.physical_path.c_str(), canonical)); };
            double by_resolver = 0;
            double by_realpath = 0;
            if (round % 2 == 0) {
                by_resolver = time_batch(calls, resolve);
                by_realpath = time_batch(calls, canonical_of);
            } else {
                by_realpath = time_batch(calls, canonical_of);
                by_resolver = time_batch(calls, resolve);
            }
            if (round >= 0) {
                p.resolver_ns.push_back(by_resolver);
                p.realpath_ns.push_back(by_realpath);
            }
        }
    }

    if (status == 0) {
        std::printf("%d rounds of %d calls per side, sides alternating; medians per call\n", rounds, calls);
        for (const pairing& p : pairs) {
            const double resolver_ns = median(p.resolver_ns);
            const double canonical_ns = median(p.realpath_ns);
            std::printf("%-6s resolver %8.0f ns  realpath %8.0f ns  ratio %.2f\n", p.kind, resolver_ns, canonical_ns,
                        resolver_ns / canonical_ns);
        }
    }
    std::error_code ignored;
    fs::remove_all(tree.root, ignored);
    return status;
}
