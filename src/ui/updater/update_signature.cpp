/*
 * Checks Ed25519 signatures over a short text that binds a version to the SHA-256 of a package.
 * Keys and signatures arrive as base64, are decoded to fixed sizes and tested for form, and reach
 * the caller's variable only when all of that succeeds. VerifyUpdatePackage rebuilds the signed
 * text from the version and the package bytes and hands it to VerifyUpdateSignature, which repeats
 * the form tests before calling OpenSSL. Failures, including those of allocation or of the
 * library, come back as false or as an empty text.
 */
#include "ui/updater/update_signature.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace
{
using Encoding = std::array<uint8_t, 32>;

// What an empty buffer's null data pointer stands for: OpenSSL wants a pointer.
const uint8_t kNoBytes = 0;

// The eight points of small order, in their canonical encodings (little-endian y, the sign of x in
// the top bit): the identity, the point of order 2, two of order 4 and four of order 8.
constexpr Encoding kSmallOrderPoints[] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// The order of the prime-order group, little-endian.
constexpr Encoding kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// a < b, both little-endian of the same length.
bool LessThan(const uint8_t* a, const uint8_t* b, size_t size)
{
    // The last byte weighs most, so the scan starts there and the first difference decides. Equal
    // numbers give false, which makes a value equal to the bound fail too.
    for (size_t i = size; i-- > 0;)
    {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

// One deleter serves both OpenSSL types, the pointer type choosing the overload, so early returns
// free whatever was allocated.
struct BnFree
{
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// x^2 = (y^2 - 1) / (d y^2 + 1) with d = -121665 / 121666 must have a root modulo p = 2^255 - 19
// (Euler's criterion); a root 0 (y = 1 or p - 1) has no sign, so the sign bit must be clear.
bool IsCanonicalPoint(const Encoding& encoding)
{
    Encoding y = encoding;
    const bool sign = (y[31] & 0x80) != 0;
    y[31] &= 0x7f;
    // Little-endian 2^255 - 1 is 31 bytes of 0xff and a top byte of 0x7f; taking 18 more from the
    // low byte gives 0xed. A y of p or above would be a second spelling of y - p, so it is
    // refused.
    Encoding prime;
    prime.fill(0xff);
    prime[0] = 0xed;
    prime[31] = 0x7f;
    if (!LessThan(y.data(), prime.data(), y.size()))
        return false;

    std::unique_ptr<BN_CTX, BnFree> context(BN_CTX_new());
    Bn p(BN_lebin2bn(prime.data(), static_cast<int>(prime.size()), nullptr));
    Bn yValue(BN_lebin2bn(y.data(), static_cast<int>(y.size()), nullptr));
    Bn d(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()), exponent(BN_new());
    if (!context || !p || !yValue || !d || !y2 || !u || !v || !w || !exponent)
        return false;
    // In order: d, y^2, u = y^2 - 1, v = 1 / (d y^2 + 1), w = u * v, then w to the power (p - 1) /
    // 2. The subtractions can go below zero, as u does for y = 0, and BN_nnmod brings the result
    // back into 0 to p - 1. The && chain stops at the first failing call, so no later step works
    // on a stale number.
    bool ok = BN_set_word(d.get(), 121666) && BN_mod_inverse(d.get(), d.get(), p.get(), context.get()) &&
              BN_mul_word(d.get(), 121665) && BN_sub(d.get(), p.get(), d.get()) &&
              BN_nnmod(d.get(), d.get(), p.get(), context.get()) &&
              BN_mod_sqr(y2.get(), yValue.get(), p.get(), context.get()) && BN_copy(u.get(), y2.get()) &&
              BN_sub_word(u.get(), 1) && BN_nnmod(u.get(), u.get(), p.get(), context.get()) &&
              BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), context.get()) && BN_add_word(v.get(), 1) &&
              BN_mod_inverse(v.get(), v.get(), p.get(), context.get()) &&
              BN_mod_mul(w.get(), u.get(), v.get(), p.get(), context.get()) && BN_copy(exponent.get(), p.get()) &&
              BN_sub_word(exponent.get(), 1) && BN_rshift1(exponent.get(), exponent.get()) &&
              BN_mod_exp(w.get(), w.get(), exponent.get(), p.get(), context.get());
    if (!ok)
        return false;
    // This has to come before the test of w: with u = 0 the power is 0, not 1, although the root 0
    // exists.
    if (BN_is_zero(u.get()))
        return !sign;
    return BN_is_one(w.get());
}
// Gives -1 for characters outside the alphabet, "=" and line breaks included, so padding is
// accepted only where the decoder has already cut it off.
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

// The decoded length must match exactly: 32 bytes take 44 characters ending in one "=", 64 bytes
// take 88 ending in two.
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
    // At most two "=" are counted; a third stays in the text and fails as a character. Empty text
    // passes and decodes to no bytes.
    size_t padding = 0;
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
        // "TWE=" carries 19, 22 and 4: 19 * 64 + 22 = 1238 gives byte 77 and leaves 6, then 6 * 64
        // + 4 = 388 gives byte 97 and leaves 0. "TWF=" would leave 1 and is refused. Masking after
        // each byte keeps the accumulator within 12 bits.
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

// Under a key of small order a signature can hold for many different texts, so it would vouch for
// nothing. Comparing with the canonical encodings is enough, because IsCanonicalPoint turns down
// other spellings of the same points.
bool IsUsableUpdatePublicKey(const UpdatePublicKey& key)
{
    for (const Encoding& point : kSmallOrderPoints)
    {
        if (key == point)
            return false;
    }
    return IsCanonicalPoint(key);
}

bool IsCanonicalUpdateSignature(const UpdateSignature& signature)
{
    Encoding r;
    std::memcpy(r.data(), signature.data(), r.size());
    // The second half is a number S that must lie below the group order: S plus the order
    // satisfies the same equation, so one signature would otherwise have several encodings. The
    // first half must be the encoding of a curve point.
    return LessThan(signature.data() + 32, kGroupOrder.data(), kGroupOrder.size()) && IsCanonicalPoint(r);
}

bool DecodeUpdatePublicKey(const std::string& text, UpdatePublicKey& key)
{
    UpdatePublicKey decoded;
    if (!DecodeFixed(text, decoded) || !IsUsableUpdatePublicKey(decoded))
        return false;
    key = decoded;
    return true;
}

bool DecodeUpdateSignature(const std::string& text, UpdateSignature& signature)
{
    UpdateSignature decoded;
    if (!DecodeFixed(text, decoded) || !IsCanonicalUpdateSignature(decoded))
        return false;
    signature = decoded;
    return true;
}

// The signer has to produce this text byte for byte: three lines, each ended by a newline, with
// the digest in lower-case hex. Changing the wording, the order or the case makes existing
// signatures fail.
std::string UpdateSignedText(const std::string& version, const uint8_t* package, size_t size)
{
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_Digest(package ? package : &kNoBytes, size, digest, &length, EVP_sha256(), nullptr) != 1 ||
        length != sizeof(digest))
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest)
    {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return "quillmarsh-release-linux\nversion " + version + "\nsha256 " + hex + "\n";
}

bool VerifyUpdateSignature(const UpdatePublicKey& key, const UpdateSignature& signature, const uint8_t* data,
                           size_t size)
{
    if (!data)
        data = &kNoBytes;
    // Tested again here because a caller may pass arrays that did not come from the decoders
    // above.
    if (!IsUsableUpdatePublicKey(key) || !IsCanonicalUpdateSignature(signature))
        return false;
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!publicKey)
        return false;
    bool valid = false;
    if (EVP_MD_CTX* context = EVP_MD_CTX_new())
    {
        // Ed25519 hashes internally, so no digest is named and the data goes in with a single
        // call. The result is compared with 1 because OpenSSL reports a mismatch as 0 and some
        // errors as negative numbers, which would count as true.
        valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, publicKey) == 1 &&
                EVP_DigestVerify(context, signature.data(), signature.size(), data, size) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(publicKey);
    return valid;
}

bool VerifyUpdatePackage(const UpdatePublicKey& key, const UpdateSignature& signature, const std::string& version,
                         const uint8_t* package, size_t size)
{
    const std::string text = UpdateSignedText(version, package, size);
    // An empty text means the digest failed; it must not reach the verifier as if it were the
    // signed message.
    return !text.empty() &&
           VerifyUpdateSignature(key, signature, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
