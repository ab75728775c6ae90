/*
 * Hands each POST body on /game to one GameServer, which the handler keeps alive so players last
 * between requests.
 */
#include <httplib.h>

#include <memory>

#include "DevServerRoutes.h"
#include "GameServer.h"

namespace devserver {

void addGameRoutes(httplib::Server& server, unsigned seed) {
    auto game = std::make_shared<GameServer>(seed);
    server.Post("/game", [game](const httplib::Request& req, httplib::Response& res) {
        res.set_content(game->handle(req.body), "application/octet-stream");
    });
}

} // namespace devserver
