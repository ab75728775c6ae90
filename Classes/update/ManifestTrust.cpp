/*
 * Decides whether a release may be installed, by its signature and by its sequence number against
 * the one recorded. Call check() first and recordChecked() after the update succeeded.
 */
#include "update/ManifestTrust.h"

#include <cstdlib>

#include "engine/platform/UserDefault.h"
#include "update/DeploymentSettings.h"
#include "update/ManifestSignature.h"

using engine::UserDefault;

ManifestTrust::ManifestTrust() {
    keyText_ = DeploymentSettings::get().manifestPublicKey();
    required_ = !keyText_.empty();
    const std::string stored = UserDefault::getInstance()->getStringForKey(kSequenceKey, "");
    // Nothing stored reads as 0, which lets any signed sequence pass.
    recorded_ = std::strtoull(stored.c_str(), nullptr, 10);
}

bool ManifestTrust::check(const std::string& version, const std::string& manifest, const std::string& signatureFile,
                          std::string& reason) {
    // A failed check must leave nothing for recordChecked() to store.
    checked_ = 0;
    std::string key;
    if (!signature::parsePublicKey(keyText_, key, reason)) {
        reason = "manifest_public_key is not usable (" + reason + "): no manifest can be trusted";
        return false;
    }
    if (signatureFile.empty()) {
        reason = "the manifest has no signature";
        return false;
    }
    uint64_t sequence = 0;
    if (signature::verify(key, version, manifest, signatureFile, sequence, reason) != signature::Verdict::kValid)
        return false;
    // An equal number passes, so the same release can be taken again: with 7 recorded, 7 is
    // accepted and 6 refused.
    if (sequence < recorded_) {
        reason = "release " + std::to_string(sequence) + " is older than release " + std::to_string(recorded_) +
                 " taken before: an old release is not installed again";
        return false;
    }
    checked_ = sequence;
    return true;
}

void ManifestTrust::recordChecked() const {
    // Zero means no check has passed, since signed sequences start at 1.
    if (checked_ == 0) return;
    UserDefault* ud = UserDefault::getInstance();
    ud->setStringForKey(kSequenceKey, std::to_string(checked_));
    ud->flush();
}
