// The updater's work on a release package of realistic size (32 MiB: a 24 MiB program and 16
// data files of 512 KiB): the release signature check (hash and signature), and the install into a
// program directory.
#include "core/log.h"
#include "support/release_key.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "ui/updater/update_package.h"
#include "ui/updater/update_signature.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <thread>

namespace
{
// The same size and seed give the same bytes on every run, since the standard fixes the output of
// std::mt19937, and random bytes hardly compress.
std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// The package is built on the first call and kept until the program ends, so both benchmarks share
// it and the returned reference stays valid.
const std::string& ReleasePackage()
{
    static const std::string package = [] {
        ZipBuilder zip;
        zip.Add("quillmarsh", RandomBytes(size_t{24} << 20, 1));
        // Seeds 2 to 17 differ from the program's seed 1 and from one another, so no two entries
        // are filled from the same random sequence.
        for (int i = 0; i < 16; ++i)
            zip.Add("data" + std::to_string(i) + ".bin", RandomBytes(size_t{512} << 10, 2 + i), i % 2 == 0);
        return zip.Finish();
    }();
    return package;
}

void BM_VerifyPackageSignature(benchmark::State& state)
{
    ReleaseKey key;
    const std::string& package = ReleasePackage();
    const auto* bytes = reinterpret_cast<const uint8_t*>(package.data());
    UpdatePublicKey publicKey;
    UpdateSignature signature;
    // Signing and decoding happen once, before the timed loop. The version text signed here has to
    // match the one the loop verifies.
    if (!DecodeUpdatePublicKey(key.PublicKeyBase64(), publicKey) ||
        !DecodeUpdateSignature(key.Sign(UpdateSignedText("v2.4.0", bytes, package.size())), signature))
    {
        state.SkipWithError("no key");
        return;
    }
    for (auto _ : state)
    {
        bool valid = VerifyUpdatePackage(publicKey, signature, "v2.4.0", bytes, package.size());
        if (!valid)
            state.SkipWithError("does not verify");
        benchmark::DoNotOptimize(valid);
    }
    // Throughput counts the zip's own size, not the size of its unpacked files.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_VerifyPackageSignature)->Unit(benchmark::kMillisecond);

void BM_InstallPackage(benchmark::State& state)
{
    // Logging is turned off before the loop so that log output does not count in the install time.
    SetLogEnabled(false);
    const std::string& package = ReleasePackage();
    // All iterations share this directory, so each one after the first installs over what the
    // previous one left.
    TempDir dir;
    for (auto _ : state)
    {
        EUpdaterStatus status = InstallUpdatePackage(reinterpret_cast<const uint8_t*>(package.data()), package.size(),
                                                     dir.path, "quillmarsh");
        if (status != EUpdaterStatus::UpdateInstalled)
            state.SkipWithError("install failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_InstallPackage)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
