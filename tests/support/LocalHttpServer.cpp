/*
 * Serves registered files over HTTP, both properly and with chosen faults, and records what
 * clients asked for and uploaded. The constructor installs a logging hook and the routes, then
 * starts the server; most routes look a file up with find and either pass it to serve or shape
 * their own answer. Handlers run on server threads, so the files, logs, counters and stall marks
 * they share with the test are guarded by lock_. Timed waits go through pause, which stop() can
 * cut short.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include <httplib.h>

namespace testsupport {

namespace {
const char* const kType = "application/octet-stream";

// The asked range in file offsets; false when the request has none.
bool askedRange(const httplib::Request& req, size_t size, size_t& first, size_t& last) {
    // An empty file has no last byte to point at, so it counts as having no range.
    if (req.ranges.empty() || size == 0) return false;
    auto r = req.ranges.front();
    if (r.first < 0) {  // suffix form "-N"
        // The suffix length is in r.second: "-300" of 1000 bytes gives 700 to 999, and "-5000"
        // gives the whole file.
        first = r.second >= static_cast<ssize_t>(size) ? 0 : size - r.second;
        last = size - 1;
    } else {
        first = static_cast<size_t>(r.first);
        // An open end such as "100-" has a negative second value and runs to the last byte, and an
        // end past the file is pulled back to it: "900-2000" of 1000 bytes gives 900 to 999.
        last = r.second < 0 || static_cast<size_t>(r.second) >= size ? size - 1 : static_cast<size_t>(r.second);
    }
    // A start past the end fails here: "1000-" of 1000 bytes gives first 1000 and last 999.
    return first <= last;
}

void clearRanges(const httplib::Request& req) {
    // cpp-httplib applies ranges by itself; a server that ignores them must drop them first.
    const_cast<httplib::Request&>(req).ranges.clear();
}
} // namespace

LocalHttpServer::LocalHttpServer() {
    httplib::Server& s = http_.server();
    // Tests may send many requests over one connection, so the limit is set high enough that the
    // server doesn't close it between them.
    s.set_keep_alive_max_count(10000);
    // Runs before routing, so requests that match no route or end in an error are logged too.
    // Returning Unhandled lets the normal routing go on.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        entry.range = req.get_header_value("Range");
        // For a header sent more than once, the last value read is the one kept.
        for (const auto& h : req.headers) entry.headers[h.first] = h.second;
        log(std::move(entry));
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The normal answer, which many of the routes below fall back on. It leaves the request's
    // ranges alone, so cpp-httplib cuts out the asked part itself, whether the file is in memory
    // or on disk.
    auto serve = [this](const httplib::Request&, httplib::Response& res, const std::string& name) {
        std::shared_ptr<Source> src = find(name);
        if (!src) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
            return;
        }
        if (src->diskPath.empty()) {
            res.set_content(src->content, kType);
            return;
        }
        std::string path = src->diskPath;
        res.set_content_provider(src->size, kType, [path](size_t offset, size_t length, httplib::DataSink& sink) {
            int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return false;
            // At most 1 MiB is held at once, so big files don't have to fit in memory: 2.5 MiB
            // goes out as reads of 1, 1 and 0.5 MiB.
            std::vector<char> buf(std::min<size_t>(length, 1 << 20));
            size_t done = 0;
            bool ok = true;
            while (done < length && ok) {
                // pread takes its position as an argument, counted from the offset the library
                // asks for, which is above zero for a range request.
                ssize_t n = ::pread(fd, buf.data(), std::min(buf.size(), length - done), offset + done);
                if (n <= 0) break;
                ok = sink.write(buf.data(), static_cast<size_t>(n));
                done += static_cast<size_t>(n);
            }
            ::close(fd);
            // A file that ended early or a client that went away gives false, which breaks off the
            // response instead of ending it as if complete.
            return ok && done == length;
        });
    };

    s.Get(R"(/files/(.+))", [serve](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, req.matches[1]);
    });

    s.Get(R"(/nolength/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        clearRanges(req);
        std::shared_ptr<Source> src = find(req.matches[1]);
        if (!src) {
            res.status = 404;
            return;
        }
        // A chunked answer carries no Content-Length, so the client learns the size only at the
        // end. The bytes come from src->content, so this route is for files added with addFile.
        // The first call writes everything; the next one finds the offset at the end and finishes.
        res.set_chunked_content_provider(kType, [src](size_t offset, httplib::DataSink& sink) {
            if (offset < src->content.size())
                sink.write(src->content.data() + offset, src->content.size() - offset);
            else
                sink.done();
            return true;
        });
    });

    s.Get(R"(/claim/(\d+)/(.+))", [serve](const httplib::Request& req, httplib::Response& res) {
        // cpp-httplib sends HEAD requests to the Get handlers. For /claim/999/a.bin a HEAD answer
        // announces 999 bytes, while a GET delivers the real file with its real length.
        if (req.method != "HEAD") {
            serve(req, res, req.matches[2]);
            return;
        }
        // The length alone: a HEAD answer never asks the provider for bytes.
        res.set_content_provider(std::stoull(req.matches[1]), kType,
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
    });

    s.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
        auto filler = std::make_shared<std::string>(65536, 'e');
        res.set_chunked_content_provider(kType, [this, filler](size_t, httplib::DataSink& sink) {
            {
                // The body has no end of its own, so without this check a connected client would
                // keep the handler running through stop().
                std::lock_guard<std::mutex> guard(lock_);
                if (stopping_) return false;
            }
            return sink.write(filler->data(), filler->size());  // fails once the client hangs up
        });
    });

    s.Get(R"(/slow/(\d+)/(.+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Counts this request in and keeps the highest number seen: three overlapping waits
            // give 3. The lock's scope ends before pause, which takes the same non-recursive mutex
            // and would deadlock otherwise.
            maxActiveSlow_ = std::max(maxActiveSlow_, ++activeSlow_);
        }
        bool finished = pause(std::stoi(req.matches[1]));
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Counted out before the file is served, so the maximum measures overlapping waits,
            // not transfers.
            --activeSlow_;
        }
        // False means stop() ended the wait early, so the file is not served any more.
        if (!finished) {
            res.status = 503;
            return;
        }
        serve(req, res, req.matches[2]);
    });

    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });

    s.Get(R"(/ignore-range/(.+))", [serve](const httplib::Request& req, httplib::Response& res) {
        clearRanges(req);
        serve(req, res, req.matches[1]);
    });

    s.Get(R"(/wrong-range/(.+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<Source> src = find(req.matches[1]);
        size_t first = 0, last = 0;
        // Without a usable range there is nothing to shift, so the request gets the normal answer.
        if (!src || !askedRange(req, src->content.size(), first, last)) {
            serve(req, res, req.matches[1]);
            return;
        }
        // The ranges are dropped only after askedRange has read them. Left in place, the library
        // would apply them again to the body already cut out here.
        clearRanges(req);
        size_t size = src->content.size();
        // Moves the answer one byte on, with a header that matches the bytes sent but not the
        // request: 0-99 of 1000 bytes is answered with 1-100. At the end of the file both values
        // are held at the last byte, so 900-999 becomes 901-999.
        first = std::min(first + 1, size - 1);
        last = std::min(last + 1, size - 1);
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        res.set_content(src->content.substr(first, last - first + 1), kType);
    });

    s.Get(R"(/short/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<Source> src = find(req.matches[1]);
        if (!src) {
            res.status = 404;
            return;
        }
        // Shared between calls of the provider, so that the second one knows the first half has
        // gone out.
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(src->content.size(), kType,
                                 [src, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (*sent) return false;  // closes the connection mid-body
                                     *sent = true;
                                     // The full size is announced but half is sent: of 1000 bytes
                                     // the client gets 500 before the connection closes. A
                                     // one-byte body can't be halved, so it fails at once with
                                     // nothing sent.
                                     size_t half = std::max<size_t>(length / 2, 1);
                                     if (half >= length) return false;
                                     sink.write(src->content.data() + offset, half);
                                     return true;
                                 });
    });

    // 206 answers that claim exactly the asked range but carry other amounts of bytes.
    auto misfit = [this, serve](const httplib::Request& req, httplib::Response& res, long delta) {
        std::shared_ptr<Source> src = find(req.matches[1]);
        size_t first = 0, last = 0;
        if (!src || !askedRange(req, src->content.size(), first, last)) {
            serve(req, res, req.matches[1]);
            return;
        }
        clearRanges(req);
        size_t size = src->content.size();
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        std::string body = src->content.substr(first, last - first + 1);
        // A negative delta halves the body, and a positive one adds that many X bytes. For an
        // asked 0-99 the header says 0-99 both times, while the body has 50 bytes with -1 and 101
        // with 1.
        if (delta < 0)
            body.resize(body.size() / 2);
        else
            body += std::string(static_cast<size_t>(delta), 'X');
        res.set_content(body, kType);
    };
    s.Get(R"(/truncated-range/(.+))",
          [misfit](const httplib::Request& req, httplib::Response& res) { misfit(req, res, -1); });
    s.Get(R"(/long-range/(.+))", [misfit](const httplib::Request& req, httplib::Response& res) { misfit(req, res, 1); });

    s.Get(R"(/grown/(.+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<Source> src = find(req.matches[1]);
        // HEAD reports the true size and GET sends one byte more, as if the file had grown in
        // between: 1000 bytes announced, 1001 received.
        if (!src || req.method == "HEAD") {
            serve(req, res, req.matches[1]);
            return;
        }
        clearRanges(req);
        res.set_content(src->content + "!", kType);
    });

    s.Get(R"(/stall-body-once/(\d+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<Source> src = find(req.matches[2]);
        if (!src) {
            res.status = 404;
            return;
        }
        bool stall = false;
        // A HEAD request doesn't use up the stall, so a client may ask for the size first and
        // still meet it on its download.
        if (req.method == "GET") {
            std::lock_guard<std::mutex> guard(lock_);
            // Marks the path on its first GET, so a retry gets the whole file. The key holds the
            // wait time too, so the same file under another time stalls once again.
            if (!stalled_[req.path]) stall = stalled_[req.path] = true;
        }
        if (!stall) {
            res.set_content(src->content, kType);
            return;
        }
        int ms = std::stoi(req.matches[1]);
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(src->content.size(), kType,
                                 [this, src, sent, ms](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (*sent) return false;
                                     *sent = true;
                                     // The client gets about half the body, then silence for the
                                     // given time, then a closed connection. The result of pause
                                     // doesn't matter, as the answer breaks off either way.
                                     sink.write(src->content.data() + offset, std::max<size_t>(length / 2, 1));
                                     pause(ms);
                                     return false;
                                 });
    });

    s.Get(R"(/stall-once/(\d+)/(\d+)/(.+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        std::string key = req.path;
        bool stall = false;
        // Only a GET whose range starts at the first number in the path can stall:
        // /stall-once/4096/2000/a.bin holds back the first request for "4096-" by two seconds and
        // lets other ranges pass. Unlike the route above, the wait comes before the answer, which
        // is then complete.
        if (req.method == "GET" && !req.ranges.empty() &&
            req.ranges.front().first == static_cast<ssize_t>(std::stoll(req.matches[1]))) {
            std::lock_guard<std::mutex> guard(lock_);
            if (!stalled_[key]) stall = stalled_[key] = true;
        }
        if (stall && !pause(std::stoi(req.matches[2]))) {
            res.status = 503;
            return;
        }
        serve(req, res, req.matches[3]);
    });

    s.Get(R"(/redirect/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        // The client's second request goes to /files/, so a followed redirect leaves two entries
        // in the log.
        res.set_redirect("/files/" + std::string(req.matches[1]));
    });

    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, kType); });

    auto upload = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedUpload u;
        u.path = req.path;
        u.multipart = req.is_multipart_form_data();
        for (const auto& f : req.files) u.fieldNames.push_back(f.first);
        if (req.has_file("sendfile")) {
            auto f = req.get_file_value("sendfile");
            u.sendfileContent = f.content;
            u.sendfileFilename = f.filename;
        }
        if (req.has_file("filename")) u.filename = req.get_file_value("filename").content;
        if (req.has_file("submit")) u.submit = req.get_file_value("submit").content;
        {
            // The fields are gathered without the lock, which is held just for the append.
            std::lock_guard<std::mutex> guard(lock_);
            uploads_.push_back(std::move(u));
        }
        // The upload is recorded before this choice, so tests can inspect one that was answered
        // with 500.
        bool fail = req.path == "/upload-fail";
        res.status = fail ? 500 : 200;
        res.set_content(fail ? "failed" : "received", "text/plain");
    };
    s.Post("/upload", upload);
    s.Post("/upload-fail", upload);

    // Comes after the routes, so no request can find the table half filled.
    http_.start();
}

LocalHttpServer::~LocalHttpServer() { stop(); }

// The order matters: the flag is set under the lock, so a handler about to wait in pause can't
// miss it, and sleepers are woken before the server is stopped, so it needn't sit out their waits.
// The destructor calls this too.
void LocalHttpServer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    stopped_.notify_all();
    http_.stop();
}

std::string LocalHttpServer::url(const std::string& path) const {
    return http_.url(path);
}

void LocalHttpServer::addFile(const std::string& name, std::string content) {
    auto src = std::make_shared<Source>();
    // The size is read before the move, which may leave content empty.
    src->size = content.size();
    src->content = std::move(content);
    std::lock_guard<std::mutex> guard(lock_);
    // Adding a name again replaces its file for later requests; an answer in progress keeps the
    // old one through its shared pointer.
    files_[name] = src;
}

void LocalHttpServer::addDiskFile(const std::string& name, const std::string& path) {
    auto src = std::make_shared<Source>();
    src->diskPath = path;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("LocalHttpServer: cannot open " + path);
    // Seeking to the end gives the size, which is fixed here, while the bytes are read from the
    // path at each request. The file must therefore stay in place and keep its length while it is
    // served.
    src->size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    ::close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    files_[name] = src;
}

// Returns a shared pointer, so the caller can use the file after the lock is released; null for an
// unknown name.
std::shared_ptr<LocalHttpServer::Source> LocalHttpServer::find(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second;
}

void LocalHttpServer::log(LoggedRequest entry) {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back(std::move(entry));
}

bool LocalHttpServer::pause(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // True when the full time has passed, false when stop() ended the wait or had already been
    // called. The wait releases lock_, so other requests go on meanwhile.
    return !stopped_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

std::vector<LoggedRequest> LocalHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

std::vector<LoggedRequest> LocalHttpServer::requestsFor(const std::string& path, const std::string& method) const {
    std::vector<LoggedRequest> out;
    // Walks the copy from requests(), so the lock is not held during the search. An empty method
    // matches any, which keeps HEAD and GET for the same path together.
    for (const LoggedRequest& r : requests())
        if (r.path == path && (method.empty() || r.method == method)) out.push_back(r);
    return out;
}

std::vector<ReceivedUpload> LocalHttpServer::uploads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return uploads_;
}

int LocalHttpServer::maxConcurrentSlow() const {
    std::lock_guard<std::mutex> guard(lock_);
    return maxActiveSlow_;
}

void LocalHttpServer::clearLog() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
    uploads_.clear();
    // Only the maximum is reset: activeSlow_ still counts requests that are waiting and will
    // subtract themselves. Files and stall marks stay too, so a stall that was used up does not
    // come back.
    maxActiveSlow_ = 0;
}

int LocalHttpServer::refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname then reads which one it was.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);  // bound but never listening, and now closed: connections are refused
    return port;
}

std::string LocalHttpServer::randomBytes(size_t size, unsigned seed) {
    // The standard fixes the output of mt19937, so a test can build the same content again from
    // size and seed.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t v = gen();
        std::memcpy(&out[i], &v, 4);
    }
    // The bytes left over take one draw each: for size 10, two draws fill the first 8 bytes and
    // two more supply the last 2.
    for (; i < size; ++i) out[i] = static_cast<char>(gen());
    return out;
}

} // namespace testsupport
