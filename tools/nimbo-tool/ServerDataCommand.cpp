// nimbo-tool serverdata FILE | serverdata sign
//
// Shows what the launcher reads from a server-information reply saved in a
// file, through the launcher's own parser, with the member and id names a
// launcher script sets; and computes the signed request address the launcher
// would send for a page. Operators use it to check the platform's replies.
//
// Texts are printed as UTF-8, control characters as '?', so each value stays
// on its line. Values read "escaped" (user name, server names) are printed
// as the launcher shows them: bytes of the reply that are not escapes are
// one character each.
#include <cstdio>
#include <string>
#include <vector>

#include "Common/Memory.h"
#include "Common/ServerData.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

// Declared ahead so the help paths in Sign and RunServerData can pass the command before its
// definition at the end of the file.
extern const ToolCommand kServerDataCommand;

namespace
{

// Printed to standard output with exit 0 for --help or -h, and to standard error with exit 2 when
// the operands are wrong. The same text covers both the FILE form and the sign action.
const char kHelp[] = "usage: nimbo-tool serverdata FILE [--signed|--chat] [--last-url URL]\n"
                     "           [--status-key K] [--success V] [--im-keys A,B] [--user-keys A,B]\n"
                     "           [--server-keys A,B,C,D] [--id-names A,B]\n"
                     "       nimbo-tool serverdata sign --template T --page URL [--id-name N]\n"
                     "           [--id-name2 M] [--sign-template S]\n"
                     "\n"
                     "FILE   a saved server-information reply, read as the launcher reads it:\n"
                     "       the unsigned form by default, --signed for the signed form, --chat\n"
                     "       for the chat-only form. --last-url is the page address the player\n"
                     "       is on (it decides the current server). The other options are the\n"
                     "       names a launcher script sets: the status member and its success\n"
                     "       value, the IM members (chat address, IM flag), the user members\n"
                     "       (user name, log-off address), the server members (current server;\n"
                     "       name and address of a list entry; a fourth that is not used) and\n"
                     "       the id parameter names of page addresses. A list option takes up\n"
                     "       to that many comma-separated names; names left out are empty.\n"
                     "       Prints the status, IM flag and address, user name, current server,\n"
                     "       log-off address and the server list, the current entry marked '*'.\n"
                     "sign   prints the page's id, the \"{sign}\" text (digest text of the MD5\n"
                     "       of the UTF-8 signature template with the id put in) and the request\n"
                     "       address made from the template T. Without --sign-template the\n"
                     "       request is unsigned: no \"S\" before the id and no sign text.\n"
                     "\n"
                     "exit codes: 0 done, 1 FILE cannot be read, is not JSON or its status is not\n"
                     "the success value (what was read is still printed), 2 wrong command line.\n";

// Every command-line text passes through here before it reaches the launcher's parser or address
// helpers, which take wide strings.
WideString Wide(const std::string& utf8)
{
    return Utf8ToWideString(utf8);
}

// Up to `count` comma-separated names into `names`; false after reporting
// too many.
bool SplitNames(const char* option, const std::string& text, WideString* names, int count)
{
    // The count check runs before each store, so exactly `count` names pass and one more fails:
    // with count 2, "a,b" fills both slots and "a,b,c" is reported. An empty text still stores one
    // empty name, a trailing comma stores an empty last name, and slots past the last name are not
    // touched.
    int index = 0;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = text.find(',', start);
        if (index == count)
        {
            PrintError("%s takes at most %d names", option, count);
            return false;
        }
        names[index++] = Wide(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

void PrintLine(const char* label, const WideString& value)
{
    // The label is padded to 16 columns so values line up, and DisplayText keeps each value on
    // this one line.
    std::printf("%-16s %s\n", label, DisplayText(value).c_str());
}

// Returns kExitFailure for an unreadable file, for a reply that IsJsonReply rejects, or for a
// failed status check, and kExitOk otherwise.
int ReadReply(const std::string& file, ServerDataForm form, const ServerDataKeys& keys, const WideString& lastUrl)
{
    ByteBuffer bytes;
    if (!ReadWholeFile(ToPath(file).Text(), bytes))
    {
        PrintError("cannot read '%s'", file.c_str());
        return kExitFailure;
    }
    // The file's bytes go to the parser unchanged, as a byte string; no text conversion happens
    // here.
    const std::string reply(reinterpret_cast<const char*>(bytes.Data()), static_cast<std::size_t>(bytes.Size()));
    if (!IsJsonReply(reply))
    {
        PrintError("'%s' is not a JSON reply", file.c_str());
        return kExitFailure;
    }
    ServerData data;
    const bool read = ParseServerData(reply, form, keys, lastUrl, data);
    const char* formName = form == ServerDataForm::Signed     ? "signed"
                           : form == ServerDataForm::ChatOnly ? "chat-only"
                                                              : "unsigned";
    // The form and the status are printed before the result is checked, so a reply whose status
    // fails still shows what it carried. A chat-only reply has no status line.
    std::printf("%-16s %s\n", "form:", formName);
    if (form != ServerDataForm::ChatOnly)
        PrintLine("status:", data.mStatus);
    if (!read)
    {
        PrintError("the status is not the success value '%s': nothing else is read",
                   DisplayText(keys.mSuccessValue).c_str());
        return kExitFailure;
    }
    if (form == ServerDataForm::ChatOnly)
    {
        PrintLine("IM address:", data.mImAddress);
        return kExitOk;
    }
    PrintLine("IM flag:", data.mImFlag);
    PrintLine("IM address:", data.mImAddress);
    PrintLine("user name:", data.mUserName);
    PrintLine("current server:", data.mCurrentServer);
    PrintLine("log-off address:", data.mLogoffAddress);
    std::printf("%-16s %zu\n", "servers:", data.mServerNames.size());
    // Only the first entry whose name equals the current server is marked; a later duplicate name
    // gets no star. Each name is printed with the address at the same index, so the loop relies on
    // mServerUrls having at least as many entries as mServerNames.
    bool marked = false;
    for (std::size_t i = 0; i < data.mServerNames.size(); ++i)
    {
        // The launcher selects the entry named as the current server.
        const bool current = !marked && data.mServerNames[i] == data.mCurrentServer;
        marked = marked || current;
        std::printf("%s %s\t%s\n", current ? "*" : " ", DisplayText(data.mServerNames[i]).c_str(),
                    DisplayText(data.mServerUrls[i]).c_str());
    }
    return kExitOk;
}

// Handles the arguments after "sign". The request is signed exactly when --sign-template is
// non-empty. The id is computed only when --id-name is given; without it, the digest is made with
// an empty id.
int Sign(const std::vector<std::string>& arguments)
{
    bool help = false;
    std::string addressTemplate, page, idName, idName2, signTemplate;
    std::vector<std::string> positional;
    OptionParser parser;
    parser.Value("--template", nullptr, &addressTemplate)
        .Value("--page", nullptr, &page)
        .Value("--id-name", nullptr, &idName)
        .Value("--id-name2", nullptr, &idName2)
        .Value("--sign-template", nullptr, &signTemplate);
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kServerDataCommand, true);
    // Empty values count as missing, so an empty --page fails the same way as leaving --page out.
    if (!positional.empty() || addressTemplate.empty() || page.empty())
    {
        PrintError("serverdata sign needs --template and --page and no other operands");
        return PrintHelp(kServerDataCommand, false);
    }
    const bool isSigned = !signTemplate.empty();
    if (!idName.empty())
        PrintLine("id:", RequestId(Wide(page), Wide(idName), Wide(idName2), isSigned));
    if (isSigned)
    {
        // RequestId is called again with the same arguments as for the id line, so the printed id
        // and the signed id match.
        const WideString id =
            idName.empty() ? WideString() : RequestId(Wide(page), Wide(idName), Wide(idName2), isSigned);
        PrintLine("sign:", SignatureDigest(Wide(signTemplate), Wide(idName), id));
    }
    // The address is built from all five texts as given, empty ones included, so the address
    // helper alone decides how an empty id name or sign template changes it.
    PrintLine("address:",
              ServerInfoAddress(Wide(addressTemplate), Wide(idName), Wide(idName2), Wide(page), Wide(signTemplate)));
    return kExitOk;
}

int RunServerData(const std::vector<std::string>& arguments)
{
    // Only an exact first argument "sign" chooses the action. A file named sign can still be read
    // with "serverdata -- sign", because "--" makes the rest positional.
    if (!arguments.empty() && arguments[0] == "sign")
        return Sign(std::vector<std::string>(arguments.begin() + 1, arguments.end()));

    bool help = false, isSigned = false, chat = false;
    std::string lastUrl, statusKey, success, imKeys, userKeys, serverKeys, idNames;
    std::vector<std::string> positional;
    OptionParser parser;
    parser.Flag("--signed", &isSigned)
        .Flag("--chat", &chat)
        .Value("--last-url", nullptr, &lastUrl)
        .Value("--status-key", nullptr, &statusKey)
        .Value("--success", nullptr, &success)
        .Value("--im-keys", nullptr, &imKeys)
        .Value("--user-keys", nullptr, &userKeys)
        .Value("--server-keys", nullptr, &serverKeys)
        .Value("--id-names", nullptr, &idNames);
    if (!parser.Parse(arguments, positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kServerDataCommand, true);
    // With no operand or with several, the help text goes to standard error and the exit code is
    // 2.
    if (positional.size() != 1)
    {
        PrintError("serverdata needs exactly one FILE (or the action sign)");
        return PrintHelp(kServerDataCommand, false);
    }
    // This check returns kExitUsage without printing the help text.
    if (isSigned && chat)
    {
        PrintError("--signed and --chat exclude each other");
        return kExitUsage;
    }
    ServerDataKeys keys;
    keys.mStatusKey = Wide(statusKey);
    keys.mSuccessValue = Wide(success);
    // An option left empty still passes through SplitNames and gives one empty first name. The
    // checks stop at the first list with too many names, so only that option is reported.
    if (!SplitNames("--im-keys", imKeys, keys.mImKeys, 2) || !SplitNames("--user-keys", userKeys, keys.mUserKeys, 2) ||
        !SplitNames("--server-keys", serverKeys, keys.mServerKeys, 4) ||
        !SplitNames("--id-names", idNames, keys.mIdNames, 2))
        return kExitUsage;
    // --signed wins this choice only because the check above has already ruled out both flags
    // together.
    const ServerDataForm form = isSigned ? ServerDataForm::Signed
                                : chat   ? ServerDataForm::ChatOnly
                                         : ServerDataForm::Unsigned;
    return ReadReply(positional[0], form, keys, Wide(lastUrl));
}

} // namespace

// Defined with external linkage to match the forward declaration. CommandRegistration keeps only
// its address, so it must live for the whole program, which a namespace-scope constant does.
extern const ToolCommand kServerDataCommand = {"serverdata", "show what the launcher reads from a server reply",
                                               &RunServerData, kHelp};
// Constructed during static initialization, before main runs, and appends the command to the
// shared registry that FindCommand searches.
const CommandRegistration kServerDataRegistration(kServerDataCommand);

} // namespace NimboTool
