// HTTP client over libcurl. Every request runs on the scheduler's io worker,
// one after another in the order they were made; its outcome comes back to
// the main thread as a timed task, so the completion function runs during
// a later frame's async_process, never on the worker.
//
// Invariants:
// - Only http and https are spoken, for the first request and for any
//   redirect; redirects are not followed: the 3xx answer is delivered.
// - Every accepted request calls its completion function exactly once, on
//   the main thread. A request refused at the call (bad content type,
//   client closing) returns 0 and calls nothing.
// - A transfer that did not complete delivers HTTP_FAILED, an empty body
//   and no headers, and logs "http <method> request to <url> did not
//   complete" with the URL's user name and password left out; one whose
//   answer passed the body limit delivers HTTP_TOO_LARGE the same way and
//   logs "... did not complete: the answer is longer than <n> bytes".
// - A connect timeout and a low-speed limit end transfers to servers that
//   stop answering; http_close aborts the transfer under way, delivers
//   what is pending and returns within about a second.
#pragma once
#include <cstddef>
#include <cstdint>

// Status of a transfer that did not complete (-1 stored unsigned).
constexpr uint32_t HTTP_FAILED = 0xFFFFFFFFu;
// Status of an answer longer than the body limit (-2 stored unsigned): the
// transfer ends when the limit is passed (or at once when the server
// announces a longer body), and nothing of it is delivered.
constexpr uint32_t HTTP_TOO_LARGE = 0xFFFFFFFEu;
// The default body limit, and the largest one accepted (an answer is kept
// whole in memory and handed to scripts as one string).
constexpr uint32_t HTTP_DEFAULT_MAX_BODY = 64u << 20;
constexpr uint32_t HTTP_MAX_BODY_LIMIT = 1u << 30;

// Called on the main thread with the request's results. body is always
// valid (body_len may be 0); headers is null when they were not wanted or
// none arrived. Both blocks belong to the client and live until the
// function returns.
using HttpDone = void (*)(void* ctx, uint32_t status, const uint8_t* body, size_t body_len, const char* headers,
                          size_t headers_len);

// Limits for every later transfer: connecting may take connect_s seconds;
// a transfer slower than low_speed_bytes per second for low_speed_s seconds
// is ended; an answer (with its headers when they are asked for) longer
// than max_body bytes ends with HTTP_TOO_LARGE. Defaults: 10 s, 1 byte/s,
// 30 s, HTTP_DEFAULT_MAX_BODY. A zero low-speed value turns that limit off;
// connect_s 0 means 300 s. max_body is at most HTTP_MAX_BODY_LIMIT (the
// caller checks).
struct HttpLimits {
    uint32_t connect_s;
    uint32_t low_speed_bytes;
    uint32_t low_speed_s;
    uint32_t max_body;
};
void http_set_limits(const HttpLimits& limits);
HttpLimits http_limits();

// Done lazily by the first request; logs "http initialized - <curl version>".
void http_init();
// Aborts the transfer under way, lets the queued requests fail, delivers
// every pending result, releases the client and logs "http closed". Does
// nothing when the client is not initialised.
void http_close();

// Each returns the io task id of the request, or 0 when it was refused.
// With want_headers the response headers are delivered on their own and
// also arrive at the start of the body.
uint32_t http_get(const char* url, bool want_headers, HttpDone done, void* ctx);
// data is sent up to its first zero byte; content_type (or null) becomes a
// "Content-Type: <type>" request line and is refused when it holds CR or LF.
uint32_t http_post(const char* url, bool want_headers, const char* data, const char* content_type, HttpDone done,
                   void* ctx);
uint32_t http_put(const char* url, const void* data, size_t len, bool want_headers, HttpDone done, void* ctx);
uint32_t http_delete(const char* url, bool want_headers, HttpDone done, void* ctx);

// True when text can stand in a request header (no CR, no LF).
bool http_header_text_ok(const char* text);
// A new copy of url without the user name and password ("user:pw@").
char* http_redact_url(const char* url);
