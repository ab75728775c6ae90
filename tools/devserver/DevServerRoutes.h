#pragma once
namespace httplib {
class Server;
}
#include <string>

namespace devserver {
// The game server: binary-fields requests on POST /game.
void addGameRoutes(httplib::Server& server, unsigned seed);
// The dump collection endpoint: multipart uploads on POST /collect, kept in `dir`.
void addCollectRoutes(httplib::Server& server, const std::string& dir);
} // namespace devserver
