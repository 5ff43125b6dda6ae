#include "script/cryptobox.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace {

struct DigestName {
    const char* javaName;     // upper case
    const char* opensslName;
};

constexpr DigestName DigestNames[] = {
    {"MD5", "MD5"},
    {"SHA", "SHA1"},
    {"SHA1", "SHA1"},
    {"SHA-1", "SHA1"},
    {"SHA224", "SHA2-224"},
    {"SHA-224", "SHA2-224"},
    {"SHA256", "SHA2-256"},
    {"SHA-256", "SHA2-256"},
    {"SHA384", "SHA2-384"},
    {"SHA-384", "SHA2-384"},
    {"SHA512", "SHA2-512"},
    {"SHA-512", "SHA2-512"},
    {"SHA-512/224", "SHA2-512/224"},
    {"SHA-512/256", "SHA2-512/256"},
    {"SHA3-224", "SHA3-224"},
    {"SHA3-256", "SHA3-256"},
    {"SHA3-384", "SHA3-384"},
    {"SHA3-512", "SHA3-512"},
    {"SM3", "SM3"},
};

// Java's MAC names are "Hmac" and the digest's name without its hyphen.
constexpr DigestName MacNames[] = {
    {"HMACMD5", "MD5"},
    {"HMACSHA1", "SHA1"},
    {"HMACSHA224", "SHA2-224"},
    {"HMACSHA256", "SHA2-256"},
    {"HMACSHA384", "SHA2-384"},
    {"HMACSHA512", "SHA2-512"},
    {"HMACSHA512/224", "SHA2-512/224"},
    {"HMACSHA512/256", "SHA2-512/256"},
    {"HMACSHA3-224", "SHA3-224"},
    {"HMACSHA3-256", "SHA3-256"},
    {"HMACSHA3-384", "SHA3-384"},
    {"HMACSHA3-512", "SHA3-512"},
    {"HMACSM3", "SM3"},
};

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

template <size_t N>
const char* opensslNameOf(const DigestName (&names)[N], const std::string& javaName) {
    const std::string upper = upperAscii(javaName);
    for (const DigestName& entry : names)
        if (upper == entry.javaName) return entry.opensslName;
    return nullptr;
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

}  // namespace

std::string CryptoBox::digest(const std::string& bytes, const std::string& algorithm) {
    const char* name = opensslNameOf(DigestNames, algorithm);
    if (name == nullptr) throw std::invalid_argument(algorithm + " MessageDigest not available");
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_digest(nullptr, name, nullptr, bytes.data(), bytes.size(), out, &length))
        throw std::runtime_error(algorithm + " digest failed in libcrypto");
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string CryptoBox::hmac(const std::string& bytes, const std::string& algorithm,
                            const std::string& key) {
    const char* digestName = opensslNameOf(MacNames, algorithm);
    if (digestName == nullptr) throw std::invalid_argument("Algorithm " + algorithm + " not available");
    if (key.empty()) throw std::invalid_argument("Empty key");

    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!context) throw std::runtime_error("HMAC not available in libcrypto");
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_MAC_init(context.get(), bytesOf(key), key.size(), params) ||
        !EVP_MAC_update(context.get(), bytesOf(bytes), bytes.size()) ||
        !EVP_MAC_final(context.get(), out, &length, sizeof out))
        throw std::runtime_error(algorithm + " failed in libcrypto");
    return std::string(reinterpret_cast<const char*>(out), length);
}
