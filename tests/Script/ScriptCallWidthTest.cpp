// The typed argument readers and result writers of the native call
// protocol: how each one narrows, truncates or saturates a script number.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Scripts pass these as plain integers in declaration order (Bool is 0, Int is 4, Float is 10,
// Double is 11), so reordering the enumerators changes every read(kind, ...) call below and the
// Bool..Double loop that walks them numerically.
enum class Reader
{
    Bool,
    WChar,
    Char,
    Short,
    Int,
    Int64,
    UChar,
    UShort,
    UInt,
    UInt64,
    Float,
    Double,
};

// read(kind, value): reads argument 1 with the reader `kind` and gives the
// value as decimal text (floating readers with 17 significant digits), so
// that 64-bit values come back exactly.
int ReadWith(IScriptManager& manager, ScriptObject*)
{
    auto reader = static_cast<Reader>(manager.GetArgInt(0));
    // 64 bytes is ample: the longest text is the 20 digits of the UInt64 maximum, or a signed
    // 17-digit %g value with exponent.
    char text[64];
    switch (reader)
    {
    case Reader::Bool:
        // Truthiness decides here: only nil and false give "false", while 0 and the empty string
        // give "true".
        std::snprintf(text, sizeof text, "%s", manager.GetArgBool(1) ? "true" : "false");
        break;
    case Reader::WChar:
        // WChar keeps the low 16 bits, so 0x1F600 reads as 0xF600, which is 62976.
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(manager.GetArgWChar(1)));
        break;
    case Reader::Char:
        // Char wraps into the signed byte range, so 200 reads as 200 - 256 = -56.
        std::snprintf(text, sizeof text, "%d", static_cast<int>(manager.GetArgChar(1)));
        break;
    case Reader::Short:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(manager.GetArgShort(1)));
        break;
    case Reader::Int:
        // Int keeps the low 32 bits as signed: 2^32 + 5 gives 5 and 2^31 gives -2147483648.
        std::snprintf(text, sizeof text, "%d", manager.GetArgInt(1));
        break;
    case Reader::Int64:
        // Int64 saturates instead of wrapping: 1e19 gives 9223372036854775807, and NaN gives 0.
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(manager.GetArgInt64(1)));
        break;
    case Reader::UChar:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(manager.GetArgUChar(1)));
        break;
    case Reader::UShort:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(manager.GetArgUShort(1)));
        break;
    case Reader::UInt:
        // UInt keeps the low 32 bits, so -1 reads as 4294967295 and 2^32 + 7 as 7.
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(manager.GetArgUInt(1)));
        break;
    case Reader::UInt64:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(manager.GetArgUInt64(1)));
        break;
    case Reader::Float:
        // The float is widened before printing, so %.17g exposes its single-precision rounding,
        // for example of 0.1.
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(manager.GetArgFloat(1)));
        break;
    case Reader::Double:
        std::snprintf(text, sizeof text, "%.17g", manager.GetArgDouble(1));
        break;
    }
    // The text is ASCII digits, signs and letters only, so widening each char to char16_t one by
    // one is exact.
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    return manager.ReturnString(wide.c_str());
}

// A test fills this before scripts call write(i), with index i matching the position here.
// TearDown clears it so that writers never leak into the next test.
std::vector<std::function<int(IScriptManager&)>> gWriters;

// write(i): ends the call with writer i.
int WriteWith(IScriptManager& manager, ScriptObject*)
{
    int index = manager.GetArgInt(0);
    // at() throws std::out_of_range for an index past the end; a negative index also lands there,
    // because it converts to a huge size_t.
    return gWriters.at(static_cast<std::size_t>(index))(manager);
}

// Uses the same 17-digit format as ReadWith, so comparing the texts compares the doubles bit for
// bit, even values already rounded to float.
std::string Decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class ScriptCallWidthTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The final false is the toClassTable flag, so read and write are registered with it off;
        // the scripts then call them by bare name.
        mManager->RegisterFunction("read", AsTarget(&ReadWith), &FunctionThunk, false);
        mManager->RegisterFunction("write", AsTarget(&WriteWith), &FunctionThunk, false);
    }
    void TearDown() override
    {
        // Cleared before the base TearDown, so the std::function objects are gone before the
        // manager is torn down.
        gWriters.clear();
        ScriptTest::TearDown();
    }
};

} // namespace

// Integer readers narrow lua_tointeger (truncation toward zero) to their
// width; Int64, UInt and UInt64 truncate lua_tonumber to 64 bits, saturating
// at the ends of the range (UInt keeps the low 32 bits); NaN reads as 0.
// Strings that hold numbers read as those numbers; anything else as 0.
TEST_F(ScriptCallWidthTest, ArgumentReadersNarrowAndTruncate)
{
    // Each case holds a Lua expression that is pasted verbatim as argument 1, plus the exact
    // decimal text ReadWith must return.
    const struct
    {
        Reader mReader;
        const char* mArgument;
        const char* mExpected;
    } cases[] = {
        {Reader::Bool, "nil", "false"},
        {Reader::Bool, "false", "false"},
        {Reader::Bool, "0", "true"},
        {Reader::Bool, "''", "true"},
        {Reader::Int, "3.9", "3"},
        {Reader::Int, "-3.9", "-3"},
        {Reader::Int, "2^31", "-2147483648"},
        {Reader::Int, "2^32 + 5", "5"},
        {Reader::Int, "'12'", "12"},
        {Reader::Int, "'abc'", "0"},
        {Reader::Int, "nil", "0"},
        {Reader::Int, "true", "0"},
        {Reader::Short, "32767", "32767"},
        {Reader::Short, "32768", "-32768"},
        {Reader::Short, "65537", "1"},
        {Reader::Short, "-1.5", "-1"},
        {Reader::UShort, "-1", "65535"},
        {Reader::UShort, "65536", "0"},
        {Reader::WChar, "0x1F600", "62976"},
        {Reader::WChar, "0x41", "65"},
        {Reader::Char, "200", "-56"},
        {Reader::Char, "-128", "-128"},
        {Reader::UChar, "-1", "255"},
        {Reader::UChar, "256", "0"},
        {Reader::UChar, "255.9", "255"},
        {Reader::Int64, "2^53", "9007199254740992"},
        {Reader::Int64, "-2.5", "-2"},
        {Reader::Int64, "1e19", "9223372036854775807"},
        {Reader::Int64, "-1e19", "-9223372036854775808"},
        {Reader::Int64, "0/0", "0"},
        {Reader::UInt, "-1", "4294967295"},
        {Reader::UInt, "2^32 + 7", "7"},
        {Reader::UInt, "3.99", "3"},
        {Reader::UInt, "4294967295", "4294967295"},
        {Reader::UInt64, "-1", "18446744073709551615"},
        {Reader::UInt64, "1.5e19", "15000000000000000000"},
        {Reader::UInt64, "1e20", "18446744073709551615"},
        {Reader::UInt64, "0/0", "0"},
        {Reader::UInt64, "2^53 + 0.5", "9007199254740992"},
        {Reader::Double, "0.1", "0.10000000000000001"},
        {Reader::Double, "'2.5'", "2.5"},
        {Reader::Double, "{}", "0"},
    };
    for (const auto& item : cases)
    {
        // For example, {Reader::Int, "3.9"} becomes "return read(4, 3.9)".
        std::string code =
            "return read(" + std::to_string(static_cast<int>(item.mReader)) + ", " + item.mArgument + ")";
        std::u16string wide(code.begin(), code.end());
        // The manager's last error is appended so that a script failure shows up in the message,
        // not just an empty string.
        EXPECT_EQ(ToUtf8(Run(wide.c_str()).GetString()), item.mExpected)
            << code << ": " << ToUtf8(mManager->GetLastError().Text());
    }
    // Float is lua_tonumber narrowed to single precision.
    EXPECT_EQ(ToUtf8(Run(u"return read(10, 0.1)").GetString()), Decimal(static_cast<double>(0.1f)));
    // Beyond the last argument every reader gives its zero.
    for (int reader = static_cast<int>(Reader::Bool); reader <= static_cast<int>(Reader::Double); ++reader)
    {
        // With no argument 1, this checks what each reader returns for a missing argument.
        std::string code = "return read(" + std::to_string(reader) + ")";
        std::u16string wide(code.begin(), code.end());
        std::string text = ToUtf8(Run(wide.c_str()).GetString());
        // The numeric readers print "0" (%.17g of 0.0 is "0" as well), and Bool prints "false".
        EXPECT_TRUE(text == "0" || text == "false") << code << " gave " << text;
    }
}

// Result writers: WChar, UShort and UChar as unsigned values; Char and
// Short sign-extended; Int, UInt, Int64 and UInt64 as the low 32 bits read
// as a signed integer; Float and Double as numbers.
TEST_F(ScriptCallWidthTest, ResultWritersKeepTheirWidth)
{
    // Each case pairs a writer with the number the script must receive. Integer writers pass
    // through a signed 32-bit step, so 4000000000u comes back as 4000000000 - 2^32 = -294967296,
    // INT64_MIN as 0 (its low 32 bits), and 0x80000000 as -2147483648.
    const struct
    {
        std::function<int(IScriptManager&)> mWrite;
        double mExpected;
    } cases[] = {
        {[](IScriptManager& m) { return m.ReturnInt(-5); }, -5},
        {[](IScriptManager& m) { return m.ReturnInt(INT32_MIN); }, -2147483648.0},
        {[](IScriptManager& m) { return m.ReturnUInt(4000000000u); }, -294967296},
        {[](IScriptManager& m) { return m.ReturnUInt(7u); }, 7},
        {[](IScriptManager& m) { return m.ReturnInt64(0x100000005LL); }, 5},
        {[](IScriptManager& m) { return m.ReturnInt64(-1); }, -1},
        {[](IScriptManager& m) { return m.ReturnInt64(INT64_MIN); }, 0},
        {[](IScriptManager& m) { return m.ReturnInt64(0x7FFFFFFFLL + 1); }, -2147483648.0},
        {[](IScriptManager& m) { return m.ReturnUInt64(UINT64_MAX); }, -1},
        {[](IScriptManager& m) { return m.ReturnUInt64(0x1234567800000009ULL); }, 9},
        {[](IScriptManager& m) { return m.ReturnShort(-2); }, -2},
        {[](IScriptManager& m) { return m.ReturnShort(INT16_MIN); }, -32768},
        {[](IScriptManager& m) { return m.ReturnChar(-128); }, -128},
        {[](IScriptManager& m) { return m.ReturnUShort(65535); }, 65535},
        {[](IScriptManager& m) { return m.ReturnUChar(255); }, 255},
        {[](IScriptManager& m) { return m.ReturnWChar(0xFFFF); }, 65535},
        {[](IScriptManager& m) { return m.ReturnFloat(0.1f); }, static_cast<double>(0.1f)},
        {[](IScriptManager& m) { return m.ReturnDouble(1e300); }, 1e300},
        {[](IScriptManager& m) { return m.ReturnDouble(-0.5); }, -0.5},
    };
    // The writers are copied in case order, so write(i) in a script runs cases[i].mWrite.
    for (const auto& item : cases)
        gWriters.push_back(item.mWrite);
    for (std::size_t i = 0; i < gWriters.size(); ++i)
    {
        // The value is returned together with its type in a table, so the test can also assert
        // that every writer yields a Lua number.
        std::string code = "local v = write(" + std::to_string(i) + ") return { type(v), v }";
        std::u16string wide(code.begin(), code.end());
        Variable result = Run(wide.c_str());
        ASSERT_EQ(result.ChildCount(), 2) << code;
        EXPECT_EQ(ToUtf8(result.ChildAt(0).GetString()), "number") << code;
        // The comparison goes through Decimal, so that -0.5, 1e300 and the float-rounded 0.1 must
        // match exactly.
        EXPECT_EQ(Decimal(result.ChildAt(1).AsDouble()), Decimal(cases[i].mExpected)) << code;
    }
    // Indices 0 and 1 are reused for the bool writers; their results are compared inside Lua
    // because they are not numbers.
    gWriters.clear();
    gWriters.push_back([](IScriptManager& m) { return m.ReturnBool(true); });
    gWriters.push_back([](IScriptManager& m) { return m.ReturnBool(false); });
    EXPECT_TRUE(Run(u"return write(0) == true and write(1) == false").GetBool());
    // A depth of 0 shows that every native call made through write has unwound.
    EXPECT_EQ(mManager->CallDepth(), 0);
}
