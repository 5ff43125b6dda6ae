#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "script/bytecodec.h"
#include "script/cryptobox.h"

namespace {

std::string hexDigest(const std::string& bytes, const std::string& algorithm) {
    return ByteCodec::hexEncode(CryptoBox::digest(bytes, algorithm));
}

std::string hexHmac(const std::string& bytes, const std::string& algorithm, const std::string& key) {
    return ByteCodec::hexEncode(CryptoBox::hmac(bytes, algorithm, key));
}

}  // namespace

TEST(CryptoBoxDigest, KnownAnswersForEveryAlgorithm) {
    const struct {
        const char* algorithm;
        const char* data;
        const char* hex;
    } cases[] = {
        {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA-512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA-512/256", "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
        {"SHA3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"SM3", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hex, hexDigest(c.data, c.algorithm)) << c.algorithm << " " << c.data;
}

TEST(CryptoBoxDigest, JavasAliasesInAnyCaseNameTheSameDigest) {
    const std::string sha1 = hexDigest("abc", "SHA-1");
    for (const char* name : {"SHA1", "sha", "sha-1"}) EXPECT_EQ(sha1, hexDigest("abc", name)) << name;
    const std::string sha256 = hexDigest("abc", "SHA-256");
    for (const char* name : {"SHA256", "sha-256", "Sha256"}) EXPECT_EQ(sha256, hexDigest("abc", name)) << name;
    EXPECT_EQ(hexDigest("abc", "MD5"), hexDigest("abc", "md5"));
}

TEST(CryptoBoxDigest, UnknownNamesAreRefused) {
    for (const char* name : {"", "MD4", "SHA-999", "SHA_256", "HmacSHA256", " MD5"})
        EXPECT_THROW(CryptoBox::digest("abc", name), std::invalid_argument) << name;
}

TEST(CryptoBoxDigest, BinaryAndHugeInputs) {
    EXPECT_EQ("93b885adfe0da089cdf634904fd59f71", hexDigest(std::string(1, '\0'), "MD5"));
    // One million 'a': the long test vector of FIPS 180-2.
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", hexDigest(std::string(1000000, 'a'), "SHA-1"));
}

TEST(CryptoBoxHmac, KnownAnswersOfTheRfcsAndWellKnownOnes) {
    const std::string jefe = "Jefe", what = "what do ya want for nothing?";
    const std::string bigKey(131, '\xAA');
    const std::string bigKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const struct {
        const char* algorithm;
        std::string key;
        std::string data;
        const char* hex;
    } cases[] = {
        {"HmacMD5", jefe, what, "750c783e6ab0b503eaa86e310a5db738"},
        {"HmacSHA1", jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"HmacSHA224", jefe, what, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {"HmacSHA256", jefe, what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"HmacSHA384", jefe, what,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"HmacSHA512", jefe, what,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {"HmacSHA256", bigKey, bigKeyData, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"HmacSHA256", "key", "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
        {"HmacSHA256", "key", fox, "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
        {"HmacMD5", "key", fox, "80070713463e7749b90c2dc24911e275"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hex, hexHmac(c.data, c.algorithm, c.key)) << c.algorithm;
}

TEST(CryptoBoxHmac, NamesAreJavasMacNamesInAnyCase) {
    const std::string expected = hexHmac("data", "HmacSHA256", "key");
    EXPECT_EQ(expected, hexHmac("data", "hmacsha256", "key"));
    EXPECT_EQ(expected, hexHmac("data", "HMACSHA256", "key"));
    // Bare digest names are no MAC names for Java's Mac or hutool's HMac.
    for (const char* name : {"SHA256", "SHA-256", "MD5", "HmacSHA-256", "Hmac", "HmacSHA999", ""})
        EXPECT_THROW(CryptoBox::hmac("data", name, "key"), std::invalid_argument) << name;
}

TEST(CryptoBoxHmac, AnEmptyKeyIsRefusedAsSecretKeySpecRefusesIt) {
    try {
        CryptoBox::hmac("data", "HmacSHA256", "");
        FAIL() << "an empty key was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Empty key", e.what());
    }
}

TEST(CryptoBoxThreads, DigestsAndMacsFromManyThreadsAgree) {
    const std::string data(100000, 'x');
    const std::string digest = hexDigest(data, "SHA-256");
    const std::string mac = hexHmac(data, "HmacSHA1", "key");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (hexDigest(data, "SHA-256") != digest || hexHmac(data, "HmacSHA1", "key") != mac)
                    ++mismatches[t];
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(8, 0), mismatches);
}
