/*
 * Turns script calls about a Facebook account into platform-layer requests or picture downloads,
 * and their answers into numbered Lua events. A platform request passes along one of the internal
 * functions at the end; when its answer comes, that function parses any JSON into engine
 * containers and calls the matching handler on the shared kit, which sends the event. Pictures go
 * another way: an address and a cache file name are built, downloadPhoto answers from the cache or
 * over HTTP, and the result ends in fbUserPhotoCallback. Both ways share the stored user details.
 * Until a details answer has filled profileId_, didLogin is false and a request for the user's own
 * picture asks for the details first.
 */
#include "platform/DarureSocialKit.h"

#include <cjson/cJSON.h>

#include <cstdio>

#include "engine/director/Director.h"
#include "engine/jni/HostSettings.h"
#include "engine/network/UrlEncode.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"

using engine::Array;
using engine::Dictionary;
using engine::Ref;
using engine::String;
namespace Wraper = DarureSocialKitWraperNS;

namespace {

const char* const kStringType = "String";
const char* const kDictionaryType = "Dictionary";
// Both sides become part of the cache file name ("_75_75.jpg"), so after a change here the
// pictures already cached at the old size are no longer found.
constexpr int kDefaultPhotoSide = 75;

// An empty value still puts a String in the slot, so a non-null slot does not mean there is a text
// in it.
void store(String*& slot, const std::string& value) { engine::safeAssign(slot, String::create(value)); }

// Tests for both empty states: null before any details were stored, and the empty text when the
// details lacked the member.
bool present(const String* s) { return s && s->length() > 0; }

// Graph ids are digits, but nothing else may change what the address asks for.
std::string escapePathPart(const std::string& s) { return engine::percentEncode(s); }

// cJSON_Print allocates the text, so it is copied and then released with cJSON_free. A failed
// print gives the empty string. A JSON string keeps its quotes in this form.
std::string printed(const cJSON* item) {
    char* p = cJSON_Print(item);
    std::string s = p ? p : "";
    cJSON_free(p);
    return s;
}

} // namespace

DarureSocialKit* DarureSocialKit::sharedKit() {
    // Because the kit outlives every download, the `this` captured by the HTTP callback in
    // downloadPhoto stays valid however late the answer comes.
    static DarureSocialKit* kit = new DarureSocialKit();  // never destroyed
    return kit;
}

// The writable path is read once, when sharedKit first runs. downloadPhoto and
// onHttpRequestCompleted use it without a null check, so it has to be set here.
DarureSocialKit::DarureSocialKit() { store(writablePath_, engine::FileUtils::getInstance()->getWritablePath()); }

std::string DarureSocialKit::pictureHost() {
    // Trailing slashes are removed below because the callers add their own "/" before the id; a
    // setting that ends in "//" loses both.
    std::string host = engine::HostSettings::get(kPictureHostSetting, kDefaultPictureHost);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

// An event without payload also goes out without a type name. fbMessageCallback relies on this for
// results other than 4, 5 and 6.
void DarureSocialKit::sendEvent(int event, Ref* payload, const char* typeName) {
    raiseScriptEvent(event, payload, payload ? typeName : nullptr);
}

// ---- requests to the platform layer ---------------------------------------------------------

void DarureSocialKit::loginViaFacebook() { Wraper::loginWithFacebook(internalFBSessionCallback); }

// Login and logout share one completion function; the state number it receives tells them apart, 1
// and 2 for login and 3 for logout.
void DarureSocialKit::logoutFromFacebook() { Wraper::logoutFromFacebook(internalFBSessionCallback); }

void DarureSocialKit::fetchFBUserDetails() { Wraper::fetchUserDetails(internalFBUserDetailCallBack); }

void DarureSocialKit::feedFB(const char* message, const char* name, const char* caption, const char* description,
                             const char* link) {
    Wraper::postMessage(internalFBMessageCallback, message, name, caption, description, link);
}

void DarureSocialKit::fetchFBUserFriends(int searchType) { Wraper::fetchFriends(internalFriendsCallback, searchType); }

// The message comes last here but second in sendRequestToFriends. Both are called with plain
// pointers, so keep the order in mind when editing.
void DarureSocialKit::sendGiftsToFBFriends(Array* friendIds, Dictionary* data, const char* message) {
    sendRequestToFriends(FB_REQUEST::GIFT, message, friendIds, data);
}

std::string DarureSocialKit::friendIdsJSON(Array* friendIds) {
    cJSON* ids = cJSON_CreateArray();
    if (friendIds)
        for (Ref* obj : *friendIds)
            if (const auto* id = dynamic_cast<const String*>(obj)) cJSON_AddItemToArray(ids, cJSON_CreateString(id->getCString()));
    std::string text = printed(ids);
    // The array owns the strings added to it, so this one delete frees them too.
    cJSON_Delete(ids);
    return text;
}

std::string DarureSocialKit::dataJSON(Dictionary* data) {
    cJSON* object = cJSON_CreateObject();
    if (data)
        for (const std::string& key : data->allTextKeys())
            cJSON_AddItemToObject(object, key.c_str(), cJSON_CreateString(data->valueForKey(key).c_str()));
    std::string text = printed(object);
    // Frees the object together with the value strings that were added to it.
    cJSON_Delete(object);
    return text;
}

void DarureSocialKit::sendRequestToFriends(int requestType, const char* message, Array* friendIds, Dictionary* data) {
    // The two strings are locals that must live until sendRequest returns, since it gets pointers
    // into them. A null array or dictionary is passed on as null, while an empty one becomes the
    // text of an empty JSON array or object.
    const std::string ids = friendIds ? friendIdsJSON(friendIds) : std::string();
    const std::string extra = data ? dataJSON(data) : std::string();
    Wraper::sendRequest(internalRequestSendCallback, requestType, message, data ? extra.c_str() : nullptr,
                        friendIds ? ids.c_str() : nullptr);
}

// Needs both an active session and a stored id: a session whose details have not arrived yet does
// not count as logged in.
bool DarureSocialKit::didLogin() const { return Wraper::isFacebookSessionActive() && present(profileId_); }

// ---- profile pictures -----------------------------------------------------------------------

void DarureSocialKit::fetchFBUserPhoto(const char* userId) {
    getProfilePicForID(userId, kDefaultPhotoSide, kDefaultPhotoSide, false);
}

// With no id known, only the details are requested. Their answer reaches fbUserDetailCallback,
// which calls this method again once the id is stored, and the picture is fetched then.
void DarureSocialKit::fetchFBCurLoginUserPhoto() {
    if (present(profileId_))
        getProfilePicForID(profileId_->getCString(), kDefaultPhotoSide, kDefaultPhotoSide, false);
    else
        fetchFBUserDetails();
}

// For id "42" the address ends in "/42/picture?type=square" and the file is "42_square.jpg". The
// overload by kind builds the same name for a square picture, so the two share one cached file.
// Only the address gets the escaped id; the file name uses it as given.
void DarureSocialKit::getProfilePicForID(const char* userId, bool force) {
    const std::string id = userId ? userId : "";
    downloadPhoto(id, pictureHost() + "/" + escapePathPart(id) + "/picture?type=square", id + "_square.jpg", force);
}

void DarureSocialKit::getProfilePicForID(const char* userId, FBUSER::PROFILE_PIC_TYPE kind, bool force) {
    // Stays in force for any kind not listed in the switch, so an unknown value asks for the
    // square picture.
    const char* name = "square";
    switch (kind) {
        case FBUSER::PROFILE_PIC_SMALL: name = "small"; break;
        case FBUSER::PROFILE_PIC_NORMAL: name = "normal"; break;
        case FBUSER::PROFILE_PIC_LARGE: name = "large"; break;
        default: break;
    }
    const std::string id = userId ? userId : "";
    downloadPhoto(id, pictureHost() + "/" + escapePathPart(id) + "/picture?type=" + name, id + "_" + name + ".jpg",
                  force);
}

// For id "42" at 75 by 75 the address ends in "/42/picture?width=75&height=75" and the file is
// "42_75_75.jpg". Each size therefore has its own cache entry.
void DarureSocialKit::getProfilePicForID(const char* userId, int width, int height, bool force) {
    const std::string id = userId ? userId : "";
    const std::string size = std::to_string(width) + "_" + std::to_string(height);
    downloadPhoto(id,
                  pictureHost() + "/" + escapePathPart(id) + "/picture?width=" + std::to_string(width) +
                      "&height=" + std::to_string(height),
                  id + "_" + size + ".jpg", force);
}

// Refuses any id with a slash, a backslash or two dots in a row, so "a/b" and "1..2" both fail.
// The empty id passes.
bool DarureSocialKit::isSafeFileNamePart(const std::string& userId) {
    return userId.find('/') == std::string::npos && userId.find('\\') == std::string::npos &&
           userId.find("..") == std::string::npos;
}

void DarureSocialKit::downloadPhoto(const std::string& userId, const std::string& url,
                                    const std::string& cacheFileName, bool force) {
    // Checked before any path is built from the id. The refusal still sends the photo event, with
    // an empty path, so the script gets an answer.
    if (!isSafeFileNamePart(userId)) {
        engine::log("user id unfit for a file name; no picture requested");
        fbUserPhotoCallback(userId, "");
        return;
    }
    const std::string path = writablePath_->getString() + cacheFileName;
    // On a cache hit the event is raised before this call returns, whereas a download answers
    // later. Callers must be ready for both orders.
    if (!force && engine::FileUtils::getInstance()->isFileExist(path)) {
        fbUserPhotoCallback(userId, path);
        return;
    }
    auto* request = new engine::HttpRequest();
    request->setUrl(url);
    request->setRequestType(engine::HttpRequest::Type::Get);
    // The tag carries the cache file name to onHttpRequestCompleted, which saves the picture under
    // it.
    request->setTag(cacheFileName);
    // The id is captured by value because the reference parameter may be gone when the answer
    // arrives.
    request->setResponseCallback(this, [this, userId](engine::HttpClient* client, engine::HttpResponse* response) {
        onHttpRequestCompleted(client, response, userId);
    });
    // The answer comes on the director's frame loop; the client refuses a request sent before
    // there is one, and the script would never hear back.
    engine::Director::getInstance();
    engine::HttpClient::getInstance()->send(request);
    // Gives up the reference that came with `new`; the request must not be used here afterwards.
    request->release();
}

// A body that is not a picture, or a picture that cannot be written, leaves no file and is
// reported with the empty path, like a failed download.
void DarureSocialKit::onHttpRequestCompleted(engine::HttpClient*, engine::HttpResponse* response,
                                             const std::string& userId) {
    if (!response || !response->isSucceed()) {
        engine::log("Cannot fetch user image");
        engine::log("error buffer: %s", response ? response->getErrorBuffer() : "");
        fbUserPhotoCallback(userId, "");
        return;
    }
    const std::vector<char>& body = response->getResponseData();
    // Builds the same path that downloadPhoto checks, so the next request without `force` finds
    // the saved file.
    const std::string path = writablePath_->getString() + response->getHttpRequest()->getTag();
    engine::Image* image = new engine::Image();
    // Stays empty unless the body decodes as a picture and the file is written; the three branches
    // below rely on that order.
    std::string result;
    if (!image->initWithImageData(reinterpret_cast<const unsigned char*>(body.data()), body.size()))
        engine::log("user image is not a picture (%zu bytes); nothing saved", body.size());
    else if (!image->saveToFile(path, true))
        engine::log("cannot save the user image to %s", path.c_str());
    else
        result = path;
    image->release();
    fbUserPhotoCallback(userId, result);
}

void DarureSocialKit::fbUserPhotoCallback(const std::string& userId, const std::string& path) {
    // Only the logged-in user's picture updates photoPath_; one fetched for a friend leaves it
    // alone. A failed download of the user's own picture stores the empty path. The event goes out
    // in either case.
    if (profileId_ && profileId_->getString() == userId) store(photoPath_, path);
    Dictionary* d = Dictionary::create();
    d->setObject(String::create(userId), "facebookID");
    d->setObject(String::create(path), "photoPath");
    sendEvent(DarureSocialKitLuaDelegateTypeFBGetUserPhoto, d, kDictionaryType);
}

// ---- answers --------------------------------------------------------------------------------

void DarureSocialKit::fbSessionCallback(int state) {
    switch (state) {
        case 1: sendEvent(DarureSocialKitLuaDelegateTypeFBLogin, String::create("1"), kStringType); break;
        case 2: sendEvent(DarureSocialKitLuaDelegateTypeFBLogin, String::create("0"), kStringType); break;
        case 3: sendEvent(DarureSocialKitLuaDelegateTypeFBLogout, String::create("1"), kStringType); break;
        default: break;
    }
}

void DarureSocialKit::fbUserDetailCallback(Dictionary* details) {
    // Null details and an "error" member both end with "0" and leave the stored fields as they
    // were. Only the last branch changes them.
    const char* result = "0";
    if (details && details->objectForKey("error")) {
        engine::messageBox(details->valueForKey("error").c_str(), "Error");
    } else if (details) {
        // A missing member is stored as the empty text.
        store(userName_, details->valueForKey("username"));
        // Has to be stored before the picture is requested below: fetchFBCurLoginUserPhoto reads
        // it, and fbUserPhotoCallback compares against it to decide whether to keep the path.
        store(profileId_, details->valueForKey("id"));
        store(firstName_, details->valueForKey("first_name"));
        store(lastName_, details->valueForKey("last_name"));
        store(accessToken_, details->valueForKey("token"));
        result = "1";
        // Without an id this would ask for the details again, over and over.
        if (present(profileId_)) fetchFBCurLoginUserPhoto();
    }
    // If the user's picture was already cached, its photo event has been sent by now, ahead of
    // this one.
    sendEvent(DarureSocialKitLuaDelegateTypeFBFetchUserDetails, String::create(result), kStringType);
}

void DarureSocialKit::fbMessageCallback(int result) {
    String* payload = nullptr;
    if (result == 6)
        payload = String::create("1");
    else if (result == 4 || result == 5)
        payload = String::create("0");
    sendEvent(DarureSocialKitLuaDelegateTypeFBFeed, payload, kStringType);
}

void DarureSocialKit::fbSendRequestCallback(int result, Array* ids) {
    std::string joined;
    size_t count = 0;
    if (ids) {
        for (Ref* obj : *ids) {
            const auto* id = dynamic_cast<const String*>(obj);
            if (!id) continue;
            // Counts ids instead of testing whether `joined` is empty, so an empty first id still
            // gets its separator: "" and "5" give ",5", while "1" and "2" give "1,2".
            if (count++) joined += ",";
            joined += id->getString();
        }
    }
    if (result != 7 && result != 8 && result != 9) return;
    Dictionary* d = Dictionary::create();
    d->setObject(String::create(result == 9 ? "1" : "0"), "resultCode");
    // A successful send with no ids in the answer leaves this key out, so scripts must not expect
    // it with every "1".
    if (result == 9 && count > 0) d->setObject(String::create(joined), "requestedFriendIDs");
    sendEvent(DarureSocialKitLuaDelegateTypeFBSendGifts, d, kDictionaryType);
}

void DarureSocialKit::fbFriendsCallback(Array* friends, const char* friendsJson) {
    Dictionary* d = Dictionary::create();
    // An empty list is reported just like a missing one, so a script cannot tell a user without
    // friends from a failed request.
    if (!friends || friends->count() == 0) {
        d->setObject(String::create("0"), "resultCode");
    } else {
        d->setObject(String::create("1"), "resultCode");
        d->setObject(friends, "friends");
        d->setObject(String::create(friendsJson ? friendsJson : ""), "data");
    }
    sendEvent(DarureSocialKitLuaDelegateTypeFBFetchFriends, d, kDictionaryType);
}

Dictionary* DarureSocialKit::dictFromJSONString(const char* json) {
    cJSON* root = json ? cJSON_Parse(json) : nullptr;
    // Null input, text that does not parse and JSON of another kind all end here, since
    // cJSON_IsObject and cJSON_Delete both accept null.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    Dictionary* d = Dictionary::create();
    // Members that are not strings are left out: {"id":"7","age":30} yields only "id".
    for (const cJSON* m = root->child; m; m = m->next)
        if (cJSON_IsString(m) && m->string) d->setObject(String::create(m->valuestring), m->string);
    cJSON_Delete(root);
    return d;
}

// ---- entry points for the platform layer ----------------------------------------------------

void internalFBSessionCallback(int state) { DarureSocialKit::sharedKit()->fbSessionCallback(state); }

void internalFBMessageCallback(int result) { DarureSocialKit::sharedKit()->fbMessageCallback(result); }

// A text that is not a JSON object stores nothing. An "error" member that is not a text is
// shown in its JSON form, so the player still sees why.
void internalFBUserDetailCallBack(const char* userJson) {
    Dictionary* details = DarureSocialKit::dictFromJSONString(userJson);
    // dictFromJSONString drops an "error" that is not a string, so the text is parsed a second
    // time to look for one. For {"error":{"code":5}} the player is shown {"code":5}. Without this
    // step such an answer would be stored as valid details.
    if (details && !details->objectForKey("error")) {
        cJSON* root = cJSON_Parse(userJson);
        if (const cJSON* error = cJSON_GetObjectItemCaseSensitive(root, "error")) {
            char* text = cJSON_PrintUnformatted(error);
            details->setObject(String::create(text ? text : ""), "error");
            cJSON_free(text);
        }
        cJSON_Delete(root);
    }
    DarureSocialKit::sharedKit()->fbUserDetailCallback(details);
}

void internalFriendsCallback(const char* friendsJson) {
    Array* friends = nullptr;
    if (friendsJson) {
        // Created before parsing, so a text that is not a JSON array gives an empty list, which
        // fbFriendsCallback reports as "0".
        friends = Array::create();
        cJSON* root = cJSON_Parse(friendsJson);
        for (const cJSON* el = cJSON_IsArray(root) ? root->child : nullptr; el; el = el->next) {
            if (!cJSON_IsObject(el)) continue;
            // Takes only "id" and "name", each in its JSON form: the string "7" is stored with its
            // quotes, the number 7 without. An object with neither still adds an empty entry and
            // counts as a friend.
            Dictionary* f = Dictionary::create();
            for (const char* key : {"id", "name"})
                if (const cJSON* m = cJSON_GetObjectItemCaseSensitive(el, key)) f->setObject(String::create(printed(m)), key);
            friends->addObject(f);
        }
        cJSON_Delete(root);
    }
    DarureSocialKit::sharedKit()->fbFriendsCallback(friends, friendsJson);
}

void internalRequestSendCallback(int result, const char* requestedIdsJson) {
    // Stays null unless the text is a JSON array. fbSendRequestCallback treats null and an empty
    // array alike, so the result is still reported.
    Array* ids = nullptr;
    if (requestedIdsJson) {
        cJSON* root = cJSON_Parse(requestedIdsJson);
        if (cJSON_IsArray(root)) {
            ids = Array::create();
            for (const cJSON* el = root->child; el; el = el->next)
                if (cJSON_IsString(el)) ids->addObject(String::create(el->valuestring));
        }
        cJSON_Delete(root);
    }
    DarureSocialKit::sharedKit()->fbSendRequestCallback(result, ids);
}

void internalUserPhotoCallback(const char* userId, const char* path) {
    // Null becomes the empty text first, because a std::string must not be built from a null
    // pointer.
    DarureSocialKit::sharedKit()->fbUserPhotoCallback(userId ? userId : "", path ? path : "");
}

void internalFBPageLikeCallback(int) {}
void internalFBHighScoreCallBack(const char*) {}
void internalMailCallBack(int) {}
void internalRequestRecieveCallback(int, const char*, const char*, const char*) {}
