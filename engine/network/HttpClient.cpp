/*
 * Turns each sent request into a queued task that a single worker thread carries out with libcurl,
 * then passes the outcome to a scheduler so that the callback runs on the game thread. The
 * request's reference travels with the work: send takes it, the task holds it, and it ends up
 * either in a delivery or among the tasks that shutdown releases. The queue, the in-flight count,
 * the abandoned list and the scheduler setting are guarded by one mutex, which is not held during
 * a transfer. Stopping is one atomic flag, seen both by the sleeping worker and by the running
 * transfer.
 */
#include "engine/network/HttpClient.h"

#include <curl/curl.h>

#include "engine/director/Scheduler.h"
#include "engine/network/CurlGlobal.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"
#include "engine/network/TlsTrust.h"
#include "engine/network/WebSchemes.h"
#include "engine/platform/Log.h"

namespace engine {

// Reference counts are not atomic, so every retain and release of a request happens on the
// game thread: in send, in the delivery run by the scheduler, and in shutdown. The worker
// only reads the copy of the request's settings made at send time.
struct HttpClient::Task {
    // Carries the reference taken in send. It becomes null once a delivery has taken that
    // reference over, so exactly one holder releases it.
    HttpRequest* request = nullptr;
    Scheduler* scheduler = nullptr;
    std::string url;
    HttpRequest::Type type = HttpRequest::Type::Unknown;
    std::string data;
    std::vector<std::string> headers;
    long connectTimeout = 30;
    long readTimeout = 60;
};

namespace {

// Filled by perform on the worker and read by Delivery::run on the game thread. A failed result
// can still carry data: a 404 leaves succeed false, code 404 and the error page in body.
struct Result {
    bool succeed = false;
    long code = 0;
    std::vector<char> body;
    std::vector<char> header;
    std::string error;
};

// Owned by the function handed to the scheduler, so it dies on the game thread whether the
// scheduler runs it or is destroyed first.
struct Delivery {
    HttpClient* client = nullptr;
    HttpRequest* request = nullptr;
    Result result;

    // Covers the function that is destroyed without being run, where the request's reference would
    // otherwise leak.
    ~Delivery() { safeRelease(request); }

    void run() {
        auto* response = new HttpResponse(request);
        // The response holds its own reference by now, so the one carried from send can go. The
        // destructor releases this field again later, which relies on safeRelease clearing the
        // pointer.
        safeRelease(request);
        response->setSucceed(result.succeed);
        response->setResponseCode(result.code);
        response->setResponseData(std::move(result.body));
        response->setResponseHeader(std::move(result.header));
        response->setErrorText(std::move(result.error));
        // A copy, so the function stays alive while it runs even if it sets another callback on
        // the request.
        HttpRequest::Callback cb = response->getHttpRequest()->getCallback();
        if (cb) cb(client, response);
        response->release();
    }
};

std::mutex gProviderLock;
std::function<Scheduler*()>& provider() {
    // Allocated and never destroyed, so it stays usable while other statics are torn down at exit.
    static auto* p = new std::function<Scheduler*()>();
    return *p;
}

// Serves both body and headers. libcurl treats any return value other than the byte count it
// passed as a write error and ends the transfer. Header lines of every redirect hop arrive here
// too, so a 302 followed by a 200 leaves both header blocks in the vector.
size_t appendBytes(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::vector<char>*>(user);
    out->insert(out->end(), data, data + size * count);
    return size * count;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

void perform(CURL* curl, const HttpClient::Task& task, const std::atomic<bool>& stop, Result& r);

} // namespace

// The instance is never destroyed, so the std::thread inside it is never destructed while still
// joinable, which would terminate the process.
HttpClient* HttpClient::getInstance() {
    static HttpClient* instance = new HttpClient();
    return instance;
}

void HttpClient::setScheduler(Scheduler* scheduler) {
    std::lock_guard<std::mutex> g(lock_);
    scheduler_ = scheduler;
}

Scheduler* HttpClient::getScheduler() const {
    std::lock_guard<std::mutex> g(lock_);
    return scheduler_;
}

void HttpClient::setDefaultSchedulerProvider(std::function<Scheduler*()> p) {
    std::lock_guard<std::mutex> g(gProviderLock);
    provider() = std::move(p);
}

size_t HttpClient::pendingCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return inFlight_;
}

void HttpClient::send(HttpRequest* request) {
    if (!request) return;
    Scheduler* scheduler = getScheduler();
    if (!scheduler) {
        // The provider runs with this lock held, so it must not call setDefaultSchedulerProvider
        // itself.
        std::lock_guard<std::mutex> g(gProviderLock);
        if (provider()) scheduler = provider()();
    }
    if (!scheduler) {
        log("HttpClient: no scheduler to deliver on; request for %s dropped", request->getUrl().c_str());
        return;
    }
    // Must come before the worker exists, since the worker creates a curl handle as its first
    // step.
    ensureCurlGlobalInit();

    auto task = std::make_shared<Task>();
    request->retain();
    task->request = request;
    task->scheduler = scheduler;
    task->url = request->getUrl();
    task->type = request->getRequestType();
    // Copied by length, so a body with zero bytes in it survives whole.
    task->data.assign(request->getRequestData(), request->getRequestDataSize());
    task->headers = request->getHeaders();
    task->connectTimeout = connectTimeout_;
    task->readTimeout = readTimeout_;
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(task));
        ++inFlight_;
        // True before the first send and again after shutdown has joined the previous worker.
        if (!worker_.joinable()) {
            stop_ = false;
            worker_ = std::thread(&HttpClient::workerLoop, this);
            // Guarded by lock_. One registration is enough for later workers too, because the exit
            // function looks at whichever thread worker_ holds at that time.
            static bool registered = false;
            if (!registered) stopAtExit(&HttpClient::stopWorkerAtExit);
            registered = true;
        }
    }
    wake_.notify_one();
}

void HttpClient::workerLoop() {
    // One handle serves all the transfers of this worker, which lets libcurl reuse open
    // connections. If creation fails the loop still runs, and perform reports the error for each
    // task.
    CURL* curl = curl_easy_init();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock<std::mutex> l(lock_);
            // The condition is checked before sleeping, so a task queued before the worker gets
            // here is not missed.
            wake_.wait(l, [this] { return stop_.load() || !queue_.empty(); });
            if (stop_) break;
            task = queue_.front();
            queue_.pop_front();
        }
        auto delivery = std::make_shared<Delivery>();
        delivery->client = this;
        // Runs without the lock, so send and pendingCount do not wait for the network.
        perform(curl, *task, stop_, delivery->result);
        Scheduler* scheduler = task->scheduler;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Decided under the lock that shutdown holds while setting the flag: a task is either
            // handed over or abandoned, never both. A transfer that finished just before the stop
            // is dropped as well.
            if (stop_) {
                abandoned_.push_back(std::move(task));
                break;
            }
            // The request passes to the delivery; nothing here touches its count.
            delivery->request = task->request;
            task->request = nullptr;
        }
        scheduler->performFunctionInGameThread([d = std::move(delivery)] { d->run(); });
        // Counted down only after the handover, so a finished response that its scheduler has not
        // yet received still counts as pending.
        std::lock_guard<std::mutex> g(lock_);
        --inFlight_;
    }
    if (curl) curl_easy_cleanup(curl);
}

void HttpClient::stopWorkerAtExit() {
    HttpClient* c = getInstance();
    {
        std::lock_guard<std::mutex> g(c->lock_);
        if (!c->worker_.joinable()) return;
        // Set under the lock, so the worker cannot check the flag, miss the change and then sleep
        // through the notification. The lock is given up before the join because the worker needs
        // it to leave its loop.
        c->stop_ = true;
    }
    c->wake_.notify_all();
    // libcurl asks the progress check at least once a second, so a transfer stops within one.
    c->worker_.join();
}

void HttpClient::shutdown() {
    std::vector<std::shared_ptr<Task>> dropped;
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        dropped.assign(queue_.begin(), queue_.end());
        queue_.clear();
    }
    wake_.notify_all();
    // Joined without holding lock_, which the worker takes on its way out. After this no other
    // thread touches the abandoned list.
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> g(lock_);
    for (auto& t : abandoned_) dropped.push_back(std::move(t));
    abandoned_.clear();
    for (auto& t : dropped) safeRelease(t->request);
    // Dropped tasks were never counted down by the worker, so the count is reset as a whole.
    inFlight_ = 0;
    stop_ = false;
}

namespace {

void perform(CURL* curl, const HttpClient::Task& task, const std::atomic<bool>& stop, Result& r) {
    if (!curl) {
        r.error = "cannot create a transfer handle";
        return;
    }
    // Clears the previous transfer's options but keeps live connections and the DNS cache.
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& h : task.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, task.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which is unsuitable off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, task.connectTimeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, task.readTimeout);
    // Picture addresses answer with a redirect to the real file.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    WebSchemeGuard schemes;
    schemes.apply(curl, task.url);
    applyTlsTrust(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendBytes);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.header);
    // libcurl leaves the progress function uncalled unless this is 0, and then a stop could not
    // interrupt a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    bool known = true;
    const auto size = static_cast<curl_off_t>(task.data.size());
    switch (task.type) {
    case HttpRequest::Type::Get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
    case HttpRequest::Type::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Without an explicit size libcurl would measure the body with strlen and cut it at the
        // first zero byte. The data is not copied, so the task must outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, task.data.data());
        break;
    case HttpRequest::Type::Put:
        // Changes only the method word; the body goes out the way a POST body does, including
        // libcurl's default form content type unless a header replaces it.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, task.data.data());
        break;
    case HttpRequest::Type::Delete:
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (size > 0) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, task.data.data());
        }
        break;
    default: known = false;
    }

    if (!known) {
        r.error = "unknown request type";
    } else {
        const CURLcode rc = curl_easy_perform(curl);
        // Read on failure too: it stays 0 when no answer arrived, but holds the status if the
        // transfer broke off partway through the body.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.code);
        if (rc != CURLE_OK) {
            // libcurl does not fill the buffer for every failure, hence the generic text as a
            // fallback.
            r.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
            const std::string tls = tlsFailureReason(rc, errorBuffer);
            if (!tls.empty()) log("HttpClient: %s: %s", task.url.c_str(), tls.c_str());
        } else if (r.code < 200 || r.code > 299) {
            // A 404 page is no file: callers write the body of a success where they asked.
            r.error = "HTTP response code " + std::to_string(r.code);
        } else {
            r.succeed = true;
        }
    }
    // The handle lives on after this call, while the buffer, the header list and the scheme guard
    // do not, so their pointers are taken off it first.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    curl_slist_free_all(headers);
}

} // namespace
} // namespace engine
