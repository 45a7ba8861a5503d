// The server-information replies and request addresses.
//
// JSON is read with RapidJSON's SAX reader over a stream that reports its
// position, so every string value is known both unescaped and as written in
// the document. The events are kept in a small flat tree (nodes and object
// members) that the reply forms below look members up in.
#include "Common/ServerData.h"

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Assert.h"
#include "Common/Digest.h"
#include "Common/StringEncoding.h"

// The library's own consistency checks stay on in every build and report
// like the engine's (Common/Assert.h).
#define RAPIDJSON_ASSERT(condition) static_cast<void>(NIMBO_ASSERT(condition))
#include <rapidjson/reader.h>

namespace Nimbo
{

namespace
{

// Fixed text buffers of the reply handling: converted member names,
// decoded texts, list elements and the chat object hold at most this many
// bytes or units, the terminator excluded.
constexpr int kTextLimit = 1023;

// The reply bytes as a RapidJSON input stream. The reader sees a zero byte at
// the end, as it would after a terminated text. RapidJSON copies only streams
// that ask for it, so Tell() inside a handler call is the reader's position.
class SourceStream
{
public:
    typedef char Ch;

    SourceStream(const char* begin, std::size_t count) : mBegin(begin), mCurrent(begin), mEnd(begin + count) {}

    Ch Peek() const
    {
        return mCurrent < mEnd ? *mCurrent : '\0';
    }
    Ch Take()
    {
        return mCurrent < mEnd ? *mCurrent++ : '\0';
    }
    std::size_t Tell() const
    {
        return static_cast<std::size_t>(mCurrent - mBegin);
    }

    // Only needed by in-place parsing, which is not used.
    Ch* PutBegin()
    {
        return nullptr;
    }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*)
    {
        return 0;
    }

private:
    const char* mBegin;
    const char* mCurrent;
    const char* mEnd;
};

enum class NodeKind
{
    Object,
    String,
    Number,
    Other, // array, true, false, null: no text
};

enum class TextMode
{
    Escaped,
    Decoded,
};

// One parsed document. Nodes are in document order, the root first. A string
// keeps its source range (between the quotes) and its unescaped bytes; a
// number keeps its text as written.
class JsonDocument
{
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // False when `text` does not start with a JSON value; text after the
    // value is ignored.
    bool Parse(std::string_view text);

    std::size_t Root() const
    {
        return mNodes.empty() ? kNone : 0;
    }

    // The value of the first member of `object` named `name` (the name's
    // bytes in the system code page, compared byte for byte), or kNone.
    std::size_t Member(std::size_t object, const std::string& name) const;

    WideString Text(std::size_t node, TextMode mode) const;

private:
    struct Node
    {
        NodeKind mKind = NodeKind::Other;
        std::size_t mSourceBegin = 0, mSourceEnd = 0;   // in mSource
        std::size_t mDecodedBegin = 0, mDecodedEnd = 0; // in mDecoded
    };
    struct MemberEntry
    {
        std::size_t mObject;
        std::size_t mNameBegin, mNameEnd; // in mDecoded
        std::size_t mValue;
    };

    class Builder;
    friend class Builder;

    std::string_view mSource;
    std::string mDecoded;
    std::vector<Node> mNodes;
    std::vector<MemberEntry> mMembers;
};

// Turns the reader's events into the document's nodes and members.
class JsonDocument::Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder>
{
public:
    Builder(JsonDocument& document, const SourceStream& stream) : mDocument(document), mStream(stream) {}

    bool Null()
    {
        return AddValue(NodeKind::Other);
    }
    bool Bool(bool)
    {
        return AddValue(NodeKind::Other);
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        Node node;
        node.mKind = NodeKind::Number;
        node.mDecodedBegin = mDocument.mDecoded.size();
        mDocument.mDecoded.append(text, length);
        node.mDecodedEnd = mDocument.mDecoded.size();
        return Add(node);
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        Node node;
        node.mKind = NodeKind::String;
        SourceRange(node.mSourceBegin, node.mSourceEnd);
        node.mDecodedBegin = mDocument.mDecoded.size();
        mDocument.mDecoded.append(text, length);
        node.mDecodedEnd = mDocument.mDecoded.size();
        return Add(node);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        mKeyBegin = mDocument.mDecoded.size();
        mDocument.mDecoded.append(text, length);
        mKeyEnd = mDocument.mDecoded.size();
        return true;
    }
    bool StartObject()
    {
        if (!AddValue(NodeKind::Object))
            return false;
        mOpen.push_back(mDocument.mNodes.size() - 1);
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        mOpen.pop_back();
        return true;
    }
    bool StartArray()
    {
        if (!AddValue(NodeKind::Other))
            return false;
        mOpen.push_back(mDocument.mNodes.size() - 1);
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        mOpen.pop_back();
        return true;
    }

private:
    bool AddValue(NodeKind kind)
    {
        Node node;
        node.mKind = kind;
        return Add(node);
    }

    bool Add(const Node& node)
    {
        mDocument.mNodes.push_back(node);
        const std::size_t index = mDocument.mNodes.size() - 1;
        if (!mOpen.empty() && mDocument.mNodes[mOpen.back()].mKind == NodeKind::Object)
            mDocument.mMembers.push_back({mOpen.back(), mKeyBegin, mKeyEnd, index});
        return true;
    }

    // The source range of the string the reader has just finished: the
    // stream stands behind its closing quote. Inside a valid string every
    // quote is escaped, that is preceded by an odd run of backslashes, so the
    // opening quote is the nearest one before it with an even run.
    void SourceRange(std::size_t& begin, std::size_t& end) const
    {
        const std::string_view source = mDocument.mSource;
        end = mStream.Tell() - 1; // the closing quote
        std::size_t position = end;
        while (position > 0)
        {
            --position;
            if (source[position] != '"')
                continue;
            std::size_t run = 0;
            while (position > run && source[position - run - 1] == '\\')
                ++run;
            if (run % 2 == 0)
                break;
            position -= run;
        }
        begin = position + 1;
    }

    JsonDocument& mDocument;
    const SourceStream& mStream;
    std::vector<std::size_t> mOpen;
    std::size_t mKeyBegin = 0, mKeyEnd = 0;
};

bool JsonDocument::Parse(std::string_view text)
{
    mSource = text;
    mDecoded.clear();
    mNodes.clear();
    mMembers.clear();
    SourceStream stream(text.data(), text.size());
    Builder builder(*this, stream);
    rapidjson::Reader reader;
    // Iterative: deep nesting costs heap, not stack. Numbers come as their
    // text; whatever follows the first value is not read.
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (reader.Parse<kFlags>(stream, builder).IsError())
    {
        mNodes.clear();
        mMembers.clear();
        return false;
    }
    return !mNodes.empty();
}

// A text ends at its first zero byte, as the terminated buffers it stands for.
std::string_view UpToZero(std::string_view text)
{
    const std::size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::size_t JsonDocument::Member(std::size_t object, const std::string& name) const
{
    if (object == kNone || mNodes[object].mKind != NodeKind::Object)
        return kNone;
    for (const MemberEntry& member : mMembers)
    {
        if (member.mObject != object)
            continue;
        const std::string_view memberName =
            UpToZero(std::string_view(mDecoded).substr(member.mNameBegin, member.mNameEnd - member.mNameBegin));
        if (memberName == name)
            return member.mValue;
    }
    return kNone;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

WideString JsonDocument::Text(std::size_t index, TextMode mode) const
{
    if (index == kNone)
        return WideString();
    const Node& node = mNodes[index];
    if (node.mKind != NodeKind::String && node.mKind != NodeKind::Number)
        return WideString();

    if (mode == TextMode::Escaped && node.mKind == NodeKind::String)
    {
        // As written: "\uXXXX" is one unit of that value, any other escape is
        // dropped with the character after the backslash, every other byte
        // is one unit of the byte's value.
        const std::string_view written = mSource.substr(node.mSourceBegin, node.mSourceEnd - node.mSourceBegin);
        std::u16string units;
        units.reserve(written.size());
        for (std::size_t i = 0; i < written.size();)
        {
            if (written[i] != '\\')
            {
                units.push_back(static_cast<_char>(static_cast<unsigned char>(written[i])));
                ++i;
            }
            else if (i + 5 < written.size() && written[i + 1] == 'u' && IsHexDigit(written[i + 2]) &&
                     IsHexDigit(written[i + 3]) && IsHexDigit(written[i + 4]) && IsHexDigit(written[i + 5]))
            {
                units.push_back(static_cast<_char>(HexValue(written[i + 2]) << 12 | HexValue(written[i + 3]) << 8 |
                                                   HexValue(written[i + 4]) << 4 | HexValue(written[i + 5])));
                i += 6;
            }
            else
            {
                i += 2;
            }
        }
        // A WideString is terminated text: a "\u0000" ends it.
        const std::size_t zero = units.find(u'\0');
        return WideString(units.c_str(), static_cast<int>(zero == std::u16string::npos ? units.size() : zero));
    }

    // Decoded (and a number in either mode): the unescaped bytes, up to a
    // zero byte, in the system code page, at most kTextLimit units.
    const std::string_view bytes =
        UpToZero(std::string_view(mDecoded).substr(node.mDecodedBegin, node.mDecodedEnd - node.mDecodedBegin));
    if (bytes.empty())
        return WideString();
    _char buffer[kTextLimit + 1];
    int length = 0;
    StringEncoding::AnsiToWide(buffer, kTextLimit + 1, bytes.data(), static_cast<int>(bytes.size()), &length);
    return WideString(buffer, length);
}

// A member name as the reply is searched for it: the system code page, at
// most kTextLimit bytes.
std::string MemberName(const WideString& key)
{
    if (key.IsEmpty())
        return std::string();
    char buffer[kTextLimit + 1];
    int length = 0;
    StringEncoding::WideToAnsi(buffer, kTextLimit + 1, key.Text(), key.Length(), &length);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The regular expression text that matches `text` literally: every ASCII
// punctuation character is escaped, everything else stands for itself.
std::string LiteralPattern(const std::string& text)
{
    std::string pattern;
    pattern.reserve(text.size() * 2);
    for (char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) || (byte >= 0x5B && byte <= 0x60) ||
            (byte >= 0x7B && byte <= 0x7E))
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

bool IsWordByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds "<name>=" followed by word characters in page addresses. Both sides
// are matched as UTF-8 (each UTF-16 unit encoded on its own, so a byte match
// is a unit match). A name whose pattern would not fit the format buffer of
// kTextLimit units finds nothing.
class IdMatcher
{
public:
    explicit IdMatcher(const WideString& name)
    {
        // "%ls=\w+" formatted into a buffer of kTextLimit units.
        if (name.IsEmpty() || name.Length() + 4 > kTextLimit)
            return;
        mPattern.emplace(LiteralPattern(WideToUtf8String(name.Text(), name.Length())) + "=[A-Za-z0-9_]",
                         std::regex::ECMAScript);
    }

    // The id, or false when the address does not carry the name.
    bool Find(const std::string& address, WideString& id) const
    {
        if (!mPattern)
            return false;
        std::smatch match;
        if (!std::regex_search(address, match, *mPattern))
            return false;
        // The engine's backtracking recurses once per repeated character, so
        // the rest of the word ("\w+" is greedy) is read here instead.
        std::size_t begin = static_cast<std::size_t>(match.position(0) + match.length(0)) - 1;
        std::size_t end = begin;
        while (end < address.size() && IsWordByte(address[end]))
            ++end;
        std::u16string units(address.begin() + static_cast<std::ptrdiff_t>(begin),
                             address.begin() + static_cast<std::ptrdiff_t>(end));
        id = WideString(units.c_str(), static_cast<int>(units.size()));
        return true;
    }

private:
    std::optional<std::regex> mPattern;
};

class IdExtractor
{
public:
    IdExtractor(const WideString& firstName, const WideString& secondName) : mFirst(firstName), mSecond(secondName) {}

    WideString Extract(const WideString& address) const
    {
        const std::string text = WideToUtf8String(address.Text(), address.Length());
        WideString id;
        if (mFirst.Find(text, id) || mSecond.Find(text, id))
            return id;
        return WideString();
    }

private:
    IdMatcher mFirst;
    IdMatcher mSecond;
};

// The first "{" after the first byte to the first "}" of the reply, closing
// brace included, cut to kTextLimit bytes; empty when there is no such span.
std::string_view ChatObjectText(std::string_view reply)
{
    const std::size_t open = reply.size() > 1 ? reply.find('{', 1) : std::string_view::npos;
    const std::size_t close = reply.find('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::string_view();
    const std::size_t length = close - open + 1;
    return reply.substr(open, length < static_cast<std::size_t>(kTextLimit) ? length : kTextLimit);
}

bool IsCurrentEntry(const WideString& address, ServerDataForm form, const WideString& lastUrl, const IdExtractor& ids,
                    const WideString& lastUrlId)
{
    if (form == ServerDataForm::Signed)
        return ids.Extract(address) == lastUrlId;
    return address == lastUrl;
}

// The server list: the text between the first "[" and the first "]", cut
// into elements at each ",{". An element longer than kTextLimit bytes does
// not fit the element buffer and is passed over. Without such a span the
// list is empty; the current server is then still added.
void ReadServerList(std::string_view reply, ServerDataForm form, const ServerDataKeys& keys, const WideString& lastUrl,
                    ServerData& data)
{
    const std::size_t open = reply.find('[');
    const std::size_t close = reply.find(']');
    const bool hasList = open != std::string_view::npos && close != std::string_view::npos && close > open;
    const std::string_view list = hasList ? reply.substr(open + 1, close - open - 1) : std::string_view();

    const std::string nameKey = MemberName(keys.mServerKeys[1]);
    const std::string addressKey = MemberName(keys.mServerKeys[2]);
    const IdExtractor ids(keys.mIdNames[0], keys.mIdNames[1]);
    const WideString lastUrlId = form == ServerDataForm::Signed ? ids.Extract(lastUrl) : WideString();

    JsonDocument element;
    std::size_t begin = hasList ? 0 : list.size() + 1;
    while (begin <= list.size())
    {
        const std::size_t cut = list.find(",{", begin);
        const std::size_t end = cut == std::string_view::npos ? list.size() : cut;
        const std::string_view text = list.substr(begin, end - begin);
        begin = cut == std::string_view::npos ? list.size() + 1 : cut + 1;

        if (text.size() > static_cast<std::size_t>(kTextLimit) || !element.Parse(text))
            continue;
        const WideString name = element.Text(element.Member(element.Root(), nameKey), TextMode::Escaped);
        const WideString address = element.Text(element.Member(element.Root(), addressKey), TextMode::Decoded);
        if (name.IsEmpty() || address.IsEmpty())
            continue;
        data.mServerNames.push_back(name);
        data.mServerUrls.push_back(address);
        if (IsCurrentEntry(address, form, lastUrl, ids, lastUrlId))
            data.mCurrentServer = name;
    }

    if (data.mCurrentServer.IsEmpty())
        return;
    for (const WideString& name : data.mServerNames)
        if (name == data.mCurrentServer)
            return;
    data.mServerNames.push_back(data.mCurrentServer);
    data.mServerUrls.push_back(lastUrl);
}

// A later reply of the same cycle: the first stored address that is the
// page's moves the current server there.
void MoveCurrentServer(ServerDataForm form, const ServerDataKeys& keys, const WideString& lastUrl, ServerData& data)
{
    const IdExtractor ids(keys.mIdNames[0], keys.mIdNames[1]);
    const WideString lastUrlId = form == ServerDataForm::Signed ? ids.Extract(lastUrl) : WideString();
    for (std::size_t i = 0; i < data.mServerUrls.size() && i < data.mServerNames.size(); ++i)
    {
        if (IsCurrentEntry(data.mServerUrls[i], form, lastUrl, ids, lastUrlId))
        {
            data.mCurrentServer = data.mServerNames[i];
            return;
        }
    }
}

} // namespace

bool ParseServerData(const std::string& reply, ServerDataForm form, const ServerDataKeys& keys,
                     const WideString& lastUrl, ServerData& data)
{
    const std::string_view text = UpToZero(reply);
    JsonDocument document;
    if (!document.Parse(text))
        return false;
    const WideString status =
        document.Text(document.Member(document.Root(), MemberName(keys.mStatusKey)), TextMode::Decoded);

    if (form == ServerDataForm::ChatOnly)
    {
        if (status != keys.mSuccessValue)
            return false;
        data.mStatus = status;
        JsonDocument chat;
        if (chat.Parse(ChatObjectText(text)))
            data.mImAddress = chat.Text(chat.Member(chat.Root(), MemberName(keys.mImKeys[0])), TextMode::Decoded);
        return true;
    }

    data.mStatus = status;
    if (status != keys.mSuccessValue)
        return false;

    std::size_t node = document.Root();
    if (!keys.mImKeys[1].IsEmpty())
    {
        data.mImFlag = document.Text(document.Member(node, MemberName(keys.mImKeys[1])), TextMode::Decoded);
    }
    else
    {
        const std::size_t inner = document.Member(node, "data");
        if (inner != JsonDocument::kNone)
            node = inner;
        data.mImFlag = u"1";
    }
    data.mImAddress = document.Text(document.Member(node, MemberName(keys.mImKeys[0])), TextMode::Decoded);
    data.mUserName = document.Text(document.Member(node, MemberName(keys.mUserKeys[0])), TextMode::Escaped);
    if (data.mCurrentServer.IsEmpty())
        data.mCurrentServer = document.Text(document.Member(node, MemberName(keys.mServerKeys[0])), TextMode::Escaped);
    data.mLogoffAddress = document.Text(document.Member(node, MemberName(keys.mUserKeys[1])), TextMode::Decoded);

    if (data.mServerNames.empty())
        ReadServerList(text, form, keys, lastUrl, data);
    else
        MoveCurrentServer(form, keys, lastUrl, data);
    return true;
}

WideString ExtractId(const WideString& address, const WideString& firstName, const WideString& secondName)
{
    return IdExtractor(firstName, secondName).Extract(address);
}

bool IsJsonReply(const std::string& reply)
{
    JsonDocument document;
    return document.Parse(UpToZero(reply));
}

WideString RequestId(const WideString& pageAddress, const WideString& firstIdName, const WideString& secondIdName,
                     bool isSigned)
{
    WideString id = ExtractId(pageAddress, firstIdName, secondIdName);
    if (isSigned && !id.StartsWith(u"S"))
        id.Insert(0, u"S");
    return id;
}

namespace
{

WideString IdPlaceholder(const WideString& idName)
{
    WideString placeholder(u"{");
    placeholder += idName;
    placeholder += u"}";
    return placeholder;
}

} // namespace

WideString SignatureDigest(const WideString& signatureTemplate, const WideString& firstIdName, const WideString& id)
{
    WideString signature = signatureTemplate;
    if (!firstIdName.IsEmpty())
        signature.Replace(IdPlaceholder(firstIdName).Text(), id.Text());
    char utf8[kTextLimit + 1];
    int length = 0;
    StringEncoding::WideToUtf8(utf8, kTextLimit + 1, signature.Text(), signature.Length(), &length);
    return DigestText(Md5(utf8, static_cast<std::size_t>(length)));
}

WideString ServerInfoAddress(const WideString& addressTemplate, const WideString& firstIdName,
                             const WideString& secondIdName, const WideString& pageAddress,
                             const WideString& signatureTemplate)
{
    if (addressTemplate.IsEmpty())
        return WideString();
    const bool isSigned = !signatureTemplate.IsEmpty();
    WideString address = addressTemplate;
    WideString id;
    if (!firstIdName.IsEmpty())
    {
        id = RequestId(pageAddress, firstIdName, secondIdName, isSigned);
        address.Replace(IdPlaceholder(firstIdName).Text(), id.Text());
    }
    if (isSigned)
        address.Replace(u"{sign}", SignatureDigest(signatureTemplate, firstIdName, id).Text());
    return address;
}

} // namespace Nimbo
