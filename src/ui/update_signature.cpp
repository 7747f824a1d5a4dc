/*
 * Decodes base64 keys and signatures into fixed-size arrays and checks an Ed25519 signature over a
 * block of bytes with OpenSSL. Both fixed-size decoders share one template, which accepts a text
 * only when it decodes to the array's exact length. Malformed input and OpenSSL failures alike
 * come back as false.
 */
#include "ui/update_signature.h"

#include <openssl/evp.h>

#include <cstring>

namespace
{
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

template <size_t N>
bool DecodeFixed(const std::string& text, std::array<uint8_t, N>& out)
{
    std::vector<uint8_t> bytes;
    if (!DecodeBase64(text, bytes) || bytes.size() != N)
        return false;
    std::memcpy(out.data(), bytes.data(), N);
    return true;
}
} // namespace

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    // At most two signs count as padding; a further "=" is left to the loop, where Base64Value
    // refuses it.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;

    std::vector<uint8_t> decoded;
    decoded.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int bitCount = 0;
    for (size_t i = 0; i < text.size() - padding; ++i)
    {
        int value = Base64Value(text[i]);
        if (value < 0)
            return false;
        // For "TWE=" the values 19, 22 and 4 give byte 77 with 6 left over, then byte 97 with 0
        // left over. "TWF=" ends with 1 left over and is refused.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            decoded.push_back(static_cast<uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    // Left-over bits must be zero, so every byte sequence has exactly one text.
    if (bits != 0)
        return false;
    bytes = std::move(decoded);
    return true;
}

bool DecodeUpdatePublicKey(const std::string& text, UpdatePublicKey& key) { return DecodeFixed(text, key); }

bool DecodeUpdateSignature(const std::string& text, UpdateSignature& signature)
{
    return DecodeFixed(text, signature);
}

bool VerifyUpdateSignature(const UpdatePublicKey& key, const UpdateSignature& signature, const uint8_t* data,
                           size_t size)
{
    static const uint8_t kEmpty = 0;
    // Gives OpenSSL a real address for an empty message. The size is passed on unchanged, so null
    // data must come with size 0.
    if (!data)
        data = &kEmpty;
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!publicKey)
        return false;
    bool valid = false;
    if (EVP_MD_CTX* context = EVP_MD_CTX_new())
    {
        // Ed25519 hashes internally, so no digest is named and the message goes in whole. OpenSSL
        // can return negative values on errors, hence the comparison with 1.
        valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1 &&
                EVP_DigestVerify(context, signature.data(), signature.size(), data, size) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(publicKey);
    return valid;
}
