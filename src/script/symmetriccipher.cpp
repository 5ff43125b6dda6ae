#include "script/symmetriccipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> slashSeparatedFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        fields.push_back(upperAscii(trimmed(text.substr(start, slash - start))));
        if (slash == std::string::npos) return fields;
        start = slash + 1;
    }
}

// Single DES lives in OpenSSL 3's legacy provider. Loading any provider by
// hand stops libcrypto from loading the default one by itself, so the
// default provider is loaded too. Both are unloaded at exit, before
// libcrypto's own clean-up (registered earlier, so run later): a provider
// still held then is never freed, and its memory is lost.
OSSL_PROVIDER* DefaultProvider = nullptr;
OSSL_PROVIDER* LegacyProvider = nullptr;

void unloadProviders() {
    if (LegacyProvider != nullptr) OSSL_PROVIDER_unload(LegacyProvider);
    if (DefaultProvider != nullptr) OSSL_PROVIDER_unload(DefaultProvider);
    LegacyProvider = DefaultProvider = nullptr;
}

void loadLegacyProvider() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        DefaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        LegacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(unloadProviders);
    });
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes for an IV from libcrypto");
    return bytes;
}

const char* const BadPadding =
    "Given final block not properly padded. Such issues can arise if a bad key is used during "
    "decryption.";

}  // namespace

SymmetricCipher::SymmetricCipher(const std::string& transformation, const std::string& key,
                                 const std::string& iv)
    : m_transformation(transformation) {
    parseTransformation(transformation);
    takeKey(key);
    takeIv(iv);
    fetchCipher();
}

void SymmetricCipher::parseTransformation(const std::string& transformation) {
    const std::vector<std::string> fields = slashSeparatedFields(transformation);
    if (fields.size() != 1 && fields.size() != 3)
        throw std::invalid_argument("Invalid transformation format:" + transformation);
    const auto unsupported = [&] {
        return std::invalid_argument("Cannot find any provider supporting " + transformation);
    };

    const std::string& algorithm = fields[0];
    if (algorithm == "AES")
        m_algorithm = Algorithm::Aes, m_blockSize = 16;
    else if (algorithm == "DES")
        m_algorithm = Algorithm::Des, m_blockSize = 8;
    else if (algorithm == "DESEDE" || algorithm == "TRIPLEDES")
        m_algorithm = Algorithm::DesEde, m_blockSize = 8;
    else
        throw unsupported();
    if (fields.size() == 1) return;

    const std::string& mode = fields[1];
    const std::string wholeBlockBits = std::to_string(m_blockSize * 8);
    if (mode == "ECB")
        m_mode = Mode::Ecb;
    else if (mode == "CBC")
        m_mode = Mode::Cbc;
    else if (mode == "CFB" || mode == "CFB" + wholeBlockBits)
        m_mode = Mode::Cfb;
    else if (mode == "CFB8")
        m_mode = Mode::Cfb8;
    else if (mode == "OFB" || mode == "OFB" + wholeBlockBits)
        m_mode = Mode::Ofb;
    else if (mode == "CTR" && m_algorithm == Algorithm::Aes)
        m_mode = Mode::Ctr;
    else
        throw unsupported();

    const std::string& padding = fields[2];
    if (padding == "PKCS5PADDING" || padding == "PKCS7PADDING")
        m_padding = Padding::Pkcs5;
    else if (padding == "ZEROPADDING")
        m_padding = Padding::Zero;
    else if (padding == "NOPADDING")
        m_padding = Padding::None;
    else
        throw unsupported();
    if (m_mode == Mode::Ctr && m_padding == Padding::Pkcs5)
        throw std::invalid_argument("CTR mode must be used with NoPadding");
}

void SymmetricCipher::takeKey(const std::string& key) {
    switch (m_algorithm) {
    case Algorithm::Aes:
        if (key.empty()) throw std::invalid_argument("Empty key");
        if (key.size() != 16 && key.size() != 24 && key.size() != 32)
            throw std::invalid_argument("Invalid AES key length: " + std::to_string(key.size()) + " bytes");
        m_key = key;
        break;
    case Algorithm::Des:
        if (key.size() < 8) throw std::invalid_argument("Wrong key size");
        m_key = key.substr(0, 8);
        break;
    case Algorithm::DesEde:
        if (key.size() < 24) throw std::invalid_argument("Wrong key size");
        m_key = key.substr(0, 24);
        break;
    }
}

void SymmetricCipher::takeIv(const std::string& iv) {
    if (iv.empty()) return;
    if (!needsIv()) throw std::invalid_argument("ECB mode cannot use IV");
    if (iv.size() != m_blockSize)
        throw std::invalid_argument("Wrong IV length: must be " + std::to_string(m_blockSize) +
                                    " bytes long");
    m_iv = iv;
}

void SymmetricCipher::fetchCipher() {
    std::string name;
    switch (m_algorithm) {
    case Algorithm::Aes:
        name = "AES-" + std::to_string(m_key.size() * 8) + "-";
        break;
    case Algorithm::Des:
        loadLegacyProvider();
        name = "DES-";
        break;
    case Algorithm::DesEde:
        name = "DES-EDE3-";
        break;
    }
    static const char* const modeNames[] = {"ECB", "CBC", "CFB", "CFB8", "OFB", "CTR"};
    name += modeNames[static_cast<int>(m_mode)];

    m_cipher.reset(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr), EVP_CIPHER_free);
    if (m_cipher) return;
    if (m_algorithm == Algorithm::Des)
        throw std::runtime_error(
            "DES is not available: OpenSSL's legacy provider could not be loaded");
    throw std::runtime_error(name + " is not available in libcrypto");
}

std::string SymmetricCipher::encrypt(const std::string& bytes) const {
    const std::string plain = padded(bytes);
    return run(plain, needsIv() && m_iv.empty() ? randomBytes(m_blockSize) : m_iv, true);
}

std::string SymmetricCipher::decrypt(const std::string& bytes) const {
    if (needsIv() && m_iv.empty()) throw std::invalid_argument("Parameters missing");
    checkDecryptLength(bytes.size());
    return unpadded(run(bytes, m_iv, false));
}

std::string SymmetricCipher::padded(const std::string& bytes) const {
    const size_t rest = bytes.size() % m_blockSize;
    switch (m_padding) {
    case Padding::Pkcs5: {
        const size_t count = m_blockSize - rest;
        return bytes + std::string(count, static_cast<char>(count));
    }
    case Padding::Zero:
        return rest == 0 ? bytes : bytes + std::string(m_blockSize - rest, '\0');
    case Padding::None:
        if (isBlockMode() && rest != 0)
            throw std::runtime_error("Input length not multiple of " + std::to_string(m_blockSize) +
                                     " bytes");
        return bytes;
    }
    return bytes;
}

void SymmetricCipher::checkDecryptLength(size_t length) const {
    if (length % m_blockSize == 0) return;
    if (m_padding == Padding::Pkcs5)
        throw std::runtime_error("Input length must be multiple of " + std::to_string(m_blockSize) +
                                 " when decrypting with padded cipher");
    if (isBlockMode())
        throw std::runtime_error("Input length not multiple of " + std::to_string(m_blockSize) +
                                 " bytes");
}

std::string SymmetricCipher::unpadded(std::string bytes) const {
    if (bytes.empty() || bytes.size() % m_blockSize != 0) return bytes;
    if (m_padding == Padding::Zero) {
        const size_t last = bytes.find_last_not_of('\0');
        bytes.resize(last == std::string::npos ? 0 : last + 1);
    } else if (m_padding == Padding::Pkcs5) {
        const auto count = static_cast<unsigned char>(bytes.back());
        if (count < 1 || count > m_blockSize) throw std::runtime_error(BadPadding);
        const size_t start = bytes.size() - count;
        if (bytes.find_first_not_of(static_cast<char>(count), start) != std::string::npos)
            throw std::runtime_error(BadPadding);
        bytes.resize(start);
    }
    return bytes;
}

// Padding is ours (Java pads in CFB and OFB too, libcrypto only in ECB and
// CBC), so libcrypto's is off and every call passes whole blocks to the
// block modes.
std::string SymmetricCipher::run(const std::string& bytes, const std::string& iv, bool encrypting) const {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        !EVP_CipherInit_ex2(context.get(), m_cipher.get(), bytesOf(m_key),
                            iv.empty() ? nullptr : bytesOf(iv), encrypting ? 1 : 0, nullptr) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0))
        throw std::runtime_error(m_transformation + ": libcrypto cannot set the cipher up");

    std::string out(bytes.size() + m_blockSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    size_t written = 0;
    // EVP takes int lengths; whole blocks at a time keep the block modes fed.
    constexpr size_t chunk = (INT_MAX / 2) / 16 * 16;
    for (size_t done = 0; done < bytes.size();) {
        const size_t take = std::min(chunk, bytes.size() - done);
        int length = 0;
        if (!EVP_CipherUpdate(context.get(), o + written, &length, bytesOf(bytes) + done,
                              static_cast<int>(take)))
            throw std::runtime_error(m_transformation + ": libcrypto failed on the data");
        written += static_cast<size_t>(length);
        done += take;
    }
    int length = 0;
    if (!EVP_CipherFinal_ex(context.get(), o + written, &length))
        throw std::runtime_error(m_transformation + ": libcrypto failed on the data");
    written += static_cast<size_t>(length);
    out.resize(written);
    return out;
}
