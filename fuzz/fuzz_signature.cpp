// Signature files and releases from a hostile server: the input is split into a signature
// file, a version text and a manifest. Whatever they are, parsing and checking never read
// past them; a file that parses prints back to exactly its bytes; and nothing but the real
// signature of the fixed key over the fixed release is ever taken.
#include <sodium.h>

#include "FuzzSupport.h"
#include "update/ManifestSignature.h"

namespace {

struct Fixture {
    std::string publicKey;
    std::string version = "1", manifest = "{\"res\":\"[]\"}";
    std::string good;  // its real signature file
    Fixture() {
        if (sodium_init() < 0) abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        publicKey.assign(reinterpret_cast<char*>(pk), sizeof pk);
        const std::string m = signature::signedMessage(5, version, manifest);
        signature::SignatureFile f;
        f.sequence = 5;
        f.publicKey = publicKey;
        f.signature.assign(signature::kSignatureBytes, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(&f.signature[0]), nullptr,
                             reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
        good = signature::formatSignatureFile(f);
    }
};

} // namespace

TARNWICK_FUZZ_TARGET(signature) {
    static const Fixture fx;
    fuzz::ByteReader in(data, size);
    const uint8_t mode = in.byte();
    // Two cut points split the rest into the signature file, the version and the manifest.
    const size_t a = in.byte() * 4u, b = in.byte() * 4u;
    const std::string rest = in.rest();
    const std::string sig = rest.substr(0, std::min(a, rest.size()));
    const std::string tail = rest.substr(sig.size());
    std::string version = tail.substr(0, std::min(b, tail.size()));
    std::string manifest = tail.substr(version.size());
    std::string text = sig;
    if (mode & 1) {
        // The real file with the input's bytes over part of it: near misses, not only noise.
        text = fx.good;
        for (size_t i = 0; i < sig.size() && i < text.size(); ++i) text[(i * 7 + mode) % text.size()] ^= sig[i];
    }
    if (mode & 2) {
        version = fx.version;
        manifest = fx.manifest;
    }

    signature::SignatureFile f;
    std::string reason;
    if (signature::parseSignatureFile(text, f, reason)) {
        FUZZ_CHECK(signature::formatSignatureFile(f) == text);
        FUZZ_CHECK(f.sequence >= 1 && f.publicKey.size() == signature::kPublicKeyBytes &&
                   f.signature.size() == signature::kSignatureBytes);
    } else {
        FUZZ_CHECK(!reason.empty());
    }
    uint64_t sequence = 0;
    reason.clear();
    const auto verdict = signature::verify(fx.publicKey, version, manifest, text, sequence, reason);
    if (verdict == signature::Verdict::kValid) {
        // Only the real release: its file, its version text, its manifest.
        FUZZ_CHECK(text == fx.good && version == fx.version && manifest == fx.manifest && sequence == 5);
    } else {
        FUZZ_CHECK(!reason.empty());
    }
    return 0;
}
