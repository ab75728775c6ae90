// tarnwick-publish: the repository as static files, reproducible, written so a new version
// appears whole, with a dry run; served by the devserver (--static) and by nginx to a whole
// content update.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "Publisher.h"
#include "UpdateRepository.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/UpdateFixture.h"
#include "update/DeploymentSettings.h"
#include "update/ManifestSignature.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Paths relative to OUT, used both to read files and as keys into the result of tree().
const std::string kManifest = "static/kestrel3/android/repository_1.0.json";
const std::string kVersion = "static/kestrel3/android/version_1.0.html";
const std::string kSignature = kManifest + ".sig";

// Every file under `root` (relative path -> bytes), the lock file aside.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code, a root that does not exist gives an empty map instead of an exception;
    // the tests of refused input count on that. The lock file is left out because it is not part
    // of the release.
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() && e.path().filename() != ".tw-publish.lock")
            out[fs::relative(e.path(), root).string()] = TempDir::read(e.path().string());
    return out;
}

// One entry of the manifest's file list. The three values are JSON strings there, the flag
// included, so they are compared as text.
struct Entry {
    std::string name, md5, flag;
    bool operator==(const Entry& o) const { return name == o.name && md5 == o.md5 && flag == o.flag; }
};
// gtest calls this when a comparison fails. The digest is left out of the output, so two entries
// that look alike in a message differ in their md5.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name << "/" << e.flag; }

// Returns the file list in manifest order and, if asked, the top-level settings that are present.
// Text that does not parse as JSON gives an empty list.
std::vector<Entry> entriesOf(const std::string& manifest, std::map<std::string, std::string>* members = nullptr) {
    std::vector<Entry> out;
    cJSON* root = cJSON_Parse(manifest.c_str());
    if (!root) return out;
    if (members)
        for (const char* k : {"main_version", "quick_login", "base_url"})
            if (cJSON* m = cJSON_GetObjectItem(root, k)) (*members)[k] = m->valuestring;
    // The value of "res" is not an array but a string that holds JSON itself, so it takes a second
    // parse and a second tree to free.
    cJSON* res = cJSON_Parse(cJSON_GetObjectItem(root, "res")->valuestring);
    cJSON* e = nullptr;
    cJSON_ArrayForEach(e, res) {
        // The strings belong to the cJSON tree; Entry copies them, so the list outlives the two
        // deletes below.
        out.push_back({cJSON_GetObjectItem(e, "name")->valuestring, cJSON_GetObjectItem(e, "md5")->valuestring,
                       cJSON_GetObjectItem(e, "flag")->valuestring});
    }
    cJSON_Delete(res);
    cJSON_Delete(root);
    return out;
}

// The digest function takes a path, so the bytes go through a temporary file that disappears with
// the folder.
std::string md5Of(const std::string& bytes) {
    TempDir t;
    return devserver::fileMd5Hex(t.write("f", bytes));
}

// Sets up a small content folder and complete options; a test changes one or the other and calls
// publish().
class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        src.write("base.out", "print('base 1')\n");
        src.write("game.out", "print('game 1')\n");
        src.write("lobby/machine.png", "machine picture 1");
        // A dot file must not be published, and the exact file list in the first test would show
        // it if it were.
        src.write(".hidden", "not content");
        options.source = src.path();
        // The www folder does not exist yet, so the first publication has to create it, and a
        // refused one can be seen to leave it out.
        options.out = out.path() + "/www";
        options.mainVersion = "1.0";
        // These addresses are just text for the manifest: the tests of this fixture do not connect
        // to them.
        options.quickLogin = "http://127.0.0.1:1/game";
        options.baseUrl = "http://127.0.0.1:1/content/";
    }
    // Plans and applies; the plan is kept for a look.
    bool publish(std::string* error = nullptr) {
        std::string e;
        // A failed plan is not applied, so the error is then the one from makePlan.
        const bool ok = publish::makePlan(options, plan, e) && publish::applyPlan(options, plan, e);
        // A caller that passes a string expects a possible failure and checks it; without one, a
        // failure fails the test.
        if (error) *error = e;
        else EXPECT_TRUE(ok) << e;
        return ok;
    }
    std::string www(const std::string& rel) const { return TempDir::read(options.out + "/" + rel); }

    TempDir src, out;
    publish::Options options;
    // Holds the plan of the latest publish(), from which tests read its sequence, warnings and
    // changes.
    publish::Plan plan;
};

TEST_F(Publish, LaysOutTheRepositoryAsTheDevserverServesIt) {
    publish();
    const auto files = tree(options.out);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    // tree() returns a sorted map, so this list is in path order. The exact match also shows that
    // there is no signature without a key and no .gz form for files as small as these.
    EXPECT_EQ(names, (std::vector<std::string>{"content/base.out", "content/game.out", "content/lobby/machine.png",
                                               kManifest, kVersion}));
    EXPECT_EQ(www("content/lobby/machine.png"), "machine picture 1");

    std::map<std::string, std::string> members;
    // A file at the top of the source gets flag "0", and one in a folder gets the folder's name.
    // The name itself loses the folder: lobby/machine.png becomes "machine.png" with flag "lobby".
    // Entries with flag "0" come first.
    EXPECT_EQ(entriesOf(www(kManifest), &members),
              (std::vector<Entry>{{"base.out", md5Of("print('base 1')\n"), "0"},
                                  {"game.out", md5Of("print('game 1')\n"), "0"},
                                  {"machine.png", md5Of("machine picture 1"), "lobby"}}));
    EXPECT_EQ(members["main_version"], "1.0");
    EXPECT_EQ(members["quick_login"], "http://127.0.0.1:1/game");
    EXPECT_EQ(members["base_url"], "http://127.0.0.1:1/content/");
    // The version text defaults to the manifest's digest, without a line end.
    EXPECT_EQ(www(kVersion), md5Of(www(kManifest)));
    // Readable by a web server's workers, which run as another user.
    struct stat st;
    ASSERT_EQ(stat((options.out + "/content/base.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The devserver builds the very same bytes from the same folder.
    devserver::RepositoryOptions repo;
    // Gives the development server's own builder the same folder and settings. Both have to agree
    // byte for byte, or the default version text, a digest of the manifest, would differ between
    // them.
    repo.root = src.path();
    repo.mainVersion = options.mainVersion;
    repo.quickLogin = options.quickLogin;
    repo.baseUrl = options.baseUrl;
    devserver::UpdateRepository built(repo);
    std::string error;
    ASSERT_TRUE(built.scan(error)) << error;
    EXPECT_EQ(built.manifestText(), www(kManifest));
}

TEST_F(Publish, SameInputSameBytesAndNothingRewritten) {
    TempDir key;
    std::string pub, error;
    ASSERT_TRUE(signature::generateKeyFiles(key.file("k"), pub, error)) << error;
    // Signing is included on purpose: the same key over the same release must also give the same
    // signature file.
    options.signingKey = key.file("k");
    publish();
    const auto first = tree(options.out);
    ASSERT_TRUE(first.count(kSignature));

    // The second folder starts empty like the first, so both releases get the same sequence number
    // and the signatures can match.
    TempDir other;
    publish::Options again = options;
    again.out = other.path();
    publish::Plan p2;
    ASSERT_TRUE(publish::makePlan(again, p2, error) && publish::applyPlan(again, p2, error)) << error;
    EXPECT_EQ(tree(other.path()), first);

    // Publishing again into the same folder changes nothing, not even a file's time.
    struct stat before, after;
    stat((options.out + "/" + kManifest).c_str(), &before);
    ASSERT_TRUE(publish::makePlan(options, plan, error)) << error;
    // The plan compares with what is already in OUT, so the same input leaves nothing to do, and
    // applying such a plan must still succeed.
    EXPECT_TRUE(plan.upToDate());
    EXPECT_TRUE(plan.changes().empty());
    ASSERT_TRUE(publish::applyPlan(options, plan, error)) << error;
    stat((options.out + "/" + kManifest).c_str(), &after);
    // A file written under a temporary name and moved into place would have a new inode even with
    // equal bytes, so the same inode shows that the manifest was left alone.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(tree(options.out), first);
}

TEST_F(Publish, DryRunListsTheChangesInOrderAndWritesNothing) {
    publish();
    // Read before anything changes, because the expected change line quotes the old version text
    // beside the new one.
    const std::string oldVersion = www(kVersion);
    src.write("base.out", "print('base 2')\n");
    src.write("new.out", "print('new')\n");
    fs::remove(src.file("lobby/machine.png"));
    const auto before = tree(options.out);

    std::string error;
    ASSERT_TRUE(publish::makePlan(options, plan, error)) << error;
    // The order matters to a client that updates meanwhile: new content comes first, then the
    // manifest that lists it, then the version text that announces it. Old files go last, when the
    // published manifest no longer names them.
    EXPECT_EQ(plan.changes(), (std::vector<std::string>{
                                  "replace content/base.out",
                                  "add content/new.out",
                                  "replace " + kManifest,
                                  "replace " + kVersion + " (\"" + oldVersion + "\" -> \"" + plan.version + "\")",
                                  "remove content/lobby/machine.png",
                              }));
    // The counts cover content alone: new.out is added, base.out replaced, machine.png removed and
    // game.out unchanged. The manifest and version text are not counted.
    EXPECT_EQ(plan.summary(), "version \"" + plan.version + "\", unsigned: 1 added, 1 replaced, 1 removed, 1 unchanged");
    EXPECT_EQ(tree(options.out), before);

    ASSERT_TRUE(publish::applyPlan(options, plan, error)) << error;
    EXPECT_EQ(www("content/base.out"), "print('base 2')\n");
    // Removing the last file of a folder removes the folder too.
    EXPECT_FALSE(fs::exists(options.out + "/content/lobby"));
}

// zlib's gunzip of a gzip member; "" when it is not one.
std::string gunzip(const std::string& gz) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so data in plain
    // zlib format is rejected.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    int rc;
    // Each round empties up to 64 KiB of output. A complete member ends with Z_STREAM_END; cut or
    // damaged input ends the loop with an error code, and the result is then "".
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// For a static server's gzip_static: NAME.gz beside each text file gzip makes smaller, and
// beside the manifest; they come, change and go with their files, and sizes are listed.
TEST_F(Publish, GzipFormsComeChangeAndGoWithTheirFiles) {
    std::string script;
    // A hundred lines that are almost alike, 1990 bytes in all, so the gzip form is clearly
    // smaller than the script.
    for (int i = 0; i < 100; ++i) script += "reel[" + std::to_string(i) + "] = 'cherry'\n";
    src.write("rules.out", script);
    std::string picture(4000, '\0');
    // The bytes repeat every 251, so gzip would shrink this picture as well. That it gets no form
    // below is therefore due to the kind of file and not to its size.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 7919) % 251);
    src.write("art.png", picture);
    // Twenty more entries make the manifest long enough for gzip to gain on it. With base, game,
    // machine, rules and art the list comes to 25.
    for (int i = 0; i < 20; ++i) src.write("more" + std::to_string(i) + ".out", "x = " + std::to_string(i) + "\n");
    publish();
    auto files = tree(options.out);
    EXPECT_EQ(gunzip(files.at("content/rules.out.gz")), script);
    EXPECT_EQ(gunzip(files.at(kManifest + ".gz")), files.at(kManifest));
    EXPECT_FALSE(files.count("content/art.png.gz"));   // not text
    EXPECT_FALSE(files.count("content/base.out.gz"));  // too small to gain
    EXPECT_EQ(entriesOf(files.at(kManifest)).size(), 25u);  // forms are not content
    // The list is JSON inside a JSON string, so its quotes appear escaped in the raw manifest. The
    // size listed is that of the plain script, 1990, not of its gzip form.
    EXPECT_NE(files.at(kManifest).find("\\\"size\\\":\\\"" + std::to_string(script.size()) + "\\\""),
              std::string::npos);
    // Publishing the same again changes nothing, forms included.
    std::string error;
    ASSERT_TRUE(publish::makePlan(options, plan, error)) << error;
    EXPECT_TRUE(plan.upToDate()) << ::testing::PrintToString(plan.changes());

    // The script changes: its form is replaced with it. Then it goes: its form goes too.
    src.write("rules.out", script + "-- more\n");
    ASSERT_TRUE(publish::makePlan(options, plan, error)) << error;
    // A form is listed directly after the file it belongs to. Only the script has changed, so
    // these two lines come first.
    const auto changes = plan.changes();
    EXPECT_EQ(changes[0], "replace content/rules.out");
    EXPECT_EQ(changes[1], "replace content/rules.out.gz");
    ASSERT_TRUE(publish::applyPlan(options, plan, error)) << error;
    EXPECT_EQ(gunzip(www("content/rules.out.gz")), script + "-- more\n");
    fs::remove(src.file("rules.out"));
    publish();
    EXPECT_FALSE(fs::exists(options.out + "/content/rules.out.gz"));
    // The manifest changed when the script left it, so its form must have been made anew; a stale
    // one would hand out the old list.
    EXPECT_EQ(gunzip(www(kManifest + ".gz")), www(kManifest));

    // Without forms: none left behind, the manifest's either.
    options.gzipForms = false;
    publish();
    for (const auto& f : tree(options.out))
        EXPECT_NE(f.first.substr(f.first.size() - 3), ".gz") << f.first;
}

TEST_F(Publish, AFailedPublicationLeavesTheOldReleaseWhole) {
    publish();
    const std::string manifest = www(kManifest), version = www(kVersion);
    // A temporary file of an earlier publication that was stopped half-way.
    std::ofstream(options.out + "/content/.tw-publish-left") << "half";
    // The new file's folder cannot be made: a file stands in its place.
    src.write("art/new.png", "new art");
    std::ofstream(options.out + "/content/art") << "in the way";
    src.write("base.out", "print('base 2')\n");

    std::string error;
    // The plan itself is fine; it is the writing that fails, which is why the error names the path
    // in OUT.
    EXPECT_FALSE(publish(&error));
    EXPECT_NE(error.find("content/art"), std::string::npos) << error;
    // The old manifest and version text still stand, and every file they list is intact.
    EXPECT_EQ(www(kManifest), manifest);
    EXPECT_EQ(www(kVersion), version);
    EXPECT_EQ(www("content/lobby/machine.png"), "machine picture 1");
    // Even a publication that fails clears the leftovers of an earlier one, and its own temporary
    // files as the loop below checks.
    EXPECT_FALSE(fs::exists(options.out + "/content/.tw-publish-left"));
    for (const auto& f : tree(options.out)) EXPECT_EQ(f.first.find(".tw-publish-"), std::string::npos) << f.first;
}

TEST_F(Publish, FlagsByPatternAndSettingsKeptFromTheLastRelease) {
    src.write("deep/er/x.out", "deep");
    options.flags = {{"*.png", "art"}, {"deep/*", "0"}};
    publish();
    EXPECT_EQ(entriesOf(www(kManifest)),
              (std::vector<Entry>{{"base.out", md5Of("print('base 1')\n"), "0"},
                                  {"game.out", md5Of("print('game 1')\n"), "0"},
                                  {"x.out", md5Of("deep"), "0"},
                                  {"machine.png", md5Of("machine picture 1"), "art"}}));
    EXPECT_EQ(www("content/art/machine.png"), "machine picture 1");
    EXPECT_EQ(www("content/x.out"), "deep");

    // A later release needs no settings: they come from the published manifest.
    publish::Options later;
    later.source = src.path();
    later.out = options.out;
    later.flags = options.flags;
    // An explicit version text replaces the default digest and is written as given.
    later.version = "v2";
    src.write("game.out", "print('game 2')\n");
    std::string error;
    ASSERT_TRUE(publish::makePlan(later, plan, error) && publish::applyPlan(later, plan, error)) << error;
    std::map<std::string, std::string> members;
    entriesOf(www(kManifest), &members);
    EXPECT_EQ(members["base_url"], options.baseUrl);
    EXPECT_EQ(members["quick_login"], options.quickLogin);
    EXPECT_EQ(www(kVersion), "v2");
}

// One way to spoil a good setup, and a part of the message it must cause. The lambdas in the table
// capture nothing, so they convert to this plain function pointer.
struct BadInput {
    const char* name;
    void (*arrange)(TempDir& src, publish::Options& o);
    const char* message;  // a part of the error
};
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

// Adds the parameter to the Publish fixture, so each case starts from the same good content and
// options.
class PublishRefuses : public Publish, public ::testing::WithParamInterface<BadInput> {};

TEST_P(PublishRefuses, WithAClearMessageAndWritesNothing) {
    // Runs after SetUp has built a valid release, so the one change made here is the sole reason
    // for the refusal.
    GetParam().arrange(src, options);
    std::string error;
    EXPECT_FALSE(publish(&error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // Holds both when OUT was not created and when the case made it as an empty folder.
    EXPECT_TRUE(tree(options.out).empty());
}

// Several rules follow from the layout. Names lose their folder, so more/base.out collides with
// base.out. A flag is a single folder name, so it cannot contain a '/'. "0" already means the top
// level, so no source folder may be called that. File paths are appended to the base address,
// which is why it has to end with '/'.
const BadInput kBadInputs[] = {
    {"NoBaseUrl", [](TempDir&, publish::Options& o) { o.baseUrl.clear(); }, "--base-url is needed"},
    {"NoQuickLogin", [](TempDir&, publish::Options& o) { o.quickLogin.clear(); }, "--quick-login is needed"},
    {"BaseUrlWithoutSlash", [](TempDir&, publish::Options& o) { o.baseUrl = "http://x/content"; }, "end with '/'"},
    {"BaseUrlNotHttp", [](TempDir&, publish::Options& o) { o.baseUrl = "file:///etc/"; }, "http:// or https://"},
    {"SameNameTwice", [](TempDir& s, publish::Options&) { s.write("more/base.out", "x"); }, "base.out appears twice"},
    {"NestedTooDeep", [](TempDir& s, publish::Options&) { s.write("a/b/c.out", "x"); }, "a/b/c.out is nested deeper"},
    {"NamedLikeTheClientsManifest", [](TempDir& s, publish::Options&) { s.write("repository.json", "{}"); },
     "cannot keep a file of that name"},
    {"FlagWithASlash", [](TempDir&, publish::Options& o) { o.flags = {{"*", "a/b"}}; }, "flag 'a/b'"},
    {"FolderNamedZero", [](TempDir& s, publish::Options&) { s.write("0/x.out", "x"); }, "folder '0' cannot be a flag"},
    {"OutInsideSource", [](TempDir& s, publish::Options& o) { o.out = s.file("www"); fs::create_directories(o.out); },
     "must not contain one another"},
    {"MissingSource", [](TempDir& s, publish::Options& o) { o.source = s.file("nowhere"); }, "cannot read content folder"},
};

// Names each test after its case instead of a number. gtest accepts just letters, digits and
// underscores there, which limits what BadInput::name may hold.
INSTANTIATE_TEST_SUITE_P(BadInputs, PublishRefuses, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST_F(Publish, SequenceGrowsWithEachSignedReleaseAndNeverGoesBack) {
    TempDir key;
    std::string pub, error;
    ASSERT_TRUE(signature::generateKeyFiles(key.file("k"), pub, error)) << error;
    options.signingKey = key.file("k");
    publish();
    // With no sequence given, the first signed release gets 1 and each later one the next number
    // above that in OUT.
    EXPECT_EQ(plan.sequence, 1u);
    src.write("base.out", "print('base 2')\n");
    publish();
    EXPECT_EQ(plan.sequence, 2u);
    uint64_t seq = 0;
    std::string raw;
    ASSERT_TRUE(signature::parsePublicKey(pub, raw, error));
    // The signature is checked against the version text and the manifest together, and the
    // sequence it carries comes back in seq.
    EXPECT_EQ(signature::verify(raw, www(kVersion), www(kManifest), www(kSignature), seq, error),
              signature::Verdict::kValid)
        << error;
    EXPECT_EQ(seq, 2u);

    src.write("base.out", "print('base 3')\n");
    // An equal number is refused just like a lower one: OUT stands at 2, so 2 will not do. A gap
    // is allowed, as the jump to 40 below shows.
    options.sequence = 2;
    EXPECT_FALSE(publish(&error));
    EXPECT_NE(error.find("not above OUT's current sequence 2"), std::string::npos) << error;
    options.sequence = 40;
    publish();
    EXPECT_EQ(plan.sequence, 40u);

    // Unsigned over signed: the stale signature goes, with a warning.
    options.signingKey.clear();
    // Zero stands for "not given", so the publisher goes back to choosing by itself.
    options.sequence = 0;
    src.write("base.out", "print('base 4')\n");
    publish();
    EXPECT_FALSE(fs::exists(options.out + "/" + kSignature));
    ASSERT_EQ(plan.warnings.size(), 1u);
    // The warning matters because a client that trusts a key would no longer accept the unsigned
    // release.
    EXPECT_NE(plan.warnings[0].find("refuse"), std::string::npos);
}

// The program itself: options, exit codes and what it prints.
std::string run(const std::string& args, int& code) {
    // In a cross build the program runs under the emulator.
    const std::string emulator = TARNWICK_TEST_EMULATOR;
    // The line goes through the shell, which splits the arguments at spaces. Stderr is joined to
    // stdout, so one search covers messages of either kind.
    const std::string cmd = (emulator.empty() ? "" : emulator + " ") + TARNWICK_PUBLISH + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the wait status, not the exit code. A program that was killed by a signal, or
    // could not be started, is reported as -1.
    const int status = p ? pclose(p) : -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(PublishProgram, OptionsExitCodesAndKeys) {
    TempDir src, out, keys;
    src.write("base.out", "print(1)\n");
    int code = 0;
    // Exit code 0 stands for success, 2 for a command line that cannot be understood and 1 for a
    // publication or key that is refused.
    EXPECT_NE(run("--help", code).find("usage: tarnwick-publish"), std::string::npos);
    EXPECT_EQ(code, 0);
    EXPECT_NE(run("--colour blue " + src.path() + " " + out.path(), code).find("unknown option --colour"),
              std::string::npos);
    EXPECT_EQ(code, 2);
    // Zero is rejected on the command line because inside the options it means that no number was
    // given.
    EXPECT_NE(run("--sequence 0 a b", code).find("--sequence needs a number"), std::string::npos);
    EXPECT_EQ(code, 2);
    EXPECT_NE(run(src.path() + " " + out.path(), code).find("--main-version is needed"), std::string::npos);
    EXPECT_EQ(code, 1);

    const std::string opts = "--main-version 1.0 --quick-login http://h/game --base-url http://h/content/ ";
    std::string text = run(opts + "--dry-run " + src.path() + " " + out.file("www"), code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("add content/base.out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dry run, nothing written"), std::string::npos) << text;
    // A dry run does not even create the folder it would publish into.
    EXPECT_FALSE(fs::exists(out.file("www")));

    // The key pair: the secret only in its file (mode 600), never printed; never overwritten.
    text = run("--keygen " + keys.file("release"), code);
    EXPECT_EQ(code, 0) << text;
    const std::string secret = TempDir::read(keys.file("release"));
    const std::string pub = TempDir::read(keys.file("release.pub"));
    // The public key file holds 64 characters and a line end; the printed setting is compared with
    // the 64 alone.
    EXPECT_EQ(pub.size(), 65u);
    EXPECT_NE(text.find("manifest_public_key = " + pub.substr(0, 64)), std::string::npos) << text;
    // Skips the five characters of "seed " in the key file and looks for the 64 after them in the
    // output, where they must not appear.
    EXPECT_EQ(text.find(secret.substr(secret.find("seed ") + 5, 64)), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(keys.file("release").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(run("--keygen " + keys.file("release"), code).find("exists already"), std::string::npos);
    EXPECT_EQ(code, 1);
    // The refused second run must have left the key as it was: a changed one would no longer match
    // the public key given to clients.
    EXPECT_EQ(TempDir::read(keys.file("release")), secret);

    text = run(opts + "--sign " + keys.file("release") + " " + src.path() + " " + out.file("www"), code);
    EXPECT_EQ(code, 0) << text;
    // The dry run above wrote nothing, so this is the first release in OUT and its sequence is 1.
    EXPECT_NE(text.find("signed, sequence 1"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret.substr(secret.find("seed ") + 5, 64)), std::string::npos);
    // A key others can read is refused, as ssh does.
    chmod(keys.file("release").c_str(), 0644);
    src.write("game.out", "print(2)\n");
    // The settings are left out here, since they come from the manifest published above. The key's
    // file mode is thus the one reason for the refusal.
    EXPECT_NE(run("--sign " + keys.file("release") + " " + src.path() + " " + out.file("www"), code)
                  .find("can be read by others"),
              std::string::npos);
    EXPECT_EQ(code, 1);
}

// The published folder served by the devserver as it is, and by nginx, to a whole update.
class PublishedUpdate : public UpdateFixture {
protected:
    // Prepares the source folder without publishing it: the addresses in the manifest depend on a
    // server whose URL is known after it has started.
    void SetUp() override {
        UpdateFixture::SetUp();
        src.write("base.out", "print('base 1')\n");
        src.write("game.out", "print('game 1')\n");
        src.write("big.bin", std::string(1300 * 1024, 'b'));  // several ranges
        src.write("lobby/machine.png", "machine picture 1");
        publishOptions.source = src.path();
        publishOptions.out = www.path();
        publishOptions.mainVersion = "1.0";
    }
    // May be called repeatedly in one test; each call publishes the present state of src into the
    // folder being served.
    void publishFor(const std::string& serverUrl) {
        publishOptions.quickLogin = serverUrl + "/game";
        publishOptions.baseUrl = serverUrl + "/content/";
        publish::Plan plan;
        std::string error;
        ASSERT_TRUE(publish::makePlan(publishOptions, plan, error) && publish::applyPlan(publishOptions, plan, error))
            << error;
    }
    // Published signed with a new key for the server, and the client made to trust only it.
    void publishSignedFor(const std::string& serverUrl) {
        std::string publicKey, error;
        ASSERT_TRUE(signature::generateKeyFiles(keys.file("k"), publicKey, error)) << error;
        // The key stays in publishOptions, so later calls of publishFor in the same test sign
        // their releases too.
        publishOptions.signingKey = keys.file("k");
        publishFor(serverUrl);
        DeploymentSettings::get().setUpdateServer(serverUrl);
        // From here on the client has a key to check against, so the manifest it fetches needs a
        // matching signature.
        DeploymentSettings::get().set("manifest_public_key", publicKey);
    }
    std::map<std::string, std::string> contentNow() const {
        std::map<std::string, std::string> out;
        for (const auto& f : tree(contentFolder())) out[f.first] = f.second;
        return out;
    }
    TempDir src, www, keys;
    publish::Options publishOptions;
};

TEST_F(PublishedUpdate, DevserverServesThePublishedFolderAsItIs) {
    // Must be set before the server starts. The folder is still empty then, and the release is
    // published into it afterwards.
    options.staticRoot = www.path();
    startServer();
    publishFor(server->url());
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    // machine.png is absent: an entry with a folder flag is not fetched by the update unless the
    // client already holds an outdated copy.
    EXPECT_EQ(contentNow(), (std::map<std::string, std::string>{{"base.out", "print('base 1')\n"},
                                                                 {"game.out", "print('game 1')\n"},
                                                                 {"big.bin", std::string(1300 * 1024, 'b')}}));
    EXPECT_TRUE(requested("GET /static/kestrel3/android/repository_1.0.json"));

    // A new release, published while the server runs.
    src.write("base.out", "print('base 2')\n");
    fs::remove(src.file("game.out"));
    publishFor(server->url());
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(contentNow().at("base.out"), "print('base 2')\n");
    // A file that has left the manifest is deleted from the client's content as well.
    EXPECT_FALSE(contentNow().count("game.out"));

    // The devserver's faults still apply to what it serves from the folder.
    server->options().status["manifest"] = 404;
    src.write("base.out", "print('base 3')\n");
    publishFor(server->url());
    EXPECT_EQ(runUpdate(), 3);
    EXPECT_EQ(contentNow().at("base.out"), "print('base 2')\n");
}

TEST_F(PublishedUpdate, NginxServesThePublishedSignedFolderToAWholeUpdate) {
    if (testsupport::NginxServer::program().empty()) GTEST_SKIP() << "nginx is not installed (scripts/bootstrap.sh)";
    // nginx starts on the empty folder, as its address has to be known before a manifest can be
    // written for it.
    testsupport::NginxServer nginx;
    ASSERT_TRUE(nginx.start(www.path())) << nginx.errorLog();
    publishSignedFor(nginx.url());
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps()) << nginx.errorLog();
    // The log line shows that the client asked for the signature and got it, not just that the
    // update succeeded.
    EXPECT_NE(nginx.accessLog().find("\"GET /static/kestrel3/android/repository_1.0.json.sig HTTP/1.1\" 200"),
              std::string::npos);
    EXPECT_EQ(contentNow().at("big.bin"), std::string(1300 * 1024, 'b'));
    EXPECT_NE(nginx.accessLog().find("\"GET /content/big.bin HTTP/1.1\" 200"), std::string::npos);

    // A sub-folder file replaces a stale local copy; the version text moves on.
    home.write("Application Support/com.brevo.tarnwick/machine.png", "machine picture 0");
    src.write("base.out", "print('base 2')\n");
    publishFor(nginx.url());
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(contentNow().at("machine.png"), "machine picture 1");
    EXPECT_EQ(contentNow().at("base.out"), "print('base 2')\n");
    EXPECT_NE(nginx.accessLog().find("GET /content/lobby/machine.png"), std::string::npos);
}

// nginx with gzip_static on, serving the publisher's NAME.gz forms: the text files (and the
// manifest, whose signature is checked on the decoded bytes) travel coded and arrive whole.
TEST_F(PublishedUpdate, NginxWithGzipStaticSendsThePublishedFormsCoded) {
    if (testsupport::NginxServer::program().empty()) GTEST_SKIP() << "nginx is not installed (scripts/bootstrap.sh)";
    // Thirty more entries make the manifest long enough to get a gzip form.
    for (int i = 0; i < 30; ++i) src.write("extra" + std::to_string(i) + ".out", "x = " + std::to_string(i) + "\n");
    testsupport::NginxServer nginx;
    // Directives become part of the configuration, so they are given before the start.
    nginx.directives("gzip_static on;");
    ASSERT_TRUE(nginx.start(www.path())) << nginx.errorLog();
    publishSignedFor(nginx.url());
    // Without the form nginx would send the plain manifest, so its presence is checked before the
    // sizes are compared.
    ASSERT_TRUE(fs::exists(www.path() + "/" + kManifest + ".gz"));
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps()) << nginx.errorLog();
    EXPECT_EQ(contentNow().at("big.bin"), std::string(1300 * 1024, 'b'));
    const std::string log = nginx.accessLog();
    // Returns the number that follows the status in the first matching log line, which is the
    // count of body bytes sent. It gives -1 when the path was not served with 200.
    auto sent = [&](const std::string& path) {
        const std::string line = "\"GET " + path + " HTTP/1.1\" 200 ";
        const size_t at = log.find(line);
        return at == std::string::npos ? -1LL : std::atoll(log.c_str() + at + line.size());
    };
    // The lower bound is needed too: a missing log line gives -1, which would pass the upper bound
    // by itself.
    EXPECT_GT(sent("/content/big.bin"), 0) << log;
    EXPECT_LT(sent("/content/big.bin"), 20000) << log;  // 1.3 MiB of one letter, coded
    EXPECT_GT(sent("/" + kManifest), 0) << log;
    // Fewer bytes than the plain file on disk means that the manifest travelled in its gzip form,
    // while the finished update shows that the signature still matched after decoding.
    EXPECT_LT(sent("/" + kManifest), static_cast<long long>(fs::file_size(www.path() + "/" + kManifest))) << log;
}

} // namespace
