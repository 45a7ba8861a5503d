// The engine's self-describing value: a named, typed scalar, text, byte run,
// object pointer or script-function reference, or a tree of named or indexed
// children. It carries values between native code, scripts and web pages.
//
// Paths address members: names separated by ".", indexes as "[n]", and "#"
// for an array's element count ("list.#", "a.b[3].c").
//
// Lookups never fail loudly: they give the shared empty Variable (see
// Empty()), which is read-only. Mutating operations called on it are refused
// with an assertion, so one careless caller cannot change what every later
// failed lookup returns. A Variable tree belongs to one thread at a time.
#pragma once

#include "Common/Array.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class Variable
{
public:
    // Base types (the low byte of the type).
    enum BaseType : _dword
    {
        kAuto = 0,
        kNil = 1,
        kBool = 2,
        kWChar = 3,
        kChar = 4,
        kShort = 5,
        kInt = 6,
        kInt64 = 7,
        kUChar = 8,
        kUShort = 9,
        kUInt = 10,
        kUInt64 = 11,
        kFloat = 12,
        kDouble = 13,
        kBuffer = 14,
        kString = 15,
        kObject = 16,
        kFunction = 17,
        kStruct = 128,
    };
    static constexpr _dword kArrayFlag = 0x100;

    // Told with 1 when the variable is cleared or destroyed, with 0 when
    // another variable copies from it.
    using Observer = void (*)(Variable* variable, int event);

    Variable() = default;
    Variable(const _char* name, _dword type);
    Variable(const Variable& other);
    Variable(Variable&& other) noexcept;
    Variable& operator=(const Variable& other);
    Variable& operator=(Variable&& other) noexcept;
    ~Variable();

    // The shared "no value" result of failed lookups.
    static Variable& Empty();
    bool IsSharedEmpty() const
    {
        return this == &Empty();
    }

    void Reset(const _char* name, _dword type);
    void Clear();
    // Deep copy; copying from a member of this tree is safe.
    void CopyFrom(const Variable& other);

    const WideString& Name() const
    {
        return mName;
    }
    void SetName(const _char* name);

    _dword Type() const
    {
        return mType;
    }
    _dword BaseTypeOf() const
    {
        return mType & 0xFF;
    }
    static bool TypeIsArray(_dword type)
    {
        return (type & kArrayFlag) != 0 || (type & 0xFFFF0000u) != 0;
    }
    bool IsArray() const
    {
        return TypeIsArray(mType);
    }
    bool IsStruct() const
    {
        return !IsArray() && BaseTypeOf() == kStruct;
    }
    // Auto with no children: nothing was stored here.
    bool IsEmpty() const
    {
        return mType == kAuto && mChildren.Length() == 0;
    }

    // Typed stores. Each sets the value bits of the matching base type and
    // does not change the type; a store that does not fit the type is an
    // assertion and is refused.
    void SetBool(bool value);
    void SetInteger(_qword value); // any integer base type (and WChar)
    void SetFloat(float value);
    void SetDouble(double value);
    // Only for String: replaces the text with a copy ("" is stored as none).
    void SetString(const _char* text, int count = -1);
    // Only for Buffer: replaces the bytes with a copy.
    void SetBuffer(const void* bytes, int count);
    void SetObject(void* object);
    void SetFunction(int reference);

    // Reads: the raw stored value of the matching type.
    bool GetBool() const
    {
        return mValue.mByte != 0;
    }
    // "" for a non-String or an empty text.
    const _char* GetString() const;
    const _byte* GetBufferData() const
    {
        return BaseTypeOf() == kBuffer && !IsArray() ? mValue.mBytes : _null;
    }
    int GetBufferSize() const
    {
        return BaseTypeOf() == kBuffer && !IsArray() ? mBufferSize : 0;
    }
    void* GetObject() const
    {
        return BaseTypeOf() == kObject && !IsArray() ? mValue.mPointer : _null;
    }
    int GetFunction() const
    {
        return BaseTypeOf() == kFunction && !IsArray() ? static_cast<int>(mValue.mQword) : 0;
    }

    // Numeric views (see the type table in the header comment of each).
    // Float/Double as themselves; String, Object, Struct 0; others their
    // 32-bit integer value.
    double AsDouble() const;
    // Float/Double truncated to 32 bits; String, Object, Struct 0; others the
    // low 32 bits.
    int AsInt() const;
    // Float/Double through a 32-bit integer, sign-extended; String, Object,
    // Struct 0; others the 64-bit value.
    std::int64_t AsInt64() const;
    // Float/Double through an unsigned 32-bit value; String, Object, Struct
    // 0; others the 64-bit value.
    _qword AsUInt64() const;

    // The child's key when it was stored under a number.
    double NumericKey() const
    {
        return mNumericKey;
    }
    bool HasNumericKey() const
    {
        return mHasNumericKey != 0;
    }
    void SetNumericKey(double key);

    void SetObserver(Observer observer)
    {
        mObserver = observer;
    }
    Observer GetObserver() const
    {
        return mObserver;
    }

    int ChildCount() const
    {
        return mChildren.Length();
    }
    // The index-th child, or the shared empty Variable when out of range.
    Variable& ChildAt(int index) const;
    // The element layout of an array of Struct; null otherwise.
    Variable* Template() const
    {
        return mTemplate;
    }
    // The "#" count child of an array; null otherwise.
    Variable* Count() const
    {
        return mCount;
    }

    Variable& Find(const _char* path) const;
    // Creates the missing parents as Struct and the leaf with `type`; an
    // existing member of that name is returned unchanged. Gives the shared
    // empty Variable when the parent cannot hold members.
    Variable& GetOrAdd(const _char* path, _dword type);
    // Arrays only: appends `count` elements (copies of the template when
    // there is one).
    void AddElements(int count);
    // Appends a new child (name, type) to a Struct or an array; gives the
    // shared empty Variable for other types.
    Variable& AddChild(const _char* name, _dword type);

private:
    void Construct(const _char* name, _dword type);
    void ReleaseValue();
    void DeepCopyInto(Variable& target) const;
    void TakeFrom(Variable& other);
    Variable* FindChildNamed(const _char* name, int length) const;
    Variable& FindIn(const _char* path, int length) const;
    Variable& AddMember(const _char* name, int length, _dword type);
    bool RefuseSharedEmpty() const;

    // mQword first: brace-initialising a union sets only its first member,
    // and every other view must read as zero too.
    union Value {
        _qword mQword;
        _byte mByte;
        _word mWord;
        _dword mDword;
        float mFloat;
        double mDouble;
        _char* mText;
        _byte* mBytes;
        void* mPointer;
    };

    WideString mName;
    _dword mType = kAuto;
    Value mValue = {0};
    int mBufferSize = 0;
    double mNumericKey = 0.0;
    _byte mHasNumericKey = 0;
    Variable* mTemplate = _null;
    Variable* mCount = _null;
    Array<Variable*> mChildren;
    Observer mObserver = _null;
};

} // namespace Nimbo
