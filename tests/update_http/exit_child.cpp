// A process that returns from main while transfers are in flight: the update client's, the
// engine client's and the sender's, all posting to URL (an answer that takes seconds), over
// HTTPS when CA_FILE is given. Its exit status is 0 unless exit itself goes wrong.
//   tw-exit-child URL [CA_FILE|-] [MS before main returns, default 200]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <lua.hpp>

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/TlsTrust.h"
#include "net/NetAsynchronous.h"
#include "update/ZtHttpClient.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw-exit-child URL [CA_FILE|-] [MS]\n");
        return 2;
    }
    const std::string url = argv[1];
    if (argc > 2 && std::string(argv[2]) != "-") engine::setTlsTrust({argv[2], ""});

    for (int i = 0; i < 4; ++i) {
        auto* q = new ZtHttpRequest();
        q->setUrl((url + "&n=" + std::to_string(i)).c_str());
        q->setDownloadType(DOWNLOAD_POST);
        ZtHttpClient::getInstance()->pushRequest(q);
        q->release();
    }

    static engine::Scheduler scheduler;  // never stepped: nothing is delivered before exit
    engine::HttpClient::getInstance()->setScheduler(&scheduler);
    for (int i = 0; i < 2; ++i) {
        auto* q = new engine::HttpRequest();
        q->setUrl(url + "&engine=" + std::to_string(i));
        q->setRequestType(engine::HttpRequest::Type::Post);
        engine::HttpClient::getInstance()->send(q);
        q->release();
    }

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_NetAsynchronous(L);
    lua_pushstring(L, url.c_str());
    lua_setglobal(L, "URL");
    if (luaL_dostring(L, "for i = 1, 3 do sendMessageAsynchronously('exit' .. i, URL, {'int', i}) end") != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 3;
    }
    // Connected and waiting for the answer (or still shaking hands) when main returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(argc > 3 ? std::stoi(argv[3]) : 200));
    lua_close(L);
    return 0;
}
