"""The http script module through the real executable against a loopback
server: results, headers, forms, failures, time limits, TLS, order across
frames, and quitting with a request still out."""
import os
import socket
import ssl
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import Game  # noqa: E402
from http_server import HttpServer, closed_port  # noqa: E402

FAILED = "4294967295"
TOO_LARGE = "4294967294"

# `show(tag)` makes a callback that prints "tag|status|body|headers" with
# body and headers quoted (%q; headers "nil" when none). The loop ends once
# every callback made by show or track has run (or after about a minute).
PRELUDE = r"""
global_before = rawget(_G, "http")
local http = require("http")
frame = 0
outstanding = 0
function track(cb)
  outstanding = outstanding + 1
  return function(...) outstanding = outstanding - 1; cb(...) end
end
function q(s) if s == nil then return "nil" end; return (string.format("%q", s):gsub("\\\n", "\\n")) end
function show(tag)
  return track(function(status, body, headers)
    print(tag .. "|" .. string.format("%d", status) .. "|" .. q(body) .. "|" .. q(headers))
  end)
end
function quit_when() return outstanding == 0 end
states.register("main", {
  update = function() frame = frame + 1; return frame < 4000 and not (frame > 1 and quit_when()) end,
  render = function() return true end,
})
states.push("main")
"""


def run(body, timeout=60):
    with Game(PRELUDE + body) as game:
        r = game.run(timeout=timeout)
    return r


def results(r):
    """{tag: (status, body, headers)} of the lines printed by show()."""
    out = {}
    for line in r.out.splitlines():
        parts = line.split("|")
        if len(parts) == 4:
            out[parts[0]] = tuple(parts[1:])
    return out


class Http(unittest.TestCase):
    def check_run(self, r):
        self.assertEqual(r.rc, 0, r.err + r.out)
        self.assertNotIn("An error occured", r.out)

    def test_status_body_and_headers(self):
        with HttpServer() as srv:
            r = run(r"""
            print("global", global_before, rawget(_G, "http"), type(http.get), type(http.post))
            http.get("%s", show("plain"))
            http.get("%s", track(function(status, body, headers)
              print("with", status, headers:match("^HTTP/1.1 200") ~= nil, headers:find("X-Test: yes\r\n", 1, true) ~= nil,
                    body == headers .. "hello world")
            end), true)
            http.get("%s", show("nf"), false)
            http.get("%s", show("err"))
            http.get("%s", show("moved"), true)
            """ % (srv.url("/hello"), srv.url("/hello"), srv.url("/status/404"), srv.url("/status/500"),
                   srv.url("/redirect")))
            paths = [p for _, p, _, _ in srv.requests]
        self.check_run(r)
        self.assertIn("global\tnil\tnil\tfunction\tfunction", r.out)
        self.assertIn("with\t200\ttrue\ttrue\ttrue", r.out)
        got = results(r)
        self.assertEqual(got["plain"], ("200", '"hello world"', "nil"))
        self.assertEqual(got["nf"], ("404", '"status 404"', "nil"))
        self.assertEqual(got["err"], ("500", '"status 500"', "nil"))
        # the redirect is delivered, not followed
        status, body, headers = got["moved"]
        self.assertEqual(status, "302")
        self.assertTrue(body.endswith('moved"'))
        self.assertIn("Location: /hello", headers)
        self.assertEqual(paths, ["/hello", "/hello", "/status/404", "/status/500", "/redirect"])
        self.assertIn("INFO: http initialized - libcurl/", r.log)
        self.assertIn("INFO: http closed", r.log)

    def test_failed_transfers(self):
        port = closed_port()
        ftp = socket.socket()  # counts whether anything connects for the ftp URL
        ftp.bind(("127.0.0.1", 0))
        ftp.listen(4)
        ftp.setblocking(False)
        with ftp, HttpServer() as srv:
            r = run(r"""
            http.get("http://127.0.0.1:%d/x", show("refused"), true)
            http.get("%s", show("cut"), true)
            http.get("file:///etc/hostname", show("file"))
            http.get("ftp://127.0.0.1:%d/", show("ftp"))
            http.post("http://player:s3cret@127.0.0.1:%d/login?next=a@b", "x", show("secret"))
            http.get("%s", show("after"))
            """ % (port, srv.url("/cut"), ftp.getsockname()[1], port, srv.url("/hello")))
            served = [p for _, p, _, _ in srv.requests]
            self.assertRaises(BlockingIOError, ftp.accept)
        self.check_run(r)
        got = results(r)
        for tag in ("refused", "cut", "file", "ftp", "secret"):
            with self.subTest(tag=tag):
                self.assertEqual(got[tag], (FAILED, '""', "nil"))
        self.assertEqual(got["after"], ("200", '"hello world"', "nil"))
        self.assertEqual(served, ["/cut", "/hello"])
        self.assertIn("WARNING: http get request to http://127.0.0.1:%d/x did not complete" % port, r.log)
        self.assertIn("WARNING: http get request to file:///etc/hostname did not complete", r.log)
        self.assertIn("WARNING: http post request to http://127.0.0.1:%d/login?next=a@b did not complete" % port,
                      r.log)
        self.assertNotIn("s3cret", r.log + r.out + r.err)

    def test_post_forms_and_content_types(self):
        long_type = "application/x-" + "y" * 200
        with HttpServer() as srv:
            r = run(r"""
            http.post("%(echo)s", "a=1&b=two", show("form"))
            http.post("%(echo)s", "plain text", "text/plain", show("typed"))
            http.get("%(echo)s", show("next"))
            http.post("%(echo)s", "x", "%(long)s", show("long"))
            http.post("%(echo)s", "x", 1, show("number"))
            http.post("%(echo)s", "ab\0cd", show("zero"))
            http.post("%(echo)s", "h", show("four"), true)
            http.post("%(echo)s", "h", "text/csv", show("five"), true)
            """ % {"echo": srv.url("/echo"), "long": long_type})
            reqs = srv.requests
        self.check_run(r)
        types = [[ln for ln in h.splitlines() if ln.lower().startswith("content-type:")] for _, _, h, _ in reqs]
        form = ["Content-Type: application/x-www-form-urlencoded"]
        self.assertEqual([m for m, _, _, _ in reqs], ["POST", "POST", "GET"] + ["POST"] * 5)
        self.assertEqual(types, [form, ["Content-Type: text/plain"], [], ["Content-Type: " + long_type],
                                 ["Content-Type: 1"], form, form, ["Content-Type: text/csv"]])
        self.assertEqual([b for _, _, _, b in reqs], [b"a=1&b=two", b"plain text", b"", b"x", b"x", b"ab", b"h", b"h"])
        got = results(r)
        self.assertEqual(got["four"][0], "200")
        self.assertIn("HTTP/1.1 200", got["four"][2])
        self.assertIn("text/csv", got["five"][1])
        self.assertEqual(got["typed"][2], "nil")

    def test_bad_arguments(self):
        with HttpServer() as srv:
            r = run(r"""
            local f = function() end
            local u = "%s"
            local cases = {
              function() http.get(u) end,
              function() http.get(u, 5) end,
              function() http.get(u, f, true, 1) end,
              function() http.get() end,
              function() http.get(nil, f) end,
              function() http.post(u, "d") end,
              function() http.post(u, "d", "text/plain", 7) end,
              function() http.post(u, "d", "text/plain", true) end,
              function() http.post(u, "d", "t", f, true, 1) end,
              function() http.post(u, "d", "text/plain\r\nX-Evil: 1", f) end,
              function() http.post(u, "d", "text/plain\nX-Evil: 1", f, false) end,
              function() http.post(u, {}, f) end,
              function() http.post(u, "d", {}, f, true) end,
              function() http.set_limits(1, 2) end,
              function() http.set_limits(1, -1, 2) end,
              function() http.set_limits(1, 2, 3, 2^30 + 1) end,
              function() http.set_limits(1, 2, 3, 4, 5) end,
            }
            for i, c in ipairs(cases) do
              local ok, err = pcall(c)
              print("case" .. i, ok, (tostring(err):gsub("^kelpo_scripts/main%%.lua:%%d+: ", "@")))
            end
            """ % srv.url("/echo"))
            reqs = srv.requests
        self.check_run(r)
        want = ["@Bad args to http.get: got 1, expected 2 or 3",
                "@Bad args to http.get: argument 2 must be a function, got 5",
                "@Bad args to http.get: got 4, expected 2 or 3",
                "@Bad args to http.get: got 0, expected 2 or 3",
                "@bad argument #1 to 'get' (string expected, got nil)",
                "@Bad args to http.post: got 2, expected 3 to 5",
                "@Bad args to http.post: argument 4 must be a function, got 7",
                "@Bad args to http.post: argument 3 must be a function, got string",
                "@Bad args to http.post: got 6, expected 3 to 5",
                "@Bad args to http.post: argument 3, the content type, holds a line break",
                "@Bad args to http.post: argument 3, the content type, holds a line break",
                "@bad argument #2 to 'post' (string expected, got table)",
                "@bad argument #3 to 'post' (string expected, got table)",
                "@wrong number of arguments provided to http.set_limits: got 2, expected 3 or 4",
                "@bad argument provided to http.set_limits: argument 2 must be a number from 0 to 2147483647, got -1",
                "@bad argument provided to http.set_limits: argument 4 must be a number from 0 to 1073741824, "
                "got 1073741825",
                "@wrong number of arguments provided to http.set_limits: got 5, expected 3 or 4"]
        got = [ln.split("\t") for ln in r.out.splitlines() if ln.startswith("case")]
        self.assertEqual([g[2] for g in got], want)
        self.assertTrue(all(g[1] == "false" for g in got))
        self.assertEqual(reqs, [])  # nothing was sent, least of all an injected header

    def test_large_and_binary_bodies(self):
        with HttpServer() as srv:
            r = run(r"""
            local whole = {}
            for i = 0, 255 do whole[#whole + 1] = string.char(i) end
            whole = table.concat(whole)
            local big = string.rep(whole, 5000000 / 256 + 1):sub(1, 5000000)
            http.get("%s", track(function(status, body) print("big", status, #body, body == big) end))
            http.get("%s", show("empty"), true)
            http.post("%s", string.rep("form=data&", 200000), track(function(status, body)
              print("upload", status, #body)
            end))
            """ % (srv.url("/bytes?n=5000000"), srv.url("/bytes?n=0"), srv.url("/echo")))
            reqs = srv.requests
        self.check_run(r)
        self.assertIn("big\t200\t5000000\ttrue", r.out)
        status, body, headers = results(r)["empty"]
        self.assertEqual(status, "200")
        self.assertEqual(body, headers)  # only the headers precede the empty body
        self.assertEqual(len(reqs[2][3]), 2000000)
        self.assertIn("upload\t200\t", r.out)

    def test_answers_past_the_body_limit(self):
        # An answer longer than the limit ends its transfer; the callback
        # tells it by its status. Time limits set later keep the body limit.
        with HttpServer() as srv:
            r = run(r"""
            http.set_limits(10, 1, 30, 1000)
            http.get("%s", track(function(status, body) print("fits", status, #body) end))
            http.get("%s", show("over"), true)
            http.set_limits(10, 1, 30)
            http.get("%s", show("streamed"))
            """ % (srv.url("/bytes?n=1000"), srv.url("/bytes?n=1001"), srv.url("/stream?n=3000000")))
        self.check_run(r)
        got = results(r)
        self.assertIn("fits\t200\t1000", r.out)
        self.assertEqual(got["over"], (TOO_LARGE, '""', "nil"))
        self.assertEqual(got["streamed"], (TOO_LARGE, '""', "nil"))
        self.assertIn("did not complete: the answer is longer than 1000 bytes", r.out + r.err)

    def test_requests_in_order_across_frames(self):
        with HttpServer() as srv:
            r = run(r"""
            local order, frames = {}, {}
            for i = 1, 5 do
              http.get("%s" .. i, track(function(status, body)
                order[#order + 1] = body
                frames[#frames + 1] = frame
                if #order == 5 then
                  print("order", table.concat(order, ","))
                  print("distinct frames", frames[1] < frames[2] and frames[2] < frames[3] and frames[3] < frames[4]
                        and frames[4] < frames[5], "waited frames", frames[5] >= 20)
                end
              end))
            end
            print("after calls", frame)
            local chain = {}
            local function step(n)
              return track(function(status, body)
                chain[#chain + 1] = body .. "@" .. frame
                if n < 3 then http.get("%s" .. (n + 1), step(n + 1)) else print("chain", #chain) end
              end)
            end
            http.get("%s1", step(1))
            """ % (srv.url("/slow?ms=150&id="), srv.url("/slow?ms=10&id=c"), srv.url("/slow?ms=10&id=c")))
        self.check_run(r)
        self.assertIn("after calls\t0", r.out)  # the calls returned at once
        self.assertIn("order\t1,2,3,4,5", r.out)
        self.assertIn("distinct frames\ttrue\twaited frames\ttrue", r.out)
        self.assertIn("chain\t3", r.out)

    def test_low_speed_limit_ends_a_silent_server(self):
        with HttpServer() as srv:
            r = run(r"""
            http.set_limits(2, 1, 2)
            http.get("%s", show("silent"), true)
            http.get("%s", show("slow"))
            """ % (srv.url("/silent"), srv.url("/slow?ms=1000&id=late")), timeout=20)
        self.check_run(r)
        got = results(r)
        self.assertEqual(got["silent"], (FAILED, '""', "nil"))
        self.assertEqual(got["slow"], ("200", '"late"', "nil"))

    def test_self_signed_tls_is_refused(self):
        with HttpServer(tls=True) as srv:
            # the server itself works for a client that trusts its certificate
            ctx = ssl.create_default_context(cafile=srv.cert)
            with urllib.request.urlopen(srv.url("/hello"), context=ctx, timeout=10) as resp:
                self.assertEqual(resp.read(), b"hello world")
            r = run('http.get("%s", show("tls"), true)' % srv.url("/hello"))
            served = len(srv.requests)
        self.check_run(r)
        self.assertEqual(results(r)["tls"], (FAILED, '""', "nil"))
        self.assertEqual(served, 1)
        self.assertIn("WARNING: http get request to %s did not complete" % srv.url("/hello"), r.log)

    def test_quit_with_a_request_still_out(self):
        with HttpServer() as srv:
            r = run(r"""
            http.get("%s", show("pending"))
            quit_when = function() return frame >= 5 end
            """ % srv.url("/silent"), timeout=15)
        self.check_run(r)
        # the pending result reached its callback before the interpreter closed
        self.assertEqual(results(r)["pending"], (FAILED, '""', "nil"))
        self.assertIn("INFO: http closed", r.log)
        self.assertNotIn("unfinished tasks", r.log + r.err)

    def test_error_in_callback_is_a_script_error(self):
        with HttpServer() as srv:
            r = run(r"""
            http.get("%s", track(function() error("callback failed") end))
            """ % srv.url("/hello"))
        self.assertNotEqual(r.rc, 0)
        self.assertIn("callback failed", r.err)


if __name__ == "__main__":
    unittest.main()
