// The social kit: its answer tables (reached through the entry points a platform layer would
// call), the inert platform layer, and the profile pictures fetched from a local picture
// server, cached and delivered again from the cache.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/jni/HostSettings.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"
#include "platform/DarureSocialKit.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/ScriptEventRecorder.h"

using engine::Array;
using engine::Dictionary;
using engine::String;
using testsupport::ScriptEventRecorder;
namespace fs = std::filesystem;

namespace {

// Makes requests to the social kit and checks the events that reach the script handler. Picture
// tests go the whole way: a request, the local picture server, a file in the writable folder and
// an event once frames are stepped. The platform layer does not answer, so the other tests call
// the internal callbacks with the answers it could give. The kit and its folder last for the whole
// process, which is why tests use different user ids and the one that expects an empty kit comes
// first.
constexpr int kHandler = 77;

// The cache lives in the writable folder the kit takes when it is first made: one folder for
// the process, removed when it exits.
const std::string& writable() {
    static testsupport::TempDir folder;
    // Runs once, after `folder` exists. It returns the path as FileUtils reports it, since the
    // tests append file names straight to it and compare the result with the paths the kit sends.
    static const std::string dir = [] {
        engine::FileUtils::getInstance()->setWritablePath(folder.path());
        return engine::FileUtils::getInstance()->getWritablePath();
    }();
    return dir;
}

// Calls writable() first so that the folder is set before sharedKit() can make the kit. Tests
// should reach the kit through here; calling sharedKit() directly could fix the cache to another
// folder.
DarureSocialKit* kit() {
    writable();
    return DarureSocialKit::sharedKit();
}

// Reads in binary, so picture bytes arrive unchanged; a file that cannot be opened gives an empty
// string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG of one colour, w x h.
std::string jpegBytes(int w, int h, unsigned char shade) {
    // Four bytes for each pixel, all with the same value, so the picture is a plain grey.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, shade);
    engine::Image img;
    img.initWithRawData(px.data(), w, h);
    const std::string path = writable() + "source.jpg";
    img.saveToFile(path);
    std::string bytes = readFile(path);
    // Removed at once, so the folder keeps only what the kit or a test put there.
    fs::remove(path);
    return bytes;
}

struct Picture {
    int width = 0, height = 0;
};
// A missing file, an unreadable one or a picture that is not a JPEG gives 0 x 0, so a check on the
// width also proves that a real JPEG is there.
Picture pictureAt(const std::string& path) {
    engine::Image img;
    if (!img.initWithImageFile(path) || img.getFormat() != engine::Image::Format::Jpeg) return {};
    return {img.getWidth(), img.getHeight()};
}

// Pictures by user id: "bad" answers 404, "text" answers a body that is no picture; any other
// id answers a JPEG whose width is the id's length plus 10, so tests tell fetches apart.
class PictureServer {
public:
    PictureServer() {
        server_.Get(R"(/([^/]+)/picture)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            {
                // The handler runs on a server thread while the test reads the list through
                // targets(), hence the lock.
                std::lock_guard<std::mutex> hold(lock_);
                // Keeps the raw request target, with its query and escapes, so tests can check how
                // an id was encoded. It is noted before the answer is chosen, so failed requests
                // count too.
                targets_.push_back(req.target);
            }
            if (id == "bad") {
                res.status = 404;
                res.set_content("no such user", "text/plain");
            } else if (id == "text") {
                res.set_content("<html>not a picture</html>", "text/html");
            } else {
                // With no fixed picture set, the id decides the width: "1001" has 4 characters and
                // gives 14.
                res.set_content(jpeg_.empty() ? jpegBytes(static_cast<int>(id.size()) + 10, 8, 200) : jpeg_,
                                "image/jpeg");
            }
        });
        server_.set_keep_alive_max_count(1); // a kept connection would hold stop() for seconds
        http_.start();
    }
    // Stops the server before the members go. http_ is declared first and so destroyed last; a
    // handler still running could otherwise use a lock and a list that are gone.
    ~PictureServer() { http_.stop(); }
    std::string host() const { return http_.url(); }
    // Returns a copy made under the lock, so the caller can compare it while requests still
    // arrive.
    std::vector<std::string> targets() {
        std::lock_guard<std::mutex> hold(lock_);
        return targets_;
    }
    void serve(std::string jpeg) { jpeg_ = std::move(jpeg); }

private:
    testsupport::LoopbackServer http_;
    // Refers into http_, so it must stay declared after it: members are initialised in order of
    // declaration.
    httplib::Server& server_ = http_.server();
    std::mutex lock_;
    std::vector<std::string> targets_;
    std::string jpeg_;
};

class SocialKit : public ::testing::Test {
protected:
    // Each test has its own picture server, so the host is set anew. Recorded message boxes are
    // shared by the process and are cleared here so that a test counts its own.
    void SetUp() override {
        kit()->registerScriptDelegateHandler(kHandler);
        engine::HostSettings::set(DarureSocialKit::kPictureHostSetting, server.host());
        engine::clearRecordedMessageBoxes();
    }
    void TearDown() override {
        kit()->unregisterScriptDelegateHandler();
        engine::HostSettings::clear();
        // Members are destroyed in reverse order, the pool first. Clearing here lets go of the
        // recorded payloads while the pool still exists.
        rec.clear();
    }

    // Steps frames until `n` events were heard (or about ten seconds passed).
    void waitForEvents(size_t n) {
        // Downloads are delivered by stepping frames, so the loop has to drive the director and
        // not just sleep: 2000 rounds of 5 ms make the ten seconds. `n` is the total since the
        // last clear, and the check afterwards is for equality, so an extra event fails as well.
        for (int i = 0; i < 2000 && rec.events.size() < n; ++i) {
            engine::Director::getInstance()->stepFrame(1.0f / 60);
            if (rec.events.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(rec.events.size(), n);
    }
    // Checks event `k`, counted from 0. A failed picture is expected with an empty `path`, and the
    // count of 2 rules out members beyond the id and the path.
    void expectPhotoEvent(size_t k, const std::string& id, const std::string& path) {
        ASSERT_LT(k, rec.events.size());
        const auto& e = rec.events[k];
        EXPECT_EQ(e.number, DarureSocialKitLuaDelegateTypeFBGetUserPhoto);
        EXPECT_EQ(e.typeName, "Dictionary");
        EXPECT_EQ(e.member("facebookID"), id);
        EXPECT_EQ(e.member("photoPath"), path);
        EXPECT_EQ(e.as<Dictionary>()->count(), 2u);
    }

    PictureServer server;
    ScriptEventRecorder rec;
    engine::ScopedAutoreleasePool pool;
};

// Runs first: nothing is known before a details answer.
TEST_F(SocialKit, StartsWithoutUserAndThePlatformLayerNeverAnswers) {
    // Before any details answer the getters give null, not an empty text. Later tests store a user
    // and nothing resets the kit, so this holds only while this test runs before them.
    EXPECT_EQ(kit()->getFBCurLoginUserName(), nullptr);
    EXPECT_EQ(kit()->getFBCurLoginUserFirstName(), nullptr);
    EXPECT_EQ(kit()->getFBCurLoginUserLastName(), nullptr);
    EXPECT_EQ(kit()->getFBAccessToken(), nullptr);
    EXPECT_EQ(kit()->getFBCurProfileID(), nullptr);
    EXPECT_EQ(kit()->getFBCurLoginUserPhotoPath(), nullptr);
    EXPECT_FALSE(kit()->didLogin());

    Array* ids = Array::create();
    ids->addObject(String::create("1"));
    kit()->loginViaFacebook();
    kit()->logoutFromFacebook();
    kit()->fetchFBUserDetails();
    kit()->feedFB("m", "n", "c", "d", "http://127.0.0.1/");
    kit()->fetchFBUserFriends(0);
    kit()->sendGiftsToFBFriends(ids, Dictionary::create(), "gift");
    kit()->fetchFBCurLoginUserPhoto(); // no user yet: asks for details, which never come
    kit()->openFacebookPage();
    kit()->challengeFBFriends();
    kit()->inviteFBFriends();
    // Thirty frames of 0.1 s are three seconds of engine time, enough for a delayed answer to show
    // itself.
    for (int i = 0; i < 30; ++i) engine::Director::getInstance()->stepFrame(0.1f);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(server.targets().empty());
    EXPECT_FALSE(DarureSocialKitWraperNS::isFacebookSessionActive());
}

TEST_F(SocialKit, PictureIsDownloadedCachedAndThenDeliveredInsideTheCall) {
    // The cache file is named after id, width and height; this call gives no size, and 75 x 75 is
    // used.
    const std::string file = writable() + "1001_75_75.jpg";
    kit()->fetchFBUserPhoto("1001");
    EXPECT_TRUE(rec.events.empty()) << "a download answered inside the call";
    waitForEvents(1);
    expectPhotoEvent(0, "1001", file);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/1001/picture?width=75&height=75"}));
    // The width of 14 is the id's 4 characters plus 10, so the file holds what the server sent for
    // this id.
    EXPECT_EQ(pictureAt(file).width, 14);

    kit()->fetchFBUserPhoto("1001");
    // No frame is stepped between the call and this check, so the event can only have come from
    // inside the call.
    ASSERT_EQ(rec.events.size(), 2u) << "the cached picture was not delivered inside the call";
    expectPhotoEvent(1, "1001", file);
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(SocialKit, ForcedDownloadReplacesTheCachedPicture) {
    const std::string file = writable() + "2002_40_30.jpg";
    // The planted picture is 3 wide, unlike the 14 the server would send, so the width tells which
    // one is in the file. The temporary stream closes at the end of the statement, so the file is
    // complete before the kit looks for it.
    std::ofstream(file, std::ios::binary) << jpegBytes(3, 3, 10);
    kit()->getProfilePicForID("2002", 40, 30, false);
    ASSERT_EQ(rec.events.size(), 1u);
    expectPhotoEvent(0, "2002", file);
    EXPECT_TRUE(server.targets().empty());

    kit()->getProfilePicForID("2002", 40, 30, true);
    // Still one event straight after the call: a forced request is not answered from the cached
    // file, although one exists.
    EXPECT_EQ(rec.events.size(), 1u);
    waitForEvents(2);
    expectPhotoEvent(1, "2002", file);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/2002/picture?width=40&height=30"}));
    EXPECT_EQ(pictureAt(file).width, 14);
}

TEST_F(SocialKit, AddressAndCacheFileOfEachForm) {
    // The requests are stored as functions and run one at a time in the loop. Types 0 and 9 both
    // fall back to square, whose file the first row has already cached. Those rows therefore force
    // the download; otherwise the cache would answer and the count of requests would not rise.
    struct Case {
        std::function<void()> request;
        std::string target, file;
    } cases[] = {
        {[] { kit()->getProfilePicForID("3003"); }, "/3003/picture?type=square", "3003_square.jpg"},
        {[] { kit()->getProfilePicForID("3003", FBUSER::PROFILE_PIC_TYPE(0), true); }, "/3003/picture?type=square",
         "3003_square.jpg"},
        {[] { kit()->getProfilePicForID("3003", FBUSER::PROFILE_PIC_SMALL, false); }, "/3003/picture?type=small",
         "3003_small.jpg"},
        {[] { kit()->getProfilePicForID("3003", FBUSER::PROFILE_PIC_NORMAL, false); }, "/3003/picture?type=normal",
         "3003_normal.jpg"},
        {[] { kit()->getProfilePicForID("3003", FBUSER::PROFILE_PIC_LARGE, false); }, "/3003/picture?type=large",
         "3003_large.jpg"},
        {[] { kit()->getProfilePicForID("3003", FBUSER::PROFILE_PIC_TYPE(9), true); }, "/3003/picture?type=square",
         "3003_square.jpg"},
        {[] { kit()->getProfilePicForID("3003", 200, 100, false); }, "/3003/picture?width=200&height=100",
         "3003_200_100.jpg"},
        // Only the address is escaped; the file keeps the id as it is.
        {[] { kit()->getProfilePicForID("a b?c#d", 75, 75, false); }, "/a%20b%3Fc%23d/picture?width=75&height=75",
         "a b?c#d_75_75.jpg"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        const size_t before = server.targets().size();
        c.request();
        // The recorder is not cleared between rows, so the number to wait for grows by one each
        // time.
        waitForEvents(++n);
        ASSERT_EQ(server.targets().size(), before + 1) << c.file;
        EXPECT_EQ(server.targets().back(), c.target);
        EXPECT_EQ(rec.events.back().member("photoPath"), writable() + c.file);
        EXPECT_TRUE(fs::exists(writable() + c.file)) << c.file;
    }
}

TEST_F(SocialKit, FailedOrUnusablePicturesReportTheEmptyPathAndLeaveNoFile) {
    engine::ScopedLogCapture log;
    kit()->fetchFBUserPhoto("bad");
    waitForEvents(1);
    expectPhotoEvent(0, "bad", "");
    EXPECT_FALSE(fs::exists(writable() + "bad_75_75.jpg"));
    EXPECT_TRUE(log.contains("Cannot fetch user image"));
    EXPECT_TRUE(log.contains("error buffer: HTTP response code 404"));

    // The server answers this id with success, so the kit has to look at the body and not just the
    // status before it keeps a file.
    kit()->fetchFBUserPhoto("text");
    waitForEvents(2);
    expectPhotoEvent(1, "text", "");
    EXPECT_FALSE(fs::exists(writable() + "text_75_75.jpg"));

    // A forced fetch whose body is no picture keeps the old file but does not report it.
    const std::string old = writable() + "text_75_76.jpg";
    std::ofstream(old, std::ios::binary) << jpegBytes(5, 5, 1);
    kit()->getProfilePicForID("text", 75, 76, true);
    waitForEvents(3);
    expectPhotoEvent(2, "text", "");
    EXPECT_EQ(pictureAt(old).width, 5);

    // Nobody listening.
    engine::HostSettings::set(DarureSocialKit::kPictureHostSetting, "http://127.0.0.1:1");
    kit()->fetchFBUserPhoto("4004");
    waitForEvents(4);
    expectPhotoEvent(3, "4004", "");
    EXPECT_FALSE(fs::exists(writable() + "4004_75_75.jpg"));
}

TEST_F(SocialKit, UserIdsThatWouldLeaveTheWritableFolderAreNeverPaths) {
    // The writable path ends in a separator, so the first parent_path() only drops that and the
    // second goes up one folder. That is where "../evil" would land if it were used as a path.
    const std::string outside = fs::path(writable()).parent_path().parent_path().string();
    fs::create_directories(writable() + "sub");
    std::ofstream(writable() + "sub/x_75_75.jpg") << jpegBytes(2, 2, 0); // a hit for "sub/x" if it were a path
    // Covers both kinds of slash, an absolute path and a bare "..", which has no separator at all.
    // Spaces and question marks are not refused; the test of the address forms uses them.
    const char* ids[] = {"../evil", "..", "sub/x", "a\\b", "/etc/passwd", "x/../../y"};
    size_t n = 0;
    for (const char* id : ids) {
        kit()->fetchFBUserPhoto(id);
        // The answer comes inside the call, before any frame, so the id is refused ahead of the
        // download.
        ASSERT_EQ(rec.events.size(), ++n) << id << ": not reported at once";
        expectPhotoEvent(n - 1, id, "");
        // Forcing the download must not get round the check: the refusal is as immediate as for
        // the plain request.
        kit()->getProfilePicForID(id, FBUSER::PROFILE_PIC_LARGE, true);
        ++n;
        expectPhotoEvent(n - 1, id, "");
    }
    // Gives a late second answer the chance to arrive before the counts are compared.
    for (int i = 0; i < 20; ++i) engine::Director::getInstance()->stepFrame(0.1f);
    EXPECT_EQ(rec.events.size(), n);
    EXPECT_TRUE(server.targets().empty());
    EXPECT_FALSE(fs::exists(outside + "/evil_75_75.jpg"));
}

TEST_F(SocialKit, PictureHostSetting) {
    // Removes the host that the fixture set, so the built-in default shows.
    engine::HostSettings::clear();
    EXPECT_EQ(DarureSocialKit::pictureHost(), "http://graph.facebook.com");
    engine::HostSettings::set(DarureSocialKit::kPictureHostSetting, "http://127.0.0.1:8080//");
    // Both trailing slashes must go, because the kit adds "/" and the id after the host.
    EXPECT_EQ(DarureSocialKit::pictureHost(), "http://127.0.0.1:8080");
}

TEST_F(SocialKit, SessionAnswers) {
    // An event of -1 marks states that must send nothing. States 1 and 2 share event 0 and differ
    // in the payload, "1" or "0"; state 3 has event 1 to itself.
    const struct {
        int state;
        int event;
        const char* payload;
    } cases[] = {{1, 0, "1"}, {2, 0, "0"}, {3, 1, "1"}, {0, -1, nullptr}, {4, -1, nullptr}, {-1, -1, nullptr}};
    for (const auto& c : cases) {
        rec.clear();
        internalFBSessionCallback(c.state);
        if (c.event < 0) {
            EXPECT_TRUE(rec.events.empty()) << c.state;
            continue;
        }
        ASSERT_EQ(rec.events.size(), 1u) << c.state;
        EXPECT_EQ(rec.events[0].number, c.event);
        EXPECT_EQ(rec.events[0].typeName, "String");
        EXPECT_EQ(rec.events[0].text(), c.payload);
    }
}

TEST_F(SocialKit, FeedAnswers) {
    // An unknown result still sends the event, with a nil payload, unlike an unknown session
    // state, which sends none. Result 6 gives "1", 4 and 5 give "0", and 7 gives nil.
    const struct {
        int result;
        const char* payload; // null: nil
    } cases[] = {{6, "1"}, {4, "0"}, {5, "0"}, {7, nullptr}, {0, nullptr}, {-6, nullptr}};
    for (const auto& c : cases) {
        rec.clear();
        internalFBMessageCallback(c.result);
        ASSERT_EQ(rec.events.size(), 1u) << c.result;
        EXPECT_EQ(rec.events[0].number, DarureSocialKitLuaDelegateTypeFBFeed);
        // Two arguments are passed even when the payload is nil, so the script sees the same call
        // in each case.
        EXPECT_EQ(rec.events[0].argCount, 2);
        if (c.payload) {
            EXPECT_EQ(rec.events[0].text(), c.payload) << c.result;
        } else {
            EXPECT_EQ(rec.events[0].payload, nullptr) << c.result;
        }
    }
}

TEST_F(SocialKit, RequestAnswers) {
    // Result 9 reports "1" whatever the ids look like; they only decide whether the joined list is
    // added. From [5, "44", null, {}] only the text survives, giving "44", and a list with no
    // texts leaves the member out. Results 7 and 8 report "0" and ignore the ids, and the
    // remaining ones send nothing.
    const struct {
        int result;
        const char* ids;
        const char* code; // null: no event
        const char* joined; // null: no "requestedFriendIDs"
    } cases[] = {
        {9, "[\"11\",\"22\",\"33\"]", "1", "11,22,33"},
        {9, "[\"11\"]", "1", "11"},
        {9, nullptr, "1", nullptr},
        {9, "[]", "1", nullptr},
        {9, "[5, \"44\", null, {}]", "1", "44"},
        {9, "not json", "1", nullptr},
        {9, "{\"0\":\"11\"}", "1", nullptr},
        {7, "[\"11\"]", "0", nullptr},
        {8, nullptr, "0", nullptr},
        {10, "[\"11\"]", nullptr, nullptr},
        {0, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        rec.clear();
        internalRequestSendCallback(c.result, c.ids);
        // The null check comes first because a std::string cannot be built from a null pointer.
        const std::string what = std::to_string(c.result) + " " + (c.ids ? c.ids : "(none)");
        if (!c.code) {
            EXPECT_TRUE(rec.events.empty()) << what;
            continue;
        }
        ASSERT_EQ(rec.events.size(), 1u) << what;
        const auto& e = rec.events[0];
        EXPECT_EQ(e.number, DarureSocialKitLuaDelegateTypeFBSendGifts);
        EXPECT_EQ(e.member("resultCode"), c.code) << what;
        // The member must be absent, not empty, when there are no ids to report.
        EXPECT_EQ(e.has("requestedFriendIDs"), c.joined != nullptr) << what;
        if (c.joined) {
            EXPECT_EQ(e.member("requestedFriendIDs"), c.joined) << what;
        }
    }
}

TEST_F(SocialKit, FriendsAnswers) {
    // The two friends differ on purpose: one id is a text and the other a number, one name holds
    // quotes, and the second has a member the kit should drop.
    const std::string two = R"([{"id":"11","name":"Ann \"A\" Lee"},{"id":22,"name":"Bo","extra":true}])";
    internalFriendsCallback(two.c_str());
    ASSERT_EQ(rec.events.size(), 1u);
    const auto& e = rec.events[0];
    EXPECT_EQ(e.number, DarureSocialKitLuaDelegateTypeFBFetchFriends);
    EXPECT_EQ(e.member("resultCode"), "1");
    // The answer is also handed on unchanged, byte for byte, next to the parsed list.
    EXPECT_EQ(e.member("data"), two);
    auto* friends = dynamic_cast<Array*>(e.as<Dictionary>()->objectForKey("friends"));
    ASSERT_NE(friends, nullptr);
    ASSERT_EQ(friends->count(), 2u);
    auto* f0 = static_cast<Dictionary*>(friends->objectAtIndex(0));
    auto* f1 = static_cast<Dictionary*>(friends->objectAtIndex(1));
    // Members keep their JSON form: texts with their quotes.
    EXPECT_EQ(f0->valueForKey("id"), "\"11\"");
    EXPECT_EQ(f0->valueForKey("name"), "\"Ann \\\"A\\\" Lee\"");
    EXPECT_EQ(f1->valueForKey("id"), "22");
    EXPECT_EQ(f1->valueForKey("name"), "\"Bo\"");
    // Only id and name are kept; "extra" is gone.
    EXPECT_EQ(f1->count(), 2u);

    // Three thousand brackets opened and none closed: the parser must turn this down without
    // running out of stack.
    std::string deep(3000, '[');
    // An empty list and a list without objects count as failures too, just like text that is not a
    // list at all. In each case the event carries nothing but the result code.
    for (const std::string& text : {std::string("[]"), std::string("not json"), std::string("{\"id\":\"1\"}"),
                                    std::string("[1, \"x\", null]"), deep}) {
        rec.clear();
        internalFriendsCallback(text.c_str());
        ASSERT_EQ(rec.events.size(), 1u) << text;
        EXPECT_EQ(rec.events[0].member("resultCode"), "0") << text;
        EXPECT_EQ(rec.events[0].as<Dictionary>()->count(), 1u) << text << ": more than the result code";
    }
    rec.clear();
    // Tested apart from the loop, whose std::string values cannot stand for a null pointer.
    internalFriendsCallback(nullptr);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].member("resultCode"), "0");
}

TEST_F(SocialKit, DetailsAnswers) {
    // Unusable answers store nothing and report "0" without a box.
    for (const char* text : {(const char*)nullptr, "", "not json", "[\"id\"]", "\"5005\"", "{\"id\":"}) {
        rec.clear();
        internalFBUserDetailCallBack(text);
        ASSERT_EQ(rec.events.size(), 1u) << (text ? text : "(none)");
        EXPECT_EQ(rec.events[0].number, DarureSocialKitLuaDelegateTypeFBFetchUserDetails);
        EXPECT_EQ(rec.events[0].text(), "0");
    }
    EXPECT_TRUE(engine::recordedMessageBoxes().empty());

    // A good answer: stored, "1", then the user's picture is fetched.
    rec.clear();
    engine::ScopedLogCapture log;
    internalFBUserDetailCallBack(R"({"username":"ann.lee","id":"5005","first_name":"Ann","last_name":"Lee",
                                     "token":"EAAB-secret-token","locale":"en_GB","age":30})");
    // The details event arrives alone because the picture still has to be downloaded; its event
    // follows once frames are stepped.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].text(), "1");
    EXPECT_STREQ(kit()->getFBCurLoginUserName(), "ann.lee");
    EXPECT_STREQ(kit()->getFBCurProfileID(), "5005");
    EXPECT_STREQ(kit()->getFBCurLoginUserFirstName(), "Ann");
    EXPECT_STREQ(kit()->getFBCurLoginUserLastName(), "Lee");
    EXPECT_STREQ(kit()->getFBAccessToken(), "EAAB-secret-token");
    EXPECT_FALSE(kit()->didLogin()) << "no platform session here";
    waitForEvents(2);
    expectPhotoEvent(1, "5005", writable() + "5005_75_75.jpg");
    EXPECT_STREQ(kit()->getFBCurLoginUserPhotoPath(), (writable() + "5005_75_75.jpg").c_str());

    // With the picture cached, its event comes inside the answer, before the details event.
    rec.clear();
    internalFBUserDetailCallBack(R"({"username":"ann","id":"5005","first_name":"A","last_name":"L","token":"t2"})");
    // 3 is the photo event and 2 the details event. The order is the reverse of the first
    // answer's, so a script must not rely on the details coming first.
    EXPECT_EQ(rec.numbers(), (std::vector<int>{3, 2}));
    EXPECT_STREQ(kit()->getFBAccessToken(), "t2");

    // Another user's picture leaves the current photo path alone; a failed one of the user clears it.
    rec.clear();
    internalUserPhotoCallback("6006", "/elsewhere.jpg");
    EXPECT_STREQ(kit()->getFBCurLoginUserPhotoPath(), (writable() + "5005_75_75.jpg").c_str());
    // The path becomes an empty text, not null, which sets a failed picture apart from one that
    // was never asked for. Both callbacks still send their event.
    internalUserPhotoCallback("5005", "");
    EXPECT_STREQ(kit()->getFBCurLoginUserPhotoPath(), "");
    EXPECT_EQ(rec.numbers(), (std::vector<int>{3, 3}));

    // An error is shown to the player and changes nothing.
    for (const char* text : {R"({"error":"Session expired"})", R"({"error":{"message":"Bad token","code":190}})"}) {
        // The error may be a plain text or an object; both must be recognised and answered with
        // "0".
        rec.clear();
        internalFBUserDetailCallBack(text);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].text(), "0");
    }
    const auto boxes = engine::recordedMessageBoxes();
    // Exactly two boxes, one for each error answer; the unusable answers at the start were already
    // shown to add none.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "Session expired");
    EXPECT_NE(boxes[1].text.find("Bad token"), std::string::npos);
    // The user and token from the last good answer are still there, so a failed refresh does not
    // log the player out of the kit's own data.
    EXPECT_STREQ(kit()->getFBCurProfileID(), "5005");
    EXPECT_STREQ(kit()->getFBAccessToken(), "t2");

    // Missing or non-text members are stored as empty texts, and no picture is asked for.
    rec.clear();
    // The id is a number and not a text, so it is stored as empty; without an id no picture is
    // requested and the details event stands alone. The missing token overwrites "t2", so nothing
    // of the previous user is carried over.
    internalFBUserDetailCallBack(R"({"username":"solo","id":7007})");
    EXPECT_EQ(rec.numbers(), (std::vector<int>{2}));
    EXPECT_STREQ(kit()->getFBCurLoginUserName(), "solo");
    EXPECT_STREQ(kit()->getFBCurProfileID(), "");
    EXPECT_STREQ(kit()->getFBAccessToken(), "");

    // The capture has been running since before the first good answer, so this covers each step
    // that handled the token.
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("secret-token"), std::string::npos) << l;
}

TEST(SocialKitJson, DictionaryFromJsonKeepsTextMembersOnly) {
    engine::ScopedAutoreleasePool pool;
    Dictionary* d = DarureSocialKit::dictFromJSONString(R"({"a":"1","b":2,"c":null,"d":{"e":"f"},"g":"h\u00e9"})");
    ASSERT_NE(d, nullptr);
    // The number, the null and the nested object are dropped without making the whole text fail.
    EXPECT_EQ(d->allTextKeys(), (std::vector<std::string>{"a", "g"}));
    EXPECT_EQ(d->valueForKey("g"), "h\xC3\xA9");
    // A list, text that is not JSON and a null pointer all give null rather than an empty
    // dictionary, so callers can tell failure from an object without texts.
    EXPECT_EQ(DarureSocialKit::dictFromJSONString("[1]"), nullptr);
    EXPECT_EQ(DarureSocialKit::dictFromJSONString("nope"), nullptr);
    EXPECT_EQ(DarureSocialKit::dictFromJSONString(nullptr), nullptr);
}

TEST(SocialKitJson, GiftRequestTexts) {
    engine::ScopedAutoreleasePool pool;
    Array* ids = Array::create();
    ids->addObject(String::create("11"));
    ids->addObject(engine::Integer::create(3)); // not a text: left out
    ids->addObject(String::create("2\"2"));
    // The quote inside the second id is escaped, so the result stays valid JSON; an empty list
    // gives "[]" and not an empty text.
    EXPECT_EQ(DarureSocialKit::friendIdsJSON(ids), "[\"11\", \"2\\\"2\"]");
    EXPECT_EQ(DarureSocialKit::friendIdsJSON(Array::create()), "[]");

    Dictionary* data = Dictionary::create();
    data->setObject(String::create("coins"), "kind");
    data->setObject(String::create("500"), "amount");
    // Unlike the ids, this text is spread over lines with tabs. The members keep the order in
    // which they were added, "kind" before "amount", and the amount stays a quoted text.
    EXPECT_EQ(DarureSocialKit::dataJSON(data), "{\n\t\"kind\":\t\"coins\",\n\t\"amount\":\t\"500\"\n}");
}

} // namespace
