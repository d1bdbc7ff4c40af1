// Time per new password hash for each scheme that PasswordHash names, at the settings that
// -a and -e use: a fresh setting, then crypt. A login's check of such a hash costs the same
// crypt once more.

#include "auth/hash_scheme.h"
#include "base/secret.h"
#include "tool/password_hash.h"
#include "tool/salt.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

void new_hash(benchmark::State& state, hash_scheme scheme)
{
    if (!hash_scheme_available(scheme)) {
        state.SkipWithError("crypt cannot make this scheme here");
        return;
    }
    const secret password("correct horse battery staple");
    std::string setting;
    for (auto _ : state) {
        const std::optional<std::string> made = new_password_setting(scheme);
        const std::optional<secret> hash = made ? hash_password(password, *made) : std::nullopt;
        if (!hash) {
            state.SkipWithError("no hash");
            return;
        }
        benchmark::DoNotOptimize(hash->c_str());
        setting = *made;
    }
    // The setting shows the cost that was measured.
    state.SetLabel(setting);
}

BENCHMARK_CAPTURE(new_hash, md5, HASH_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(new_hash, sha512, HASH_SHA512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(new_hash, bcrypt, HASH_BCRYPT)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(new_hash, yescrypt, HASH_YESCRYPT)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
