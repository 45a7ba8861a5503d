// The text layer against the standard library doing the same work.
//   string.format_log_line   FormatString of a typical log line (wide, our formatter)
//                            vs snprintf of the same line into UTF-8
//   string.assign/insert/find  WideString vs std::u16string
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Common/StringFormatter.h"
#include "Common/WideString.h"

using namespace Nimbo;

namespace
{

// The wide and narrow constants hold the same characters, so both formatters print lines of equal
// length and differ only in the width of their output units.
const char16_t kUrlW[] = u"http://127.0.0.1:8080/files/nimbo3d.lod";
const char16_t kPathW[] = u"c:\\users\\player\\appdata\\nimbo\\nimbo3d.lod";
const char kUrl[] = "http://127.0.0.1:8080/files/nimbo3d.lod";
const char kPath[] = "c:\\users\\player\\appdata\\nimbo\\nimbo3d.lod";

void FormatOurs(benchmark::State& state)
{
    // These three values change on every iteration, by +1, +77 and +0.25, so the formatter never
    // receives a repeated call. FormatReference steps the same way, so both sides format the same
    // number sequence. For example, the third iteration formats status 202 and "13.00" ms.
    int status = 200;
    unsigned seed = 0x1234abcdu;
    double ms = 12.5;
    for (auto _ : state)
    {
        WideString line = StringFormatter::FormatString(
            u"[WS] Web download finish : %ls <-> %ls (%d) key %.8x in %3.2f ms", kUrlW, kPathW, status, seed, ms);
        // Marking the text as used stops the compiler from dropping the formatting call as dead
        // work.
        benchmark::DoNotOptimize(line.Text());
        ++status;
        seed += 77;
        ms += 0.25;
    }
}

void FormatReference(benchmark::State& state)
{
    int status = 200;
    unsigned seed = 0x1234abcdu;
    double ms = 12.5;
    // 8192 bytes is far above the length of the formatted line, so the output is not expected to
    // be cut short and n counts the whole line.
    char line[8192];
    for (auto _ : state)
    {
        int n = std::snprintf(line, sizeof line, "[WS] Web download finish : %s <-> %s (%d) key %.8x in %3.2f ms", kUrl,
                              kPath, status, seed, ms);
        // snprintf's only effects are its return value and its writes into line, so both are
        // marked as used.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++status;
        seed += 77;
        ms += 0.25;
    }
}

// Assigning texts of alternating lengths into one long-lived string.
const char16_t kShort[] = u"nimbo3d.lod";
const char16_t kLong[] = u"c:\\users\\player\\appdata\\roaming\\nimbo\\cache\\nimbo3d-preload-01.pak";

void AssignOurs(benchmark::State& state)
{
    // s lives outside the loop, so every Assign acts on the same object. Alternating long and
    // short text makes it grow and shrink in turn rather than start empty each time.
    WideString s;
    for (auto _ : state)
    {
        s.Assign(kLong, -1);
        benchmark::DoNotOptimize(s.Text());
        s.Assign(kShort, -1);
        benchmark::DoNotOptimize(s.Text());
    }
}

void AssignReference(benchmark::State& state)
{
    std::u16string s;
    for (auto _ : state)
    {
        s.assign(kLong);
        benchmark::DoNotOptimize(s.data());
        s.assign(kShort);
        benchmark::DoNotOptimize(s.data());
    }
}

// Copying a path and inserting a folder into it.
void InsertOurs(benchmark::State& state)
{
    // base is built once, outside the timing. Each iteration copies it, so the copy is part of the
    // measured cost and every Insert starts from the unchanged text.
    const WideString base(kLong);
    for (auto _ : state)
    {
        WideString s(base);
        // Index 24 lies well inside kLong, so the insertion moves the tail of the text instead of
        // appending. The reference inserts at the same index.
        s.Insert(24, u"\\profile-1", -1);
        benchmark::DoNotOptimize(s.Text());
    }
}

void InsertReference(benchmark::State& state)
{
    const std::u16string base(kLong);
    for (auto _ : state)
    {
        std::u16string s(base);
        s.insert(24, u"\\profile-1");
        benchmark::DoNotOptimize(s.data());
    }
}

// Finding a name near the end of a long address.
const char16_t kHaystack[] =
    u"http://cdn.example.invalid/game/release/2026/client/files/resources/textures/characters/heroes/"
    u"warrior/armour/set-07/variants/blue/high/index.html?session=0123456789abcdef&server=42&name=nimbo3d.lod";
// The needle sits at the very end of the haystack, so a forward search passes over almost the
// whole text before it matches.
const char16_t kNeedle[] = u"nimbo3d";

void FindOurs(benchmark::State& state)
{
    // The haystack is built before the loop, so only the search is timed.
    const WideString s(kHaystack);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Find(kNeedle, true));
}

void FindReference(benchmark::State& state)
{
    const std::u16string s(kHaystack);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.find(kNeedle));
}

// The lambda runs while this file's statics are initialised, which registers the benchmarks with
// no call from elsewhere. kRegistered only gives the lambda a place to run. Each "@" name is the
// reference for the benchmark that shares its prefix.
const int kRegistered = [] {
    benchmark::RegisterBenchmark("string.format_log_line", FormatOurs);
    benchmark::RegisterBenchmark("string.format_log_line@snprintf", FormatReference);
    benchmark::RegisterBenchmark("string.assign", AssignOurs);
    benchmark::RegisterBenchmark("string.assign@std::u16string", AssignReference);
    benchmark::RegisterBenchmark("string.insert", InsertOurs);
    benchmark::RegisterBenchmark("string.insert@std::u16string", InsertReference);
    benchmark::RegisterBenchmark("string.find", FindOurs);
    benchmark::RegisterBenchmark("string.find@std::u16string", FindReference);
    return 0;
}();

} // namespace
