/*
 * Holds a throwaway signing key and hands out its public half, its signatures and its private PEM
 * in text or file form. The constructor makes the key and can't report failure, so IsValid should
 * be asked before the rest is used. Both text results go through Base64 and are empty on failure.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

// A fresh Ed25519 key pair for one test, made with OpenSSL; no key is ever committed.
class ReleaseKey
{
public:
    ReleaseKey()
    {
        if (EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr))
        {
            // A failed step leaves the key null, which IsValid reports.
            if (EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1)
                key = nullptr;
            // Frees only the generator's context; the key lives on until the destructor.
            EVP_PKEY_CTX_free(context);
        }
    }
    ~ReleaseKey() { EVP_PKEY_free(key); }
    // The object owns the raw pointer, so a copy would free the same key twice.
    ReleaseKey(const ReleaseKey&) = delete;
    ReleaseKey& operator=(const ReleaseKey&) = delete;

    bool IsValid() const { return key != nullptr; }

    // Base64 of the 32 raw public-key bytes, as the update setting holds it.
    std::string PublicKeyBase64() const
    {
        unsigned char raw[32];
        // Capacity going in, bytes written coming out.
        size_t length = sizeof(raw);
        if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1)
            return std::string();
        return Base64(raw, length);
    }

    // Base64 of the Ed25519 signature over the bytes, as the manifest's "signature_linux" holds it.
    std::string Sign(const std::string& bytes) const
    {
        unsigned char signature[64];
        size_t length = sizeof(signature);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // Ed25519 hashes internally, so no digest is named, and the message must be signed in one
        // call rather than in updates.
        bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                        EVP_DigestSign(context, signature, &length,
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
        EVP_MD_CTX_free(context);
        return signedOk ? Base64(signature, length) : std::string();
    }

    // No cipher and no passphrase are given, so the key is written unencrypted.
    bool WritePrivateKeyPem(const std::string& path) const
    {
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file)
            return false;
        bool written = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        // Closing comes first so that it happens even after a failed write; it also flushes, so
        // its own failure counts.
        return std::fclose(file) == 0 && written;
    }

    static std::string Base64(const unsigned char* data, size_t length)
    {
        // Four characters for each started group of three bytes, plus the terminating NUL: 32
        // bytes need 44 + 1.
        std::vector<unsigned char> text(4 * ((length + 2) / 3) + 1);
        int written = EVP_EncodeBlock(text.data(), data, static_cast<int>(length));
        return std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(written));
    }

private:
    EVP_PKEY* key = nullptr;
};
