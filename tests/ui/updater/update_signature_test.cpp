#include "support/release_key.h"
#include "support/temp_dir.h"
#include "ui/updater/update_signature.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool Verify(const std::string& keyText, const std::string& signatureText, const std::string& data)
{
    UpdatePublicKey key;
    UpdateSignature signature;
    return DecodeUpdatePublicKey(keyText, key) && DecodeUpdateSignature(signatureText, signature) &&
           VerifyUpdateSignature(key, signature, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Runs the release tool with its standard output in a file; its exit status, or -1.
int RunSignTool(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    std::string tool = std::string(QM_SOURCE_DIR) + "/scripts/sign-package";
    std::vector<std::string> words = {tool};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int result = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::array<uint8_t, 32> FromHex(const char* hex)
{
    std::array<uint8_t, 32> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return bytes;
}

std::string Base64Of(const uint8_t* bytes, size_t size) { return ReleaseKey::Base64(bytes, size); }

// OpenSSL's own verdict, without the checks of the updater.
bool OpenSslVerifies(const UpdatePublicKey& key, const UpdateSignature& signature, const std::string& data)
{
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool valid = publicKey && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1 &&
                 EVP_DigestVerify(context, signature.data(), signature.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(publicKey);
    return valid;
}

// The eight points of small order: the identity, the point of order 2, two of order 4, four of
// order 8 (the test below shows each one forges signatures).
const char* const kSmallOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

// Encodings that are no point's one encoding: y at or past 2^255 - 19, a sign bit where x is 0,
// or a y with no point.
const char* const kMalformedPoints[] = {
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // y = p, which is 0
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // y = p + 1: the identity
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", // the same with a sign
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // y = 2^255 - 1
    "0100000000000000000000000000000000000000000000000000000000000080", // the identity with a sign
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", // order 2 with a sign
    "0200000000000000000000000000000000000000000000000000000000000000", // y = 2 is on no point
};

// S + L, the same signature in a second encoding that the verification equation still accepts.
UpdateSignature AddGroupOrder(UpdateSignature signature)
{
    const std::array<uint8_t, 32> order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i)
    {
        carry += signature[32 + i] + order[i];
        signature[32 + i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
    return signature;
}
} // namespace

TEST(UpdateSignature, Base64IsStrict)
{
    const std::pair<const char*, const char*> good[] = {{"", ""},        {"Zg==", "f"},          {"Zm8=", "fo"},
                                                        {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"}};
    for (auto [text, expected] : good)
    {
        std::vector<uint8_t> bytes = {1, 2, 3};
        EXPECT_TRUE(DecodeBase64(text, bytes)) << text;
        EXPECT_EQ(bytes, Bytes(expected)) << text;
    }
    for (const char* bad :
         {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg==Zm9v", "Zm9v===="})
    {
        std::vector<uint8_t> bytes = {7};
        EXPECT_FALSE(DecodeBase64(bad, bytes)) << bad;
        EXPECT_EQ(bytes, std::vector<uint8_t>{7}) << bad;
    }
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheirKey)
{
    ReleaseKey key;
    ReleaseKey otherKey;
    ASSERT_TRUE(key.IsValid() && otherKey.IsValid());
    std::string package = "PK\x03\x04 release bytes";
    std::string signature = key.Sign(package);
    ASSERT_EQ(signature.size(), 88u);

    EXPECT_TRUE(Verify(key.PublicKeyBase64(), signature, package));
    EXPECT_TRUE(Verify(key.PublicKeyBase64(), key.Sign(""), ""));

    std::string changed = package;
    changed[5] ^= 1;
    EXPECT_FALSE(Verify(key.PublicKeyBase64(), signature, changed));
    EXPECT_FALSE(Verify(key.PublicKeyBase64(), signature, package + "x"));
    EXPECT_FALSE(Verify(otherKey.PublicKeyBase64(), signature, package));
    EXPECT_FALSE(Verify(key.PublicKeyBase64(), otherKey.Sign(package), package));
    std::string flipped = signature;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Verify(key.PublicKeyBase64(), flipped, package));

    // Keys and signatures of the wrong length are no keys and signatures.
    UpdatePublicKey decodedKey;
    UpdateSignature decodedSignature;
    EXPECT_FALSE(DecodeUpdatePublicKey("", decodedKey));
    EXPECT_FALSE(DecodeUpdatePublicKey(
        ReleaseKey::Base64(reinterpret_cast<const unsigned char*>("0123456789abcdef0123456789abcde"), 31), decodedKey));
    EXPECT_FALSE(DecodeUpdatePublicKey(signature, decodedKey));
    EXPECT_FALSE(DecodeUpdateSignature(key.PublicKeyBase64(), decodedSignature));
    EXPECT_FALSE(DecodeUpdateSignature("", decodedSignature));
}

TEST(UpdateSignature, ReleaseToolSignsWhatTheUpdaterVerifies)
{
    TempDir dir;
    ReleaseKey key;
    ASSERT_TRUE(key.IsValid());
    std::string keyPath = dir.File("release-key.pem");
    ASSERT_TRUE(key.WritePrivateKeyPem(keyPath));
    std::string package(3000, '\0');
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 7);
    std::string packagePath = dir.Write("quillmarsh.zip", package);

    ASSERT_EQ(RunSignTool({keyPath, "v2.4.0", packagePath}, dir.File("signature.txt")), 0);
    std::string signature = FirstLine(TempDir::Read(dir.File("signature.txt")));
    const auto* bytes = reinterpret_cast<const uint8_t*>(package.data());
    UpdatePublicKey publicKey{};
    UpdateSignature decoded{};
    ASSERT_TRUE(DecodeUpdatePublicKey(key.PublicKeyBase64(), publicKey));
    ASSERT_TRUE(DecodeUpdateSignature(signature, decoded));
    EXPECT_TRUE(VerifyUpdatePackage(publicKey, decoded, "v2.4.0", bytes, package.size()));
    EXPECT_FALSE(VerifyUpdatePackage(publicKey, decoded, "v2.4.1", bytes, package.size()));
    EXPECT_FALSE(VerifyUpdatePackage(publicKey, decoded, "v2.4.0", bytes, package.size() - 1));
    EXPECT_EQ(UpdateSignedText("v2.4.0", bytes, 0),
              "quillmarsh-release-linux\nversion v2.4.0\nsha256 "
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");

    ASSERT_EQ(RunSignTool({"--public-key", keyPath}, dir.File("public.txt")), 0);
    EXPECT_EQ(FirstLine(TempDir::Read(dir.File("public.txt"))), key.PublicKeyBase64());

    EXPECT_NE(RunSignTool({keyPath}, dir.File("usage.txt")), 0);
    EXPECT_NE(RunSignTool({keyPath, packagePath}, dir.File("no-version.txt")), 0);
    EXPECT_NE(RunSignTool({keyPath, "v2.4.0", dir.File("missing.zip")}, dir.File("missing.txt")), 0);
    EXPECT_NE(RunSignTool({keyPath, "v2.4.0\nsha256 0", packagePath}, dir.File("two-lines.txt")), 0);
}

// A small-order key lets forged signatures (R of small order, S = 0) pass OpenSSL for a share of
// all packages; every such key, and every encoding that is not a point's one encoding, is no key.
TEST(UpdateSignature, SmallOrderAndMalformedKeysAreNoKeys)
{
    for (const char* hex : kSmallOrderPoints)
    {
        const UpdatePublicKey key = FromHex(hex);
        EXPECT_FALSE(IsUsableUpdatePublicKey(key)) << hex;
        UpdatePublicKey decoded{};
        EXPECT_FALSE(DecodeUpdatePublicKey(Base64Of(key.data(), key.size()), decoded)) << hex;

        int forged = 0;
        for (const char* rHex : kSmallOrderPoints)
        {
            UpdateSignature signature{};
            const std::array<uint8_t, 32> r = FromHex(rHex);
            std::copy(r.begin(), r.end(), signature.begin());
            for (int i = 0; i < 16; ++i)
            {
                const std::string package = "package " + std::to_string(i);
                forged += OpenSslVerifies(key, signature, package);
                EXPECT_FALSE(VerifyUpdateSignature(key, signature, reinterpret_cast<const uint8_t*>(package.data()),
                                                   package.size()))
                    << hex << " " << rHex << " " << package;
            }
        }
        EXPECT_GT(forged, 0) << hex << " forges nothing: not a small-order point";
    }
    for (const char* hex : kMalformedPoints)
    {
        const UpdatePublicKey key = FromHex(hex);
        EXPECT_FALSE(IsUsableUpdatePublicKey(key)) << hex;
        UpdatePublicKey decoded{};
        EXPECT_FALSE(DecodeUpdatePublicKey(Base64Of(key.data(), key.size()), decoded)) << hex;
    }
    for (int i = 0; i < 8; ++i)
    {
        ReleaseKey key;
        UpdatePublicKey decoded{};
        EXPECT_TRUE(DecodeUpdatePublicKey(key.PublicKeyBase64(), decoded));
    }
}

// A signature has one encoding: S below the group order, R a canonical point encoding.
TEST(UpdateSignature, NonCanonicalSignaturesAreRefused)
{
    ReleaseKey releaseKey;
    ASSERT_TRUE(releaseKey.IsValid());
    UpdatePublicKey key{};
    ASSERT_TRUE(DecodeUpdatePublicKey(releaseKey.PublicKeyBase64(), key));
    const std::string package = "PK\x03\x04 release bytes";
    UpdateSignature good{};
    ASSERT_TRUE(DecodeUpdateSignature(releaseKey.Sign(package), good));
    ASSERT_TRUE(VerifyUpdateSignature(key, good, reinterpret_cast<const uint8_t*>(package.data()), package.size()));

    UpdateSignature plusOrder = AddGroupOrder(good);
    UpdateSignature orderItself{};
    const std::array<uint8_t, 32> order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::copy(order.begin(), order.end(), orderItself.begin() + 32);
    UpdateSignature topBits = good;
    topBits[63] |= 0xe0;
    UpdateSignature malformedR = good;
    const std::array<uint8_t, 32> r = FromHex(kMalformedPoints[1]);
    std::copy(r.begin(), r.end(), malformedR.begin());
    for (const UpdateSignature& signature : {plusOrder, orderItself, topBits, malformedR})
    {
        EXPECT_FALSE(IsCanonicalUpdateSignature(signature));
        UpdateSignature decoded{};
        EXPECT_FALSE(DecodeUpdateSignature(Base64Of(signature.data(), signature.size()), decoded));
        EXPECT_FALSE(
            VerifyUpdateSignature(key, signature, reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    }
}
