/*
 * Signs releases and checks them, with signing and verification both building their message
 * through signedMessage, so the two sides agree byte for byte. On the publishing side,
 * generateKeyFiles makes a key pair once, SigningKey::load reads the secret file back, and
 * signRelease then returns the text of a signature file. On the client side, verify parses that
 * text, compares its key with the configured one and only then checks the signature. Inside the
 * code keys and signatures are raw bytes; they are hex only in files and settings.
 */
#include "update/ManifestSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace signature {

namespace {
constexpr const char* kMagic = "tarnwick-manifest-signature 1";
constexpr const char* kKeyMagic = "tarnwick-signing-key 1";
constexpr size_t kSeedBytes = crypto_sign_SEEDBYTES;
// A key file is two short lines; anything much larger is not one.
constexpr size_t kMaxKeyFileBytes = 256;

bool ready() {
    // Safe to call from any thread, any number of times.
    return sodium_init() >= 0;
}

// Accepts a single spelling per number: no sign, blank, leading zero or plain "0". The 19 digit
// limit keeps the sum below 2^64, so n cannot wrap before the range test: "9223372036854775808"
// has 19 digits, is computed correctly, and is then refused for being one above INT64_MAX.
bool parseSequence(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 19 || text[0] == '0') return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    out = n;
    return true;
}

bool isLowerHex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool fromHex(const std::string& hex, size_t bytes, std::string& raw) {
    // With the length fixed first, the decoder can fail only on a character that is not hex. It
    // takes upper case too, so a caller that wants lower case only must test that itself.
    if (hex.size() != bytes * 2) return false;
    raw.assign(bytes, '\0');
    size_t got = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(&raw[0]), bytes, hex.data(), hex.size(), nullptr, &got,
                       nullptr) != 0 ||
        got != bytes) {
        raw.clear();
        return false;
    }
    return true;
}

// "name value" with exactly one space; false when the line is not that.
bool field(const std::string& line, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    // The value must not be empty: "key " has 4 characters, which is not more than 3 + 1. A second
    // space would become part of the value and fail in that value's own parser.
    if (line.size() <= n + 1 || line.compare(0, n, name) != 0 || line[n] != ' ') return false;
    value = line.substr(n + 1);
    return true;
}

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}
} // namespace

// Any change to these bytes invalidates every signature already issued. The byte counts fix where
// the version ends, so text cannot move between version and manifest under the same signature:
// version "1.2" gives "version 3", a newline, "1.2", then the manifest line.
std::string signedMessage(uint64_t sequence, const std::string& version, const std::string& manifest) {
    std::string m;
    m.reserve(manifest.size() + version.size() + 96);
    m += kMagic;
    m += "\nsequence " + std::to_string(sequence) + "\n";
    m += "version " + std::to_string(version.size()) + "\n";
    m += version;
    m += "\nmanifest " + std::to_string(manifest.size()) + "\n";
    m += manifest;
    return m;
}

std::string toHex(const std::string& raw) {
    // sodium_bin2hex also writes a terminating zero, so 32 bytes need room for 65 characters;
    // pop_back then leaves 64.
    std::string hex(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(&hex[0], hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

std::string formatSignatureFile(const SignatureFile& f) {
    return std::string(kMagic) + "\nsequence " + std::to_string(f.sequence) + "\nkey " + toHex(f.publicKey) +
           "\nsignature " + toHex(f.signature) + "\n";
}

bool parseSignatureFile(const std::string& text, SignatureFile& out, std::string& error) {
    // Clears results of an earlier call. A failure further down can still leave some fields
    // filled, so use out only when true is returned.
    out = SignatureFile();
    if (text.size() > kMaxSignatureFileBytes) {
        error = "signature file larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
        return false;
    }
    std::string lines[4];
    size_t at = 0;
    for (std::string& line : lines) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            error = "signature file cut short (four lines expected)";
            return false;
        }
        line = text.substr(at, nl - at);
        at = nl + 1;
    }
    // After the fourth line break nothing may follow, not even an empty line. Windows line ends
    // fail as well, since the carriage return stays in the line and the first one no longer equals
    // kMagic.
    if (at != text.size()) {
        error = "signature file has more than four lines";
        return false;
    }
    if (lines[0] != kMagic) {
        error = "not a signature file of this format (first line)";
        return false;
    }
    std::string seq, key, sig;
    if (!field(lines[1], "sequence", seq) || !parseSequence(seq, out.sequence)) {
        error = "signature file: bad sequence line";
        return false;
    }
    if (!field(lines[2], "key", key) || !isLowerHex(key) || !fromHex(key, kPublicKeyBytes, out.publicKey)) {
        error = "signature file: bad key line";
        return false;
    }
    if (!field(lines[3], "signature", sig) || !isLowerHex(sig) || !fromHex(sig, kSignatureBytes, out.signature)) {
        error = "signature file: bad signature line";
        return false;
    }
    return true;
}

bool parsePublicKey(const std::string& text, std::string& raw, std::string& error) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    const size_t e = text.find_last_not_of(" \t\r\n");
    // Blank text gives an empty string here, which fromHex refuses by its length.
    const std::string hex = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    if (!fromHex(hex, kPublicKeyBytes, raw)) {
        error = "a public key is " + std::to_string(kPublicKeyBytes * 2) + " hex digits";
        return false;
    }
    return true;
}

Verdict verify(const std::string& publicKey, const std::string& version, const std::string& manifest,
               const std::string& signatureText, uint64_t& sequence, std::string& reason) {
    SignatureFile f;
    if (!parseSignatureFile(signatureText, f, reason)) return Verdict::kMalformed;
    if (publicKey.size() != kPublicKeyBytes || !ready()) {
        reason = "no usable public key";
        return Verdict::kOtherKey;
    }
    // Compared before the signature is checked, so a release signed by someone else is reported as
    // kOtherKey and not as kMismatch. The key in the file serves only this comparison; the check
    // below uses the caller's key.
    if (f.publicKey != publicKey) {
        reason = "signed with another key (" + toHex(f.publicKey).substr(0, 16) + "...), not the configured one (" +
                 toHex(publicKey).substr(0, 16) + "...)";
        return Verdict::kOtherKey;
    }
    const std::string message = signedMessage(f.sequence, version, manifest);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(f.signature.data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    reinterpret_cast<const unsigned char*>(publicKey.data())) != 0) {
        reason = "the signature does not match this version text and manifest";
        return Verdict::kMismatch;
    }
    // Set only on success, so the caller's number is unchanged after any other verdict.
    sequence = f.sequence;
    return Verdict::kValid;
}

SigningKey::SigningKey() : secret_(nullptr) {
    std::memset(public_, 0, sizeof public_);
    // sodium_malloc needs an initialised library. When either step fails secret_ stays null, and
    // load() reports it.
    if (ready()) secret_ = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
}

SigningKey::~SigningKey() {
    if (secret_) sodium_free(secret_);  // wipes it
}

bool SigningKey::load(const std::string& path, std::string& error) {
    // A failed reload leaves loaded() false even if an earlier load succeeded.
    loaded_ = false;
    if (!secret_) {
        error = "libsodium could not be set up";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText("cannot open key file", path);
        return false;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the file examined is the file read even if the
    // name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<size_t>(st.st_size) > kMaxKeyFileBytes) {
        close(fd);
        error = path + " is not a key file made by --keygen";
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 leaves 0040 under this mask,
    // 0600 leaves nothing.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        close(fd);
        error = "key file " + path + " can be read by others: chmod 600 " + path;
        return false;
    }
    // The key file's text and the seed stay in guarded memory, wiped on the way out.
    auto* text = static_cast<char*>(sodium_malloc(kMaxKeyFileBytes + 1));
    auto* seed = static_cast<unsigned char*>(sodium_malloc(kSeedBytes));
    if (!text || !seed) {
        close(fd);
        if (text) sodium_free(text);
        if (seed) sodium_free(seed);
        error = "out of guarded memory";
        return false;
    }
    size_t size = 0;
    ssize_t n;
    // A read may return less than asked, so this goes on until end of file, an error or a full
    // buffer. Bytes missing after an error are caught by the exact size test below.
    while (size < kMaxKeyFileBytes && (n = read(fd, text + size, kMaxKeyFileBytes - size)) > 0)
        size += static_cast<size_t>(n);
    close(fd);
    text[size] = '\0';
    const size_t magic = std::strlen(kKeyMagic);
    const char* hex = text + magic + std::strlen("\nseed ");
    size_t got = 0;
    // The size test comes first, making the fixed offsets after it valid: 22 + 6 + 64 + 1 = 93
    // bytes. The key pair is derived last, so public_ and secret_ are not touched unless the whole
    // text was good.
    const bool ok = size == magic + std::strlen("\nseed ") + kSeedBytes * 2 + 1 &&
                    std::memcmp(text, kKeyMagic, magic) == 0 && std::memcmp(text + magic, "\nseed ", 6) == 0 &&
                    text[size - 1] == '\n' &&
                    sodium_hex2bin(seed, kSeedBytes, hex, kSeedBytes * 2, nullptr, &got, nullptr) == 0 &&
                    got == kSeedBytes && crypto_sign_seed_keypair(public_, secret_, seed) == 0;
    // Both buffers are released before the result is looked at, so success and failure wipe them
    // alike.
    sodium_free(seed);
    sodium_free(text);
    if (!ok) {
        error = path + " is not a key file made by --keygen";
        return false;
    }
    loaded_ = true;
    return true;
}

std::string SigningKey::publicKey() const { return std::string(reinterpret_cast<const char*>(public_), kPublicKeyBytes); }

// Call this after load() has returned true, which is what fills secret_ and public_. The sequence
// must lie between 1 and INT64_MAX, or parseSignatureFile will refuse the text made here.
std::string SigningKey::signRelease(uint64_t sequence, const std::string& version, const std::string& manifest) const {
    SignatureFile f;
    f.sequence = sequence;
    f.publicKey = publicKey();
    f.signature.assign(kSignatureBytes, '\0');
    const std::string message = signedMessage(sequence, version, manifest);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(&f.signature[0]), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_);
    return formatSignatureFile(f);
}

bool generateKeyFiles(const std::string& path, std::string& publicHex, std::string& error) {
    if (!ready()) {
        error = "libsodium could not be set up";
        return false;
    }
    const std::string pubPath = path + ".pub";
    struct stat st;
    // Both names are checked before either file is made. lstat also counts a dangling symbolic
    // link as existing.
    for (const std::string* p : {&path, &pubPath}) {
        if (lstat(p->c_str(), &st) == 0) {
            error = *p + " exists already; a key is never overwritten";
            return false;
        }
    }
    unsigned char pk[kPublicKeyBytes];
    auto* seed = static_cast<unsigned char*>(sodium_malloc(kSeedBytes));
    auto* sk = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
    // "tarnwick-signing-key 1\nseed " + 64 hex digits + "\n" and the hex's terminator.
    const size_t textSize = std::strlen(kKeyMagic) + 6 + kSeedBytes * 2 + 2;
    auto* text = static_cast<char*>(sodium_malloc(textSize));
    bool ok = seed && sk && text;
    if (ok) {
        randombytes_buf(seed, kSeedBytes);
        crypto_sign_seed_keypair(pk, sk, seed);
        std::memcpy(text, kKeyMagic, std::strlen(kKeyMagic));
        std::memcpy(text + std::strlen(kKeyMagic), "\nseed ", 6);
        char* hex = text + std::strlen(kKeyMagic) + 6;
        sodium_bin2hex(hex, kSeedBytes * 2 + 1, seed, kSeedBytes);
        // Overwrites the terminator that sodium_bin2hex put after the 64 digits. The file is
        // therefore 93 bytes, one less than textSize, as load() demands.
        hex[kSeedBytes * 2] = '\n';
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const size_t size = textSize - 1;
        // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
        // fsync makes a disk error show up before the key is reported as made.
        ok = fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, text, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
        // The message is built before close and unlink, which could change errno.
        if (!ok) error = errnoText("cannot write key file", path);
        if (fd >= 0) close(fd);
        // Without a descriptor this call created nothing, and a file at that path belongs to
        // someone else, so it is left alone.
        if (!ok && fd >= 0) unlink(path.c_str());
    } else {
        error = "out of guarded memory";
    }
    if (seed) sodium_free(seed);
    if (sk) sodium_free(sk);
    if (text) sodium_free(text);
    if (!ok) return false;

    // The public file is written only once the secret one is on disk, so a public key is not
    // handed out without its secret half.
    publicHex = toHex(std::string(reinterpret_cast<const char*>(pk), kPublicKeyBytes));
    const std::string line = publicHex + "\n";
    const int fd = open(pubPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fsync(fd) != 0) {
        error = errnoText("cannot write public key file", pubPath);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

} // namespace signature
