// Hash-archive lookups against a plain hash map of the same names, in the
// same run:
//   storage.exists        HashArchive::Exists over 20 000 indexed names  vs std::unordered_map::find
//   storage.open_stream   HashArchive::OpenStream + release, same names  vs std::unordered_map::find
// Each iteration is one lookup (items_per_second is the lookup rate).
//
// Driver modes for bench/storage-bench.sh, which times them against `cp` and
// measures their peak memory (all sizes in bytes are made from a seed, so two
// modes given the same item arguments agree):
//   --make-pack PACK ITEM-ARGS [--prefix P] [--shared K] [--max-items R]
//       a pack of N items of random bytes named "P\itemNNNNN" (the first K
//       named "source\itemNNNNN" instead)
//   --make-payload FILE ITEM-ARGS     the items' bytes back to back in one file
//   --write-items PACK FILE ITEM-ARGS [--max-items R]
//       a new pack holding the items, their bytes read from FILE in order
//   --merge PACK-FOLDER DATA-DIRECTORY NAME
//       InstallPreloadPack: merges PACK-FOLDER\NAME.fod into DATA-DIRECTORY\NAME.fod
// ITEM-ARGS: --items N --min-kib A --max-kib B --seed S [--mib M]; with
// --mib the sizes are scaled so that they add up to exactly M MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Memory.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/PreloadPack.h"
#include "Storage/StorageCore.h"

using namespace Nimbo;

namespace
{

// splitmix64: fast, and good enough that the bytes do not compress.
struct Random
{
    std::uint64_t mState;
    // One splitmix64 step: the state advances by a fixed odd increment and the result is mixed
    // from it, so seeding with the same value always replays the same sequence.
    std::uint64_t Next()
    {
        std::uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Fills whole 8-byte words, then one more word for the 0 to 7 byte tail; that last draw
    // happens even when the tail is empty, so each item consumes count / 8 + 1 draws. MakePack and
    // MakePayload fill the same sizes in the same order and so produce identical bytes.
    void Fill(_byte* bytes, std::size_t count)
    {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8)
        {
            const std::uint64_t word = Next();
            std::memcpy(bytes + i, &word, 8);
        }
        const std::uint64_t word = Next();
        std::memcpy(bytes + i, &word, count - i);
    }
};

// Widens byte by byte with no decoding, which is enough for the ASCII names and paths used here.
WideString Wide(const std::string& text)
{
    WideString wide;
    for (char c : text)
        wide.AppendChar(static_cast<_char>(static_cast<unsigned char>(c)));
    return wide;
}

// For example, prefix "installed" and index 7 give "installed\item00007"; indices past 99999 just
// grow wider.
WideString ItemName(const char* prefix, int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s\\item%05d", prefix, index);
    return Wide(name);
}

// Defaults apply whenever an option is absent; mPositional collects every argument not starting
// with "--", in order.
struct ItemArgs
{
    int mItems = 0;
    int mMinKib = 4;
    int mMaxKib = 64;
    int mMib = 0;
    unsigned mSeed = 1;
    std::string mPrefix = "installed";
    int mShared = 0;
    _dword mMaxItems = 32768;
    std::vector<std::string> mPositional;
};

// Every "--" option takes the next argument as its value; a missing value or an unknown option
// returns false at once. atoi turns a non-number into 0, which the final check rejects for the
// counts.
bool ParseArgs(int argc, char** argv, int first, ItemArgs& args)
{
    for (int i = first; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option.compare(0, 2, "--") != 0)
        {
            args.mPositional.push_back(option);
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--items")
            args.mItems = std::atoi(value);
        else if (option == "--min-kib")
            args.mMinKib = std::atoi(value);
        else if (option == "--max-kib")
            args.mMaxKib = std::atoi(value);
        else if (option == "--mib")
            args.mMib = std::atoi(value);
        else if (option == "--seed")
            args.mSeed = static_cast<unsigned>(std::atoi(value));
        else if (option == "--prefix")
            args.mPrefix = value;
        else if (option == "--shared")
            args.mShared = std::atoi(value);
        else if (option == "--max-items")
            args.mMaxItems = static_cast<_dword>(std::atoi(value));
        else
            return false;
    }
    // The final check demands at least one item, so --merge, which has no item options, always
    // fails it; main lets that mode through anyway.
    return args.mItems > 0 && args.mMinKib > 0 && args.mMaxKib >= args.mMinKib;
}

// Item sizes spread evenly between the bounds; with a total, the part above
// the minimum is scaled to reach it exactly.
std::vector<_dword> ItemSizes(const ItemArgs& args)
{
    // Sizes use their own stream, derived from the seed, so changing the sizes' draws does not
    // shift the bytes drawn from Random{mSeed}.
    Random random{args.mSeed * 7919ull + 17};
    const _qword low = static_cast<_qword>(args.mMinKib) << 10;
    const _qword span = (static_cast<_qword>(args.mMaxKib) << 10) - low;
    std::vector<double> spread(static_cast<std::size_t>(args.mItems));
    double sum = 0;
    for (double& value : spread)
        sum += value = static_cast<double>(random.Next() >> 11) / 9007199254740992.0;
    std::vector<_dword> sizes(spread.size());
    const _qword total = static_cast<_qword>(args.mMib) << 20;
    // Only the part above the minimum is scaled. Example: 2 items, 4 to 8 KiB, --mib 1: low 4096,
    // span 4096; with a spread sum of 1.0, scale = (1048576 − 8192) / 4096 = 254, so sizes can go
    // past the maximum to reach the total.
    const double scale = total > 0 && sum > 0
                             ? static_cast<double>(total - low * sizes.size()) / (sum * static_cast<double>(span))
                             : 1.0;
    _qword made = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        sizes[i] = static_cast<_dword>(low + static_cast<_qword>(spread[i] * static_cast<double>(span) * scale));
        made += sizes[i];
    }
    // Truncating each size leaves made no larger than the total (apart from double rounding), and
    // the shortfall goes to the last item so the sum is exact.
    if (total > 0)
        sizes.back() = static_cast<_dword>(sizes.back() + (total - made)); // rounding
    return sizes;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "nimbo_bench_storage: %s\n", what);
    return 1;
}

// Each item gets a digest whose first word is its index, so digests differ between items.
int MakePack(const ItemArgs& args)
{
    if (args.mPositional.size() != 1)
        return Fail("--make-pack needs PACK");
    const std::vector<_dword> sizes = ItemSizes(args);
    StorageCore core;
    HashArchive archive(&core, u"");
    if (!archive.Create(Wide(args.mPositional[0]).Text(), args.mMaxItems))
        return Fail("cannot create the pack");
    Random random{args.mSeed};
    std::vector<_byte> bytes;
    for (int i = 0; i < args.mItems; ++i)
    {
        bytes.resize(sizes[static_cast<std::size_t>(i)]);
        random.Fill(bytes.data(), bytes.size());
        // The first --shared items are named under "source", the rest under the prefix.
        const WideString name = ItemName(i < args.mShared ? "source" : args.mPrefix.c_str(), i);
        Digest128 digest;
        digest.mWords[0] = static_cast<_dword>(i);
        if (!archive.Write(name.Text(), bytes.data(), static_cast<_dword>(bytes.size()), digest))
            return Fail("cannot write an item");
    }
    archive.Close();
    return 0;
}

int MakePayload(const ItemArgs& args)
{
    if (args.mPositional.size() != 1)
        return Fail("--make-payload needs FILE");
    File file;
    if (!file.Create(Wide(args.mPositional[0]).Text()))
        return Fail("cannot create the payload");
    Random random{args.mSeed};
    std::vector<_byte> bytes;
    for (_dword size : ItemSizes(args))
    {
        bytes.resize(size);
        random.Fill(bytes.data(), size);
        if (!file.Write(bytes.data(), static_cast<int>(size)))
            return Fail("cannot write the payload");
    }
    return 0;
}

// Items are read from the payload in the same order and sizes as MakePayload wrote them, so the
// same item arguments must be given to both.
int WriteItems(const ItemArgs& args)
{
    if (args.mPositional.size() != 2)
        return Fail("--write-items needs PACK FILE");
    const std::vector<_dword> sizes = ItemSizes(args);
    File payload;
    if (!payload.OpenRead(Wide(args.mPositional[1]).Text()))
        return Fail("cannot open the payload");
    StorageCore core;
    HashArchive archive(&core, u"");
    if (!archive.Create(Wide(args.mPositional[0]).Text(), args.mMaxItems))
        return Fail("cannot create the pack");
    std::vector<_byte> bytes;
    for (int i = 0; i < args.mItems; ++i)
    {
        bytes.resize(sizes[static_cast<std::size_t>(i)]);
        if (!payload.Read(bytes.data(), static_cast<int>(bytes.size())))
            return Fail("the payload is too short");
        const WideString name = ItemName("written", i);
        if (!archive.Write(name.Text(), bytes.data(), static_cast<_dword>(bytes.size()), Digest128()))
            return Fail("cannot write an item");
    }
    archive.Close();
    return 0;
}

int Merge(const ItemArgs& args)
{
    if (args.mPositional.size() != 3)
        return Fail("--merge needs PACK-FOLDER DATA-DIRECTORY NAME");
    MergeResult result;
    if (!InstallPreloadPack(Wide(args.mPositional[0]).Text(), Wide(args.mPositional[1]).Text(),
                            Wide(args.mPositional[2]).Text(), &result))
        return Fail("the merge could not open its packs");
    std::printf("%d items, %d copied, %d skipped, %llu bytes\n", result.mItems, result.mCopied, result.mSkipped,
                static_cast<unsigned long long>(result.mBytes));
    // Nonzero unless every item was copied and none skipped, so the calling script can tell a
    // partial merge from a full one.
    return result.mSkipped == 0 && result.mCopied == result.mItems ? 0 : 1;
}

// --- lookups ---------------------------------------------------------------

constexpr int kLookupItems = 20000;

// A pack of kLookupItems small items, written once to a temporary folder and then opened for
// lookups, together with the same names in a hash map for the reference case.
struct LookupPack
{
    LookupPack()
    {
        char folder[] = "/tmp/nimbo-storage-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        mFolder = folder;
        const WideString path = Wide(mFolder + "/lookup.fod");
        {
            HashArchive writer(&mCore, u"");
            if (!writer.Create(path.Text(), 32768))
                std::abort();
            const _byte bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            for (int i = 0; i < kLookupItems; ++i)
            {
                char name[64];
                std::snprintf(name, sizeof name, "data\\textures\\item%05d.tex", i);
                mNames.push_back(Wide(name));
                if (!writer.Write(mNames.back().Text(), bytes, sizeof bytes, Digest128()))
                    std::abort();
            }
        }
        if (!mArchive.Open(path.Text(), false, 0, 0))
            std::abort();
        // Looked up in a scattered order, as a game asks for them.
        Random random{99};
        // Fisher–Yates shuffle with a fixed seed: the order is scattered but the same in every
        // run.
        for (std::size_t i = mNames.size() - 1; i > 0; --i)
            std::swap(mNames[i], mNames[static_cast<std::size_t>(random.Next() % (i + 1))]);
        for (const WideString& name : mNames)
        {
            mPlainNames.emplace_back(name.Text(), static_cast<std::size_t>(name.Length()));
            // The value is just the insertion index; only the find is measured.
            mMap.emplace(mPlainNames.back(), static_cast<int>(mMap.size()));
        }
    }
    ~LookupPack()
    {
        mArchive.Close();
        std::remove((mFolder + "/lookup.fod").c_str());
        std::remove(mFolder.c_str());
    }

    // mCore is declared before mArchive, whose initializer takes its address, so the core already
    // exists when the archive is built.
    StorageCore mCore;
    std::string mFolder;
    HashArchive mArchive{&mCore, u""};
    std::vector<WideString> mNames;
    std::vector<std::u16string> mPlainNames;
    std::unordered_map<std::u16string, int> mMap;
};

LookupPack& Lookups()
{
    // Built on the first lookup case and shared by all three, so every case sees the same pack and
    // order; the pack's creation is not timed.
    static LookupPack pack;
    return pack;
}

void BM_Exists(benchmark::State& state)
{
    LookupPack& pack = Lookups();
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pack.mArchive.Exists(pack.mNames[i].Text()));
        // Cycles through the shuffled names and wraps back to the first.
        i = i + 1 == pack.mNames.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_OpenStream(benchmark::State& state)
{
    LookupPack& pack = Lookups();
    std::size_t i = 0;
    for (auto _ : state)
    {
        // Each stream is released straight away, so the case times one open and one release per
        // lookup.
        IDataStream* stream = pack.mArchive.OpenStream(pack.mNames[i].Text());
        benchmark::DoNotOptimize(stream);
        ReleaseStream(stream);
        i = i + 1 == pack.mNames.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MapFind(benchmark::State& state)
{
    LookupPack& pack = Lookups();
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pack.mMap.find(pack.mPlainNames[i]));
        i = i + 1 == pack.mPlainNames.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    // A first argument starting with "--" selects a driver mode, except for Google Benchmark's own
    // "--benchmark..." flags, which go to the benchmark run.
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-' && std::strncmp(argv[1], "--benchmark", 11) != 0)
    {
        ItemArgs args;
        const std::string mode = argv[1];
        // --merge is let through despite the failed check because it takes positionals only; Merge
        // itself checks their count.
        if (!ParseArgs(argc, argv, 2, args) && mode != "--merge")
            return Fail("bad item arguments (see the head of bench/StorageBench.cpp)");
        if (mode == "--make-pack")
            return MakePack(args);
        if (mode == "--make-payload")
            return MakePayload(args);
        if (mode == "--write-items")
            return WriteItems(args);
        if (mode == "--merge")
            return Merge(args);
        return Fail("unknown mode");
    }
    // Both storage cases are paired with the same map lookup, and they are registered here so that
    // the driver modes never run a benchmark.
    benchmark::RegisterBenchmark("storage.exists", &BM_Exists);
    benchmark::RegisterBenchmark("storage.exists@std::unordered_map", &BM_MapFind);
    benchmark::RegisterBenchmark("storage.open_stream", &BM_OpenStream);
    benchmark::RegisterBenchmark("storage.open_stream@std::unordered_map", &BM_MapFind);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
