#pragma once

#include <memory>
#include <string>

typedef struct evp_cipher_st EVP_CIPHER;

// A symmetric cipher the way scripts written for a Java host create one
// (javax.crypto.Cipher through hutool-crypto's SymmetricCrypto), run by
// OpenSSL's libcrypto. Bytes in and out are held in std::string.
//
// The transformation is "ALG" or "ALG/MODE/PADDING", names in any case:
//   ALG      AES; DES; DESede (also TripleDES).
//   MODE     ECB, CBC, CFB (the cipher's whole block: CFB128 for AES, CFB64
//            for DES and DESede, also accepted by those names), CFB8, OFB
//            (OFB128 / OFB64), CTR (AES only: libcrypto has no DES in CTR).
//   PADDING  PKCS5Padding and PKCS7Padding (the same here); ZeroPadding
//            (hutool's: zeros up to a whole block on encrypt unless the data
//            already fills whole blocks, every trailing zero removed on
//            decrypt when the result fills whole blocks); NoPadding.
// "ALG" alone is Java's default, ALG/ECB/PKCS5Padding. PKCS5Padding pads
// in CFB and OFB as well (to the cipher's block); CTR takes no padding but
// ZeroPadding, as in Java.
//
// Keys as Java's key classes take them: AES 16, 24 or 32 bytes exactly; DES
// at least 8 bytes, of which the first 8 count (DESKeySpec); DESede at least
// 24 bytes, of which the first 24 count (DESedeKeySpec). A 16-byte DESede
// key (K1 K2 K1) is refused, as hutool refuses it ("Wrong key size"). An
// empty IV means none; an IV must be one block long (16 bytes for AES, 8
// for DES and DESede), and ECB takes none.
//
// A mode that needs an IV and got none does what Java's providers do
// under hutool, which passes no parameters then: encrypt makes a random IV
// (so the result cannot be decrypted: the IV is not kept, as hutool keeps
// none), decrypt throws std::invalid_argument("Parameters missing").
//
// Errors, with Java's messages: a transformation, key or IV Java would
// refuse throws std::invalid_argument from the constructor; data of the
// wrong length for the mode and padding, or bad padding, throws
// std::runtime_error from encrypt/decrypt.
//
// DES needs OpenSSL 3's legacy provider: the first DES cipher loads it (and
// the default provider beside it) once for the process; where it cannot be
// loaded, constructing a DES cipher throws std::runtime_error. DESede is in
// the default provider.
//
// Immutable after construction; copies share the fetched cipher; encrypt
// and decrypt may run on several threads at once.
class SymmetricCipher {
public:
    SymmetricCipher(const std::string& transformation, const std::string& key,
                    const std::string& iv = std::string());

    std::string encrypt(const std::string& bytes) const;
    std::string decrypt(const std::string& bytes) const;

    // The block size of the algorithm: 16 for AES, 8 for DES and DESede.
    size_t blockSize() const { return m_blockSize; }

private:
    enum class Algorithm { Aes, Des, DesEde };
    enum class Mode { Ecb, Cbc, Cfb, Cfb8, Ofb, Ctr };
    enum class Padding { Pkcs5, Zero, None };

    void parseTransformation(const std::string& transformation);
    void takeKey(const std::string& key);
    void takeIv(const std::string& iv);
    void fetchCipher();
    bool needsIv() const { return m_mode != Mode::Ecb; }
    // ECB and CBC work on whole blocks; the other modes are streams.
    bool isBlockMode() const { return m_mode == Mode::Ecb || m_mode == Mode::Cbc; }
    std::string padded(const std::string& bytes) const;
    std::string unpadded(std::string bytes) const;
    void checkDecryptLength(size_t length) const;
    std::string run(const std::string& bytes, const std::string& iv, bool encrypting) const;

    std::string m_transformation;
    Algorithm m_algorithm = Algorithm::Aes;
    Mode m_mode = Mode::Ecb;
    Padding m_padding = Padding::Pkcs5;
    size_t m_blockSize = 16;
    std::string m_key;
    std::string m_iv;
    std::shared_ptr<EVP_CIPHER> m_cipher;
};
