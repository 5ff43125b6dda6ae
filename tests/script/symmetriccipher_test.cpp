#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "script/bytecodec.h"
#include "script/symmetriccipher.h"

namespace {

std::string hex(const std::string& bytes) { return ByteCodec::hexEncode(bytes); }
std::string bytes(const std::string& hexText) { return ByteCodec::hexDecode(hexText); }

// The message of the exception of type E the call throws; empty when it
// throws none.
template <typename E, typename Call>
std::string messageOf(Call call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return std::string();
}

const std::string Aes128Key = bytes("2b7e151628aed2a6abf7158809cf4f3c");
const std::string CountingIv = bytes("000102030405060708090a0b0c0d0e0f");
const std::string Block1 = bytes("6bc1bee22e409f96e93d7e117393172a");
const std::string Block2 = bytes("ae2d8a571e03ac9c9eb76fac45af8e51");

const char* const BadPadding =
    "Given final block not properly padded. Such issues can arise if a bad key is used during decryption.";

}  // namespace

// NIST SP 800-38A, FIPS 81 and SP 800-67 vectors, both ways.
TEST(SymmetricCipher, KnownAnswersOfTheStandards) {
    const struct {
        const char* transformation;
        std::string key;
        std::string iv;
        std::string plain;
        const char* cipherHex;
    } cases[] = {
        {"AES/ECB/NoPadding", Aes128Key, "", Block1 + Block2,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {"AES/ECB/NoPadding", bytes("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"), "", Block1,
         "bd334f1d6e45f25ff712a214571fa5cc"},
        {"AES/ECB/NoPadding", bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), "",
         Block1, "f3eed1bdb5d2a03c064b5a7e3db181f8"},
        {"AES/CBC/NoPadding", Aes128Key, CountingIv, Block1 + Block2,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"AES/CFB/NoPadding", Aes128Key, CountingIv, Block1 + Block2,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
        {"AES/CFB128/NoPadding", Aes128Key, CountingIv, Block1, "3b3fd92eb72dad20333449f8e83cfb4a"},
        {"AES/CFB8/NoPadding", Aes128Key, CountingIv, Block1 + Block2.substr(0, 2),
         "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
        {"AES/OFB/NoPadding", Aes128Key, CountingIv, Block1 + Block2,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"},
        {"AES/CTR/NoPadding", Aes128Key, bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), Block1 + Block2,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {"DES/ECB/NoPadding", bytes("133457799bbcdff1"), "", bytes("0123456789abcdef"), "85e813540f0ab405"},
        {"DES/CBC/NoPadding", bytes("0123456789abcdef"), bytes("1234567890abcdef"), "Now is the time for all ",
         "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {"DESede/ECB/NoPadding", bytes("0123456789abcdef23456789abcdef01456789abcdef0123"), "",
         "The qufck brown fox jump", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
        // Three equal keys make triple DES single DES.
        {"TripleDES/ECB/NoPadding", bytes("133457799bbcdff1133457799bbcdff1133457799bbcdff1"), "",
         bytes("0123456789abcdef"), "85e813540f0ab405"},
    };
    for (const auto& c : cases) {
        const SymmetricCipher cipher(c.transformation, c.key, c.iv);
        EXPECT_EQ(c.cipherHex, hex(cipher.encrypt(c.plain))) << c.transformation;
        EXPECT_EQ(hex(c.plain), hex(cipher.decrypt(bytes(c.cipherHex)))) << c.transformation;
    }
}

TEST(SymmetricCipher, Pkcs5PaddingIsAWholeBlockOfItsLengthAndComesOffAgain) {
    const SymmetricCipher padded("AES/ECB/PKCS5Padding", Aes128Key);
    const SymmetricCipher plain("AES/ECB/NoPadding", Aes128Key);
    EXPECT_EQ(plain.encrypt("hello" + std::string(11, '\x0B')), padded.encrypt("hello"));
    EXPECT_EQ(plain.encrypt(Block1 + std::string(16, '\x10')), padded.encrypt(Block1));
    EXPECT_EQ(plain.encrypt(std::string(16, '\x10')), padded.encrypt(""));
    EXPECT_EQ("hello", padded.decrypt(padded.encrypt("hello")));
    EXPECT_EQ("", padded.decrypt(padded.encrypt("")));
    EXPECT_EQ("", padded.decrypt(""));
    // PKCS7Padding is the same padding, and CFB and OFB are padded as well.
    EXPECT_EQ(padded.encrypt("hello"), SymmetricCipher("aes/ecb/pkcs7padding", Aes128Key).encrypt("hello"));
    EXPECT_EQ(16u, SymmetricCipher("AES/CFB/PKCS5Padding", Aes128Key, CountingIv).encrypt("hello").size());
    EXPECT_EQ(8u, SymmetricCipher("DES/OFB/PKCS5Padding", "12345678", "abcdefgh").encrypt("hello").size());
}

TEST(SymmetricCipher, AlgorithmAloneMeansEcbWithPkcs5Padding) {
    EXPECT_EQ(SymmetricCipher("AES/ECB/PKCS5Padding", Aes128Key).encrypt("hello"),
              SymmetricCipher("AES", Aes128Key).encrypt("hello"));
    EXPECT_EQ(SymmetricCipher("DES/ECB/PKCS5Padding", "12345678").encrypt("hello"),
              SymmetricCipher("des", "12345678").encrypt("hello"));
    EXPECT_EQ(SymmetricCipher("DESede/ECB/PKCS5Padding", std::string(24, 'k')).encrypt("hello"),
              SymmetricCipher("DESede", std::string(24, 'k')).encrypt("hello"));
}

TEST(SymmetricCipher, ZeroPaddingIsHutools) {
    const SymmetricCipher zero("AES/CBC/ZeroPadding", Aes128Key, CountingIv);
    const SymmetricCipher plain("AES/CBC/NoPadding", Aes128Key, CountingIv);
    EXPECT_EQ(plain.encrypt("hello" + std::string(11, '\0')), zero.encrypt("hello"));
    // Whole blocks get no padding at all, empty data stays empty.
    EXPECT_EQ(plain.encrypt(Block1), zero.encrypt(Block1));
    EXPECT_EQ("", zero.encrypt(""));
    EXPECT_EQ("hello", zero.decrypt(zero.encrypt("hello")));
    // Every trailing zero goes, the data's own as well.
    EXPECT_EQ("ab", zero.decrypt(zero.encrypt(std::string("ab\0\0", 4))));
    // The stream modes are padded to the block too, and CTR takes it.
    const SymmetricCipher ctr("AES/CTR/ZeroPadding", Aes128Key, CountingIv);
    EXPECT_EQ(16u, ctr.encrypt("hello").size());
    EXPECT_EQ("hello", ctr.decrypt(ctr.encrypt("hello")));
}

TEST(SymmetricCipher, StreamModesTakeAnyLengthWithoutPadding) {
    for (const char* transformation :
         {"AES/CTR/NoPadding", "AES/CFB/NoPadding", "AES/CFB8/NoPadding", "AES/OFB/NoPadding",
          "DES/CFB/NoPadding", "DESede/OFB64/NoPadding", "DESede/CFB8/NoPadding"}) {
        const bool aes = std::string(transformation).rfind("AES", 0) == 0;
        const SymmetricCipher cipher(transformation, aes ? Aes128Key : std::string(24, 'k'),
                                     aes ? CountingIv : std::string("ivivivIV"));
        for (size_t length : {0, 1, 5, 17, 100}) {
            const std::string data(length, 'd');
            const std::string sealed = cipher.encrypt(data);
            EXPECT_EQ(length, sealed.size()) << transformation;
            EXPECT_EQ(data, cipher.decrypt(sealed)) << transformation;
        }
    }
}

TEST(SymmetricCipher, KeysAreTakenAsJavasKeySpecsTakeThem) {
    // DESKeySpec and DESedeKeySpec use the first 8 and 24 bytes of a longer key.
    EXPECT_EQ(SymmetricCipher("DES", "12345678").encrypt("x"), SymmetricCipher("DES", "12345678rest").encrypt("x"));
    const std::string key24 = "0123456789abcdefghijklmn";
    EXPECT_EQ(SymmetricCipher("DESede", key24).encrypt("x"), SymmetricCipher("DESede", key24 + "rest").encrypt("x"));

    const struct {
        const char* transformation;
        std::string key;
        const char* message;
    } refused[] = {
        {"AES", "", "Empty key"},
        {"AES", std::string(15, 'k'), "Invalid AES key length: 15 bytes"},
        {"AES", std::string(17, 'k'), "Invalid AES key length: 17 bytes"},
        {"AES", std::string(64, 'k'), "Invalid AES key length: 64 bytes"},
        {"DES", std::string(7, 'k'), "Wrong key size"},
        {"DESede", std::string(16, 'k'), "Wrong key size"},  // no K1 K2 K1 form
        {"DESede", std::string(23, 'k'), "Wrong key size"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.message, messageOf<std::invalid_argument>([&] { SymmetricCipher(c.transformation, c.key); }))
            << c.transformation << " " << c.key.size();
}

TEST(SymmetricCipher, IvsMustFitTheMode) {
    const struct {
        const char* transformation;
        std::string key;
        std::string iv;
        const char* message;
    } refused[] = {
        {"AES/ECB/PKCS5Padding", Aes128Key, CountingIv, "ECB mode cannot use IV"},
        {"AES", Aes128Key, CountingIv, "ECB mode cannot use IV"},
        {"AES/CBC/PKCS5Padding", Aes128Key, "12345678", "Wrong IV length: must be 16 bytes long"},
        {"AES/CTR/NoPadding", Aes128Key, CountingIv + "x", "Wrong IV length: must be 16 bytes long"},
        {"DES/CBC/PKCS5Padding", "12345678", CountingIv, "Wrong IV length: must be 8 bytes long"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.message,
                  messageOf<std::invalid_argument>([&] { SymmetricCipher(c.transformation, c.key, c.iv); }))
            << c.transformation;
}

TEST(SymmetricCipher, WithoutAnIvEncryptUsesARandomOneAndDecryptIsRefused) {
    const SymmetricCipher cipher("AES/CBC/PKCS5Padding", Aes128Key);
    const std::string first = cipher.encrypt("hello"), second = cipher.encrypt("hello");
    EXPECT_EQ(16u, first.size());
    EXPECT_NE(first, second);
    EXPECT_EQ("Parameters missing", messageOf<std::invalid_argument>([&] { cipher.decrypt(first); }));
}

// Java has CFB64 for AES and DES in CTR; libcrypto has neither, so they are
// refused as clearly as what no one has.
TEST(SymmetricCipher, TransformationsWithoutACipherAreRefused) {
    const struct {
        const char* transformation;
        const char* message;
    } refused[] = {
        {"AES/CBC", "Invalid transformation format:AES/CBC"},
        {"AES/CBC/PKCS5Padding/x", "Invalid transformation format:AES/CBC/PKCS5Padding/x"},
        {"", "Cannot find any provider supporting "},
        {"RC4", "Cannot find any provider supporting RC4"},
        {"AES/XTS/NoPadding", "Cannot find any provider supporting AES/XTS/NoPadding"},
        {"AES/CFB64/NoPadding", "Cannot find any provider supporting AES/CFB64/NoPadding"},
        {"AES/CBC/FooPadding", "Cannot find any provider supporting AES/CBC/FooPadding"},
        {"DES/CTR/NoPadding", "Cannot find any provider supporting DES/CTR/NoPadding"},
        {"AES/CTR/PKCS5Padding", "CTR mode must be used with NoPadding"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.message,
                  messageOf<std::invalid_argument>([&] { SymmetricCipher(c.transformation, Aes128Key, CountingIv); }))
            << c.transformation;
}

TEST(SymmetricCipher, DataOfTheWrongLengthOrWithBadPaddingIsRefused) {
    const SymmetricCipher padded("AES/CBC/PKCS5Padding", Aes128Key, CountingIv);
    const SymmetricCipher plain("AES/CBC/NoPadding", Aes128Key, CountingIv);
    EXPECT_EQ("Input length must be multiple of 16 when decrypting with padded cipher",
              messageOf<std::runtime_error>([&] { padded.decrypt(std::string(15, 'x')); }));
    EXPECT_EQ("Input length not multiple of 16 bytes",
              messageOf<std::runtime_error>([&] { plain.encrypt(std::string(15, 'x')); }));
    EXPECT_EQ("Input length not multiple of 16 bytes",
              messageOf<std::runtime_error>([&] { plain.decrypt(std::string(17, 'x')); }));
    EXPECT_EQ("Input length not multiple of 8 bytes",
              messageOf<std::runtime_error>([&] { SymmetricCipher("DES/ECB/ZeroPadding", "12345678").decrypt("x"); }));
    // Last blocks whose padding is wrong: a zero, a count past the block,
    // counts that disagree.
    for (const std::string& lastBlock :
         {std::string(16, '\0'), std::string(15, 'a') + "\x11", std::string(14, 'a') + "\x03\x02",
          std::string(13, 'a') + "\x04\x03\x03"})
        EXPECT_EQ(BadPadding, messageOf<std::runtime_error>([&] { padded.decrypt(plain.encrypt(lastBlock)); }))
            << hex(lastBlock);
}

TEST(SymmetricCipher, HugeDataComesBack) {
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 >> 3);
    for (const char* transformation : {"AES/CBC/PKCS5Padding", "AES/CTR/NoPadding", "DESede/CBC/PKCS5Padding"}) {
        const bool aes = std::string(transformation).rfind("AES", 0) == 0;
        const SymmetricCipher cipher(transformation, aes ? Aes128Key : std::string(24, 'k'),
                                     aes ? CountingIv : std::string("ivivivIV"));
        EXPECT_EQ(data, cipher.decrypt(cipher.encrypt(data))) << transformation;
    }
}

TEST(SymmetricCipher, SharedByManyThreadsAndMadeOnManyThreads) {
    const SymmetricCipher shared("AES/CBC/PKCS5Padding", Aes128Key, CountingIv);
    const std::string data(10000, 'q');
    const std::string sealed = shared.encrypt(data);
    const std::string desSealed = SymmetricCipher("DES/CBC/PKCS5Padding", "12345678", "abcdefgh").encrypt(data);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                const SymmetricCipher des("DES/CBC/PKCS5Padding", "12345678", "abcdefgh");
                if (shared.encrypt(data) != sealed || shared.decrypt(sealed) != data ||
                    des.encrypt(data) != desSealed)
                    ++mismatches[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(8, 0), mismatches);
}
