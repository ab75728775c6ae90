#pragma once
// Detached Ed25519 signatures of a published update repository (libsodium). One signature
// covers the exact version text, the exact manifest bytes and the publishing sequence number,
// so neither file can be swapped for another release's, and an older release is known by its
// lower number. The signature file, "repository_1.0.json.sig", is four text lines:
//
//   tarnwick-manifest-signature 1
//   sequence N                  decimal, 1 to 2^63-1
//   key HEX                     the signer's public key (64 hex digits)
//   signature HEX               Ed25519 over the message below (128 hex digits)
//
// The message signed is the bytes
//   "tarnwick-manifest-signature 1\n" "sequence N\n"
//   "version " LEN "\n" VERSION "\n" "manifest " LEN "\n" MANIFEST
// with LEN the decimal byte count of what follows it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace signature {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// Largest signature file a client reads: the four lines are about 240 bytes.
constexpr size_t kMaxSignatureFileBytes = 1024;

std::string signedMessage(uint64_t sequence, const std::string& version, const std::string& manifest);

struct SignatureFile {
    uint64_t sequence = 0;
    std::string publicKey;  // raw bytes
    std::string signature;  // raw bytes
};
std::string formatSignatureFile(const SignatureFile& file);
// Strict: the four lines exactly, lower-case hex. False with a reason otherwise.
bool parseSignatureFile(const std::string& text, SignatureFile& out, std::string& error);

std::string toHex(const std::string& raw);
// A public key as the setting carries it: 64 hex digits (either case, blanks around ignored).
bool parsePublicKey(const std::string& text, std::string& raw, std::string& error);

enum class Verdict { kValid, kMalformed, kOtherKey, kMismatch };
// Checks `signatureText` against the version and manifest with `publicKey` (raw). On kValid
// `sequence` is the signed number; otherwise `reason` says what is wrong.
Verdict verify(const std::string& publicKey, const std::string& version, const std::string& manifest,
               const std::string& signatureText, uint64_t& sequence, std::string& reason);

// A signing key, held in guarded memory (libsodium) and wiped when the object goes. Nothing
// of it is ever printed; only the key file holds it.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Reads a key file written by generateKeyFiles. False with a reason (never the key).
    bool load(const std::string& path, std::string& error);
    bool loaded() const { return loaded_; }
    std::string publicKey() const;  // raw
    // The signature file's text for this release.
    std::string signRelease(uint64_t sequence, const std::string& version, const std::string& manifest) const;

private:
    unsigned char* secret_;  // 64 bytes of sodium_malloc'd memory
    unsigned char public_[kPublicKeyBytes];
    bool loaded_ = false;
};

// Makes a key pair: `path` (the secret, mode 0600, never overwritten) and `path`.pub (the
// public key as one line of hex, the value of the setting "manifest_public_key").
bool generateKeyFiles(const std::string& path, std::string& publicHex, std::string& error);

} // namespace signature
