// nimbo-tool container compress|decompress|info
//
// Writes and reads the engine's compressed container (20-byte header and a
// zlib or LZMA stream). Both directions stream through 64 KiB blocks, so
// files of any size the format can state (under 4 GiB) are handled without
// holding them in memory.
#include <cstdio>
#include <cstring>

#include "Common/Compression.h"
#include "Common/Endian.h"
#include "Platform/CompressedFile.h"
#include "Platform/File.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kContainerCommand;

namespace
{

const char kHelp[] = "usage: nimbo-tool container compress FILE [--lzma|--zlib] -o OUT\n"
                     "       nimbo-tool container decompress FILE -o OUT\n"
                     "       nimbo-tool container decompress FILE --in-place\n"
                     "       nimbo-tool container info FILE\n"
                     "\n"
                     "compress    packs FILE into a compressed container (default --lzma:\n"
                     "            level 9, 16 MiB dictionary; --zlib: default level)\n"
                     "decompress  unpacks a container; --in-place replaces FILE the way the\n"
                     "            launcher does (through FILE.tmp)\n"
                     "info        prints the method, the stored size and the container size\n"
                     "\n"
                     "FILE must be under 4 GiB. OUT is replaced; it is removed again when the\n"
                     "work fails.\n";

// Reads from a file and moves the progress bar.
struct ProgressReader
{
    // Both pointers are borrowed from the caller's stack and must outlive the stream call.
    File* mFile;
    Progress* mProgress;
    // The count holds the size requested on entry and the bytes actually read on return. Progress
    // moves by the real count, so a short last block is counted exactly.
    static bool Read(void* data, void* buffer, int* count)
    {
        ProgressReader* reader = static_cast<ProgressReader*>(data);
        if (!reader->mFile->Read(buffer, *count, count))
            return false;
        reader->mProgress->Advance(static_cast<std::uint64_t>(*count));
        return true;
    }
};

// This is the write side of the stream callbacks. It leaves the count unchanged and reports only
// success or failure.
struct Writer
{
    File* mFile;
    static bool Write(void* data, const void* buffer, int* count)
    {
        return static_cast<Writer*>(data)->mFile->Write(buffer, *count);
    }
};

bool OpenInput(const std::string& name, File& file)
{
    if (!file.OpenRead(ToPath(name).Text()))
    {
        PrintError("cannot open '%s'", name.c_str());
        return false;
    }
    return true;
}

int Compress(const std::string& input, const std::string& output, bool lzma)
{
    File source;
    if (!OpenInput(input, source))
        return kExitFailure;
    // Sizes up to 0xFFFFFFFF pass, so the _dword cast given to CompressStream below loses nothing.
    const _qword size = source.Size();
    if (size > 0xFFFFFFFFull)
    {
        PrintError("'%s' is too large for a container (4 GiB or more)", input.c_str());
        return kExitFailure;
    }
    _byte head[kCompressedHeaderSize];
    int got = 0;
    // The header is only checked when the file is at least a header long. A container is refused
    // so it is not packed twice.
    if (size >= kCompressedHeaderSize && source.Read(head, kCompressedHeaderSize, &got) && IsCompressed(head, got))
    {
        PrintError("'%s' is already a compressed container", input.c_str());
        return kExitFailure;
    }
    // The check read moved the file position, so the file is reopened to compress from its first
    // byte.
    source.Close();
    if (!OpenInput(input, source))
        return kExitFailure;

    const WideString target = ToPath(output);
    File destination;
    if (!destination.Create(target.Text()))
    {
        PrintError("cannot create '%s'", output.c_str());
        return kExitFailure;
    }
    // The total is the input size, matched by ProgressReader counting the bytes it reads.
    Progress progress("compress", size);
    ProgressReader reader = {&source, &progress};
    Writer writer = {&destination};
    const bool done =
        CompressStream(&ProgressReader::Read, &reader, &Writer::Write, &writer, static_cast<_dword>(size), lzma);
    progress.Finish();
    // The destination is closed before DeleteFile so the removal does not meet an open handle.
    destination.Close();
    if (!done)
    {
        DeleteFile(target.Text());
        PrintError("compressing '%s' failed", input.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

bool CheckContainer(const std::string& input)
{
    // A false result means either a missing file or a file that is not a container. FileExists
    // tells the two apart for the message.
    if (!IsCompressedFile(ToPath(input).Text()))
    {
        if (FileExists(ToPath(input).Text()))
            PrintError("'%s' is not a compressed container", input.c_str());
        else
            PrintError("cannot open '%s'", input.c_str());
        return false;
    }
    return true;
}

int Decompress(const std::string& input, const std::string& output)
{
    if (!CheckContainer(input))
        return kExitFailure;
    File source;
    if (!OpenInput(input, source))
        return kExitFailure;
    const WideString target = ToPath(output);
    File destination;
    if (!destination.Create(target.Text()))
    {
        PrintError("cannot create '%s'", output.c_str());
        return kExitFailure;
    }
    // Progress counts compressed bytes read, so the total is the container's own size, not the
    // stored size.
    Progress progress("decompress", source.Size());
    ProgressReader reader = {&source, &progress};
    Writer writer = {&destination};
    const bool done = DecompressStream(&ProgressReader::Read, &reader, &Writer::Write, &writer);
    progress.Finish();
    destination.Close();
    if (!done)
    {
        DeleteFile(target.Text());
        PrintError("'%s' is damaged or cannot be read", input.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int DecompressInPlace(const std::string& input)
{
    if (!CheckContainer(input))
        return kExitFailure;
    // Only the message claims the file is unchanged; how FILE.tmp is handled lies inside
    // DecompressFileInPlace.
    if (!DecompressFileInPlace(ToPath(input).Text()))
    {
        PrintError("unpacking '%s' in place failed; the file is unchanged", input.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int Info(const std::string& input)
{
    File source;
    if (!OpenInput(input, source))
        return kExitFailure;
    _byte head[kCompressedHeaderSize];
    int got = 0;
    CompressedHeader header;
    // A short read leaves got below the header size; ReadCompressedHeader receives got and must
    // refuse it.
    if (!source.Read(head, kCompressedHeaderSize, &got) || !ReadCompressedHeader(head, got, header))
    {
        PrintError("'%s' is not a compressed container", input.c_str());
        return kExitFailure;
    }
    std::printf("method: %s\nstored size: %u\ncontainer size: %llu\n", header.mLzma ? "lzma" : "zlib",
                static_cast<unsigned>(header.mSize), static_cast<unsigned long long>(source.Size()));
    if (header.mLzma)
    {
        // Byte 0 of the properties is printed apart, and the next four bytes are read as a
        // little-endian dictionary size.
        const unsigned dictionary = ReadLittle32(header.mProperties + 1);
        std::printf("lzma properties: 0x%02x, dictionary %u\n", header.mProperties[0], dictionary);
    }
    return kExitOk;
}

int RunContainer(const std::vector<std::string>& arguments)
{
    bool lzma = false;
    bool zlib = false;
    bool inPlace = false;
    bool help = false;
    std::string output;
    std::vector<std::string> positional;
    OptionParser parser;
    parser.Flag("--lzma", &lzma).Flag("--zlib", &zlib).Flag("--in-place", &inPlace).Value("-o", "--output", &output);
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kContainerCommand, true);
    // Every action takes exactly one FILE, so the check is done once before the action is known.
    if (positional.size() != 2)
    {
        PrintError(positional.empty() ? "container needs an action and a FILE" : "container needs exactly one FILE");
        return PrintHelp(kContainerCommand, false);
    }
    const std::string& action = positional[0];
    const std::string& input = positional[1];

    // Info is returned before the option checks, so flags and -o given with info are ignored.
    if (action == "info")
        return Info(input);
    if (action != "compress" && action != "decompress")
    {
        PrintError("unknown container action '%s'", action.c_str());
        return PrintHelp(kContainerCommand, false);
    }
    if ((lzma || zlib) && action != "compress")
    {
        PrintError("--lzma and --zlib apply to compress only");
        return kExitUsage;
    }
    if (lzma && zlib)
    {
        PrintError("choose one of --lzma and --zlib");
        return kExitUsage;
    }
    if (inPlace)
    {
        if (action != "decompress" || !output.empty())
        {
            PrintError("--in-place goes with decompress and without -o");
            return kExitUsage;
        }
        return DecompressInPlace(input);
    }
    if (output.empty())
    {
        PrintError("%s needs -o OUT", action.c_str());
        return kExitUsage;
    }
    if (SamePath(input, output))
    {
        PrintError("OUT must differ from FILE (use --in-place to unpack a file where it lies)");
        return kExitUsage;
    }
    // LZMA is the default: lzma is true unless --zlib was given.
    return action == "compress" ? Compress(input, output, !zlib) : Decompress(input, output);
}

} // namespace

extern const ToolCommand kContainerCommand = {"container", "compress, decompress or inspect a compressed container",
                                              &RunContainer, kHelp};
const CommandRegistration kContainerRegistration(kContainerCommand);

} // namespace NimboTool
