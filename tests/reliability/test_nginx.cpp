// The same content update against nginx serving the repository as plain static files: the
// client against a server nobody here wrote (its own HEAD, ranges and status handling).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <httplib.h>

#include "GzipForm.h"
#include "UpdateRepository.h"
#include "update/PartialDownloads.h"
#include "engine/platform/UserDefault.h"
#include "reliability/ReliabilitySupport.h"
#include "update/DeploymentSettings.h"
#include "support/NginxServer.h"
#include "support/UpdateFixture.h"

namespace fs = std::filesystem;
using reliability::folderDigests;

namespace {

class Nginx : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        if (testsupport::NginxServer::program().empty())
            GTEST_SKIP() << "nginx is not installed (scripts/bootstrap.sh installs it)";
        // The repository: the sample content when the tree has it, and files of every kind
        // the client handles (a sub-folder file, one large enough for several ranges).
        const fs::path sample = fs::path(TW_SOURCE_DIR) / "examples" / "content";
        std::error_code ec;
        if (fs::is_directory(sample, ec))
            fs::copy(sample, repo.path(), fs::copy_options::recursive, ec);
        repo.write("base.out", "print('base from nginx')\n");
        repo.write("game.out", "print('game from nginx')\n");
        repo.write("big.bin", reliability::randomBytes(1700 * 1024, 7));
        repo.write("sub/lobby.png", "lobby picture, version 2");
    }

    // Lays out the document root as the update server's paths, with a generated manifest.
    void publish(const std::string& version) {
        const fs::path root = www.path();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
        fs::create_directories(root / "static/kestrel3/android");
        fs::copy(repo.path(), root / "content", fs::copy_options::recursive);
        devserver::RepositoryOptions o;
        o.root = repo.path();
        o.version = version;
        o.mainVersion = "1.0";
        o.baseUrl = url + "/content/";
        o.quickLogin = url + "/game";
        devserver::UpdateRepository manifest(o);
        std::string error;
        ASSERT_TRUE(manifest.scan(error)) << error;
        std::ofstream(root / "static/kestrel3/android/repository_1.0.json") << manifest.manifestText();
        std::ofstream(root / "static/kestrel3/android/version_1.0.html") << version;
        if (!gzipForms) return;
        // NAME.gz beside each text file that it makes smaller, for gzip_static.
        for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
            if (!e.is_regular_file()) continue;
            const std::string form = devserver::gzipFormOf(testsupport::TempDir::read(e.path().string()));
            if (!form.empty()) std::ofstream(e.path().string() + ".gz", std::ios::binary) << form;
        }
    }

    bool startNginx() {
        if (!server.start(www.path())) return false;
        url = server.url();
        return true;
    }

    std::string accessLog() const { return server.accessLog(); }

    std::string url;
    bool gzipForms = false;  // publish NAME.gz beside text files
    testsupport::NginxServer server;
    testsupport::TempDir www, repo;
};

TEST_F(Nginx, UpdateFromStaticFilesThenReplaceChangedOnes) {
    ASSERT_TRUE(startNginx()) << server.errorLog();
    publish("n1");
    DeploymentSettings::get().setUpdateServer(url);

    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    auto want = folderDigests(repo.path());  // the flag-0 files; sub/ files only replace
    EXPECT_EQ(folderDigests(contentFolder()), want);
    // Each file came in one GET, the large one too.
    EXPECT_NE(accessLog().find("\"GET /content/big.bin HTTP/1.1\" 200"), std::string::npos) << accessLog();

    // A new version: one file changed, one gone, a stale local copy of a sub-folder file.
    repo.write("base.out", "print('base from nginx, 2')\n");
    fs::remove(repo.path() + "/game.out");
    home.write("Application Support/com.brevo.tarnwick/lobby.png", "lobby picture, version 1");
    publish("n2");
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    want = folderDigests(repo.path());
    want["lobby.png"] = folderDigests(repo.path() + "/sub")["lobby.png"];
    EXPECT_EQ(folderDigests(contentFolder()), want);
    EXPECT_NE(accessLog().find("GET /content/sub/lobby.png"), std::string::npos) << accessLog();

    // nginx's own 404 for a listed file it does not have: code 9, the rest kept.
    const auto before = folderDigests(contentFolder());
    repo.write("missing.out", "print('listed, not served')\n");
    publish("n3");
    fs::remove(www.path() + "/content/missing.out");
    EXPECT_EQ(runUpdate(), 9);
    EXPECT_EQ(folderDigests(contentFolder()), before);
    engine::UserDefault::getInstance()->reload();
    EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "n2");
}

// gzip_static serves the published NAME.gz to a client that accepts gzip: the text files
// travel coded and arrive as stored. And a file's kept bytes are continued with nginx's own
// validator and ranges.
TEST_F(Nginx, GzipStaticFormsTravelCodedAndKeptBytesAreContinued) {
    server.directives("gzip_static on;");
    gzipForms = true;
    ASSERT_TRUE(startNginx()) << server.errorLog();
    repo.write("rules.out", std::string(20000, 'r') + "\nreturn rules\n");
    publish("g1");
    DeploymentSettings::get().setUpdateServer(url);
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(folderDigests(contentFolder()), folderDigests(repo.path()));

    // Each text file with a gzip form went as it: fewer body bytes than the file has.
    int coded = 0;
    const std::string log = accessLog();
    const std::string get = "\"GET /content/";
    for (size_t at = log.find(get); at != std::string::npos; at = log.find(get, at + 1)) {
        char name[256] = {0};
        int status = 0;
        long long sent = 0;
        if (std::sscanf(log.c_str() + at + get.size(), "%255[^ /] HTTP/1.1\" %d %lld", name, &status, &sent) != 3) continue;
        const long long size = static_cast<long long>(fs::file_size(repo.path() + "/" + name));
        if (fs::exists(www.path() + "/content/" + name + ".gz")) {
            EXPECT_LT(sent, size) << name;
            ++coded;
        } else {
            EXPECT_EQ(sent, size) << name;
        }
    }
    EXPECT_GE(coded, 1) << log;

    // The app killed halfway through big.bin: its kept half, nginx's validator (of the files
    // as published now: nginx's ETag follows their time) and length.
    publish("g2");
    const std::string big = testsupport::TempDir::read(repo.path() + "/big.bin");
    httplib::Client client("127.0.0.1", server.port());
    auto head = client.Head("/content/big.bin");
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->has_header("ETag"));
    fs::remove(contentFile("big.bin"));
    PartialRecord r;
    r.path = contentFile("big.bin");
    r.url = url + "/content/big.bin";
    r.validator = head->get_header_value("ETag");
    r.length = static_cast<int64_t>(big.size());
    const int fd = PartialDownloads::create(home.path() + "/.downloads", r);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.data(), big.size() / 2), static_cast<ssize_t>(big.size() / 2));
    ::close(fd);
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(testsupport::TempDir::read(contentFile("big.bin")), big);
    EXPECT_NE(accessLog().find("\"GET /content/big.bin HTTP/1.1\" 206 " + std::to_string(big.size() - big.size() / 2)),
              std::string::npos)
        << accessLog();
}

} // namespace
