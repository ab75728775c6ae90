#include <httplib.h>

#include <atomic>
#include <ctime>
#include <fstream>

#include "DevServerRoutes.h"

namespace devserver {

void addCollectRoutes(httplib::Server& server, const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    server.Post("/collect", [dir](const httplib::Request& req, httplib::Response& res) {
        if (dir.empty()) {
            res.status = 404;
            return;
        }
        unsigned stored = 0;
        for (const auto& kv : req.files) {
            // The form also carries plain fields ("filename", "submit"): only file parts count.
            if (kv.second.filename.empty()) continue;
            // The client's file name is not trusted: each upload gets a name of our own.
            const std::string path = dir + "/dump-" + std::to_string(std::time(nullptr)) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".txt";
            std::ofstream(path, std::ios::binary) << kv.second.content;
            ++stored;
        }
        res.set_content(stored ? "ok" : "no file", "text/plain");
        if (!stored) res.status = 400;
    });
}

} // namespace devserver
