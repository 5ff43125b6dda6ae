// The script bridge's text, bytes and time helpers on any input. The first
// byte picks the helper, the rest feeds it; what a helper refuses it refuses
// with std::invalid_argument (ciphers also with std::runtime_error), and
// what it gives back holds:
//  - Base64 and hex decode to bytes that encode and decode to themselves;
//  - a charset decodes any bytes to well-formed UTF-8 and encodes any text;
//  - a cipher that takes a key and IV gives back what it encrypted;
//  - URL-decoding gives back what URL-encoding was given;
//  - a date pattern formats any instant at any offset;
//  - chapter numbers leave text without "第" as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzzsupport.h"
#include "script/bytecodec.h"
#include "script/chapternumbers.h"
#include "script/javatimeformat.h"
#include "script/symmetriccipher.h"

namespace {

const char* const Charsets[] = {"UTF-8", "GBK", "GB2312", "GB18030", "Big5", "ISO-8859-1",
                                "US-ASCII", "UTF-16", "UTF-16BE", "UTF-16LE"};
constexpr size_t CharsetCount = sizeof Charsets / sizeof Charsets[0];

const char* const Transformations[] = {
    "AES",
    "AES/CBC/PKCS5Padding",
    "AES/CBC/ZeroPadding",
    "AES/CFB/NoPadding",
    "AES/CFB8/PKCS7Padding",
    "AES/OFB/ZeroPadding",
    "AES/CTR/NoPadding",
    "DES/CBC/PKCS5Padding",
    "DES/ECB/ZeroPadding",
    "DESede/CBC/NoPadding",
    "DESede/OFB/PKCS5Padding",
};
constexpr size_t TransformationCount = sizeof Transformations / sizeof Transformations[0];

// Takes bytes off the front of the input.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t byte() {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    std::string bytes(size_t count) {
        count = count < m_size ? count : m_size;
        std::string taken(reinterpret_cast<const char*>(m_data), count);
        m_data += count;
        m_size -= count;
        return taken;
    }
    std::string rest() { return bytes(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
};

bool isWellFormedUtf8(const std::string& text) { return ByteCodec::decode(text, "UTF-8") == text; }

// A charset of the list most of the time, else a name from the input.
std::string charsetFrom(Input& input) {
    const uint8_t pick = input.byte();
    if (pick < 0xF0) return Charsets[pick % CharsetCount];
    return input.bytes(pick & 0x0F);
}

void base64(Input& input) {
    const int flags = input.byte() & 31;
    std::string bytes;
    try {
        bytes = ByteCodec::base64Decode(input.rest(), flags);
    } catch (const std::invalid_argument&) {
        return;
    }
    FUZZ_CHECK(ByteCodec::base64Decode(ByteCodec::base64Encode(bytes, flags), flags) == bytes);
}

void hex(Input& input) {
    const std::string text = input.rest();
    std::string bytes;
    try {
        bytes = ByteCodec::hexDecode(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    FUZZ_CHECK(bytes.size() * 2 == text.size());
    FUZZ_CHECK(ByteCodec::hexDecode(ByteCodec::hexEncode(bytes)) == bytes);
}

void charset(Input& input) {
    const std::string name = charsetFrom(input);
    const std::string bytes = input.rest();
    std::string text;
    try {
        text = ByteCodec::decode(bytes, name);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!ByteCodec::isSupportedCharset(name));
        return;
    }
    FUZZ_CHECK(isWellFormedUtf8(text));
    ByteCodec::encode(text, name);
    ByteCodec::encode(bytes, name);
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void cipher(Input& input) {
    const uint8_t pick = input.byte();
    const std::string transformation =
        pick < 0xF0 ? Transformations[pick % TransformationCount] : input.bytes(pick & 0x0F);
    const std::string key = input.bytes(input.byte() % 40);
    const std::string iv = input.bytes(input.byte() % 20);
    const std::string data = input.rest();
    const std::string lower = lowerAscii(transformation);
    try {
        const SymmetricCipher cipher(transformation, key, iv);
        try {
            cipher.decrypt(data);
        } catch (const std::runtime_error&) {
        } catch (const std::invalid_argument&) {
        }
        // Without an IV a mode that needs one encrypts with a random IV it
        // does not keep: nothing to decrypt with.
        if (iv.empty() && lower.find('/') != std::string::npos && lower.find("/ecb/") == std::string::npos)
            return;
        std::string sealed;
        try {
            sealed = cipher.encrypt(data);
        } catch (const std::runtime_error&) {
            return;  // a length NoPadding cannot take
        }
        const std::string opened = cipher.decrypt(sealed);
        // ZeroPadding takes the data's own trailing zeros too.
        if (lower.find("zeropadding") == std::string::npos) FUZZ_CHECK(opened == data);
    } catch (const std::invalid_argument&) {
    }
}

void url(Input& input) {
    const std::string name = charsetFrom(input);
    const std::string text = input.rest();
    const bool wellFormed = isWellFormedUtf8(text);
    try {
        const std::string decoded = ByteCodec::urlDecode(text, name);
        FUZZ_CHECK(!wellFormed || isWellFormedUtf8(decoded));
    } catch (const std::invalid_argument&) {
    }
    if (wellFormed) FUZZ_CHECK(ByteCodec::urlDecode(ByteCodec::urlEncode(text, "UTF-8"), "UTF-8") == text);
}

void timeFormat(Input& input) {
    int64_t millis = 0;
    const std::string instant = input.bytes(8);
    std::memcpy(&millis, instant.data(), instant.size());
    const uint8_t high = input.byte();
    const int offsetMinutes = static_cast<int16_t>(high << 8 | input.byte());
    try {
        JavaTimeFormat::format(millis, input.rest(), offsetMinutes);
    } catch (const std::invalid_argument&) {
    }
}

void chapterNumbers(Input& input) {
    const std::string text = input.rest();
    const std::string converted = ChapterNumbers::toNumChapter(text);
    if (text.find("第") == std::string::npos) FUZZ_CHECK(converted == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    switch (input.byte() % 7) {
    case 0: base64(input); break;
    case 1: hex(input); break;
    case 2: charset(input); break;
    case 3: cipher(input); break;
    case 4: url(input); break;
    case 5: timeFormat(input); break;
    default: chapterNumbers(input); break;
    }
    return 0;
}
