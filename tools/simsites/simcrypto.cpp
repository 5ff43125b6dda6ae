#include "simsites/simcrypto.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

std::string hexOf(const unsigned char* bytes, size_t count) {
    static const char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        hex += Digits[bytes[i] >> 4];
        hex += Digits[bytes[i] & 0x0F];
    }
    return hex;
}

const EVP_CIPHER* aesCbcFor(size_t keyBytes) {
    switch (keyBytes) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            throw std::invalid_argument("AES keys have 16, 24 or 32 bytes, not " +
                                        std::to_string(keyBytes));
    }
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

void check(int ok, const char* what) {
    if (ok != 1) throw std::runtime_error(std::string("libcrypto: ") + what + " failed");
}

}  // namespace

std::string simMd5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), "MD5");
    return hexOf(digest, length);
}

std::string simAesCbcEncrypt(const std::string& bytes, const std::string& key,
                             const std::string& iv) {
    const EVP_CIPHER* cipher = aesCbcFor(key.size());
    if (iv.size() != 16)
        throw std::invalid_argument("AES in CBC mode takes a 16-byte iv, not " +
                                    std::to_string(iv.size()));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context) throw std::runtime_error("libcrypto: no cipher context");
    check(EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytesOf(key), bytesOf(iv)),
          "AES set-up");
    // Padding adds up to one block.
    std::vector<unsigned char> out(bytes.size() + 16);
    int written = 0, last = 0;
    check(EVP_EncryptUpdate(context.get(), out.data(), &written, bytesOf(bytes),
                            static_cast<int>(bytes.size())),
          "AES encryption");
    check(EVP_EncryptFinal_ex(context.get(), out.data() + written, &last), "AES padding");
    return std::string(reinterpret_cast<const char*>(out.data()),
                       static_cast<size_t>(written + last));
}

std::string simBase64(const std::string& bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), bytesOf(bytes), static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

std::string simRandomHex(size_t count) {
    std::vector<unsigned char> bytes(count);
    check(RAND_bytes(bytes.data(), static_cast<int>(count)), "random bytes");
    return hexOf(bytes.data(), count);
}
