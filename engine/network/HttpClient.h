#pragma once
// The engine's HTTP client: requests are carried out one after another on a worker thread,
// and each response is handed to its request's callback on the game thread, during the frame
// after the transfer ends.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class HttpRequest;
class Scheduler;

class HttpClient {
public:
    static HttpClient* getInstance();

    // Retains the request until its response has been delivered. The worker starts on the
    // first send. A request sent with no scheduler to deliver on is refused (and logged).
    void send(HttpRequest* request);

    // Where responses are delivered. Null (the default) means the frame's scheduler, taken
    // from the provider below. Read at send time: requests already sent keep theirs.
    void setScheduler(Scheduler* scheduler);
    Scheduler* getScheduler() const;
    // Supplies the frame's scheduler (the director's) when none is set.
    static void setDefaultSchedulerProvider(std::function<Scheduler*()> provider);

    // Seconds; apply to requests sent afterwards. The read time-out bounds the whole transfer.
    void setTimeoutForConnect(int seconds) { connectTimeout_ = seconds; }
    int getTimeoutForConnect() const { return connectTimeout_; }
    void setTimeoutForRead(int seconds) { readTimeout_ = seconds; }
    int getTimeoutForRead() const { return readTimeout_; }

    // Requests sent and not yet handed over to their scheduler.
    size_t pendingCount() const;

    // Game thread only. Aborts the running transfer, drops queued requests without calling
    // their callbacks, and joins the worker; a later send starts a new one. Responses already
    // handed to a scheduler are still delivered by it.
    void shutdown();

    struct Task;  // one queued transfer; internal

private:
    HttpClient() = default;
    void workerLoop();
    // At process exit: the running transfer is aborted and the worker joined; nothing else is
    // touched (exit is tearing it down).
    static void stopWorkerAtExit();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> queue_;
    std::vector<std::shared_ptr<Task>> abandoned_;  // stopped mid-transfer, released by shutdown
    size_t inFlight_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    Scheduler* scheduler_ = nullptr;
    int connectTimeout_ = 30;
    int readTimeout_ = 60;
};

} // namespace engine
