// Arbitrary UTF-16 text through the digest-text reader and the key functions
// that take texts from downloads and resource names, with the round-trip
// properties they promise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/Digest.h"
#include "Common/WideString.h"

using namespace Nimbo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::vector<_char> text(size / 2 + 1, 0);
    std::memcpy(text.data(), data, size / 2 * 2);

    const Digest128 parsed = ParseDigestText(text.data());
    _char written[33];
    DigestText(parsed, written);
    if (!IsDigestText(written) || ParseDigestText(written) != parsed)
        __builtin_trap();

    // A text that is exactly 32 digits comes back as written, in lower case.
    if (IsDigestText(text.data()))
        for (int i = 0; i < 32; ++i)
        {
            _char unit = text[i] >= u'A' && text[i] <= u'F' ? static_cast<_char>(text[i] + 32) : text[i];
            if (unit != written[i])
                __builtin_trap();
        }

    WideString keyName(u"<");
    keyName.Append(text.data());
    if (ResourceKey(u"data", keyName.Text()) != parsed)
        __builtin_trap();
    (void)ResourceKey(u"data", text.data());

    const Digest128 key = KeyFromText(text.data());
    std::vector<_byte> bytes(data, data + size);
    const uint64_t offset = size > 0 ? data[0] : 0;
    ScrambleUnits(bytes.data(), bytes.size(), key, offset);
    ScrambleUnits(bytes.data(), bytes.size(), key, offset);
    if (size > 0 && std::memcmp(bytes.data(), data, size) != 0)
        __builtin_trap();
    (void)EngineDigest(&key, data, size, static_cast<int64_t>(size) + 7);
    return 0;
}
