/*
 * Checks the chain that decides whether an update package is accepted: strict Base64 decoding, the
 * length of keys and signatures, and the signature over the package bytes. Keys made at run time
 * sign the data, so no fixed key is needed. The last test runs the release script as a separate
 * process and passes its printed output to the same verification, which ties the script's format
 * to the decoder's.
 */
#include "ui/update_signature.h"
#include "support/release_key.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Stops at the first step that fails, so false can mean an undecodable key, an undecodable
// signature or a mismatch.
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
    // These pointers lead into the strings of words, which must not grow or change until the spawn
    // has been made.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is standard output; an existing file is emptied first, so no earlier output can
    // be read back.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // The error number is the return value, and the path is used as given, without a search
    // through PATH.
    int result = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return -1;
    int status = 0;
    // A tool ended by a signal has no exit status, so it counts as -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Without a newline, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
} // namespace

TEST(UpdateSignature, Base64IsStrict)
{
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"}};
    for (auto [text, expected] : good)
    {
        // Filled beforehand to show that decoding replaces the old content, even with nothing for
        // the empty text.
        std::vector<uint8_t> bytes = {1, 2, 3};
        EXPECT_TRUE(DecodeBase64(text, bytes)) << text;
        EXPECT_EQ(bytes, Bytes(expected)) << text;
    }
    // Besides bad padding, whitespace and the URL alphabet, unused bits must be zero: the h in
    // "Zh==" is 33, binary 100001, and its last four bits belong to no byte.
    for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg==Zm9v",
                            "Zm9v===="})
    {
        // A refused text leaves the output as it was.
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
    // 64 bytes take 22 groups of four characters, padding included.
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
    // The replacement is another valid Base64 character, so the text still decodes and the refusal
    // comes from the verification itself.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Verify(key.PublicKeyBase64(), flipped, package));

    // Keys and signatures of the wrong length are no keys and signatures.
    UpdatePublicKey decodedKey;
    UpdateSignature decodedSignature;
    EXPECT_FALSE(DecodeUpdatePublicKey("", decodedKey));
    // This is well-formed Base64 of 31 bytes, so its length alone rules it out.
    EXPECT_FALSE(DecodeUpdatePublicKey(ReleaseKey::Base64(reinterpret_cast<const unsigned char*>("0123456789abcdef0123456789abcde"), 31), decodedKey));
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
    // The values wrap at 256 and include zeros and newlines, so a tool treating the package as
    // text would sign something else.
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 7);
    std::string packagePath = dir.Write("quillmarsh.zip", package);

    ASSERT_EQ(RunSignTool({keyPath, packagePath}, dir.File("signature.txt")), 0);
    std::string signature = FirstLine(TempDir::Read(dir.File("signature.txt")));
    EXPECT_TRUE(Verify(key.PublicKeyBase64(), signature, package));

    ASSERT_EQ(RunSignTool({"--public-key", keyPath}, dir.File("public.txt")), 0);
    EXPECT_EQ(FirstLine(TempDir::Read(dir.File("public.txt"))), key.PublicKeyBase64());

    // A missing argument or package file must show in the exit status.
    EXPECT_NE(RunSignTool({keyPath}, dir.File("usage.txt")), 0);
    EXPECT_NE(RunSignTool({keyPath, dir.File("missing.zip")}, dir.File("missing.txt")), 0);
}
