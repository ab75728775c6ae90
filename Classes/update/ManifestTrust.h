#pragma once
// The update's check of a signed release, when the deployment settings carry the publisher's
// public key ("manifest_public_key"): the manifest and the version text must carry a valid
// signature by that key, and the release's sequence number must not be below the one taken at
// the last successful update (stored as "REPOSITORY_SIGNATURE_SEQUENCE"), so an old signed
// release cannot be replayed. Without a key nothing is checked.
#include <cstdint>
#include <string>

class ManifestTrust {
public:
    // The settings key of the sequence number taken last.
    static constexpr const char* kSequenceKey = "REPOSITORY_SIGNATURE_SEQUENCE";

    // Reads the key and the recorded sequence now.
    ManifestTrust();

    bool required() const { return required_; }
    // True when the signature is good for this version text and manifest and the release is
    // not older than the last one taken; otherwise `reason` says why (never with secrets: the
    // public key is no secret, and it is only named by its start).
    bool check(const std::string& version, const std::string& manifest, const std::string& signatureFile,
               std::string& reason);
    // The checked release's sequence, recorded with the version text once the update succeeds.
    void recordChecked() const;
    uint64_t recordedSequence() const { return recorded_; }

private:
    bool required_ = false;
    std::string keyText_;
    uint64_t recorded_ = 0;
    uint64_t checked_ = 0;
};
