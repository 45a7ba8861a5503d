// nimbo-tool serverdata: reading saved server replies in the three forms and
// computing the signed request address, through the tool executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tools/ToolRunner.h"

namespace Nimbo
{
namespace
{

// Each test gets a fresh temporary folder that holds its reply files.
class ServerDataCommandTest : public ::testing::Test
{
protected:
    // Writes the reply text into the folder, recording a failed write as a test failure, and
    // returns the file's UTF-8 path for the command line.
    std::string WriteReply(const _char* name, const std::string& text) const
    {
        EXPECT_TRUE(Testing::WriteFileBytes(mFolder.Join(name).Text(), text.data(), static_cast<int>(text.size())));
        return Testing::ToUtf8(mFolder.Join(name).Text());
    }
    Testing::ToolResult Run(const std::vector<std::string>& arguments) const
    {
        return Testing::RunTool(arguments, mFolder);
    }
    // The names a launcher script would set.
    static std::vector<std::string> KeyOptions()
    {
        // Option names and values alternate; --im-keys gets two names and --server-keys four, the
        // counts that the wrong-command-line cases exceed.
        return {"--status-key",  "status",
                "--success",     "ok",
                "--im-keys",     "imurl,imflag",
                "--user-keys",   "nick,logout",
                "--server-keys", "server,name,url,state",
                "--id-names",    "sid,serverid"};
    }
    Testing::ToolResult Read(const std::string& file, std::vector<std::string> extra) const
    {
        // The order is the action, the file, the key options, then the test's own options.
        std::vector<std::string> arguments = {"serverdata", file};
        const std::vector<std::string> keys = KeyOptions();
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Run(arguments);
    }

    Testing::TempFolder mFolder;
};

const char kReply[] = R"({"status":"ok","imflag":"1","imurl":"http:\/\/chat.example\/r","nick":"Pl\u00e9yer\n2",)"
                      R"("logout":"http://g.example/out","server":"Lobby","list":[)"
                      R"({"name":"One","url":"http://g.example/p?sid=S1"},{"name":"NoAddress"},)"
                      R"({"name":"Two","url":"http://h.example/q?serverid=S2&x=1"}]})";

TEST_F(ServerDataCommandTest, PrintsWhatTheLauncherReads)
{
    const std::string file = WriteReply(u"reply.json", kReply);
    struct Case
    {
        const char* mName;
        std::vector<std::string> mOptions;
        std::string mCurrent;
        std::string mList;
    };
    // Unsigned: the last page address matches no listed url, so Lobby is added with it and marked
    // current, giving three servers. Signed: the page's sid S2 matches Two's serverid, so Two is
    // current and nothing is added. NoAddress is left out of both lists.
    const Case cases[] = {
        {"unsigned: the page address is not listed, the current server is added",
         {"--last-url", "http://g.example/p?sid=S2"},
         "Lobby",
         "servers:         3\n"
         "  One\thttp://g.example/p?sid=S1\n"
         "  Two\thttp://h.example/q?serverid=S2&x=1\n"
         "* Lobby\thttp://g.example/p?sid=S2\n"},
        {"signed: the same page finds its server by id",
         {"--signed", "--last-url", "http://g.example/p?sid=S2"},
         "Two",
         "servers:         2\n"
         "  One\thttp://g.example/p?sid=S1\n"
         "* Two\thttp://h.example/q?serverid=S2&x=1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        const Testing::ToolResult result = Read(file, c.mOptions);
        EXPECT_EQ(result.mExitCode, 0) << result.mErr;
        // The form line follows the first option, and the user name is expected decoded to UTF-8
        // with its newline dropped.
        EXPECT_EQ(result.mOut, std::string("form:            ") +
                                   (c.mOptions[0] == "--signed" ? "signed" : "unsigned") +
                                   "\n"
                                   "status:          ok\n"
                                   "IM flag:         1\n"
                                   "IM address:      http://chat.example/r\n"
                                   "user name:       Pl\xC3\xA9yer2\n"
                                   "current server:  " +
                                   c.mCurrent +
                                   "\n"
                                   "log-off address: http://g.example/out\n" +
                                   c.mList);
    }

    const std::string chat = WriteReply(u"chat.json", R"({"status":"ok","im":{"imurl":"http:\/\/c\/room"}})");
    // The chat-only form reads the IM address from the nested im object and prints nothing else.
    const Testing::ToolResult chatResult = Read(chat, {"--chat"});
    EXPECT_EQ(chatResult.mExitCode, 0) << chatResult.mErr;
    EXPECT_EQ(chatResult.mOut, "form:            chat-only\n"
                               "IM address:      http://c/room\n");
}

TEST_F(ServerDataCommandTest, RepliesTheLauncherRejects)
{
    const std::string failed = WriteReply(u"failed.json", R"({"status":"busy","nick":"n"})");
    // A status other than the success value exits 1 after printing only the form and status lines.
    const Testing::ToolResult mismatch = Read(failed, {});
    EXPECT_EQ(mismatch.mExitCode, 1);
    EXPECT_EQ(mismatch.mOut, "form:            unsigned\n"
                             "status:          busy\n");
    EXPECT_NE(mismatch.mErr.find("success value 'ok'"), std::string::npos) << mismatch.mErr;

    const std::string html = WriteReply(u"page.html", "<html>busy</html>");
    // Text that is not JSON prints nothing to standard output.
    const Testing::ToolResult notJson = Read(html, {});
    EXPECT_EQ(notJson.mExitCode, 1);
    EXPECT_EQ(notJson.mOut, "");
    EXPECT_NE(notJson.mErr.find("not a JSON reply"), std::string::npos) << notJson.mErr;

    const Testing::ToolResult missing = Read(Testing::ToUtf8(mFolder.Join(u"missing.json").Text()), {});
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_NE(missing.mErr.find("cannot read"), std::string::npos) << missing.mErr;
}

TEST_F(ServerDataCommandTest, WrongCommandLines)
{
    const std::string file = WriteReply(u"reply.json", kReply);
    // Each line is wrong in a different way: no file, two files, --signed together with --chat,
    // too many key names, an option without a value, an unknown option, sign without --template or
    // without --page, and an extra argument.
    const std::vector<std::vector<std::string>> cases = {
        {"serverdata"},
        {"serverdata", file, file},
        {"serverdata", file, "--signed", "--chat"},
        {"serverdata", file, "--im-keys", "a,b,c"},
        {"serverdata", file, "--server-keys", "a,b,c,d,e"},
        {"serverdata", file, "--last-url"},
        {"serverdata", file, "--unknown"},
        {"serverdata", "sign", "--page", "http://g/?sid=1"},
        {"serverdata", "sign", "--template", "http://i/{sid}"},
        {"serverdata", "sign", "--template", "t", "--page", "p", "extra"},
    };
    for (const std::vector<std::string>& arguments : cases)
    {
        // The joined command line labels any failure through SCOPED_TRACE.
        std::string line;
        for (const std::string& argument : arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        const Testing::ToolResult result = Run(arguments);
        EXPECT_EQ(result.mExitCode, 2);
        EXPECT_NE(result.mErr.find("error"), std::string::npos) << result.mErr;
    }
}

TEST_F(ServerDataCommandTest, SignPrintsTheSignAndTheRequestAddress)
{
    // In signed form the id gains a leading S unless it already starts with one, and the address
    // fills in {sid} and {sign}. When the page lacks the first id name, --id-name2 is read. The
    // unsigned form keeps the id as it is and prints no sign line.
    struct Case
    {
        const char* mName;
        std::vector<std::string> mArguments;
        std::string mOut;
    };
    // The sign texts are MD5 values computed apart from this code base
    // ("keySabc_12secret", "keyS5secret"), in digest-text word order.
    const Case cases[] = {
        {"signed",
         {"--template", "http://i/info?sid={sid}&sign={sign}", "--id-name", "sid", "--page",
          "http://g/p?sid=abc_12&y=2", "--sign-template", "key{sid}secret"},
         "id:              Sabc_12\n"
         "sign:            83f7badc34d13fa71b9fd8f783a42c9f\n"
         "address:         http://i/info?sid=Sabc_12&sign=83f7badc34d13fa71b9fd8f783a42c9f\n"},
        {"second id name, already S",
         {"--template", "http://i/info?sid={sid}&sign={sign}", "--id-name", "sid", "--id-name2", "serverid", "--page",
          "http://g/p?serverid=S5", "--sign-template", "key{sid}secret"},
         "id:              S5\n"
         "sign:            883e50a891e1bd3c689436e14e1c50b6\n"
         "address:         http://i/info?sid=S5&sign=883e50a891e1bd3c689436e14e1c50b6\n"},
        {"unsigned",
         {"--template", "http://i/info?sid={sid}", "--id-name", "sid", "--page", "http://g/p?sid=abc_12&y=2"},
         "id:              abc_12\n"
         "address:         http://i/info?sid=abc_12\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // The sign sub-action comes directly after serverdata, ahead of its options.
        std::vector<std::string> arguments = {"serverdata", "sign"};
        arguments.insert(arguments.end(), c.mArguments.begin(), c.mArguments.end());
        const Testing::ToolResult result = Run(arguments);
        EXPECT_EQ(result.mExitCode, 0) << result.mErr;
        EXPECT_EQ(result.mOut, c.mOut);
    }
}

} // namespace
} // namespace Nimbo
