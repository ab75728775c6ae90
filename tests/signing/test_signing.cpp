// Signed releases: the signature file's format, and the update that takes only what the
// configured key signed, refuses older releases, and without a key behaves as it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Publisher.h"
#include "engine/platform/Log.h"
#include "engine/platform/UserDefault.h"
#include "support/TempDir.h"
#include "support/UpdateFixture.h"
#include "update/DeploymentSettings.h"
#include "update/ManifestSignature.h"
#include "update/ManifestTrust.h"

namespace fs = std::filesystem;
using engine::UserDefault;
using testsupport::TempDir;

namespace {

// Publishes releases, serves them from a local server and runs the updater against them, then
// judges the outcome by return code, log, installed files and stored release number. The first two
// tests need no server and pin down the signature text itself. The rest build on SignedUpdate: its
// set-up makes a key and starts the server, publish() fills the served folder, a test may alter
// that folder, and runUpdate() follows. Signature checks are switched on by the setting
// manifest_public_key, so tests that want them set it before their first update. The paths here
// are relative to the served folder.
const std::string kManifest = "static/kestrel3/android/repository_1.0.json";
const std::string kVersion = "static/kestrel3/android/version_1.0.html";
const std::string kSignature = kManifest + ".sig";

// Writes the key files under `name` in `dir` and returns the public key as text; the signing half
// is loaded later from the same path, dir.file(name). It uses EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value, so a failure here is recorded and the test
// goes on.
std::string keyPair(const TempDir& dir, const std::string& name) {
    std::string pub, error;
    EXPECT_TRUE(signature::generateKeyFiles(dir.file(name), pub, error)) << error;
    return pub;
}

TEST(SignatureFile, RoundTripAndTheMessageCoversEveryPart) {
    TempDir dir;
    const std::string pub = keyPair(dir, "k");
    signature::SigningKey key;
    std::string error, raw;
    ASSERT_TRUE(key.load(dir.file("k"), error)) << error;
    // Blanks and a line end around the key text must be tolerated; the parsed form in `raw` is
    // what verify() takes below.
    ASSERT_TRUE(signature::parsePublicKey("  " + pub + "\n", raw, error)) << error;
    EXPECT_EQ(raw, key.publicKey());

    const std::string text = key.signRelease(7, "v1", "{\"res\":\"[]\"}");
    signature::SignatureFile f;
    ASSERT_TRUE(signature::parseSignatureFile(text, f, error)) << error;
    EXPECT_EQ(f.sequence, 7u);
    // Formatting must give back exactly the text that was parsed, so the file has one accepted
    // spelling for this release.
    EXPECT_EQ(signature::formatSignatureFile(f), text);
    // Deterministic: the same release signs to the same bytes.
    EXPECT_EQ(key.signRelease(7, "v1", "{\"res\":\"[]\"}"), text);

    uint64_t seq = 0;
    using signature::Verdict;
    EXPECT_EQ(signature::verify(raw, "v1", "{\"res\":\"[]\"}", text, seq, error), Verdict::kValid) << error;
    EXPECT_EQ(seq, 7u);
    // The version text, the manifest and the length framing are all covered.
    EXPECT_EQ(signature::verify(raw, "v2", "{\"res\":\"[]\"}", text, seq, error), Verdict::kMismatch);
    EXPECT_EQ(signature::verify(raw, "v1", "{\"res\":\"[] \"}", text, seq, error), Verdict::kMismatch);
    // Moves the brace from the manifest to the version. Joined together, "v1{" and the rest give
    // the same bytes as "v1" and the whole manifest, so this is caught only if the signed message
    // also fixes where one part ends.
    EXPECT_EQ(signature::verify(raw, "v1{", "\"res\":\"[]\"}", text, seq, error), Verdict::kMismatch);
    // A changed sequence line breaks it too.
    std::string bumped = text;
    // "sequence 7" is 10 characters, and its replacement is a well-formed line of the same length.
    // The file therefore still parses, and the verdict is a mismatch rather than a format error.
    bumped.replace(bumped.find("sequence 7"), 10, "sequence 8");
    EXPECT_EQ(signature::verify(raw, "v1", "{\"res\":\"[]\"}", bumped, seq, error), Verdict::kMismatch);
    const std::string other = keyPair(dir, "other");
    // `raw` now holds the second key. The release and its signature are untouched, so the verdict
    // must tell a foreign key apart from altered content.
    ASSERT_TRUE(signature::parsePublicKey(other, raw, error));
    EXPECT_EQ(signature::verify(raw, "v1", "{\"res\":\"[]\"}", text, seq, error), Verdict::kOtherKey);
    EXPECT_NE(error.find("another key"), std::string::npos) << error;
}

TEST(SignatureFile, MalformedFilesAreRefusedWithAReason) {
    TempDir dir;
    keyPair(dir, "k");
    signature::SigningKey key;
    std::string error;
    ASSERT_TRUE(key.load(dir.file("k"), error));
    const std::string good = key.signRelease(3, "v", "m");
    // Returns line `n`, counted from 0, without its line end: it skips `n` line ends and cuts at
    // the next one. line(1) of this release is "sequence 3".
    auto line = [&](int n) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
        return good.substr(at, good.find('\n', at) - at);
    };
    // Rebuilds the four lines with line `n` swapped and each line end in place, so the swapped
    // line is the one thing that can make the parser refuse.
    auto replaced = [&](int n, const std::string& with) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += (i == n ? with : line(i)) + "\n";
        return s;
    };
    std::string upper = line(3);
    // Starts at 10 to skip "signature " and leave the label as it is; only the letters of the
    // value change case.
    for (size_t i = 10; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
    // The key names the case in a failure message. The sequence 9223372036854775808 is 2^63, one
    // more than a signed 64-bit integer can hold; it would fit the unsigned type that verify()
    // fills, so the parser has to set this limit itself.
    const std::map<std::string, std::string> cases = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"without the last line end", good.substr(0, good.size() - 1)},
        {"a fifth line", good + "extra\n"},
        {"another format", replaced(0, "tarnwick-manifest-signature 2")},
        {"sequence 0", replaced(1, "sequence 0")},
        {"sequence with a leading zero", replaced(1, "sequence 03")},
        {"sequence past 2^63", replaced(1, "sequence 9223372036854775808")},
        {"sequence not a number", replaced(1, "sequence three")},
        {"short key", replaced(2, line(2).substr(0, 40))},
        {"upper-case signature", replaced(3, upper)},
        {"two spaces", replaced(3, "signature  " + line(3).substr(10))},
        {"huge", good + std::string(4096, 'x')},
    };
    for (const auto& c : cases) {
        signature::SignatureFile f;
        // Cleared for each case, or a reason left by the previous one would satisfy the check that
        // this refusal gave its own.
        error.clear();
        EXPECT_FALSE(signature::parseSignatureFile(c.second, f, error)) << c.first;
        EXPECT_FALSE(error.empty()) << c.first;
    }
    std::string raw;
    // The first text is too short; the second is long but made of a letter that is not a
    // hexadecimal digit.
    EXPECT_FALSE(signature::parsePublicKey("abc", raw, error));
    EXPECT_FALSE(signature::parsePublicKey(std::string(64, 'g'), raw, error));
}

// A published, signed repository served by the devserver as it is.
class SignedUpdate : public UpdateFixture {
public:
    // The server starts over an empty folder because publish() needs its url for the addresses it
    // writes; a test must publish before it runs an update.
    void SetUp() override {
        UpdateFixture::SetUp();
        publicKey = keyPair(keys, "release");
        src.write("base.out", "print('base 1')\n");
        src.write("game.out", "print('game 1')\n");
        options.staticRoot = www.path();
        startServer();
    }
    // Publishes the content folder as it is now; `out` defaults to the served folder.
    void publish(uint64_t sequence = 0, const std::string& out = "", const std::string& key = "release") {
        // Inside a method called publish the namespace can still be named: a name before :: is
        // looked up among namespaces and types, not functions.
        publish::Options o;
        o.source = src.path();
        o.out = out.empty() ? www.path() : out;
        o.mainVersion = "1.0";
        o.quickLogin = server->url() + "/game";
        o.baseUrl = server->url() + "/content/";
        // An empty key name gives an unsigned release. Any other name must already have been
        // written to `keys` by keyPair().
        o.signingKey = key.empty() ? "" : keys.file(key);
        o.sequence = sequence;
        publish::Plan plan;
        std::string error;
        // The plan is applied only if it could be made. A failure here leaves publish() but not
        // the test that called it.
        ASSERT_TRUE(publish::makePlan(o, plan, error) && publish::applyPlan(o, plan, error)) << error;
    }
    // Maps file name to bytes for the installed folder, so two states can be compared with ==. The
    // error code makes a folder that cannot be opened give an empty map instead of an exception.
    std::map<std::string, std::string> content() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(contentFolder(), ec))
            out[e.path().filename().string()] = TempDir::read(e.path().string());
        return out;
    }
    // Reloads the settings before reading, so the test sees what the update stored. A key that was
    // never stored reads as "", which the tests take as nothing recorded.
    static std::string stored(const char* key) {
        UserDefault::getInstance()->reload();
        return UserDefault::getInstance()->getStringForKey(key, "");
    }
    std::string www_(const std::string& rel) const { return TempDir::read(www.file(rel)); }

    // `src` is what gets published and `www` is what the server hands out; the signing keys stay
    // in a folder of their own, outside the served one.
    TempDir keys, src, www;
    std::string publicKey;
};

TEST_F(SignedUpdate, WithoutAKeyEverythingIsAsBefore) {
    publish(0, "", "");  // unsigned
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(content().at("base.out"), "print('base 1')\n");
    src.write("base.out", "print('base 2')\n");
    publish();  // signed: the signature is not even asked for
    ASSERT_EQ(runUpdate(), 0);
    // Looks for three traces of signature checking: a request for the file, a stored release
    // number and a logged step. The release is signed, so their absence comes from the missing
    // setting.
    EXPECT_FALSE(requested("GET /static/kestrel3/android/repository_1.0.json.sig"));
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "");
    for (const std::string& s : steps()) EXPECT_EQ(s.find("checkManifestSignature"), std::string::npos) << s;
}

// One row of the table below: `arrange` changes the served folder, the server or the settings
// after release 2 is published, and `code` is what runUpdate() must then return. It is a plain
// function pointer, so only lambdas that capture nothing fit.
struct Tamper {
    const char* name;
    void (*arrange)(SignedUpdate& t);
    int code;
    const char* reason;  // part of the logged reason; "" for none
};
// gtest finds this by argument type, so it must stay in the namespace of Tamper; without it a
// failing case would be printed as raw bytes.
void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

class SignedRelease : public SignedUpdate, public ::testing::WithParamInterface<Tamper> {};

TEST_P(SignedRelease, IsTakenOnlyWhenTheConfiguredKeySignedItAndItIsNotOlder) {
    // Set before release 1 is installed, so that release is verified too and its number is
    // recorded; a refused release 2 then has a state to leave intact.
    DeploymentSettings::get().set("manifest_public_key", publicKey);
    publish(1);
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    ASSERT_EQ(stored(ManifestTrust::kSequenceKey), "1");
    const auto installed = content();
    const std::string version = stored("LOCAL_REPOSITORY_VERSION");

    // Release 2, then the case's change to what is served or to the app's settings.
    src.write("base.out", "print('base 2')\n");
    src.write("new.out", "print('new in 2')\n");
    publish(2);
    // Runs after publish(2), which would otherwise overwrite the change with good files.
    GetParam().arrange(*this);
    // Drops the requests made for release 1; its downloads would otherwise fail the check that a
    // refused release fetches no content.
    server->clearRequests();
    engine::ScopedLogCapture log;
    EXPECT_EQ(runUpdate(), GetParam().code) << ::testing::PrintToString(steps());
    if (GetParam().code == 0) {
        EXPECT_EQ(content().at("base.out"), "print('base 2')\n");
        EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "2");
        return;
    }
    if (*GetParam().reason) {
        EXPECT_TRUE(log.contains("ContentUpdateMD5: manifest refused: ") && log.contains(GetParam().reason))
            << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(stored("LOCAL_REPOSITORY_VERSION"), version);
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "1");
    // Code 9 comes while files are being fetched, so new.out of release 2 may already be in place
    // and the folder cannot be compared as a whole. What must hold is that the altered file was
    // not installed.
    for (const auto& f : content()) EXPECT_EQ(f.second.find("evil"), std::string::npos) << f.first;
    if (GetParam().code == 11) {
        // Nothing compared, deleted or fetched: the folder of release 1 stands as it was.
        EXPECT_EQ(content(), installed);
        for (const std::string& r : server->requests()) EXPECT_EQ(r.find("GET /content/"), std::string::npos) << r;
    }
}

void flipManifestByte(SignedUpdate& t) {
    std::string m = TempDir::read(t.www.file(kManifest));
    // Two places into "main_version" is the "i", and flipping bit 0x20 makes it "I". The text
    // stays valid JSON, so the signature has to catch the change, not the parser.
    m[m.find("main_version") + 2] ^= 0x20;
    t.www.write(kManifest, m);
}

// Code 11 is a refusal before any content is fetched, 9 a file that failed its digest, 0 a release
// taken. The names become test names, so they must be unique and hold letters, digits or
// underscores.
const Tamper kTampers[] = {
    {"GoodSignature", [](SignedUpdate&) {}, 0, ""},
    {"TamperedManifestByte", flipManifestByte, 11, "the signature does not match"},
    {"TamperedVersionText", [](SignedUpdate& t) { t.www.write(kVersion, "another version"); }, 11,
     "the signature does not match"},
    // The manifest is the signed one: the digest check catches the changed file (code 9).
    {"TamperedFileWithTheOriginalManifest",
     [](SignedUpdate& t) { t.www.write("content/base.out", "print('evil')\n"); }, 9, ""},
    {"SignatureOfAnotherManifest",
     [](SignedUpdate& t) {
         // Release 3 goes to a folder of its own and only its signature is copied over. That
         // signature is genuine, from the right key and newer, but belongs to another manifest.
         TempDir other;
         t.src.write("base.out", "print('base 3')\n");
         t.publish(3, other.path());
         t.www.write(kSignature, TempDir::read(other.file(kSignature)));
     },
     11, "the signature does not match"},
    {"MissingSignature", [](SignedUpdate& t) { fs::remove(t.www.file(kSignature)); }, 11, "could not be fetched (code 404)"},
    {"TruncatedSignature",
     [](SignedUpdate& t) {
         const std::string s = TempDir::read(t.www.file(kSignature));
         // Cuts the last line end and 19 characters before it, so the file fails as a format
         // before any signature is checked.
         t.www.write(kSignature, s.substr(0, s.size() - 20));
     },
     11, "signature file"},
    {"WrongKey",
     [](SignedUpdate& t) { DeploymentSettings::get().set("manifest_public_key", keyPair(t.keys, "stranger")); }, 11,
     "signed with another key"},
    {"SignedWithAnotherKey",
     [](SignedUpdate& t) {
         // The key must exist before publish() signs with it. Sequence 3 is newer than the
         // installed 1, so age cannot be the reason for the refusal.
         keyPair(t.keys, "stranger");
         t.src.write("base.out", "print('base 3')\n");
         t.publish(3, "", "stranger");
     },
     11, "signed with another key"},
    // A hostile server's endless answer for the signature: cut at 1 KiB, refused.
    {"EndlessSignature", [](SignedUpdate& t) { t.server->options().endless.insert("signature"); }, 11,
     "could not be fetched"},
    {"KeySettingNotAKey", [](SignedUpdate&) { DeploymentSettings::get().set("manifest_public_key", "not a key"); },
     11, "manifest_public_key is not usable"},
};

// Names each case after its row; without this function gtest would number them.
INSTANTIATE_TEST_SUITE_P(Cases, SignedRelease, ::testing::ValuesIn(kTampers),
                         [](const ::testing::TestParamInfo<Tamper>& i) { return std::string(i.param.name); });

// The replay case on its own: release 2 taken, release 1 offered again.
TEST_F(SignedUpdate, AnOlderSignedReleaseIsRefusedAndTheSequenceMovesOnlyOnSuccess) {
    DeploymentSettings::get().set("manifest_public_key", publicKey);
    TempDir one;
    // Published aside so that the same signed bytes can be offered again at the end. Its addresses
    // already point at the server, so a plain copy works.
    publish(1, one.path());
    fs::copy(one.path(), www.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "1");

    // Release 2 fails half-way (a listed file is missing): its sequence is not recorded, so
    // release 1 is still taken afterwards.
    src.write("base.out", "print('base 2')\n");
    publish(2);
    fs::remove(www.file("content/game.out"));
    // game.out is the same in releases 1 and 2, so an intact local copy would not need fetching.
    // Spoiling it forces the download that the removed file makes fail.
    home.write("Application Support/com.brevo.tarnwick/game.out", "stale");
    EXPECT_EQ(runUpdate(), 9);
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "1");

    src.write("game.out", "print('game 2')\n");
    // The stored number goes from 1 to 3: a release must not be older than the stored one, but
    // numbers may be skipped.
    publish(3);
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "3");
    const auto installed = content();

    // Release 1 again, validly signed, and older: refused, nothing touched.
    fs::remove_all(www.path() + "/static");
    // Puts back only the manifest, version and signature of release 1; the content folder still
    // holds release 3. The old folder is removed first because this copy has no overwrite option
    // and would throw on files that exist.
    fs::copy(one.path() + "/static", www.path() + "/static", fs::copy_options::recursive);
    engine::ScopedLogCapture log;
    EXPECT_EQ(runUpdate(), 11);
    EXPECT_TRUE(log.contains("release 1 is older than release 3")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(content(), installed);
    EXPECT_EQ(stored(ManifestTrust::kSequenceKey), "3");
}

} // namespace
