/*
 * Implements a tree of typed values. Each Variable has a name, a type whose base part selects the
 * live member of the mValue union, and owned children. Array variables also own a "#" count
 * variable and, for struct arrays, a template whose members each new element copies. A shared
 * static Empty variable is returned by every failed lookup or refused add, and the mutators refuse
 * to change it. Copies are built by DeepCopyInto into a temporary and then moved in with TakeFrom.
 * An optional observer is called with 0 before its variable is copied and with 1 when it is
 * cleared or destroyed.
 */
#include "Common/Variable.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Common/Assert.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"

namespace Nimbo
{

namespace
{

// Name of an array's count variable, which FindIn returns for a lone "#" path.
const _char kCountName[] = u"#";

// Float-to-integer conversions of out-of-range values are undefined in C++;
// clamp them so a script's 1e300 reads as a large number, not as garbage.
std::int32_t ClampToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Values at or below -1 wrap through the signed clamp: -1.0 gives 0xFFFFFFFF and -5.0 gives
// 0xFFFFFFFB, while NaN and values in (-1, 0] give 0.
_dword ClampToUInt32(double value)
{
    if (std::isnan(value) || value <= 0.0)
        return value <= -1.0 ? static_cast<_dword>(ClampToInt32(value)) : 0;
    if (value >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<_dword>(value);
}

// A path component ends at ".", "[" or "#". FindIn starts its search at the second unit, so a
// leading "#" stays part of the name.
bool IsSeparator(_char unit)
{
    return unit == u'.' || unit == u'[' || unit == u'#';
}

} // namespace

Variable::Variable(const _char* name, _dword type)
{
    Construct(name, type);
}

Variable::Variable(const Variable& other)
{
    CopyFrom(other);
}

Variable::Variable(Variable&& other) noexcept
{
    TakeFrom(other);
}

Variable& Variable::operator=(const Variable& other)
{
    CopyFrom(other);
    return *this;
}

Variable& Variable::operator=(Variable&& other) noexcept
{
    // A self-move and a move into the shared Empty do nothing. Otherwise this variable is cleared
    // first, so its own value, children and observer are released before it takes over other's.
    if (this != &other && !RefuseSharedEmpty())
    {
        Clear();
        TakeFrom(other);
    }
    return *this;
}

Variable::~Variable()
{
    // The observer sees the variable while its value and children still exist.
    if (mObserver != _null)
        mObserver(this, 1);
    ReleaseValue();
    delete mCount;
    delete mTemplate;
    for (Variable* child : mChildren)
        delete child;
}

Variable& Variable::Empty()
{
    // A single instance for the whole program, returned by reference from every failed lookup.
    static Variable sEmpty;
    return sEmpty;
}

bool Variable::RefuseSharedEmpty() const
{
    // True when the assertion on !IsSharedEmpty() fails; callers then return without changing
    // anything.
    return !NIMBO_ASSERT_TEXT(!IsSharedEmpty(), u"this != &Variable::Empty( )");
}

void Variable::Construct(const _char* name, _dword type)
{
    mName.Assign(name);
    mType = type;
    // Array variables get a UInt count named "#". Struct arrays also get an empty struct template,
    // which AddMember fills and AddElements copies.
    if (IsArray())
    {
        mCount = new Variable(kCountName, kUInt);
        if (BaseTypeOf() == kStruct)
            mTemplate = new Variable(u"", kStruct);
    }
}

void Variable::Reset(const _char* name, _dword type)
{
    if (RefuseSharedEmpty())
        return;
    // Clear notifies the observer and frees the old children before the new name and type are set
    // up.
    Clear();
    Construct(name, type);
}

void Variable::ReleaseValue()
{
    // Arrays own no text or bytes through the union, so only scalar String and Buffer values are
    // freed; the union is then zeroed whatever the type.
    if (!IsArray())
    {
        if (BaseTypeOf() == kString)
            HeapRelease(mValue.mText);
        else if (BaseTypeOf() == kBuffer)
            HeapRelease(mValue.mBytes);
    }
    mValue.mQword = 0;
    mBufferSize = 0;
}

void Variable::Clear()
{
    // The shared Empty is never cleared.
    if (IsSharedEmpty())
        return;
    // The observer is detached before it is called, so it is called once for a clear and not again
    // when the cleared variable is destroyed.
    Observer observer = mObserver;
    mObserver = _null;
    if (observer != _null)
        observer(this, 1);
    ReleaseValue();
    mName.Assign(u"");
    mType = kAuto;
    mNumericKey = 0.0;
    mHasNumericKey = 0;
    delete mCount;
    mCount = _null;
    delete mTemplate;
    mTemplate = _null;
    for (Variable* child : mChildren)
        delete child;
    mChildren.Clear();
}

// Moves everything out of `other` (which must be clear-able afterwards)
// into this cleared variable.
void Variable::TakeFrom(Variable& other)
{
    mName = std::move(other.mName);
    other.mName.Assign(u"");
    mType = other.mType;
    // The union is copied bitwise, so ownership of text or bytes passes to this variable.
    mValue = other.mValue;
    mBufferSize = other.mBufferSize;
    mNumericKey = other.mNumericKey;
    mHasNumericKey = other.mHasNumericKey;
    mTemplate = other.mTemplate;
    mCount = other.mCount;
    mChildren = std::move(other.mChildren);
    mObserver = other.mObserver;
    // other is left with kAuto type, a zero union and null pointers, so clearing or destroying it
    // frees nothing that moved.
    other.mType = kAuto;
    other.mValue.mQword = 0;
    other.mBufferSize = 0;
    other.mTemplate = _null;
    other.mCount = _null;
    other.mObserver = _null;
    other.mNumericKey = 0.0;
    other.mHasNumericKey = 0;
}

void Variable::DeepCopyInto(Variable& target) const
{
    target.mName = mName;
    // The type is set before SetString or SetBuffer below, so their type assertions hold on the
    // target.
    target.mType = mType;
    target.mValue = mValue;
    target.mBufferSize = mBufferSize;
    if (!IsArray() && BaseTypeOf() == kString)
    {
        // The bitwise-copied pointer is nulled first; otherwise SetString would release the
        // source's text from the target.
        target.mValue.mText = _null;
        target.SetString(GetString());
    }
    else if (!IsArray() && BaseTypeOf() == kBuffer)
    {
        target.mValue.mBytes = _null;
        target.mBufferSize = 0;
        target.SetBuffer(mValue.mBytes, mBufferSize);
    }
    target.mNumericKey = mNumericKey;
    target.mHasNumericKey = mHasNumericKey;
    target.mObserver = mObserver;
    // The count, the template and each child are copied recursively into new variables, so the
    // copy shares no heap memory with the source.
    if (mCount != _null)
    {
        target.mCount = new Variable();
        mCount->DeepCopyInto(*target.mCount);
    }
    if (mTemplate != _null)
    {
        target.mTemplate = new Variable();
        mTemplate->DeepCopyInto(*target.mTemplate);
    }
    target.mChildren.Reserve(mChildren.Length());
    for (const Variable* child : mChildren)
    {
        Variable* copy = new Variable();
        child->DeepCopyInto(*copy);
        target.mChildren.Add(copy);
    }
}

void Variable::CopyFrom(const Variable& other)
{
    if (this == &other || RefuseSharedEmpty())
        return;
    if (other.mObserver != _null)
        other.mObserver(const_cast<Variable*>(&other), 0);
    // Copy first: `other` may live inside this tree, and clearing would
    // free it before it is read.
    Variable copy;
    other.DeepCopyInto(copy);
    Clear();
    TakeFrom(copy);
}

void Variable::SetName(const _char* name)
{
    if (RefuseSharedEmpty())
        return;
    mName.Assign(name);
}

void Variable::SetNumericKey(double key)
{
    if (RefuseSharedEmpty())
        return;
    mNumericKey = key;
    mHasNumericKey = 1;
}

void Variable::SetBool(bool value)
{
    if (RefuseSharedEmpty() || !NIMBO_ASSERT(BaseTypeOf() == kBool && !IsArray()))
        return;
    // Zeroing the whole union first keeps the unused bytes at zero.
    mValue.mQword = 0;
    mValue.mByte = value ? 1 : 0;
}

void Variable::SetInteger(_qword value)
{
    // Arrays are ignored. Stores are cut to the type's width, so 300 stored into a UChar keeps 44.
    if (RefuseSharedEmpty() || IsArray())
        return;
    mValue.mQword = 0;
    switch (BaseTypeOf())
    {
    case kBool:
        mValue.mByte = value != 0 ? 1 : 0;
        break;
    case kChar:
    case kUChar:
        mValue.mByte = static_cast<_byte>(value);
        break;
    case kWChar:
    case kShort:
    case kUShort:
        mValue.mWord = static_cast<_word>(value);
        break;
    case kInt:
    case kUInt:
        mValue.mDword = static_cast<_dword>(value);
        break;
    case kInt64:
    case kUInt64:
    case kFunction:
        mValue.mQword = value;
        break;
    case kFloat:
        // The value is read as signed, so 0xFFFFFFFFFFFFFFFF stores -1.0, not about 1.8e19.
        mValue.mFloat = static_cast<float>(static_cast<std::int64_t>(value));
        break;
    case kDouble:
        mValue.mDouble = static_cast<double>(static_cast<std::int64_t>(value));
        break;
    default:
        NIMBO_ASSERT_TEXT(false, u"integer store into a non-numeric variable");
        break;
    }
}

void Variable::SetFloat(float value)
{
    SetDouble(value);
}

void Variable::SetDouble(double value)
{
    if (RefuseSharedEmpty() || IsArray())
        return;
    // UInt and UInt64 both go through ClampToUInt32, so even a UInt64 is capped at 0xFFFFFFFF.
    // Other types take ClampToInt32: 3.9 into an Int stores 3, 1e300 stores 2147483647, and
    // non-numeric types reach SetInteger's assertion.
    switch (BaseTypeOf())
    {
    case kFloat:
        mValue.mQword = 0;
        mValue.mFloat = static_cast<float>(value);
        break;
    case kDouble:
        mValue.mDouble = value;
        break;
    case kUInt:
    case kUInt64:
        SetInteger(ClampToUInt32(value));
        break;
    default:
        SetInteger(static_cast<_qword>(static_cast<std::int64_t>(ClampToInt32(value))));
        break;
    }
}

const _char* Variable::GetString() const
{
    // Never null: arrays, non-strings and unset strings all read as "".
    if (IsArray() || BaseTypeOf() != kString || mValue.mText == _null)
        return u"";
    return mValue.mText;
}

void Variable::SetString(const _char* text, int count)
{
    if (RefuseSharedEmpty() || !NIMBO_ASSERT(BaseTypeOf() == kString && !IsArray()))
        return;
    // A negative count means the text is measured up to its terminator.
    if (count < 0)
        count = WideString::TextLength(text);
    _char* copy = _null;
    // Null or empty text stores a null pointer, which GetString reads back as "".
    if (text != _null && count > 0)
    {
        copy = static_cast<_char*>(HeapAllocate(sizeof(_char) * (static_cast<std::size_t>(count) + 1)));
        // On a failed allocation the previous text is kept.
        if (copy == _null)
            return;
        std::memcpy(copy, text, sizeof(_char) * count);
        copy[count] = 0;
    }
    HeapRelease(mValue.mText);
    mValue.mText = copy;
}

void Variable::SetBuffer(const void* bytes, int count)
{
    if (RefuseSharedEmpty() || !NIMBO_ASSERT(BaseTypeOf() == kBuffer && !IsArray()))
        return;
    _byte* copy = _null;
    if (bytes != _null && count > 0)
    {
        copy = static_cast<_byte*>(HeapAllocate(static_cast<std::size_t>(count)));
        // On a failed allocation the previous buffer and size are kept.
        if (copy == _null)
            return;
        std::memcpy(copy, bytes, static_cast<std::size_t>(count));
    }
    else
    {
        // A null pointer or a non-positive count stores an empty buffer of size 0.
        count = 0;
    }
    HeapRelease(mValue.mBytes);
    mValue.mBytes = copy;
    mBufferSize = count;
}

void Variable::SetObject(void* object)
{
    if (RefuseSharedEmpty() || !NIMBO_ASSERT(BaseTypeOf() == kObject && !IsArray()))
        return;
    mValue.mPointer = object;
}

void Variable::SetFunction(int reference)
{
    if (RefuseSharedEmpty() || !NIMBO_ASSERT(BaseTypeOf() == kFunction && !IsArray()))
        return;
    // Sign-extended, so AsInt64 returns the reference unchanged; -1 stays -1.
    mValue.mQword = static_cast<_qword>(static_cast<std::int64_t>(reference));
}

// Each integer type is read with its own width and signedness, so a UChar
// 200 reads as 200 and a Char -1 as -1.
std::int64_t Variable::AsInt64() const
{
    if (IsArray())
        return 0;
    switch (BaseTypeOf())
    {
    case kBool:
    case kUChar:
        return mValue.mByte;
    case kChar:
        return static_cast<std::int8_t>(mValue.mByte);
    case kShort:
        return static_cast<std::int16_t>(mValue.mWord);
    case kWChar:
    case kUShort:
        return mValue.mWord;
    case kInt:
        return static_cast<std::int32_t>(mValue.mDword);
    case kUInt:
        return mValue.mDword;
    case kInt64:
    case kUInt64:
    case kFunction:
        return static_cast<std::int64_t>(mValue.mQword);
    case kFloat:
        // Floating values go through the 32-bit clamp here too, so 5e9 reads as 2147483647.
        return ClampToInt32(mValue.mFloat);
    case kDouble:
        return ClampToInt32(mValue.mDouble);
    default:
        return 0;
    }
}

_qword Variable::AsUInt64() const
{
    if (!IsArray() && BaseTypeOf() == kFloat)
        return ClampToUInt32(mValue.mFloat);
    if (!IsArray() && BaseTypeOf() == kDouble)
        return ClampToUInt32(mValue.mDouble);
    return static_cast<_qword>(AsInt64());
}

int Variable::AsInt() const
{
    // Keeps the low 32 bits: an Int64 0x100000005 reads as 5.
    return static_cast<int>(static_cast<_dword>(AsInt64()));
}

double Variable::AsDouble() const
{
    if (!IsArray() && BaseTypeOf() == kFloat)
        return mValue.mFloat;
    if (!IsArray() && BaseTypeOf() == kDouble)
        return mValue.mDouble;
    // Converted as unsigned, so values above 2^63 stay positive.
    if (!IsArray() && BaseTypeOf() == kUInt64)
        return static_cast<double>(mValue.mQword);
    return static_cast<double>(AsInt64());
}

Variable& Variable::ChildAt(int index) const
{
    // An index out of range returns the shared Empty instead of failing.
    if (index < 0 || index >= mChildren.Length())
        return Empty();
    return *mChildren[index];
}

Variable* Variable::FindChildNamed(const _char* name, int length) const
{
    for (Variable* child : mChildren)
    {
        // Exact, case-sensitive match of `length` units, so `name` need not be terminated. The
        // first child in order wins, which hides later duplicates.
        if (child->mName.Length() == length &&
            std::memcmp(child->mName.Text(), name, sizeof(_char) * static_cast<std::size_t>(length)) == 0)
            return child;
    }
    return _null;
}

Variable& Variable::Find(const _char* path) const
{
    if (path == _null)
        return Empty();
    return FindIn(path, WideString::TextLength(path));
}

Variable& Variable::FindIn(const _char* path, int length) const
{
    if (length <= 0)
        return Empty();

    // Only arrays take "[n]". For "[2].x" on a three-element array, the index is 2, the "." after
    // "]" is skipped, and "x" is searched inside element 2.
    if (IsArray() && path[0] == u'[')
    {
        int position = 1;
        _qword index = 0;
        bool digits = false;
        while (position < length && path[position] >= u'0' && path[position] <= u'9')
        {
            // Stop growing on absurd indexes instead of overflowing.
            if (index < 0x7FFFFFFF)
                index = index * 10 + (path[position] - u'0');
            digits = true;
            ++position;
        }
        // "[]", "[1" and "[a]" all give Empty.
        if (!digits || position >= length || path[position] != u']')
            return Empty();
        ++position;
        // Combined with the cap above, this check keeps the int cast below in range.
        if (index >= static_cast<_qword>(mChildren.Length()))
            return Empty();
        Variable& element = *mChildren[static_cast<int>(index)];
        if (position < length && path[position] == u'.')
            ++position;
        if (position >= length)
            return element;
        return element.FindIn(path + position, length - position);
    }

    // For "pos.x", split is 3 and rest is 4. For "a[1]", split and rest are both 1, so the match's
    // own FindIn parses the brackets.
    int split = 1;
    while (split < length && !IsSeparator(path[split]))
        ++split;
    int rest = split;
    if (rest < length && path[rest] == u'.')
        ++rest;

    const Variable* scope = this;
    Variable* match = FindChildNamed(path, split);
    // When no own child matches, a struct array searches its template, so "arr.x" reaches the
    // template's "x" rather than an element's.
    if (match == _null && mTemplate != _null)
    {
        match = mTemplate->FindChildNamed(path, split);
        scope = mTemplate;
    }
    // A lone "#" falls back to the count only when no child is named "#".
    if (match == _null && mCount != _null && split == 1 && path[0] == u'#')
        match = mCount;
    (void)scope;
    if (match == _null)
        return Empty();
    if (rest >= length)
        return *match;
    // "a.b" and "a[1]" continue inside the match; a dangling "." ends here.
    return match->FindIn(path + rest, length - rest);
}

Variable& Variable::AddChild(const _char* name, _dword type)
{
    // Only arrays and structs take children; anything else gives Empty.
    if (RefuseSharedEmpty() || !(IsArray() || BaseTypeOf() == kStruct))
        return Empty();
    Variable* child = new Variable(name, type);
    mChildren.Add(child);
    return *child;
}

Variable& Variable::AddMember(const _char* name, int length, _dword type)
{
    if (IsSharedEmpty())
        return Empty();
    WideString leaf(name, length);
    // The member is added to each existing element that lacks it and to the template, so later
    // elements carry it too. The template's member is returned, and an existing member keeps its
    // type.
    if (IsArray())
    {
        if (!NIMBO_ASSERT_TEXT(mTemplate != _null, u"subvar.mTemplate != _null"))
            return Empty();
        for (Variable* element : mChildren)
        {
            if (element->FindChildNamed(leaf.Text(), leaf.Length()) == _null)
                element->AddChild(leaf.Text(), type);
        }
        Variable* existing = mTemplate->FindChildNamed(leaf.Text(), leaf.Length());
        if (existing != _null)
            return *existing;
        return mTemplate->AddChild(leaf.Text(), type);
    }
    if (BaseTypeOf() != kStruct)
        return Empty();
    Variable* existing = FindChildNamed(leaf.Text(), leaf.Length());
    if (existing != _null)
        return *existing;
    return AddChild(leaf.Text(), type);
}

Variable& Variable::GetOrAdd(const _char* path, _dword type)
{
    if (path == _null || path[0] == 0 || IsSharedEmpty())
        return Empty();
    WideString full(path);
    // Splits at the last dot. For "a.b.c" on an empty struct, Find("a.b") fails, so GetOrAdd
    // creates "a" and then "b" as structs before adding "c".
    int dot = full.FindLastChar(u'.');
    if (dot < 0)
        return AddMember(full.Text(), full.Length(), type);
    WideString parentPath(full.Text(), dot);
    const _char* leaf = full.Text() + dot + 1;
    int leafLength = full.Length() - dot - 1;
    // A trailing dot names no member and gives Empty.
    if (leafLength == 0)
        return Empty();
    Variable* parent = &Find(parentPath.Text());
    if (parent->IsSharedEmpty())
    {
        // A leading dot, as in ".x", leaves no parent to create.
        if (parentPath.IsEmpty())
            return Empty();
        parent = &GetOrAdd(parentPath.Text(), kStruct);
    }
    return parent->AddMember(leaf, leafLength, type);
}

void Variable::AddElements(int count)
{
    if (RefuseSharedEmpty() || !IsArray())
        return;
    for (int i = 0; i < count; ++i)
    {
        // Elements are named after their index: "[0]", "[1]" and so on.
        WideString name = StringFormatter::FormatString(u"[%d]", mChildren.Length());
        Variable* element;
        // Struct-array elements copy the template with all its members; other arrays get new
        // scalars of their base type.
        if (mTemplate != _null)
        {
            element = new Variable(*mTemplate);
            element->mName = name;
        }
        else
        {
            element = new Variable(name.Text(), BaseTypeOf());
        }
        mChildren.Add(element);
        // The count is kept equal to the element count after each addition, provided it is an Int
        // or UInt. A count of 0 or less adds nothing.
        if (mCount != _null && (mCount->BaseTypeOf() == kInt || mCount->BaseTypeOf() == kUInt))
            mCount->SetInteger(static_cast<_qword>(mChildren.Length()));
    }
}

} // namespace Nimbo
