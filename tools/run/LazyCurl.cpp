// libcurl for the script runner, loaded when a script first transfers something. libcurl and
// the thirty libraries it brings (TLS, Kerberos, LDAP, SSH, ...) cost more to load and relocate
// than the whole rest of a start, and most script tests never make a transfer; the runner is
// started once for each of them.
//
// The runner defines the libcurl functions the program calls; each forwards to the real one,
// found with dlsym once the library is loaded. The Lua host's curl_global_init is remembered
// and run right after loading, before any other call reaches libcurl (the HTTP client's
// worker thread included: loading is serialised); see LazyCurl.h. The runner links with --as-needed, so libcurl is not loaded
// at start while every function the program uses is here; a function missing here links
// straight to libcurl again, which then loads at start as before.
// The definitions below are the functions themselves, not calls that curl.h checks.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "LazyCurl.h"

namespace {

struct Api {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_escape) easy_escape = nullptr;
    decltype(&::curl_easy_unescape) easy_unescape = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_mime_init) mime_init = nullptr;
    decltype(&::curl_mime_free) mime_free = nullptr;
    decltype(&::curl_mime_addpart) mime_addpart = nullptr;
    decltype(&::curl_mime_name) mime_name = nullptr;
    decltype(&::curl_mime_data) mime_data = nullptr;
    decltype(&::curl_mime_filedata) mime_filedata = nullptr;
    decltype(&::curl_mime_filename) mime_filename = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
};

std::mutex gLock;
Api gTable;
std::atomic<const Api*> gReady{nullptr};
std::atomic<long> gInitFlags{CURL_GLOBAL_ALL};
std::atomic<bool> gDeferInit{false};
bool gTried = false;
// Set while libcurl initialises on this thread: a call it makes back into an exported
// function (which binds to the runner's) goes straight through.
thread_local bool tLoading = false;

template <typename F>
void find(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
}

void load(Api& a) {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        std::fprintf(stderr, "tarnwick-lua: libcurl cannot be loaded (%s); transfers fail\n", why ? why : "?");
        return;
    }
    find(lib, a.global_init, "curl_global_init");
    find(lib, a.easy_init, "curl_easy_init");
    find(lib, a.easy_cleanup, "curl_easy_cleanup");
    find(lib, a.easy_reset, "curl_easy_reset");
    find(lib, a.easy_perform, "curl_easy_perform");
    find(lib, a.easy_setopt, "curl_easy_setopt");
    find(lib, a.easy_getinfo, "curl_easy_getinfo");
    find(lib, a.easy_strerror, "curl_easy_strerror");
    find(lib, a.easy_escape, "curl_easy_escape");
    find(lib, a.easy_unescape, "curl_easy_unescape");
    find(lib, a.free, "curl_free");
    find(lib, a.slist_append, "curl_slist_append");
    find(lib, a.slist_free_all, "curl_slist_free_all");
    find(lib, a.mime_init, "curl_mime_init");
    find(lib, a.mime_free, "curl_mime_free");
    find(lib, a.mime_addpart, "curl_mime_addpart");
    find(lib, a.mime_name, "curl_mime_name");
    find(lib, a.mime_data, "curl_mime_data");
    find(lib, a.mime_filedata, "curl_mime_filedata");
    find(lib, a.mime_filename, "curl_mime_filename");
    find(lib, a.multi_init, "curl_multi_init");
    find(lib, a.multi_cleanup, "curl_multi_cleanup");
    find(lib, a.multi_add_handle, "curl_multi_add_handle");
    find(lib, a.multi_remove_handle, "curl_multi_remove_handle");
    find(lib, a.multi_perform, "curl_multi_perform");
    find(lib, a.multi_poll, "curl_multi_poll");
    find(lib, a.multi_wakeup, "curl_multi_wakeup");
    find(lib, a.multi_info_read, "curl_multi_info_read");
    find(lib, a.multi_setopt, "curl_multi_setopt");
    if (a.global_init) {
        const CURLcode rc = a.global_init(gInitFlags.load());
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "tarnwick-lua: curl_global_init failed (%d); transfers fail\n", static_cast<int>(rc));
            a = Api();
        }
    }
}

// The loaded functions (all null when libcurl could not be loaded or initialised).
const Api& api() {
    if (const Api* a = gReady.load(std::memory_order_acquire)) return *a;
    if (tLoading) return gTable;
    std::lock_guard<std::mutex> g(gLock);
    if (!gTried) {
        gTried = true;
        tLoading = true;
        load(gTable);
        tLoading = false;
    }
    gReady.store(&gTable, std::memory_order_release);
    return gTable;
}

// The option's type is in its number, as libcurl reads it.
template <typename F, typename Handle, typename Option>
auto forwardOption(F f, Handle h, Option option, va_list ap) {
    const long kind = static_cast<long>(option);
    if (kind < CURLOPTTYPE_OBJECTPOINT) return f(h, option, va_arg(ap, long));
    if (kind >= CURLOPTTYPE_OFF_T && kind < CURLOPTTYPE_BLOB) return f(h, option, va_arg(ap, curl_off_t));
    if (kind >= CURLOPTTYPE_FUNCTIONPOINT && kind < CURLOPTTYPE_OFF_T) return f(h, option, va_arg(ap, void (*)()));
    return f(h, option, va_arg(ap, void*));
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    gInitFlags.store(flags);
    if (gDeferInit.load()) return CURLE_OK; // the first transfer initialises libcurl with it
    return api().global_init ? CURLE_OK : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const Api& a = api();
    return a.easy_init ? a.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
    if (h) api().easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
    if (h) api().easy_reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
    const Api& a = api();
    return a.easy_perform ? a.easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    const Api& a = api();
    if (!a.easy_setopt) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    const CURLcode rc = forwardOption(a.easy_setopt, h, option, ap);
    va_end(ap);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    const Api& a = api();
    if (!a.easy_getinfo) return CURLE_FAILED_INIT;
    // Every kind of information is answered through a pointer.
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return a.easy_getinfo(h, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    const Api& a = api();
    return a.easy_strerror ? a.easy_strerror(code) : "libcurl is not available";
}

char* curl_easy_escape(CURL* h, const char* s, int length) {
    const Api& a = api();
    return a.easy_escape ? a.easy_escape(h, s, length) : nullptr;
}

char* curl_easy_unescape(CURL* h, const char* s, int length, int* outLength) {
    const Api& a = api();
    return a.easy_unescape ? a.easy_unescape(h, s, length, outLength) : nullptr;
}

void curl_free(void* p) {
    if (p) api().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Api& a = api();
    return a.slist_append ? a.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list) api().slist_free_all(list);
}

curl_mime* curl_mime_init(CURL* h) {
    const Api& a = api();
    return a.mime_init ? a.mime_init(h) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
    if (mime) api().mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
    const Api& a = api();
    return a.mime_addpart ? a.mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
    const Api& a = api();
    return a.mime_name ? a.mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
    const Api& a = api();
    return a.mime_data ? a.mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* file) {
    const Api& a = api();
    return a.mime_filedata ? a.mime_filedata(part, file) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* name) {
    const Api& a = api();
    return a.mime_filename ? a.mime_filename(part, name) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init() {
    const Api& a = api();
    return a.multi_init ? a.multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
    const Api& a = api();
    return a.multi_cleanup ? a.multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
    const Api& a = api();
    return a.multi_add_handle ? a.multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
    const Api& a = api();
    return a.multi_remove_handle ? a.multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
    const Api& a = api();
    return a.multi_perform ? a.multi_perform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready) {
    const Api& a = api();
    return a.multi_poll ? a.multi_poll(m, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
    const Api& a = api();
    return a.multi_wakeup ? a.multi_wakeup(m) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
    const Api& a = api();
    return a.multi_info_read ? a.multi_info_read(m, left) : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
    const Api& a = api();
    if (!a.multi_setopt) return CURLM_BAD_HANDLE;
    va_list ap;
    va_start(ap, option);
    const CURLMcode rc = forwardOption(a.multi_setopt, m, option, ap);
    va_end(ap);
    return rc;
}

} // extern "C"

void runner::deferCurlGlobalInit(bool defer) { gDeferInit.store(defer); }
