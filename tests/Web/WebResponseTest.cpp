// The Content-Range reader the transfer checks 206 and 416 answers with. No
// server needed.
#include <gtest/gtest.h>

#include "Platform/WebResponse.h"

namespace Nimbo
{
namespace
{

// Table-driven: each row gives a header text and, where it is valid, every field ParseContentRange
// must fill in; for refused rows only the false return is checked.
TEST(WebResponseTest, ContentRangeReaderTakesEachFormAndRefusesTheRest)
{
    struct Case
    {
        const char* text;
        bool valid;
        bool unsatisfied;
        unsigned long long first;
        bool hasLast;
        unsigned long long last;
        bool hasSize;
        unsigned long long size;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value, so the rows with
    // 18446744073709551616 check that a number one past it is refused rather than wrapped around.
    const Case cases[] = {
        {"bytes 100-199/5000", true, false, 100, true, 199, true, 5000},
        {"bytes 0-0/1", true, false, 0, true, 0, true, 1},
        {"bytes 100-199/*", true, false, 100, true, 199, false, 0},
        {"bytes */5000", true, true, 0, false, 0, true, 5000},
        {"BYTES 7-8/9", true, false, 7, true, 8, true, 9},
        // The largest byte numbers a 64-bit count holds, and one past them.
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615", true, false, 18446744073709551614ull,
         true, 18446744073709551614ull, true, 18446744073709551615ull},
        {"bytes 18446744073709551616-18446744073709551616/*", false, false, 0, false, 0, false, 0},
        {"bytes */18446744073709551616", false, false, 0, false, 0, false, 0},
        {"bytes */", false, false, 0, false, 0, false, 0},
        {"bytes *", false, false, 0, false, 0, false, 0},
        {"bytes 100-/5000", false, false, 0, false, 0, false, 0},
        {"bytes 100-199/x", false, false, 0, false, 0, false, 0},
        {"bytes", false, false, 0, false, 0, false, 0},
        {"", false, false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh ContentRange for each row, so values left by an earlier row cannot make a check
        // pass.
        Web::ContentRange range;
        // ASSERT stops at the first wrong verdict, because the field checks below would mean
        // nothing after it.
        ASSERT_EQ(Web::ParseContentRange(c.text, range), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(range.mUnsatisfied, c.unsatisfied);
        EXPECT_EQ(range.mFirst, c.first);
        EXPECT_EQ(range.mHasLast, c.hasLast);
        EXPECT_EQ(range.mLast, c.last);
        EXPECT_EQ(range.mHasSize, c.hasSize);
        EXPECT_EQ(range.mSize, c.size);
    }
    Web::ContentRange range;
    // A null text must be refused like an empty one.
    EXPECT_FALSE(Web::ParseContentRange(nullptr, range));
}

TEST(WebResponseTest, EveryRedirectStatusIsFollowedAndOnlyThose)
{
    // Sweeps every code from 100 to 599, so any status wrongly treated as a redirect also fails,
    // such as 300 or 304.
    for (long code = 100; code < 600; ++code)
    {
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        EXPECT_EQ(Web::IsFollowedRedirect(code), redirect) << code;
    }
}

} // namespace
} // namespace Nimbo
