// nimbo-tool digest FILE [--md5]
//
// Prints the engine digest text of a file, the value the launcher compares
// for its loader and self-update; with --md5 the standard MD5 in the usual
// hex form (as md5sum prints it). The file is digested in 64 KiB chunks, so
// its size does not matter.
#include <cstdio>
#include <memory>

#include "Common/Digest.h"
#include "Platform/File.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kDigestCommand;

namespace
{

const char kHelp[] = "usage: nimbo-tool digest FILE [--md5]\n"
                     "\n"
                     "Prints the digest text of FILE that the launcher compares with the one\n"
                     "it downloads (32 hex digits).\n"
                     "\n"
                     "  --md5    print the standard MD5 of FILE instead, as md5sum shows it\n";

std::string UsualMd5Hex(const Digest128& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (_dword word : digest.mWords)
        for (int i = 0; i < 4; ++i)
        {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    return text;
}

int RunDigest(const std::vector<std::string>& arguments)
{
    bool md5 = false;
    bool help = false;
    std::vector<std::string> files;
    OptionParser parser;
    parser.Flag("--md5", &md5);
    if (!parser.Parse(arguments, files, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kDigestCommand, true);
    if (files.size() != 1)
    {
        PrintError("digest needs exactly one FILE");
        return PrintHelp(kDigestCommand, false);
    }

    const WideString path = ToPath(files[0]);
    File file;
    if (!file.OpenRead(path.Text()))
    {
        PrintError("cannot open '%s'", files[0].c_str());
        return kExitFailure;
    }
    constexpr int kChunk = 65536;
    std::unique_ptr<_byte[]> chunk(new _byte[kChunk]);
    const _qword size = file.Size();
    Progress progress("digest", size);

    // Chunks of 64 KiB chain without padding; the last one ends the digest.
    Digest128 digest;
    const Digest128* state = nullptr;
    _qword done = 0;
    do
    {
        const int count = size - done < static_cast<_qword>(kChunk) ? static_cast<int>(size - done) : kChunk;
        if (!file.Read(chunk.get(), count))
        {
            progress.Finish();
            PrintError("cannot read '%s'", files[0].c_str());
            return kExitFailure;
        }
        done += static_cast<_qword>(count);
        const bool last = done == size;
        digest =
            md5 ? Md5(state, chunk.get(), static_cast<std::size_t>(count), static_cast<std::int64_t>(size), last)
                : EngineDigest(state, chunk.get(), static_cast<std::size_t>(count), static_cast<std::int64_t>(size));
        state = &digest;
        progress.Advance(static_cast<std::uint64_t>(count));
    } while (done < size);
    progress.Finish();

    const std::string text = md5 ? UsualMd5Hex(digest) : ToUtf8(DigestText(digest).Text());
    std::printf("%s\n", text.c_str());
    return kExitOk;
}

} // namespace

extern const ToolCommand kDigestCommand = {"digest", "print the digest text of a file (--md5: standard MD5)",
                                           &RunDigest, kHelp};
const CommandRegistration kDigestRegistration(kDigestCommand);

} // namespace NimboTool
