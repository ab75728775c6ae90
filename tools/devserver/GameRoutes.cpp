#include <httplib.h>

#include "DevServerRoutes.h"

namespace devserver {

void addGameRoutes(httplib::Server& server, unsigned seed) {
    (void)seed;
    server.Post("/game", [](const httplib::Request&, httplib::Response& res) { res.status = 501; });
}

} // namespace devserver
