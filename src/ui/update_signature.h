#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Ed25519 checks of release packages, on OpenSSL. Pure functions: any thread may call them.

using UpdatePublicKey = std::array<uint8_t, 32>;
using UpdateSignature = std::array<uint8_t, 64>;

// Standard base64 (RFC 4648 alphabet, "=" padding to a multiple of four, unused bits zero); white
// space or any other character makes the text invalid. False leaves bytes unchanged.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& bytes);

// Base64 of exactly 32 or 64 bytes; false otherwise.
bool DecodeUpdatePublicKey(const std::string& text, UpdatePublicKey& key);
bool DecodeUpdateSignature(const std::string& text, UpdateSignature& signature);

// True only when the signature is a valid Ed25519 signature of the bytes under the key.
bool VerifyUpdateSignature(const UpdatePublicKey& key, const UpdateSignature& signature, const uint8_t* data,
                           size_t size);
