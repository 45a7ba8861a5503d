#include "Storage/PackFile.h"

namespace Nimbo
{

namespace
{
struct FaultPlan
{
    int mFailAt = 0;
    unsigned mKinds = 0;
    bool mSticky = false;
    int mSeen = 0;
    bool mTripped = false;
};
FaultPlan gPlan;

// True when this operation must fail.
bool Inject(unsigned kind)
{
    if (gPlan.mFailAt <= 0 || (gPlan.mKinds & kind) == 0)
        return false;
    ++gPlan.mSeen;
    if (gPlan.mSeen == gPlan.mFailAt || (gPlan.mSticky && gPlan.mSeen > gPlan.mFailAt))
    {
        gPlan.mTripped = true;
        return true;
    }
    return false;
}

constexpr int kAtomicWrite = 72;
} // namespace

namespace PackFileFaults
{
void Arm(int n, unsigned kinds, bool sticky)
{
    gPlan = FaultPlan();
    gPlan.mFailAt = n;
    gPlan.mKinds = kinds;
    gPlan.mSticky = sticky;
}
void Disarm()
{
    gPlan = FaultPlan();
}
int Seen()
{
    return gPlan.mSeen;
}
bool Tripped()
{
    return gPlan.mTripped;
}
} // namespace PackFileFaults

bool PackFile::Seek(_qword position)
{
    if (Inject(PackFileFaults::kSeek))
        return false;
    return mFile.Seek(position);
}

bool PackFile::Read(void* buffer, int count)
{
    if (count < 0)
        return false;
    if (Inject(PackFileFaults::kRead))
        return false;
    return mFile.Read(buffer, count);
}

bool PackFile::Write(const void* buffer, int count)
{
    if (count < 0)
        return false;
    if (Inject(PackFileFaults::kWrite))
    {
        if (count > kAtomicWrite)
            mFile.Write(buffer, count / 2);
        return false;
    }
    return mFile.Write(buffer, count);
}

bool PackFile::SetSize(_qword size)
{
    if (Inject(PackFileFaults::kWrite))
        return false;
    return mFile.SetSize(size);
}

} // namespace Nimbo
