#include "game/http.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "base/async.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memtrack.h"

// A request record is owned by the client from the call until its
// completion function has returned. The main thread fills it and queues it
// on the io worker; the worker alone touches the easy handle and writes the
// results into the record, then schedules the delivery. That timed task
// hands the record back to the main thread under the scheduler's timed-task
// lock, so the results need no lock of their own.

namespace {

enum Method : uint32_t { GET, POST, PUT, DEL };
constexpr const char* METHOD_NAME[] = {"get", "post", "put", "delete"};

constexpr size_t BODY_FIRST = 2048;
constexpr size_t HEADERS_FIRST = 1024;
constexpr char CONTENT_TYPE[] = "Content-Type: ";

// A growable byte block that doubles from `first` bytes as often as a
// chunk needs, up to `limit` bytes; a chunk past the limit is refused and
// marks the block `over`.
struct Buffer {
    size_t first;
    size_t limit = HTTP_DEFAULT_MAX_BODY;
    bool over = false;
    uint8_t* data = nullptr;
    size_t size = 0, cap = 0;
};

bool buffer_append(Buffer* b, const void* p, size_t n) {
    if (n > b->limit - b->size) {
        b->over = true;
        return false;
    }
    if (n > b->cap - b->size) {
        size_t cap = b->cap ? b->cap : b->first;
        while (cap - b->size < n) cap *= 2;
        b->data = static_cast<uint8_t*>(b->data ? MEM_REALLOC(b->data, cap) : MEM_ALLOC(cap));
        b->cap = cap;
    }
    memcpy(b->data + b->size, p, n);
    b->size += n;
    return true;
}

void buffer_free(Buffer* b) {
    MEM_FREE(b->data);
    b->data = nullptr;
    b->size = b->cap = 0;
}

struct Request {
    Method method;
    char* url;
    bool want_headers;
    uint8_t* upload;  // POST and PUT data (a copy), or null
    size_t upload_len, sent;
    char* content_type;  // the whole "Content-Type: ..." line, or null
    HttpDone done;
    void* ctx;
    HttpLimits limits;  // as they were when the request was made
    uint32_t status;
    bool too_large;
    Buffer body{BODY_FIRST};
    Buffer headers{HEADERS_FIRST};
};

struct Client {
    bool initialized = false;
    CURL* easy = nullptr;  // io worker only
    // Set by http_close: the transfer under way aborts, queued requests
    // fail without a transfer and new ones are refused.
    std::atomic<bool> closing{false};
    HttpLimits limits{10, 1, 30, HTTP_DEFAULT_MAX_BODY};
    // The request whose completion function runs now. A script error that
    // unwinds out of that function skips the release after it; the record
    // then goes with the next delivery or at close.
    Request* delivering = nullptr;
};
Client g;

void request_free(Request* r) {
    buffer_free(&r->body);
    buffer_free(&r->headers);
    MEM_FREE(r->url);
    MEM_FREE(r->upload);
    MEM_FREE(r->content_type);
    r->~Request();
    MEM_FREE(r);
}

void release_delivered() {
    if (!g.delivering) return;
    Request* r = g.delivering;
    g.delivering = nullptr;
    request_free(r);
}

// A short count ends the transfer (the answer passed the body limit).
size_t on_write(char* p, size_t size, size_t count, void* ud) {
    return buffer_append(static_cast<Buffer*>(ud), p, size * count) ? size * count : 0;
}

size_t on_read(char* p, size_t size, size_t count, void* ud) {
    Request* r = static_cast<Request*>(ud);
    size_t n = r->upload_len - r->sent;
    if (n > size * count) n = size * count;
    if (n) memcpy(p, r->upload + r->sent, n);
    r->sent += n;
    return n;
}

// libcurl calls this at least about once a second during a transfer, also
// while nothing arrives; a non-zero answer aborts the transfer.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g.closing ? 1 : 0; }

// Configures the handle from scratch for r and runs the transfer; true when
// it completed, with r->status set. An answer past the body limit sets
// r->too_large.
bool perform(CURL* c, Request* r) {
    r->body.limit = r->headers.limit = r->limits.max_body;
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, r->url);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, (long)r->limits.connect_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, (long)r->limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)r->limits.low_speed_s);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r->body);
    // A body announced longer than the limit ends the transfer at once.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)r->limits.max_body);
    curl_easy_setopt(c, CURLOPT_HEADER, r->want_headers ? 1L : 0L);
    if (r->want_headers) {
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_write);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &r->headers);
    }
    switch (r->method) {
        case GET: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
        case POST:
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)r->upload_len);
            break;
        case PUT:
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)r->upload_len);
            break;
        case DEL:
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    if (r->method == POST || r->method == PUT) {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, r);
    }
    curl_slist* lines = nullptr;
    if (r->content_type) {
        lines = curl_slist_append(nullptr, r->content_type);
        if (!lines) return false;
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines);
    }
    CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(lines);
    r->too_large = rc == CURLE_FILESIZE_EXCEEDED || r->body.over || r->headers.over;
    if (rc != CURLE_OK) return false;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    r->status = (uint32_t)code;
    return true;
}

// Delivery on the main thread.
void deliver(void* arg) {
    static const uint8_t empty = 0;
    Request* r = static_cast<Request*>(arg);
    release_delivered();
    g.delivering = r;
    const char* headers = r->headers.size ? reinterpret_cast<const char*>(r->headers.data) : nullptr;
    r->done(r->ctx, r->status, r->body.size ? r->body.data : &empty, r->body.size, headers, r->headers.size);
    release_delivered();
}

// The io task of one request.
void run_request(void* arg) {
    Request* r = static_cast<Request*>(arg);
    if (!g.easy && !g.closing) g.easy = curl_easy_init();
    if (g.closing || !g.easy || !perform(g.easy, r)) {
        char* shown = http_redact_url(r->url);
        if (r->too_large)
            log_warning("http %s request to %s did not complete: the answer is longer than %u bytes",
                        METHOD_NAME[r->method], shown, r->limits.max_body);
        else
            log_warning("http %s request to %s did not complete", METHOD_NAME[r->method], shown);
        MEM_FREE(shown);
        r->status = r->too_large ? HTTP_TOO_LARGE : HTTP_FAILED;
        buffer_free(&r->body);
        buffer_free(&r->headers);
    }
    async_schedule(deliver, 0, r);
}

void cleanup_easy(void*) {
    if (g.easy) curl_easy_cleanup(g.easy);
    g.easy = nullptr;
}

Request* new_request(Method m, const char* url, bool want_headers, HttpDone done, void* ctx) {
    if (g.closing || !url || !done) return nullptr;
    void* block = MEM_ALLOC(sizeof(Request));
    Request* r = new (block) Request;
    r->method = m;
    r->url = STRCLONE(url);
    r->want_headers = want_headers;
    r->upload = nullptr;
    r->upload_len = r->sent = 0;
    r->content_type = nullptr;
    r->done = done;
    r->ctx = ctx;
    r->status = HTTP_FAILED;
    r->too_large = false;
    return r;
}

void set_upload(Request* r, const void* data, size_t len) {
    r->upload_len = len;
    if (!len) return;
    r->upload = static_cast<uint8_t*>(MEM_ALLOC(len));
    memcpy(r->upload, data, len);
}

uint32_t submit(Request* r) {
    if (!r) return 0;
    http_init();
    r->limits = g.limits;
    return async_run_io(run_request, r);
}

}  // namespace

void http_set_limits(const HttpLimits& limits) { g.limits = limits; }
HttpLimits http_limits() { return g.limits; }

void http_init() {
    if (g.initialized) return;
    curl_global_init(CURL_GLOBAL_ALL);
    g.initialized = true;
    log_info("http initialized - %s", curl_version());
}

void http_close() {
    if (!g.initialized) return;
    g.closing = true;
    // The io worker runs this after every request queued before it.
    uint32_t id = async_run_io(cleanup_easy, nullptr);
    while (!async_is_finished(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    async_process();
    release_delivered();
    curl_global_cleanup();
    g.initialized = false;
    g.closing = false;
    log_info("http closed");
}

uint32_t http_get(const char* url, bool want_headers, HttpDone done, void* ctx) {
    return submit(new_request(GET, url, want_headers, done, ctx));
}

uint32_t http_post(const char* url, bool want_headers, const char* data, const char* content_type, HttpDone done,
                   void* ctx) {
    if (content_type && !http_header_text_ok(content_type)) {
        log_warning("http post request refused: the content type holds a line break");
        return 0;
    }
    Request* r = new_request(POST, url, want_headers, done, ctx);
    if (!r) return 0;
    if (data) set_upload(r, data, strlen(data));
    if (content_type) {
        size_t n = strlen(content_type);
        r->content_type = static_cast<char*>(MEM_ALLOC(sizeof CONTENT_TYPE + n));
        memcpy(r->content_type, CONTENT_TYPE, sizeof CONTENT_TYPE - 1);
        memcpy(r->content_type + sizeof CONTENT_TYPE - 1, content_type, n + 1);
    }
    return submit(r);
}

uint32_t http_put(const char* url, const void* data, size_t len, bool want_headers, HttpDone done, void* ctx) {
    Request* r = new_request(PUT, url, want_headers, done, ctx);
    if (r && data) set_upload(r, data, len);
    return submit(r);
}

uint32_t http_delete(const char* url, bool want_headers, HttpDone done, void* ctx) {
    return submit(new_request(DEL, url, want_headers, done, ctx));
}

bool http_header_text_ok(const char* text) { return !strpbrk(text, "\r\n"); }

char* http_redact_url(const char* url) {
    // The authority follows "scheme://" (or starts the text when there is no
    // scheme) and ends at the path, query or fragment.
    size_t scheme = strspn(url, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    const char* authority = strncmp(url + scheme, "://", 3) == 0 ? url + scheme + 3 : url;
    size_t authority_len = strcspn(authority, "/?#");
    const char* at = nullptr;
    for (const char* p = authority; p < authority + authority_len; ++p)
        if (*p == '@') at = p;
    if (!at) return STRCLONE(url);
    size_t head = (size_t)(authority - url);
    size_t tail = strlen(at + 1);
    char* out = static_cast<char*>(MEM_ALLOC(head + tail + 1));
    memcpy(out, url, head);
    memcpy(out + head, at + 1, tail + 1);
    return out;
}
