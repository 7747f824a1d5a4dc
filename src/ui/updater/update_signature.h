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

// A public key that can vouch for a package: the canonical encoding of a curve point whose order is
// not small. Small-order keys (such as 32 zero bytes, a typical placeholder) and encodings that are
// no point, or not the point's one encoding, would let forged signatures verify.
bool IsUsableUpdatePublicKey(const UpdatePublicKey& key);
// A signature in its one encoding: R a canonical point encoding and S below the group order.
bool IsCanonicalUpdateSignature(const UpdateSignature& signature);

// Base64 of exactly 32 (a usable key) or 64 bytes (a canonical signature); false otherwise.
bool DecodeUpdatePublicKey(const std::string& text, UpdatePublicKey& key);
bool DecodeUpdateSignature(const std::string& text, UpdateSignature& signature);

// What a release signature covers: the announced version and the SHA-256 of the package's bytes,
// so a package verifies only under the version it was signed for. Three lines:
// "quillmarsh-release-linux", "version " version, "sha256 " 64 lowercase hex digits, each ended by
// "\n" (the release tool writes the same). Empty when the digest cannot be made.
std::string UpdateSignedText(const std::string& version, const uint8_t* package, size_t size);

// True only when the key is usable, the signature canonical and a valid Ed25519 signature of the
// bytes under the key.
bool VerifyUpdateSignature(const UpdatePublicKey& key, const UpdateSignature& signature, const uint8_t* data,
                           size_t size);

// True only when the signature verifies over UpdateSignedText of the version and the package.
bool VerifyUpdatePackage(const UpdatePublicKey& key, const UpdateSignature& signature, const std::string& version,
                         const uint8_t* package, size_t size);
