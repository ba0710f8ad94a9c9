// The HTTP client's engine calls against the loopback test server
// (tests/scripts/http_server.py, started as a child process): PUT and DELETE,
// which scripts cannot reach, header delivery, refusals, and closing with a
// transfer under way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/async.h"
#include "base/memtrack.h"
#include "game/http.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

struct Result {
    int calls = 0;
    uint32_t status = 0;
    std::string body, headers;
    bool has_headers = false;
    uint32_t id_from_callback = 1;  // what a request made inside the callback returned
};

void record(void* ctx, uint32_t status, const uint8_t* body, size_t body_len, const char* headers, size_t headers_len) {
    Result* r = static_cast<Result*>(ctx);
    r->calls++;
    r->status = status;
    // The length is needed because a body may hold zero bytes.
    r->body.assign(reinterpret_cast<const char*>(body), body_len);
    r->has_headers = headers != nullptr;
    if (headers) r->headers.assign(headers, headers_len);
}

void record_and_ask_again(void* ctx, uint32_t status, const uint8_t* body, size_t body_len, const char* headers,
                          size_t headers_len) {
    record(ctx, status, body, body_len, headers, headers_len);
    // Uses the same Result, so a request accepted here could raise calls past 1. id_from_callback
    // starts at 1, so a 0 can only come from this request being refused.
    static_cast<Result*>(ctx)->id_from_callback = http_get("http://127.0.0.1:1/", false, record, ctx);
}

class Http : public test_support::TempFolders {
protected:
    FILE* server = nullptr;
    std::string base;
    size_t blocks_before = 0;

    void SetUp() override {
        TempFolders::SetUp();
        async_init();
        // Counted after async_init and compared in TearDown before async_close, so that blocks of
        // the async module itself do not disturb the comparison.
        blocks_before = memtrack_count();
        std::string port_file = root + "/port";
        // exec lets the server take the shell's place, so the process pclose waits for is the
        // server itself.
        std::string cmd = "exec python3 " ZORVEK_TEST_DIR "/scripts/http_server.py " + port_file;
        server = popen(cmd.c_str(), "w");
        ASSERT_NE(server, nullptr);
        for (int i = 0; i < 1000 && !std::filesystem::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
        std::string port = test_support::slurp(port_file);
        ASSERT_FALSE(port.empty()) << "the test server did not start";
        base = "http://127.0.0.1:" + port;
    }
    void TearDown() override {
        // The client must close before the count, or blocks it still uses would show as a leak.
        // TearDown also runs when SetUp failed, hence the check on server below.
        http_close();
        EXPECT_EQ(memtrack_count(), blocks_before);
        if (server) pclose(server);
        async_close();
        TempFolders::TearDown();
    }

    // Runs the frame's timed tasks until r has been called (or 10 s passed).
    void wait(const Result& r) {
        for (int i = 0; i < 10000 && !r.calls; ++i) {
            // Results are delivered from async_process, so sleeping alone would not fill r.
            async_process();
            std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT leaves only this function; the test that called wait goes on.
        ASSERT_EQ(r.calls, 1);
    }
};

TEST_F(Http, PutSendsBinaryDataAndDeleteItsMethod) {
    // Seven bytes with zeros, CR, LF and 0xff: taken as a C string they would end after the first
    // byte, and Content-Length would say 1.
    const char data[] = {'a', 0, 'b', '\xff', '\r', '\n', 0};
    Result put, del;
    EXPECT_NE(http_put((base + "/echo?x=1").c_str(), data, sizeof data, false, record, &put), 0u);
    EXPECT_NE(http_delete((base + "/echo").c_str(), false, record, &del), 0u);
    wait(put);
    wait(del);
    EXPECT_EQ(put.status, 200u);
    EXPECT_EQ(put.body.rfind("PUT /echo?x=1\n", 0), 0u) << put.body;
    EXPECT_NE(put.body.find("Content-Length: 7\n"), std::string::npos) << put.body;
    EXPECT_EQ(put.body.substr(put.body.size() - sizeof data), std::string(data, sizeof data));
    EXPECT_FALSE(put.has_headers);
    EXPECT_EQ(del.status, 200u);
    EXPECT_EQ(del.body.rfind("DELETE /echo\n", 0), 0u) << del.body;
    EXPECT_EQ(del.body.find("Content-Length"), std::string::npos) << del.body;
}

TEST_F(Http, HeadersArriveOnTheirOwnAndBeforeTheBody) {
    Result r;
    http_delete((base + "/status/404").c_str(), true, record, &r);
    wait(r);
    EXPECT_EQ(r.status, 404u);
    ASSERT_TRUE(r.has_headers);
    EXPECT_EQ(r.headers.rfind("HTTP/1.1 404", 0), 0u) << r.headers;
    EXPECT_EQ(r.headers.substr(r.headers.size() - 4), "\r\n\r\n");
    // Headers that were asked for come twice: as their own argument and in front of the body text.
    EXPECT_EQ(r.body, r.headers + "status 404");
}

TEST_F(Http, ContentTypeWithALineBreakIsRefused) {
    Result r;
    for (const char* type : {"text/plain\r\nX-Evil: 1", "a\nb", "\r"}) {
        EXPECT_FALSE(http_header_text_ok(type)) << type;
        // 0 is the id of a refused request. Passed on, such a type would put a line of its own
        // into the request's headers.
        EXPECT_EQ(http_post((base + "/echo").c_str(), false, "x", type, record, &r), 0u) << type;
    }
    EXPECT_TRUE(http_header_text_ok("application/json; charset=utf-8"));
    // A refused request must not reach its callback later either.
    async_process();
    EXPECT_EQ(r.calls, 0);
}

TEST_F(Http, CloseAbortsTheTransferAndDeliversBeforeReturning) {
    Result r;
    http_get((base + "/silent").c_str(), true, record_and_ask_again, &r);
    std::this_thread::sleep_for(200ms);  // the transfer is under way
    auto start = std::chrono::steady_clock::now();
    http_close();
    // The bound shows that closing does not wait for the server to answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // No async_process ran since the request, so the callback must have come from http_close
    // itself.
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.status, HTTP_FAILED);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has_headers);
    EXPECT_EQ(r.id_from_callback, 0u);  // no new request while closing
    // the client opens again on the next request
    Result again;
    http_get((base + "/hello").c_str(), false, record, &again);
    wait(again);
    EXPECT_EQ(again.body, "hello world");
}

// An answer longer than the body limit ends the transfer and is delivered
// as HTTP_TOO_LARGE with nothing of it, whether the server announced its
// length or not, and with the headers counted when they are asked for.
TEST_F(Http, AnswersPastTheBodyLimitFailWithTheirOwnStatus) {
    HttpLimits before = http_limits();
    EXPECT_EQ(before.max_body, HTTP_DEFAULT_MAX_BODY);
    // Only max_body changes; 1000 is the largest body still let through, as the cases with 1000
    // and 1001 bytes show.
    http_set_limits(HttpLimits{before.connect_s, before.low_speed_bytes, before.low_speed_s, 1000});
    struct Case {
        const char* path;
        bool headers;
        uint32_t status;
        size_t body;
    } cases[] = {
        {"/bytes?n=1000", false, 200, 1000},       {"/bytes?n=1001", false, HTTP_TOO_LARGE, 0},
        {"/stream?n=1000", false, 200, 1000},      {"/stream?n=5000000", false, HTTP_TOO_LARGE, 0},
        {"/bytes?n=990", true, HTTP_TOO_LARGE, 0}, {"/bytes?n=100", true, 200, 0},
    };
    // In the cases with headers the sum counts: 990 bytes leave room for 10 more, too few even for
    // "HTTP/1.1 200", while 100 bytes leave 900.
    for (const Case& c : cases) {
        Result r;
        http_get((base + c.path).c_str(), c.headers, record, &r);
        wait(r);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.status == HTTP_TOO_LARGE) {
            EXPECT_EQ(r.body, "") << c.path;
            EXPECT_FALSE(r.has_headers) << c.path;
        } else if (!c.headers) {
            // With headers the length depends on what the server sends, so it is compared only
            // without them.
            EXPECT_EQ(r.body.size(), c.body) << c.path;
        }
    }
    // Reached even when wait fails, so later tests get the old limits back.
    http_set_limits(before);
}

// The user part runs to the last @ before the first /, ? or # that follows the scheme:
// a:b@c@host/p loses "a:b@c@", while the @ in ?mail=a@b stays.
TEST(HttpUrl, UserAndPasswordAreLeftOut) {
    const char* cases[][2] = {
        {"http://user:pw@host:8080/path?q=1", "http://host:8080/path?q=1"},
        {"https://user@host/", "https://host/"},
        {"http://a:b@c@host/p", "http://host/p"},
        {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},
        {"http://host#frag@x", "http://host#frag@x"},
        {"user:pw@host/x", "host/x"},
        {"host/x?next=http://u:p@y", "host/x?next=http://u:p@y"},
        {"http://host", "http://host"},
        {"", ""},
    };
    for (auto& c : cases) {
        char* shown = http_redact_url(c[0]);
        EXPECT_STREQ(shown, c[1]) << c[0];
        // The result belongs to the caller, also when nothing was cut from the URL.
        MEM_FREE(shown);
    }
}

}  // namespace
