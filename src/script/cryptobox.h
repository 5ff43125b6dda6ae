#pragma once

#include <string>

// Message digests and HMACs by the names scripts written for a Java host
// give them (java.security.MessageDigest and javax.crypto.Mac names, as
// hutool-crypto passes them on), computed by OpenSSL's libcrypto. Bytes in
// and out are held in std::string. Stateless; safe to call from several
// threads at once.
class CryptoBox {
public:
    // MessageDigest.getInstance(algorithm).digest(bytes). Names, in any
    // case: MD5; SHA-1 (SHA1, SHA); SHA-224, SHA-256, SHA-384, SHA-512 (also
    // without the hyphen); SHA-512/224, SHA-512/256; SHA3-224, SHA3-256,
    // SHA3-384, SHA3-512; SM3. Any other name throws std::invalid_argument.
    static std::string digest(const std::string& bytes, const std::string& algorithm);

    // Mac.getInstance(algorithm) keyed with `key`, over the bytes. Names, in
    // any case: HmacMD5, HmacSHA1, HmacSHA224, HmacSHA256, HmacSHA384,
    // HmacSHA512, HmacSHA512/224, HmacSHA512/256, HmacSHA3-224 … HmacSHA3-512,
    // HmacSM3. A bare digest name ("SHA256") is no MAC name to Java or to
    // hutool's HMac, so it throws std::invalid_argument here too, as does an
    // empty key (Java's SecretKeySpec refuses one).
    static std::string hmac(const std::string& bytes, const std::string& algorithm,
                            const std::string& key);
};
