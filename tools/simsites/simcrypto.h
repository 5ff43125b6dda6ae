#pragma once

#include <cstddef>
#include <string>

// The cryptography of the sites whose book sources sign their requests or
// decrypt chapters (moxiang, lanting, tingyu), done by OpenSSL's libcrypto.
// Texts are raw bytes. Each throws std::runtime_error when libcrypto fails.

// The MD5 digest of bytes as 32 lower-case hex digits, as sources' md5
// helpers write it.
std::string simMd5Hex(const std::string& bytes);

// bytes encrypted with AES in CBC mode and padded as PKCS #7 says (what
// Java names PKCS5Padding). key has 16, 24 or 32 bytes, iv 16; throws
// std::invalid_argument for other lengths.
std::string simAesCbcEncrypt(const std::string& bytes, const std::string& key,
                             const std::string& iv);

// Base64 of bytes (RFC 4648 alphabet, padded, on one line).
std::string simBase64(const std::string& bytes);

// count random bytes from libcrypto's generator as 2 * count lower-case hex
// digits.
std::string simRandomHex(size_t count);
