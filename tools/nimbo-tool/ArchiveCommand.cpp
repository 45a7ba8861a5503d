// nimbo-tool archive create|list|add|get|rm|merge|info|verify
//
// Hash-archive packs for deployment. Items are addressed by name or by key
// name ("<" + 32 hex digits, as `list` prints them); a pack that fails its
// checks is reported with the engine's own log line and exit code 1.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Common/Compression.h"
#include "Common/Digest.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/PreloadPack.h"
#include "Storage/StorageCore.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kArchiveCommand;

namespace
{

// Help text printed by PrintHelp. For --max-items, RunArchive itself rejects only text that is not
// a whole positive number; the value is then passed to Create.
const char kHelp[] = "usage: nimbo-tool archive COMMAND ...\n"
                     "\n"
                     "  create PACK [--max-items N]   new empty pack (N records, 64..65536; default 4096)\n"
                     "  list PACK                     key name, length and digest of every item\n"
                     "  add PACK NAME FILE [--compress]\n"
                     "                                store FILE as item NAME (replacing it)\n"
                     "  get PACK NAME -o FILE         write the item's bytes to FILE\n"
                     "  rm PACK NAME                  remove an item\n"
                     "  merge SOURCE TARGET           copy every item of SOURCE into TARGET\n"
                     "  info PACK                     items, free chunks and wasted bytes\n"
                     "  verify PACK                   check every record and read every item\n";

// Enumerate callback: user1 is the std::vector<WideString> that RunArchive passes in, and each
// name is appended to it. It returns true for every name.
bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// A writable open also fails when the pack reports itself read-only after a successful Open, so
// add and rm stop before trying to change it. Both kinds of failure print one error naming the
// path and return false.
bool OpenPack(HashArchive& archive, const std::string& path, bool writable)
{
    if (archive.Open(ToPath(path).Text(), writable, 0, 0) && (!writable || !archive.IsReadOnly()))
        return true;
    PrintError("cannot open pack '%s'%s", path.c_str(), writable ? " for writing" : "");
    return false;
}

// Prints the message, then the command's help. The value PrintHelp returns becomes the process
// exit code.
int Usage(const char* message)
{
    PrintError("%s", message);
    return PrintHelp(kArchiveCommand, false);
}

// Merge callback: user is the Progress built in the merge branch. Each call advances it by exactly
// one, whatever done and the total say.
void MergeProgressBar(int done, int, void* user)
{
    static_cast<Progress*>(user)->Advance(1);
    (void)done;
}

// positional[0] is the command word. need(n) holds only when exactly n operands follow it. For
// example, "add p.pack item a.bin" gives four positionals, which is 3 + 1, so any extra or missing
// operand takes the usage path.
int RunArchive(const std::vector<std::string>& arguments)
{
    bool help = false, compress = false;
    std::string maxItems, output;
    std::vector<std::string> positional;
    OptionParser parser;
    parser.Flag("--compress", &compress).Value("--max-items", "", &maxItems).Value("-o", "--output", &output);
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kArchiveCommand, true);
    if (positional.empty())
        return Usage("archive needs a COMMAND");
    // Set up only after the help, parse and missing-command checks, so those paths return before
    // the tool log exists.
    InstallToolLog();
    const std::string command = positional[0];
    auto need = [&positional](std::size_t count) { return positional.size() == count + 1; };
    // One StorageCore serves whichever archive or merge the chosen command opens.
    StorageCore core;

    if (command == "create")
    {
        if (!need(1))
            return Usage("create needs PACK");
        long count = 4096;
        if (!maxItems.empty())
        {
            // strtol must consume the whole text and give a count above zero. "12x" leaves end on
            // 'x', "" leaves end at the start, and "0" or "-5" fail count <= 0, so each of these
            // is a usage error.
            char* end = nullptr;
            count = std::strtol(maxItems.c_str(), &end, 10);
            if (end == maxItems.c_str() || *end != 0 || count <= 0)
                return Usage("--max-items needs a positive number");
        }
        HashArchive archive(&core, u"");
        if (!archive.Create(ToPath(positional[1]).Text(), static_cast<_dword>(count)))
        {
            PrintError("cannot create '%s'", positional[1].c_str());
            return kExitFailure;
        }
        return kExitOk;
    }
    // The three commands share the read-only open and the single PACK operand.
    if (command == "list" || command == "verify" || command == "info")
    {
        if (!need(1))
            return Usage("this command needs PACK");
        HashArchive archive(&core, u"");
        if (!OpenPack(archive, positional[1], false))
            return kExitFailure;
        // info reports from Inspect and returns before the per-item loop. Wasted bytes add free
        // and unreferenced bytes: 100 free plus 28 unreferenced prints 128.
        if (command == "info")
        {
            // Read-only: looking at a pack never changes it.
            const HashArchive::Report report = archive.Inspect();
            std::printf("items: %d\n", report.mItems);
            std::printf("records: %d\nfree chunks: %d\ndeletion markers: %d\n", report.mRecords, report.mFreeChunks,
                        report.mDeletionMarkers);
            std::printf("wasted bytes: %llu\nfile size: %llu\n",
                        static_cast<unsigned long long>(report.mFreeBytes + report.mUnreferencedBytes),
                        static_cast<unsigned long long>(report.mFileSize));
            std::printf("invalid records: %d\n", report.mInvalidRecords);
            return kExitOk;
        }
        // Names are collected before any item is touched, so the progress total is the item count
        // from the start.
        std::vector<WideString> names;
        archive.Enumerate(CollectNames, &names, nullptr);
        Progress progress(command.c_str(), names.size());
        int unreadable = 0;
        for (const WideString& name : names)
        {
            _dword length = 0;
            Digest128 digest;
            archive.GetInfo(name.Text(), &length, &digest);
            // list prints the key name, the stored length and the digest text. verify instead
            // reads every item in full.
            if (command == "list")
                std::printf("%s %u %s\n", ToUtf8(name.Text()).c_str(), length,
                            ToUtf8(DigestText(digest).Text()).c_str());
            else
            {
                IDataStream* stream = archive.OpenStream(name.Text());
                ByteBuffer bytes;
                // A missing stream and a failed read both count as unreadable. ReleaseStream runs
                // either way, even when stream is null.
                if (stream == nullptr || !stream->ReadAll(bytes, false))
                {
                    ++unreadable;
                    std::fprintf(stderr, "unreadable item %s\n", ToUtf8(name.Text()).c_str());
                }
                ReleaseStream(stream);
            }
            progress.Advance(1);
        }
        progress.Finish();
        if (command == "verify")
        {
            // verify fails (exit 1) if even one item is unreadable or Inspect finds any invalid
            // record.
            const int invalid = archive.Inspect().mInvalidRecords;
            std::printf("%zu items, %d unreadable, %d invalid records\n", names.size(), unreadable, invalid);
            return unreadable == 0 && invalid == 0 ? kExitOk : kExitFailure;
        }
        return kExitOk;
    }
    if (command == "add")
    {
        if (!need(3))
            return Usage("add needs PACK NAME FILE");
        ByteBuffer data;
        if (!ReadWholeFile(ToPath(positional[3]).Text(), data))
        {
            PrintError("cannot read '%s'", positional[3].c_str());
            return kExitFailure;
        }
        // Only non-empty files are compressed, so an empty FILE is stored as zero bytes.
        if (compress && data.Size() > 0 && !Compress(data, false))
        {
            PrintError("cannot compress '%s'", positional[3].c_str());
            return kExitFailure;
        }
        HashArchive archive(&core, u"");
        if (!OpenPack(archive, positional[1], true))
            return kExitFailure;
        // The digest is taken after optional compression, so it covers the stored bytes that list
        // later prints.
        const Digest128 digest = EngineDigest(nullptr, data.Data(), static_cast<std::size_t>(data.Size()));
        // Writing to an existing NAME replaces that item, as the help states. A false return is
        // reported as a full or unwritable pack.
        if (!archive.Write(ToPath(positional[2]).Text(), data.Data(), static_cast<_dword>(data.Size()), digest))
        {
            PrintError("cannot write item '%s' (pack full or not writable)", positional[2].c_str());
            return kExitFailure;
        }
        return kExitOk;
    }
    if (command == "get")
    {
        // -o is required; an empty output value falls to usage, like a wrong operand count.
        if (!need(2) || output.empty())
            return Usage("get needs PACK NAME -o FILE");
        HashArchive archive(&core, u"");
        if (!OpenPack(archive, positional[1], false))
            return kExitFailure;
        IDataStream* stream = archive.OpenStream(ToPath(positional[2]).Text());
        if (stream == nullptr)
        {
            PrintError("no item '%s'", positional[2].c_str());
            return kExitFailure;
        }
        ByteBuffer bytes;
        const bool read = stream->ReadAll(bytes, false);
        // The stream is released before the outcome is checked, so it is freed whether the read
        // succeeded or not.
        ReleaseStream(stream);
        if (!read || !WriteWholeFile(ToPath(output).Text(), bytes.Data(), bytes.Size()))
        {
            PrintError("cannot copy item '%s' to '%s'", positional[2].c_str(), output.c_str());
            return kExitFailure;
        }
        return kExitOk;
    }
    if (command == "rm")
    {
        if (!need(2))
            return Usage("rm needs PACK NAME");
        HashArchive archive(&core, u"");
        if (!OpenPack(archive, positional[1], true))
            return kExitFailure;
        // The pack was opened writable, so a false here means Remove itself refused NAME.
        if (!archive.Remove(ToPath(positional[2]).Text()))
        {
            PrintError("cannot remove item '%s'", positional[2].c_str());
            return kExitFailure;
        }
        return kExitOk;
    }
    if (command == "merge")
    {
        if (!need(2))
            return Usage("merge needs SOURCE TARGET");
        MergeResult result;
        // The total is 0 because the item count is unknown until the merge runs. Each callback
        // from MergeHashPacks advances the bar by one.
        Progress progress("merge", 0);
        if (!MergeHashPacks(core, ToPath(positional[1]).Text(), ToPath(positional[2]).Text(), &result, MergeProgressBar,
                            &progress))
        {
            // The bar is finished on both paths before anything else is printed.
            progress.Finish();
            PrintError("cannot open the packs of the merge");
            return kExitFailure;
        }
        progress.Finish();
        std::printf("%d items, %d copied, %d skipped, %llu bytes\n", result.mItems, result.mCopied, result.mSkipped,
                    static_cast<unsigned long long>(result.mBytes));
        // A merge that skipped any item exits 1, even though the packs opened and the summary was
        // printed.
        return result.mSkipped == 0 ? kExitOk : kExitFailure;
    }
    // Reached only when the command word matches none of the branches above.
    return Usage("unknown archive COMMAND");
}

} // namespace

// Defined here, after the anonymous namespace, so that RunArchive and kHelp exist. Usage refers to
// it through the extern declaration at the top.
extern const ToolCommand kArchiveCommand = {"archive", "create, list, change, merge and check hash-archive packs",
                                            &RunArchive, kHelp};
// Constructing this static object registers the archive command with the tool at static
// initialisation.
const CommandRegistration kArchiveRegistration(kArchiveCommand);

} // namespace NimboTool
