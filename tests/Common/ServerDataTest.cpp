// Server-information replies and request addresses: the three reply forms,
// the two ways texts are read, the server list, ids in page addresses and
// the signed request address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/ServerData.h"
#include "Common/StringEncoding.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

// Key set shared by every test: the status member and its success value, two IM keys, two user
// keys, four server keys (current server, entry name, entry address, entry state) and two id
// parameter names. The replies below use exactly these names; the list member itself has no key
// here.
ServerDataKeys Keys()
{
    ServerDataKeys keys;
    keys.mStatusKey = u"status";
    keys.mSuccessValue = u"ok";
    keys.mImKeys[0] = u"imurl";
    keys.mImKeys[1] = u"imflag";
    keys.mUserKeys[0] = u"nick";
    keys.mUserKeys[1] = u"logout";
    keys.mServerKeys[0] = u"server";
    keys.mServerKeys[1] = u"name";
    keys.mServerKeys[2] = u"url";
    keys.mServerKeys[3] = u"state";
    keys.mIdNames[0] = u"sid";
    keys.mIdNames[1] = u"serverid";
    return keys;
}

// What decoded text reads as: the unescaped UTF-8 bytes in the system code
// page (UTF-8 natively; the active code page under Windows).
WideString FromCodePage(const std::string& bytes)
{
    // 1024 units hold every expected value used here; AnsiToWide would cut anything longer.
    _char buffer[1024];
    int length = 0;
    StringEncoding::AnsiToWide(buffer, 1024, bytes.c_str(), static_cast<int>(bytes.size()), &length);
    return WideString(buffer, length);
}

std::u16string Units(const WideString& text)
{
    // Converted to std::u16string so EXPECT_EQ can compare against u"" literals and vectors of
    // them.
    return Testing::ToU16(text);
}

std::vector<std::u16string> Units(const std::vector<WideString>& texts)
{
    std::vector<std::u16string> units;
    for (const WideString& text : texts)
        units.push_back(Units(text));
    return units;
}

// Runs ParseServerData on a fresh ServerData with the shared keys; since the data is returned by
// value, the optional pointer carries the parse result out.
ServerData Parse(const std::string& reply, ServerDataForm form = ServerDataForm::Unsigned,
                 const WideString& lastUrl = u"", bool* result = nullptr)
{
    ServerData data;
    const bool parsed = ParseServerData(reply, form, Keys(), lastUrl, data);
    if (result != nullptr)
        *result = parsed;
    return data;
}

TEST(ServerDataTest, UnsignedReplyFillsEveryField)
{
    const std::string reply = R"({"status":"ok","imflag":"1","imurl":"http:\/\/chat.example\/room?a=1",)"
                              R"("nick":"Pl\u00e9yer","logout":"http://g.example/logout","server":"Lobby",)"
                              R"("list":[{"name":"One","url":"http://g.example/p?sid=1"},)"
                              R"({"name":"Two","url":"http://g.example/p?sid=2","state":3}]})";
    bool parsed = false;
    // The page address equals the second entry's url, so in the unsigned form Two becomes current.
    const ServerData data = Parse(reply, ServerDataForm::Unsigned, u"http://g.example/p?sid=2", &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(Units(data.mStatus), u"ok");
    EXPECT_EQ(Units(data.mImFlag), u"1");
    // The \/ escapes decode to plain slashes.
    EXPECT_EQ(Units(data.mImAddress), u"http://chat.example/room?a=1");
    EXPECT_EQ(Units(data.mUserName), u"Pl\u00e9yer");
    EXPECT_EQ(Units(data.mLogoffAddress), u"http://g.example/logout");
    // The entry whose address is the page's is current; "Lobby" is then not
    // listed, and the current name is a listed one, so nothing is added.
    EXPECT_EQ(Units(data.mCurrentServer), u"Two");
    EXPECT_EQ(Units(data.mServerNames), (std::vector<std::u16string>{u"One", u"Two"}));
    EXPECT_EQ(Units(data.mServerUrls),
              (std::vector<std::u16string>{u"http://g.example/p?sid=1", u"http://g.example/p?sid=2"}));
}

// The user name is read escaped, the log-off address decoded; the same
// written value in both shows the two rules side by side.
TEST(ServerDataTest, EscapedAndDecodedTexts)
{
    struct Case
    {
        const char* mValue; // as written in the document
        std::u16string mEscaped;
        std::string mDecodedBytes;
    };
    const Case cases[] = {
        {R"("plain")", u"plain", "plain"},
        {R"("a\u00e9b")", u"a\u00e9b",
         "a\xC3\xA9"
         "b"},
        {R"("\u4E2D\u6587")", u"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
        // A surrogate pair: two units as written, one four-byte sequence decoded.
        {R"("x\ud83d\ude00y")", u"x\xD83D\xDE00y", "x\xF0\x9F\x98\x80y"},
        // Two-character escapes are dropped with their character when escaped.
        {R"("a\nb\tc\rd")", u"abcd", "a\nb\tc\rd"},
        {R"("q\"q\\q\/q\bq\fq")", u"qqqqqq", "q\"q\\q/q\bq\fq"},
        {R"("\\u0041")", u"u0041", "\\u0041"},
        // Bytes that are not escapes are one unit each when escaped.
        {"\"caf\xC3\xA9\"", u"caf\u00C3\u00A9", "caf\xC3\xA9"},
        // A zero unit ends the text.
        {R"("x\u0000y")", u"x", "x"},
        // Numbers read as their text; values without text read as empty.
        {"-12.50e+3", u"-12.50e+3", "-12.50e+3"},
        {"0", u"0", "0"},
        {"true", u"", ""},
        {"null", u"", ""},
        {R"({"nick":"inner"})", u"", ""},
        {R"(["a"])", u"", ""},
        {R"("")", u"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mValue);
        // The value is spliced in twice, once as nick and once as logout.
        const std::string reply =
            std::string(R"({"status":"ok","imflag":"0","nick":)") + c.mValue + R"(,"logout":)" + c.mValue + "}";
        bool parsed = false;
        const ServerData data = Parse(reply, ServerDataForm::Unsigned, u"", &parsed);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Units(data.mUserName), c.mEscaped);
        // Decoded bytes pass through the system code page, so the expected text is converted the
        // same way rather than written as units.
        EXPECT_EQ(Units(data.mLogoffAddress), Units(FromCodePage(c.mDecodedBytes)));
    }
}

TEST(ServerDataTest, DecodedTextIsCutToTheBuffer)
{
    // 3000 units: the decoded log-off address stops at 1023, a 1024-unit buffer less its
    // terminator, while the escaped user name is kept whole.
    const std::string longValue(3000, 'w');
    const ServerData data = Parse(R"({"status":"ok","logout":")" + longValue + R"(","nick":")" + longValue + "\"}");
    EXPECT_EQ(data.mLogoffAddress.Length(), 1023);
    EXPECT_EQ(data.mUserName.Length(), 3000);
}

TEST(ServerDataTest, MembersAreFoundByExactNameFirstOneWins)
{
    // The nested nick, the differently cased Nick and the later duplicates are all passed over;
    // only the first top-level member with the exact name is read.
    const ServerData data = Parse(R"({"status":"ok","x":{"nick":"inner"},"Nick":"case","nick":"first",)"
                                  R"("nick":"second","logout":"a","logout":"b"})");
    EXPECT_EQ(Units(data.mUserName), u"first");
    EXPECT_EQ(Units(data.mLogoffAddress), u"a");

    // A member name written with escapes is compared unescaped.
    const ServerData escapedName = Parse(R"({"status":"ok","n\u0069ck":"by escape"})");
    EXPECT_EQ(Units(escapedName.mUserName), u"by escape");
}

TEST(ServerDataTest, WithoutSecondImKeyTheDataMemberIsRead)
{
    // With the second IM key empty, a data object, when present, supplies the IM address and user;
    // without one the top level does, and a data member that is not an object leaves both empty.
    ServerDataKeys keys = Keys();
    keys.mImKeys[1] = u"";
    struct Case
    {
        const char* mReply;
        const char16_t* mImAddress;
        const char16_t* mUser;
    };
    const Case cases[] = {
        {R"({"status":"ok","imurl":"outer","data":{"imurl":"inner","nick":"n1"}})", u"inner", u"n1"},
        {R"({"status":"ok","imurl":"outer","nick":"n2"})", u"outer", u"n2"},
        // "data" that is not an object has no members.
        {R"({"status":"ok","imurl":"outer","data":"text"})", u"", u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mReply);
        ServerData data;
        ASSERT_TRUE(ParseServerData(c.mReply, ServerDataForm::Unsigned, keys, u"", data));
        // The flag reads as 1 although no reply has an imflag member.
        EXPECT_EQ(Units(data.mImFlag), u"1");
        EXPECT_EQ(Units(data.mImAddress), c.mImAddress);
        EXPECT_EQ(Units(data.mUserName), c.mUser);
    }
}

TEST(ServerDataTest, StatusMismatchStoresOnlyTheStatus)
{
    // Statuses that are wrong, wrongly cased, missing or not a string; each must fail in all three
    // forms.
    const char* replies[] = {
        R"({"status":"fail","imflag":"1","imurl":"x","nick":"n","list":[{"name":"A","url":"u"}]})",
        R"({"status":"OK","nick":"n"})",
        R"({"nick":"n"})",
        R"({"status":{"v":"ok"},"nick":"n"})",
    };
    for (const ServerDataForm form : {ServerDataForm::Unsigned, ServerDataForm::Signed, ServerDataForm::ChatOnly})
        for (const char* reply : replies)
        {
            SCOPED_TRACE(reply);
            ServerData data;
            data.mStatus = u"before";
            data.mUserName = u"kept";
            data.mImAddress = u"kept";
            // On failure nothing past the status is written: earlier values survive and no list is
            // filled.
            EXPECT_FALSE(ParseServerData(reply, form, Keys(), u"u", data));
            EXPECT_EQ(Units(data.mUserName), u"kept");
            EXPECT_EQ(Units(data.mImAddress), u"kept");
            EXPECT_TRUE(data.mServerNames.empty());
            // The chat-only form does not keep the status.
            if (form == ServerDataForm::ChatOnly)
                EXPECT_EQ(Units(data.mStatus), u"before");
            else
                EXPECT_NE(Units(data.mStatus), u"before");
        }
}

TEST(ServerDataTest, ChatOnlyReadsTheFirstInnerObject)
{
    struct Case
    {
        std::string mReply;
        WideString mImAddress;
    };
    // The chat-only form cuts the span from the first inner opening brace to the first closing
    // brace and parses only that; the status is still stored and the user name is never read.
    const Case cases[] = {
        {R"({"status":"ok","chat":{"imurl":"http:\/\/c.example\/r\u00e9"},"imurl":"outer"})",
         FromCodePage("http://c.example/r\xC3\xA9")},
        // The first "}" closes an empty object before the chat object: that
        // object is read, and it has no address.
        {R"({"status":"ok","a":{},"chat":{"imurl":"x"}})", u""},
        // No inner object: the span would end before it starts.
        {R"({"status":"ok","imurl":"outer"})", u"keep"},
        // An inner object that does not fit the buffer is not read.
        {R"({"status":"ok","chat":{"imurl":")" + std::string(1100, 'c') + R"("}})", u"keep"},
    };
    for (const Case& c : cases)
    {
        // Only the first 80 characters go into the trace, since one reply is over 1100 long.
        SCOPED_TRACE(c.mReply.substr(0, 80));
        ServerData data;
        data.mImAddress = u"keep";
        // The parse succeeds even when the span is missing or too large; the address then keeps
        // its earlier value.
        EXPECT_TRUE(ParseServerData(c.mReply, ServerDataForm::ChatOnly, Keys(), u"", data));
        EXPECT_EQ(Units(data.mImAddress), Units(c.mImAddress));
        EXPECT_EQ(Units(data.mStatus), u"ok");
        EXPECT_TRUE(data.mUserName.IsEmpty());
    }
}

TEST(ServerDataTest, ServerListEntriesAndTheExtraEntry)
{
    struct Case
    {
        const char* mName;
        std::string mReply;
        const char16_t* mLastUrl;
        std::vector<std::u16string> mNames;
        std::vector<std::u16string> mUrls;
        const char16_t* mCurrent;
    };
    // An entry counts only with a non-empty name and url. In the Lobby case the current name is
    // not listed, so it is appended with the page address and made current; when entries A and C
    // both carry url p, the later one, C, becomes current.
    const Case cases[] = {
        {"entries without name or address are skipped",
         R"({"status":"ok","list":[{"name":"A","url":"ua"},{"name":"B"},{"url":"uc"},{"name":"","url":"ud"},)"
         R"({"name":"E","url":""},{"name":"F","url":"uf"}]})",
         u"none",
         {u"A", u"F"},
         {u"ua", u"uf"},
         u""},
        {"the current server not listed is added with the page address",
         R"({"status":"ok","server":"Lobby","list":[{"name":"A","url":"ua"}]})",
         u"http://page",
         {u"A", u"Lobby"},
         {u"ua", u"http://page"},
         u"Lobby"},
        {"a listed current server is not added again",
         R"({"status":"ok","server":"A","list":[{"name":"A","url":"ua"},{"name":"B","url":"ub"}]})",
         u"http://page",
         {u"A", u"B"},
         {u"ua", u"ub"},
         u"A"},
        {"the last entry with the page address wins",
         R"({"status":"ok","server":"Lobby","list":[{"name":"A","url":"p"},{"name":"B","url":"q"},)"
         R"({"name":"C","url":"p"}]})",
         u"p",
         {u"A", u"B", u"C"},
         {u"p", u"q", u"p"},
         u"C"},
        {"names are read escaped, addresses decoded",
         R"({"status":"ok","list":[{"name":"S\u00e9r\\ver","url":"http:\/\/s\/1"}]})",
         u"http://s/1",
         {u"S\u00e9rver"},
         {u"http://s/1"},
         u"S\u00e9rver"},
        {"no list: the current server is still added",
         R"({"status":"ok","server":"Lobby"})",
         u"http://page",
         {u"Lobby"},
         {u"http://page"},
         u"Lobby"},
        {"a closing bracket before the opening one gives no list",
         R"({"status":"ok","note":"]","list":[{"name":"A","url":"ua"}]})",
         u"x",
         {},
         {},
         u""},
        {"the list ends at the first closing bracket",
         R"({"status":"ok","list":[{"name":"A","url":"ua"},{"name":"B]","url":"ub"}]})",
         u"x",
         {u"A"},
         {u"ua"},
         u""},
        {"an element that does not parse is passed over",
         R"({"status":"ok","list":[{"name":"A","url":"ua"},{"name":"B,{","url":"ub"},{"name":"C","url":"uc"}]})",
         u"x",
         {u"A", u"C"},
         {u"ua", u"uc"},
         u""},
        {"an element longer than the buffer is passed over",
         R"({"status":"ok","list":[{"name":"A","url":"ua"},{"name":"B","url":")" + std::string(2000, 'b') +
             R"("},{"name":"C","url":"uc"}]})",
         u"x",
         {u"A", u"C"},
         {u"ua", u"uc"},
         u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        bool parsed = false;
        // In the unsigned form an entry is current when its url equals the page address exactly.
        const ServerData data = Parse(c.mReply, ServerDataForm::Unsigned, c.mLastUrl, &parsed);
        EXPECT_TRUE(parsed);
        EXPECT_EQ(Units(data.mServerNames), c.mNames);
        EXPECT_EQ(Units(data.mServerUrls), c.mUrls);
        EXPECT_EQ(Units(data.mCurrentServer), c.mCurrent);
    }
}

TEST(ServerDataTest, SignedFormFindsTheCurrentServerById)
{
    // The signed form compares the id read from each entry's url with the id read from the page,
    // trying sid and then serverid on each.
    const std::string reply = R"({"status":"ok","nick":"n","list":[)"
                              R"({"name":"One","url":"http://a.example/play?sid=S1&x=1"},)"
                              R"({"name":"Two","url":"http://b.example/go?serverid=S2"},)"
                              R"({"name":"Three","url":"http://c.example/?sid=S3"}]})";
    // Another host and another parameter order, but the same id.
    bool parsed = false;
    // The page's serverid gives S2, and entry Two's url gives S2 through the same second name, so
    // Two is current.
    ServerData data = Parse(reply, ServerDataForm::Signed, u"http://other.example/game?y=2&serverid=S2", &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(Units(data.mCurrentServer), u"Two");
    EXPECT_EQ(data.mServerNames.size(), 3u);

    // The same reply read unsigned compares whole addresses.
    data = Parse(reply, ServerDataForm::Unsigned, u"http://other.example/game?y=2&serverid=S2");
    // No url equals the page address exactly, so no entry becomes current.
    EXPECT_EQ(Units(data.mCurrentServer), u"");
}

TEST(ServerDataTest, LaterReplyOnlyMovesTheCurrentServer)
{
    for (const ServerDataForm form : {ServerDataForm::Unsigned, ServerDataForm::Signed})
    {
        SCOPED_TRACE(form == ServerDataForm::Signed ? "signed" : "unsigned");
        ServerData data;
        const std::string first = R"({"status":"ok","server":"A","list":[{"name":"A","url":"http://g/p?sid=1"},)"
                                  R"({"name":"B","url":"http://g/p?sid=2"}]})";
        // The first reply fills the list with A and B, and A is current.
        ASSERT_TRUE(ParseServerData(first, form, Keys(), u"http://g/p?sid=1", data));
        ASSERT_EQ(Units(data.mCurrentServer), u"A");

        const std::string second = R"({"status":"ok","server":"Z","nick":"again",)"
                                   R"("list":[{"name":"C","url":"http://g/p?sid=3"}]})";
        // A list already exists, so the second reply's list and server name are not taken; the
        // user name is updated and the current server moves to the stored entry that matches the
        // new page.
        ASSERT_TRUE(ParseServerData(second, form, Keys(), u"http://g/p?sid=2", data));
        EXPECT_EQ(Units(data.mServerNames), (std::vector<std::u16string>{u"A", u"B"}));
        EXPECT_EQ(Units(data.mServerUrls), (std::vector<std::u16string>{u"http://g/p?sid=1", u"http://g/p?sid=2"}));
        EXPECT_EQ(Units(data.mCurrentServer), u"B");
        EXPECT_EQ(Units(data.mUserName), u"again");

        // A page that matches no stored entry leaves the current server.
        ASSERT_TRUE(ParseServerData(second, form, Keys(), u"http://g/p?sid=9", data));
        EXPECT_EQ(Units(data.mCurrentServer), u"B");
    }
}

TEST(ServerDataTest, MalformedRepliesChangeNothing)
{
    // Each case fails to parse: empty, not JSON, cut off, trailing comma, lone high-surrogate
    // escape, unknown escape, leading zero byte and 200000 nested brackets.
    const std::string good = R"({"status":"ok","nick":"n","list":[{"name":"A","url":"ua"}]})";
    const std::string cases[] = {
        "",
        "not json",
        good.substr(0, good.size() / 2),
        R"({"status":"ok","nick":"n)",
        R"({"status":"ok",})",
        R"({"status":"ok","nick":"\ud800x"})",
        R"({"status":"ok","nick":"bad\x"})",
        std::string("\0", 1) + good,
        std::string(200000, '[') + R"({"status":"ok"})",
    };
    for (const ServerDataForm form : {ServerDataForm::Unsigned, ServerDataForm::Signed, ServerDataForm::ChatOnly})
        for (const std::string& reply : cases)
        {
            SCOPED_TRACE(reply.substr(0, 40));
            ServerData data;
            data.mUserName = u"kept";
            // A document that does not parse stores nothing, not even the status, unlike a status
            // mismatch.
            EXPECT_FALSE(ParseServerData(reply, form, Keys(), u"ua", data));
            EXPECT_EQ(Units(data.mUserName), u"kept");
            EXPECT_TRUE(data.mStatus.IsEmpty());
            EXPECT_TRUE(data.mServerNames.empty());
        }
}

TEST(ServerDataTest, TextAfterTheDocumentOrAZeroByteIsIgnored)
{
    // The document ends at its closing brace, but the list is found by scanning the raw reply
    // text, so a bracket after it still yields an entry.
    const ServerData trailing = Parse(R"({"status":"ok","nick":"n"} trailing [{"name":"A","url":"u"}])");
    EXPECT_EQ(Units(trailing.mUserName), u"n");
    // The list is taken from the reply text, the trailing part included.
    EXPECT_EQ(Units(trailing.mServerNames), std::vector<std::u16string>{u"A"});

    const ServerData cut =
        Parse(std::string(R"({"status":"ok","nick":"n"})") + std::string("\0", 1) + R"([{"name":"A","url":"u"}])");
    EXPECT_EQ(Units(cut.mUserName), u"n");
    EXPECT_TRUE(cut.mServerNames.empty());
}

TEST(ServerDataTest, IsJsonReplyTellsJsonFromOtherText)
{
    struct Case
    {
        std::string mReply;
        bool mJson;
    };
    // Only a leading value is checked: whitespace is skipped and trailing text allowed, while a
    // cut-off value or a leading zero byte is rejected.
    const Case cases[] = {
        {"{}", true},
        {" [1,2] and more", true},
        {"\"text\"", true},
        {"42", true},
        {"", false},
        {"{", false},
        {"nul", false},
        {"<html></html>", false},
        {std::string("\0{}", 3), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mReply);
        EXPECT_EQ(IsJsonReply(c.mReply), c.mJson);
    }
}

TEST(ServerDataTest, LargeRepliesAndLongLists)
{
    // A 4 MiB pad member ahead of a 5000-entry list checks that a large reply and a long list are
    // read whole in both forms.
    std::string reply = R"({"status":"ok","pad":")" + std::string(4 << 20, 'p') + R"(","list":[)";
    const int count = 5000;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            reply += ",";
        reply += R"({"name":"N)" + std::to_string(i) + R"(","url":"http://g/p?sid=)" + std::to_string(i) + "\"}";
    }
    reply += R"(],"nick":"last"})";

    for (const ServerDataForm form : {ServerDataForm::Unsigned, ServerDataForm::Signed})
    {
        bool parsed = false;
        // sid=4321 selects entry N4321 in both forms: by exact url when unsigned, by id when
        // signed.
        const ServerData data = Parse(reply, form, u"http://g/p?sid=4321", &parsed);
        EXPECT_TRUE(parsed);
        ASSERT_EQ(data.mServerNames.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(Units(data.mServerNames[count - 1]), u"N4999");
        EXPECT_EQ(Units(data.mCurrentServer), u"N4321");
        EXPECT_EQ(Units(data.mUserName), u"last");
    }
}

TEST(ServerDataTest, ExtractIdCases)
{
    struct Case
    {
        const char16_t* mAddress;
        const char16_t* mFirst;
        const char16_t* mSecond;
        const char16_t* mId;
    };
    // In these cases the id is the run of letters, digits and underscores after name=: é ends it,
    // a leading minus gives none, and an empty value moves on to the next occurrence.
    const Case cases[] = {
        {u"http://g/p?sid=abc_12&y=2", u"sid", u"", u"abc_12"},
        {u"http://g/p?serverid=7", u"sid", u"serverid", u"7"},
        // The first name is tried first wherever the second appears.
        {u"http://g/p?serverid=7&sid=3", u"sid", u"serverid", u"3"},
        {u"http://g/p?x=1", u"sid", u"serverid", u""},
        {u"http://g/p?sid=&sid=5", u"sid", u"", u"5"},
        {u"http://g/p?sid=ab\u00e9c", u"sid", u"", u"ab"},
        {u"http://g/p?sid=-1", u"sid", u"", u""},
        {u"", u"sid", u"", u""},
        {u"http://g/p?sid=1", u"", u"", u""},
        // Names are matched literally, whatever they contain.
        {u"?aXb=1&a.b=2", u"a.b", u"", u"2"},
        {u"?x(=9", u"x(", u"", u"9"},
        {u"?q=1&[s]=4", u"[s]", u"", u"4"},
        {u"?a+=3", u"a+", u"", u"3"},
        {u"?a\\d=6", u"a\\d", u"", u"6"},
        {u"?a1=6", u"a\\d", u"", u""},
        {u"?^$|{}*?=8", u"^$|{}*?", u"", u"8"},
        {u"?s\u00e9=4", u"s\u00e9", u"", u"4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Testing::ToUtf8(c.mAddress) + " / " + Testing::ToUtf8(c.mFirst));
        EXPECT_EQ(Units(ExtractId(c.mAddress, c.mFirst, c.mSecond)), c.mId);
    }
}

TEST(ServerDataTest, ExtractIdWithOversizedInput)
{
    // A long id is read whole.
    const std::u16string longId(300000, u'7');
    const std::u16string address = u"http://g/p?sid=" + longId + u"&y=1";
    // 300000 units are read back whole, with no cap from a fixed buffer.
    EXPECT_EQ(ExtractId(WideString(address.c_str()), u"sid", u"").Length(), static_cast<int>(longId.size()));

    // The longest name the pattern buffer holds still matches.
    const std::u16string longestName(1019, u'm');
    const std::u16string longestPage = u"?" + longestName + u"=4";
    EXPECT_EQ(Units(ExtractId(WideString(longestPage.c_str()), WideString(longestName.c_str()), u"")), u"4");

    // A name too long for the pattern buffer finds nothing; the second name
    // is still tried.
    const std::u16string longName(2000, u'n');
    const std::u16string page = u"?" + longName + u"=5&sid=6";
    EXPECT_EQ(Units(ExtractId(WideString(page.c_str()), WideString(longName.c_str()), u"sid")), u"6");
}

TEST(ServerDataTest, ServerInfoAddressCases)
{
    // Expected signatures: MD5 of the UTF-8 signature text, computed apart
    // from this code base, in the digest text's word order.
    struct Case
    {
        const char* mName;
        const char16_t* mTemplate;
        const char16_t* mFirstName;
        const char16_t* mPage;
        const char16_t* mSignature;
        std::u16string mAddress;
    };
    // 1500 one-byte units, so the cut to 1023 bytes falls inside the text.
    const std::u16string longSignature(1500, u'a');
    // From these cases: {sid} is replaced by the page's id, prefixed with S once a signature text
    // is given unless it already starts with S; {sign} is replaced by the digest when a signature
    // text is given and kept otherwise; an empty first id name leaves {sid}; an empty template
    // gives an empty address.
    const Case cases[] = {
        {"unsigned", u"http://i/info?sid={sid}&t={sid}", u"sid", u"http://g/p?sid=abc_12&y=2", u"",
         u"http://i/info?sid=abc_12&t=abc_12"},
        {"unsigned keeps {sign}", u"http://i/info?sid={sid}&s={sign}", u"sid", u"http://g/p?sid=5", u"",
         u"http://i/info?sid=5&s={sign}"},
        {"signed", u"http://i/info?sid={sid}&sign={sign}", u"sid", u"http://g/p?sid=abc_12&y=2", u"key{sid}secret",
         u"http://i/info?sid=Sabc_12&sign=83f7badc34d13fa71b9fd8f783a42c9f"},
        {"S prefix only once", u"http://i/info?sid={sid}&sign={sign}", u"sid", u"http://g/p?sid=S5", u"key{sid}secret",
         u"http://i/info?sid=S5&sign=883e50a891e1bd3c689436e14e1c50b6"},
        {"UTF-8 signature text", u"{sign}", u"sid", u"?sid=abc_12", u"k\u00e9|{sid}",
         u"9fdafde25d1ffd53e8d5f4e4a80158ff"},
        {"no id name: no id step", u"http://i/?a={sid}&s={sign}", u"", u"?sid=5", u"plain{sign}",
         u"http://i/?a={sid}&s=302359e262d37c6673284ce30538a1f8"},
        {"signature text cut to 1023 bytes", u"{sign}", u"sid", u"?sid=1", longSignature.c_str(),
         u"b68d3462e2becd89a79dfc5dff10e2e3"},
        {"no template", u"", u"sid", u"?sid=1", u"key", u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // The second id name is serverid in every case.
        EXPECT_EQ(Units(ServerInfoAddress(c.mTemplate, c.mFirstName, u"serverid", c.mPage, c.mSignature)), c.mAddress);
    }
}

} // namespace
} // namespace Nimbo
