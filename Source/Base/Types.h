// Basic types shared by the whole engine. This is the one header that looks at
// the target platform: code elsewhere tests NIMBO_WINDOWS / NIMBO_POSIX and only
// the platform folders may include system headers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define NIMBO_WINDOWS 1
#else
#define NIMBO_POSIX 1
#endif

namespace Nimbo
{

using _byte = std::uint8_t;
using _word = std::uint16_t;
using _dword = std::uint32_t;
using _qword = std::uint64_t;

// One UTF-16 code unit. All program text is made of these.
using _char = char16_t;

constexpr std::nullptr_t _null = nullptr;
constexpr bool _false = false, _true = true;

} // namespace Nimbo
