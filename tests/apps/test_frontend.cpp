// The HTTP front end: its mapping tables, and end to end a plain TCP client
// speaking raw HTTP/1.1 to the front end, which relays to the real library
// listening on a socket path of its own.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <memory>

#include <ifaddrs.h>
#include <net/if.h>

#include "cmp_ipp_admission.h"
#include "cmp_ipp_auth.h"
#include "cmp_ipp_frontend.h"
#include "cmp_ipp_relay.h"
#include "cmp_ipp_tls.h"
#include "apps/http_client.h"
#include "apps/program.h"
#include "apps/tls_client.h"

namespace {

using namespace cmp_ipp_fe;

const int kPrintJob = 0x0002;
const int kGetJobs = 0x000A;

// ---- mapping tables --------------------------------------------------------------

TEST(FrontendMapping, ErrorStatusesAgreeWithTheLibraryTexts) {
    // Every code with a text names its HTTP status in the text itself (" 408 ...").
    for (int32_t code = -1976; code <= -1961; ++code) {
        const unsigned named = static_cast<unsigned>(atoi(szErrorMes[code + 1976]));
        EXPECT_EQ(httpStatusFor(code), named) << code << ":" << szErrorMes[code + 1976];
    }
    const std::pair<int32_t, unsigned> others[] = {
        {0, 200}, {PRS_PRT_HTTP_RET_IPP_DISABLED, 503}, {PRS_PRT_HTTP_RET_SERVICE_UNAVAILABLE, 503},
        {PRS_PRT_HTTP_RET_ERR_SOCKET_FAILURE, 502}, {PRS_PRT_HTTP_RET_REDIRECT, 302}, {-1, 500}, {12345, 500},
    };
    for (const auto& o : others) EXPECT_EQ(httpStatusFor(o.first), o.second) << o.first;
}

TEST(FrontendMapping, HeaderNamesBothWays) {
    // Authorization in and WWW-Authenticate out: FrontendE2E.KeptConnectionServesSeveralRequests...
    EXPECT_EQ(requestHeaderToken("HOST"), CMP_IPP_IF_HDR_HOST);
    EXPECT_EQ(requestHeaderToken("Content-Type"), CMP_IPP_IF_HDR_CONTENT_TYPE);
    EXPECT_EQ(requestHeaderToken("X-Unknown"), 0);
    EXPECT_EQ(requestHeaderToken("WWW-Authenticate"), 0) << "a reply header is not taken from a request";
    EXPECT_STREQ(replyHeaderName(CMP_IPP_IF_HDR_LOCATION), "Location");
    // Framing and connection headers belong to the HTTP server, not to the reply record.
    for (const int32_t t : {int32_t{CMP_IPP_IF_HDR_CONTENT_LENGTH}, int32_t{CMP_IPP_IF_HDR_TRANSFER_ENCODING},
                            int32_t{CMP_IPP_IF_HDR_CONNECTION}, int32_t{33}})
        EXPECT_EQ(replyHeaderName(t), nullptr) << t;
}

TEST(FrontendMapping, SelectionKeepsCredentialsWhenTheRecordIsFull) {
    std::vector<RelayHeader> in;
    for (int32_t t = 2; t <= 19; ++t) in.push_back({t, "v" + std::to_string(t)});
    in.push_back({CMP_IPP_IF_HDR_HOST, "first"});
    in.push_back({CMP_IPP_IF_HDR_HOST, "second"});
    in.push_back({CMP_IPP_IF_HDR_COOKIE, std::string(AHTTPD_FIELD_TEXT_SIZE, 'c')});
    in.push_back({CMP_IPP_IF_HDR_AUTHORIZATION, "Basic dXNlcjpwYXNz"});
    const std::vector<RelayHeader> out = selectHeaders(in);
    ASSERT_EQ(out.size(), 15u);
    std::map<int32_t, std::string> byToken;
    for (const RelayHeader& h : out) EXPECT_TRUE(byToken.emplace(h.token, h.value).second) << "one field per token";
    EXPECT_EQ(byToken[CMP_IPP_IF_HDR_AUTHORIZATION], "Basic dXNlcjpwYXNz");
    EXPECT_EQ(byToken[CMP_IPP_IF_HDR_HOST], "first");
    EXPECT_EQ(byToken.count(CMP_IPP_IF_HDR_COOKIE), 0u) << "a value too long for a field is left out, not cut";
}

// ---- admission -------------------------------------------------------------------------

// Steps against one table with limits 4 in all and 2 per address, 1000 ms
// grace and 5000 ms header deadline. Each step either admits (the connection
// is named by its step's index) or refuses, possibly pushing out an earlier one.
TEST(FrontendAdmission, LimitsShareAndWhoGivesWay) {
    AdmissionLimits l;
    l.connectionLimit = 4;
    l.perAddressLimit = 2;
    l.crowdedGraceMs = 1000;
    l.headerTimeoutMs = 5000;
    enum Act { Admit, HeadersDone, RequestDone };
    struct Step {
        const char* label;
        Act act;
        const char* address;  // Admit
        int target;           // HeadersDone/RequestDone: the step that admitted it
        int64_t at;
        bool admitted;
        int evicted;  // step index of the connection pushed out; -1 none
    };
    const Step steps[] = {
        {"a1", Admit, "a", 0, 0, true, -1},
        {"a2", Admit, "a", 0, 10, true, -1},
        {"a3: a's share is full and none of a's waited 1 s", Admit, "a", 0, 20, false, -1},
        {"b1", Admit, "b", 0, 30, true, -1},
        {"a1's headers are complete", HeadersDone, nullptr, 0, 40, true, -1},
        {"c1", Admit, "c", 0, 50, true, -1},
        {"d1: full, and nobody waited 1 s", Admit, "d", 0, 900, false, -1},
        {"d1 again: a2 has waited longest", Admit, "d", 0, 1100, true, 1},
        {"a4: a has room, the table not: b1 gives way", Admit, "a", 0, 1110, true, 3},
        {"a1's response is out", RequestDone, nullptr, 0, 1120, true, -1},
        {"e1: c1 gives way, a1 (busy until now) does not", Admit, "e", 0, 1200, true, 5},
        {"a5: a's share is full, a1 and a4 are fresh", Admit, "a", 0, 1220, false, -1},
        {"a6: a's own a4 (since 1110) gives way, not d1 of another address", Admit, "a", 0, 2200, true, 8},
    };
    AdmissionTable t(l);
    std::vector<uint64_t> ids(sizeof steps / sizeof steps[0], 0);
    for (size_t i = 0; i < ids.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(s.label);
        if (s.act == HeadersDone) {
            t.headersComplete(ids[static_cast<size_t>(s.target)]);
            continue;
        }
        if (s.act == RequestDone) {
            t.waitForRequest(ids[static_cast<size_t>(s.target)], s.at);
            continue;
        }
        uint64_t evicted = 99;
        ids[i] = t.admit(s.address, s.at, &evicted);
        EXPECT_EQ(ids[i] != 0, s.admitted);
        EXPECT_EQ(evicted, s.evicted < 0 ? 0u : ids[static_cast<size_t>(s.evicted)]);
        EXPECT_LE(t.counted(), l.connectionLimit);
        EXPECT_LE(t.countedFrom(s.address), l.perAddressLimit);
    }
    EXPECT_EQ(t.counted(), 4u);
    EXPECT_EQ(t.countedFrom("a"), 2u);  // a1 and a6
    EXPECT_EQ(t.size(), 8u) << "those pushed out are still there until they close";
}

// A connection whose request waits unread is held up by the server, not by its
// client: it is not the one to give way.
TEST(FrontendAdmission, ConnectionWithUnreadBytesIsSpared) {
    AdmissionLimits l;
    l.connectionLimit = 2;
    l.perAddressLimit = 0;
    AdmissionTable t(l);
    uint64_t evicted = 0;
    const uint64_t first = t.admit("x", 0, &evicted);
    const uint64_t second = t.admit("x", 10, &evicted);
    ASSERT_NE(second, 0u);
    EXPECT_NE(t.admit("y", 2000, &evicted, [first](uint64_t id) { return id == first; }), 0u);
    EXPECT_EQ(evicted, second) << "the longer waiting one has bytes unread";
    EXPECT_EQ(t.admit("z", 3000, &evicted, [](uint64_t) { return true; }), 0u);
    EXPECT_EQ(evicted, 0u);
}

// A stand-in library: reads each request whole (the record, and for a POST the
// blocks up to the end block), keeps its bytes, and answers with a reply record
// and body sent in the given number of pieces, plus any bytes it is told to
// add beyond the reply.
class FakeLibrary {
public:
    struct Answer {
        int32_t length = 0;
        int pieces = 1;
        size_t extra = 0;
    };
    // The first `refusals` connections are closed unread, as the library does
    // at its connection limit, each after letting some of the request arrive.
    explicit FakeLibrary(std::vector<Answer> answers, int refusals)
        : m_answers(std::move(answers)), m_refusals(refusals) {
        char dir[] = "/tmp/cmp_ipp_relay_XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        path = m_dir + "/sock";
        m_listener = unixSocketAt(path, true);
        EXPECT_EQ(listen(m_listener, 5), 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeLibrary() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        unlink(path.c_str());
        rmdir(m_dir.c_str());
    }
    static std::string replyBody(int32_t length) {
        std::string b(static_cast<size_t>(length), '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 23);
        return b;
    }
    std::string path;
    std::vector<std::string> requests;  // as received, one per answer

private:
    static bool readAll(int c, void* p, size_t n, std::string& into) {
        if (recv(c, p, n, MSG_WAITALL) != static_cast<ssize_t>(n)) return false;
        into.append(static_cast<const char*>(p), n);
        return true;
    }
    void serve() {
        for (int i = 0; i < m_refusals; ++i) {
            const int r = accept(m_listener, nullptr, nullptr);
            if (r < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 20));
            close(r);
        }
        const int c = accept(m_listener, nullptr, nullptr);
        if (c < 0) return;
        std::vector<unsigned char> record(AHTTPD_REQ_BLOCK_SIZE);
        std::vector<unsigned char> block(AHTTPD_SPOOL_SIZE);
        for (const Answer& a : m_answers) {
            std::string got;
            if (!readAll(c, record.data(), record.size(), got)) break;
            int32_t method;
            std::memcpy(&method, record.data(), sizeof method);
            for (bool more = method == AHTTPD_METHOD_POST; more;) {
                int32_t length = 0;
                if (!readAll(c, &length, sizeof length, got)) break;
                more = length > 0 && length <= AHTTPD_SPOOL_SIZE &&
                       readAll(c, block.data(), static_cast<size_t>(length), got);
            }
            requests.push_back(got);
            std::vector<unsigned char> reply(AHTTPD_RSP_RECORD_SIZE, 0);
            const int32_t kept = 2, token = 5;
            const int16_t count = 1;
            std::memcpy(reply.data() + 4, &kept, 4);
            std::memcpy(reply.data() + 8, &a.length, 4);
            std::memcpy(reply.data() + 12, &count, 2);
            std::memcpy(reply.data() + 16, &token, 4);
            std::memcpy(reply.data() + 20, "application/ipp", 16);
            const std::string body = replyBody(a.length) + std::string(a.extra, 'X');
            reply.insert(reply.end(), body.begin(), body.end());
            const size_t step = reply.size() / static_cast<size_t>(a.pieces) + 1;
            for (size_t at = 0; at < reply.size(); at += step) {
                if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                (void)send(c, reply.data() + at, std::min(step, reply.size() - at), MSG_NOSIGNAL);
            }
        }
        // Stays open until the relay closes its end.
        char b;
        while (recv(c, &b, 1, 0) > 0) {
        }
        close(c);
    }
    std::vector<Answer> m_answers;
    int m_refusals;
    std::string m_dir;
    int m_listener = -1;
    std::thread m_thread;
};

// Requests and replies over one kept connection: every request reaches the
// library as the record, the coalesced blocks and the end block, byte for byte
// (a small body leaves with its record in one send), and every reply is read
// whole however it arrives: record and body in pieces, bodies longer than the
// room kept for them, no body at all. The first request meets three
// connections closed unread first, and is sent again, whole and once. The
// record kept per connection and updated in place equals a fresh encoding
// request after request: more and fewer fields, longer and shorter texts,
// texts too long for a field, more fields than a record holds.
TEST(FrontendRelay, RequestsAndRepliesOverOneConnectionByteForByte) {
    struct Step {
        int32_t method;
        bool chunked;
        std::vector<size_t> pieces;  // addBody calls
        FakeLibrary::Answer answer;
        std::vector<RelayHeader> headers;
    };
    std::vector<RelayHeader> many;
    for (int32_t t = 1; t <= 17; ++t) many.push_back({t, std::string(static_cast<size_t>(t) * 3, 'a' + t % 26)});
    const std::string tooLong(AHTTPD_FIELD_TEXT_SIZE + 40, 'L');
    const std::vector<Step> steps = {
        {AHTTPD_METHOD_POST, true, {1000}, {0, 1, 0}, {{3, "localhost"}, {5, "application/ipp"}, {26, "/ipp/print"}}},
        {AHTTPD_METHOD_POST, false, {145}, {7326, 1, 0}, {{3, "h"}, {5, tooLong}}},
        {AHTTPD_METHOD_GET, false, {}, {31522, 3, 0}, many},
        {AHTTPD_METHOD_POST, false, {}, {0, 1, 0}, {{21, "Basic dXNlcjpwYXNz"}}},
        {AHTTPD_METHOD_POST, true, {100, 5000, 30000}, {10, 4, 0}, {}},
        {AHTTPD_METHOD_POST, false, {32768}, {200, 2, 0}, {{9, std::string("ab\0cd", 5)}, {3, std::string(2023, 'x')}}},
        {AHTTPD_METHOD_POST, false, {40000}, {70000, 7, 0}, {{9, "z"}, {3, "y"}}},
        // Last, after a long reply: the stray bytes usually come in with the reply.
        {AHTTPD_METHOD_POST, false, {145}, {7326, 1, 3}, {{CMP_IPP_IF_HDR_HOST, "localhost:631"}}},
    };
    std::vector<FakeLibrary::Answer> answers;
    for (const Step& s : steps) answers.push_back(s.answer);
    const int refusals = 3;
    FakeLibrary lib(answers, refusals);
    std::atomic<bool> stopping{false};
    RelayConnection relay(5000, &stopping, 3000);
    ASSERT_EQ(relay.connectTo(lib.path), RelayConnection::Outcome::Ok);
    std::vector<std::string> expected;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        RelayRequest req;
        req.method = s.method;
        req.connection = 2;
        req.keepAliveLevel = 1;
        req.chunked = s.chunked;
        std::string body;
        for (size_t n : s.pieces) body += std::string(n, static_cast<char>('a' + i));
        if (!s.chunked) req.contentLength = static_cast<int32_t>(body.size());
        req.headers = s.headers;

        std::string wire(AHTTPD_REQ_BLOCK_SIZE, '\0');
        encodeRequestRecord(req, reinterpret_cast<unsigned char*>(&wire[0]));
        if (s.method == AHTTPD_METHOD_POST) {
            for (size_t at = 0; at < body.size(); at += AHTTPD_SPOOL_SIZE) {
                const int32_t n = static_cast<int32_t>(std::min<size_t>(AHTTPD_SPOOL_SIZE, body.size() - at));
                wire.append(reinterpret_cast<const char*>(&n), sizeof n);
                wire.append(body, at, static_cast<size_t>(n));
            }
            wire.append(4, '\0');
        }
        expected.push_back(wire);

        ASSERT_TRUE(relay.sendRequest(req));
        size_t at = 0;
        for (size_t n : s.pieces) {
            ASSERT_TRUE(relay.addBody(reinterpret_cast<const unsigned char*>(body.data()) + at, n));
            at += n;
        }
        if (s.method == AHTTPD_METHOD_POST) {
            ASSERT_TRUE(relay.endBody());
        }
        RelayReply reply;
        ASSERT_TRUE(relay.readReply(reply, 5000));
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.connection, 2);
        ASSERT_EQ(reply.headers.size(), 1u);
        EXPECT_EQ(reply.headers[0].value, "application/ipp");
        ASSERT_EQ(reply.bodyLength, static_cast<size_t>(s.answer.length));
        EXPECT_EQ(reply.body == nullptr, s.answer.length == 0);
        if (s.answer.length > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.body.get()), reply.bodyLength),
                      FakeLibrary::replyBody(s.answer.length));
        }
        // Bytes beyond a reply are not taken for the next one: the connection
        // is not used again.
        EXPECT_EQ(relay.reusable(60000), s.answer.extra == 0);
    }
    EXPECT_EQ(relay.replays(), static_cast<unsigned>(refusals));
    relay.close();
    ASSERT_EQ(lib.requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(lib.requests[i] == expected[i]) << "request " << i;
}

void expectIppResponse(const HttpResponse& r, uint32_t requestId) {
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/ipp");
    ASSERT_GE(r.body.size(), 9u);
    EXPECT_EQ(r.body[0], 1);
    EXPECT_EQ(r.body[1], 1);
    EXPECT_EQ(be32At(r.body, 4), requestId) << "request id echoed";
}

std::string getOf(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}
const std::string kGetPage = getOf("/");

// An IPP request (operation, request id) as a POST, with `tail` behind it.
std::string ippPost(uint16_t op, uint32_t id, const std::string& extra = "", const std::string& tail = "") {
    const std::string body = asString(ippRequest(op, id)) + tail;
    return postHead(body.size(), extra) + body;
}

// Records the document as the handler receives it: the data behind the
// attributes in the first block, then every streamed block.
class DocumentHandler : public HttpTestHandler {
public:
    void prepareRequest(cmp_ipp_streamed_ctx* ctx, void* printer) override {
        {
            std::lock_guard<std::mutex> g(docLock);
            const cmp_ipp_buf& first = ctx->m_request.m_docData;
            document.assign(reinterpret_cast<const char*>(first.data()), first.length());
        }
        HttpTestHandler::prepareRequest(ctx, printer);
    }
    uint32_t streamData(cmp_ipp_streamed_ctx* ctx, const cmp_ipp_buf& data, void* printer) override {
        {
            std::lock_guard<std::mutex> g(docLock);
            document.append(reinterpret_cast<const char*>(data.data()), data.length());
        }
        return HttpTestHandler::streamData(ctx, data, printer);
    }
    std::mutex docLock;
    std::string document;
};

// The library's listener on a socket of its own (GEN_UNIX_PATH) and the front end
// on a free TCP port relaying to it.
class FrontendE2E : public HttpdServer {
protected:
    void SetUp() override {
        HttpdServer::SetUp();
        restartFrontend([](cmp_ipp_frontend::Options&) {});
    }
    // A front end with options of the test's own.
    void restartFrontend(const std::function<void(cmp_ipp_frontend::Options&)>& tune) {
        m_frontend.reset();
        cmp_ipp_frontend::Options o;
        o.port = 0;
        o.socketPath = m_path;
        o.relayTimeoutMs = 10000;
        o.log = [this](const std::string& m) {
            std::lock_guard<std::mutex> g(m_logLock);
            m_logged.push_back(m);
        };
        tune(o);
        m_frontend.reset(new cmp_ipp_frontend(o));
        std::string error;
        ASSERT_TRUE(m_frontend->start(&error)) << error;
        ASSERT_NE(m_frontend->port(), 0);
    }
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> g(m_logLock);
        return m_logged;
    }
    void TearDown() override {
        m_frontend.reset();  // first: it holds connections the library's stop waits for
        HttpdServer::TearDown();
    }
    void startLibrary() {
        ASSERT_EQ(cmp_ipp_init_wrap(&printer.printer, &lib), 0);
        m_running = true;
        ASSERT_TRUE(settles([&] { return access(m_path.c_str(), F_OK) == 0; }, 5000));
    }
    uint16_t port() const { return m_frontend->port(); }
    // One request on a connection of its own, and its response.
    HttpResponse exchange(const std::string& request, const char* source = "127.0.0.1") {
        HttpClient c(port(), source);
        EXPECT_TRUE(c.send(request));
        return c.read();
    }

    DocumentHandler lib;
    std::unique_ptr<cmp_ipp_frontend> m_frontend;
    std::mutex m_logLock;
    std::vector<std::string> m_logged;
};

// Which path and method give what. The icons come first, with no library
// behind the front end: they must not depend on one. Refusals are the front
// end's own: nothing of them is relayed.
TEST_F(FrontendE2E, PathsAndMethodsChooseTheAnswer) {
    // The icons are fixed bytes: the right one whole (its size in IHDR, the IEND chunk last).
    for (const auto& icon : {std::make_pair("/icon-sm.png", 48u), std::make_pair("/icon.png", 128u)}) {
        SCOPED_TRACE(icon.first);
        const HttpResponse r = exchange(getOf(icon.first));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "image/png");
        ASSERT_GT(r.body.size(), 33u);
        EXPECT_EQ(r.body.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
        EXPECT_EQ(be32At(r.body, 16), icon.second);
        EXPECT_EQ(be32At(r.body, 20), icon.second);
        EXPECT_EQ(r.body.substr(r.body.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    }
    startLibrary();
    const struct {
        const char* request;
        int status;
        const char* allow;
    } refused[] = {
        {"GET /other", 404, ""},        {"GET /ipp/print/", 404, ""}, {"GET /ipp/print/7x", 404, ""},
        {"GET /ipp/printer", 404, ""},  {"GET /ipp/print/7/1", 404, ""}, {"GET /icon.png/x", 404, ""},
        {"GET /jobs", 404, ""},         {"GET /jobs/", 404, ""},      {"GET /jobs/x", 404, ""},
        {"GET /attributes/1", 404, ""}, {"DELETE /ipp/print", 405, "GET, POST"},
        // Pages and icons are for GET only.
        {"POST /attributes", 405, "GET"}, {"POST /jobs/3", 405, "GET"}, {"POST /icon.png", 405, "GET"},
        {"POST /icon-sm.png", 405, "GET"},
    };
    for (const auto& m : refused) {
        const HttpResponse r = exchange(std::string(m.request) + " HTTP/1.1\r\nHost: localhost\r\n"
                                        "Content-Type: application/ipp\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(r.status, m.status) << m.request;
        EXPECT_EQ(r.header("allow"), m.allow) << m.request;
    }
    EXPECT_EQ(getConnectionCount(), 0) << "nothing was relayed";
    for (const char* path : {"/", "/ipp/print", "/ipp/print/12", "/attributes", "/jobs/3"}) {
        const HttpResponse r = exchange(getOf(path));
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u) << path << ": " << r.header("content-type");
        EXPECT_EQ(r.body, HttpTestHandler::kPage) << path;
    }
}

// One client connection over several requests, all over one library
// connection: IPP, a page, a body announced with "Expect: 100-continue", and
// a 401 whose header field comes back, until the client asks to close.
TEST_F(FrontendE2E, KeptConnectionServesSeveralRequestsOverOneLibraryConnection) {
    lib.readHeaderToken = CMP_IPP_IF_HDR_AUTHORIZATION;
    lib.setHeaderText = "Basic realm=\"printer\"";
    startLibrary();
    HttpClient c(port());
    ASSERT_TRUE(c.send(ippPost(kGetJobs, 11)));
    expectIppResponse(c.read(), 11);
    ASSERT_TRUE(c.send(kGetPage));
    EXPECT_EQ(c.read().body, HttpTestHandler::kPage);
    const std::string ipp = asString(ippRequest(kGetJobs, 5));
    ASSERT_TRUE(c.send(postHead(ipp.size(), "Expect: 100-continue\r\n")));
    EXPECT_EQ(c.read(5000).status, 100);
    ASSERT_TRUE(c.send(ipp));
    expectIppResponse(c.read(), 5);

    lib.replyCode = CMP_IPP_IF_RC_UNAUTHORIZED;
    lib.setHeaderToken = CMP_IPP_IF_HDR_WWW_AUTHENTICATE;
    ASSERT_TRUE(c.send(ippPost(kGetJobs, 6, "Authorization: Basic dXNlcjpwYXNz\r\n")));
    const HttpResponse r = c.read();
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("www-authenticate"), "Basic realm=\"printer\"");
    {
        std::lock_guard<std::mutex> g(lib.lock);
        EXPECT_EQ(lib.headerSeen, "Basic user:pass");
    }
    lib.replyCode = -1;
    lib.setHeaderToken = -1;
    ASSERT_TRUE(c.send(ippPost(kGetJobs, 7)));
    expectIppResponse(c.read(), 7);
    EXPECT_EQ(getConnectionCount(), 1) << "one library connection served them all, the 401 too";
    ASSERT_TRUE(c.send(getOf("/", "Connection: close\r\n")));
    EXPECT_EQ(c.read().status, 200);
    EXPECT_TRUE(c.closedByPeer(2000));
}

TEST_F(FrontendE2E, LargeDocumentArrivesByteIdenticalInFullBlocks) {
    lib.expectBlockSize = AHTTPD_SPOOL_SIZE;
    startLibrary();
    std::string document((1 << 20) + 12345, '\0');
    uint32_t x = 2463534242u;
    for (char& ch : document) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        ch = static_cast<char>(x);
    }
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "content-length");
        const std::string body = asString(ippRequest(kPrintJob, 42)) + document;
        HttpClient c(port());
        if (chunked) {
            ASSERT_TRUE(c.send(kChunkedHead) && c.sendChunked(body, 7001));
        } else {
            ASSERT_TRUE(c.send(postHead(body.size())));
            for (size_t off = 0; off < body.size(); off += 5000) ASSERT_TRUE(c.send(body.substr(off, 5000)));
        }
        expectIppResponse(c.read(), 42);
        std::lock_guard<std::mutex> g(lib.docLock);
        EXPECT_TRUE(lib.document == document) << "received " << lib.document.size() << " of " << document.size();
        EXPECT_GE(lib.dataCalls.load(), chunked ? 64 : 32);
        EXPECT_EQ(lib.oddBlocks.load(), chunked ? 2 : 1) << "blocks not coalesced: only each upload's last is short";
    }
}

// No library yet: 503, and the front end stays up. Then answers the library
// gives early, without reading all of a body: with IPP off (503), and to a
// refused document (it pauses, then closes that connection). Neither the rest
// of the body nor the next request goes to the library connection that answered.
TEST_F(FrontendE2E, AbsentOffOrRefusingLibraryGivesAnAnswerAndSpoilsNothing) {
    EXPECT_EQ(exchange(kGetPage).status, 503);
    EXPECT_EQ(exchange(ippPost(kGetJobs, 8)).status, 503);
    lib.refuseFromCall = 1;
    startLibrary();
    expectIppResponse(exchange(ippPost(kGetJobs, 8)), 8);
    IPPCGI_EnableIPP(0);
    EXPECT_EQ(exchange(kGetPage).status, 503);
    // A body the socket takes whole, and one it cannot.
    for (const size_t size : {size_t{40000}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        HttpClient c(port());
        ASSERT_TRUE(c.send(ippPost(kPrintJob, 7, "", std::string(size, 'd'))));
        EXPECT_EQ(c.read().status, 503);
        ASSERT_TRUE(c.send(kGetPage));  // at once on the same HTTP connection
        EXPECT_EQ(c.read().status, 503);
    }
    EXPECT_EQ(lib.prepared.load(), 1) << "only the request before IPP went off";
    IPPCGI_EnableIPP(1);
    HttpClient c(port());
    ASSERT_TRUE(c.send(ippPost(kPrintJob, 12, "", std::string(100000, 'r'))));
    EXPECT_EQ(c.read().status, 200) << "the handler's answer to the aborted job";
    EXPECT_EQ(lib.aborted.load(), 1);
    ASSERT_TRUE(c.send(kGetPage));
    const HttpResponse page = c.read();
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, HttpTestHandler::kPage);
}

// ---- protocol edges, limits, deadlines, trust --------------------------------------------

TEST_F(FrontendE2E, PostMustBeApplicationIpp) {
    startLibrary();
    const std::string ipp = asString(ippRequest(kGetJobs, 21));
    const struct {
        const char* contentType;  // nullptr: no Content-Type at all
        int status;
    } cases[] = {
        {"application/ipp", 200}, {"Application/IPP", 200}, {"application/ipp; charset=utf-8", 200},
        {"text/plain", 400},      {"application/ipp-x", 400}, {"application/octet-stream", 400},
        {"", 400},                {nullptr, 400},
    };
    int relayed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType != nullptr ? c.contentType : "(none)");
        std::string head = "POST /ipp/print HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                           std::to_string(ipp.size()) + "\r\n";
        if (c.contentType != nullptr) head += std::string("Content-Type: ") + c.contentType + "\r\n";
        EXPECT_EQ(exchange(head + "\r\n" + ipp).status, c.status);
        if (c.status == 200) ++relayed;
        EXPECT_EQ(lib.prepared.load(), relayed) << "a refused POST never reaches the library";
    }
}

// One address gets its share (3 of 4) and others still get in; over the
// limit a client gets a complete 503 with Retry-After; once the idle ones have
// waited longer than the grace time, a newcomer pushes out the one that
// waited longest and is served.
TEST_F(FrontendE2E, OverTheLimitGets503AndWaitingConnectionsGiveWay) {
    restartFrontend([](cmp_ipp_frontend::Options& o) {
        o.connectionLimit = 4;
        o.perAddressLimit = 3;
        o.crowdedGraceMs = 800;
        o.retryAfterSeconds = 7;
    });
    startLibrary();
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (int i = 0; i < 3; ++i) idle.emplace_back(new HttpClient(port(), "127.0.0.2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HttpClient fourth(port(), "127.0.0.2");
    EXPECT_EQ(fourth.read(5000).status, 503) << "127.0.0.2 has had its share";
    idle.emplace_back(new HttpClient(port(), "127.0.0.1"));  // the table's last place
    for (const auto& c : idle) ASSERT_TRUE(c->connected()) << "is 127.0.0.2 routed to loopback?";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HttpClient over(port(), "127.0.0.3");
    const HttpResponse refused = over.read(5000);
    ASSERT_TRUE(refused.ok) << "a complete answer, not a bare close";
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("retry-after"), "7");
    EXPECT_EQ(refused.header("connection"), "close");
    EXPECT_TRUE(over.closedByPeer(3000));

    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(exchange(kGetPage, "127.0.0.3").status, 200);
    EXPECT_TRUE(idle.front()->closedByPeer(2000)) << "the longest waiting connection gave way";
    EXPECT_FALSE(idle.back()->closedByPeer(100)) << "127.0.0.1 got in beside the one address's share";
}

TEST_F(FrontendE2E, HeadersMustBeCompleteInTime) {
    restartFrontend([](cmp_ipp_frontend::Options& o) { o.headerTimeoutMs = 600; });
    startLibrary();
    HttpClient slow(port());
    const auto start = Clock::now();
    bool cut = false;
    // One byte every 100 ms: each byte would reset an idle timer, not the deadline.
    for (size_t i = 0; i + 1 < kGetPage.size() && !cut; ++i) {
        cut = !slow.send(kGetPage.substr(i, 1)) || slow.closedByPeer(100);
    }
    EXPECT_TRUE(cut || slow.closedByPeer(2000));
    EXPECT_LT(msSince(start), 2500);
    EXPECT_EQ(lib.prepared.load(), 0);

    // Headers in time, then an idle kept connection: closed after the deadline too.
    HttpClient kept(port());
    ASSERT_TRUE(kept.send(kGetPage));
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_FALSE(kept.closedByPeer(300));
    EXPECT_TRUE(kept.closedByPeer(2000));
}

// An upload that stops arriving is abandoned after the stall time: the library
// sees the connection go without the end block and aborts the stream.
TEST_F(FrontendE2E, StalledUploadIsAbandoned) {
    restartFrontend([](cmp_ipp_frontend::Options& o) { o.stallTimeoutSeconds = 1; });
    startLibrary();
    HttpClient c(port());
    // More than a block, so that the library has started the job.
    const std::string body = asString(ippRequest(kPrintJob, 23)) + std::string(40000, 's');
    ASSERT_TRUE(c.send(postHead(body.size() + 5000) + body));
    EXPECT_TRUE(c.closedByPeer(4000));
    EXPECT_TRUE(settles([&] { return lib.aborted.load() == 1; }, 5000));
    EXPECT_TRUE(settles([&] { return lib.finished.load() == 1; }, 5000));
    EXPECT_TRUE(settles([] { return getConnectionCount() == 0; }, 5000));
}

// A slow but steady upload: what has come goes to the library in part blocks,
// so the library's receive time-out (the fixture's 5 s) never runs out between
// blocks, although the whole upload takes twice as long.
TEST_F(FrontendE2E, SlowUploadKeepsTheLibraryFed) {
    startLibrary();
    HttpClient c(port());
    std::string doc;
    ASSERT_TRUE(c.send(kChunkedHead));
    ASSERT_TRUE(c.sendChunkedPiece(asString(ippRequest(kPrintJob, 24))));
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        const std::string piece(100, static_cast<char>('a' + i));
        doc += piece;
        ASSERT_TRUE(c.sendChunkedPiece(piece));
    }
    ASSERT_TRUE(c.send("0\r\n\r\n"));
    expectIppResponse(c.read(), 24);
    EXPECT_EQ(lib.aborted.load(), 0);
    std::lock_guard<std::mutex> g(lib.docLock);
    EXPECT_EQ(lib.document, doc);
}

// Whoever serves the socket receives clients' requests and credentials: a
// socket served by another user is not relayed to unless that user is trusted.
TEST_F(FrontendE2E, SocketOfAnotherUserIsRefusedUnlessTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a socket server as another user";
    const uid_t other = 65534;
    const std::string otherPath = m_dir + "/other";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Serves the socket as another user and reports how many bytes each
        // connection brought.
        close(report[0]);
        const int fd = unixSocketAt(otherPath, true);
        if (fd < 0 || setuid(other) != 0 || listen(fd, 5) != 0) _exit(1);
        for (;;) {
            const int conn = accept(fd, nullptr, nullptr);
            if (conn < 0) _exit(0);
            long total = 0;
            char buf[4096];
            struct pollfd p = {conn, POLLIN, 0};
            while (poll(&p, 1, 300) > 0) {
                const ssize_t n = recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                total += n;
            }
            close(conn);
            (void)!write(report[1], &total, sizeof total);
        }
    }
    close(report[1]);
    struct Reap {
        pid_t pid;
        int fd;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(fd);
        }
    } reap{child, report[0]};
    ASSERT_TRUE(settles([&] { return access(otherPath.c_str(), F_OK) == 0; }, 3000));

    restartFrontend([&](cmp_ipp_frontend::Options& o) { o.socketPath = otherPath; });
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = exchange(getOf("/", "Authorization: Basic dXNlcjpwYXNz\r\n"));
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, "IPP service not trusted\n");
    }
    long bytes = -1;
    struct pollfd p = {report[0], POLLIN, 0};
    int connections = 0;
    while (poll(&p, 1, connections == 0 ? 2000 : 700) == 1) {
        ASSERT_EQ(read(report[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
        EXPECT_EQ(bytes, 0) << "nothing, credentials least of all, went to it";
        ++connections;
    }
    EXPECT_EQ(connections, 2) << "one look per request";
    const std::vector<std::string> log = logged();
    ASSERT_EQ(log.size(), 1u) << "said once, not once per request";
    EXPECT_NE(log[0].find("uid 65534"), std::string::npos) << log[0];

    restartFrontend([&](cmp_ipp_frontend::Options& o) {
        o.socketPath = otherPath;
        o.trustedUids = {other};
    });
    HttpClient trusted(port());
    ASSERT_TRUE(trusted.send(kGetPage));
    (void)trusted.read(3000);  // this server answers nothing; only that it was given the request counts
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    ASSERT_EQ(read(report[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    EXPECT_GE(bytes, static_cast<long>(AHTTPD_REQ_BLOCK_SIZE)) << "a trusted server gets the request record";
}

// ---- TLS and authentication ------------------------------------------------------------

TlsIdentity testIdentity() {
    TlsIdentity id;
    std::string error;
    EXPECT_TRUE(makeSelfSignedIdentity({"localhost", "127.0.0.1"}, 30, &id, &error)) << error;
    return id;
}

// On a TLS-only port: a client that connects and says nothing is under the
// header deadline while the front end waits to learn whether it speaks TLS;
// TLS is served; plain HTTP gets a reason, and nothing of it reaches the
// library. Without a certificate such a front end does not start.
TEST_F(FrontendE2E, TlsOnlyPortServesTlsAndCutsSilentAndPlainClients) {
    const TlsIdentity id = testIdentity();
    restartFrontend([&](cmp_ipp_frontend::Options& o) {
        o.tlsCertificatePem = id.certificatePem;
        o.tlsKeyPem = id.keyPem;
        o.plainHttp = false;
        o.headerTimeoutMs = 600;
    });
    startLibrary();
    HttpClient silent(port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closedByPeer(5000));
    TlsClient secure(port());
    ASSERT_TRUE(secure.send(kGetPage));
    EXPECT_EQ(secure.read().status, 200) << "the port still serves";
    const int relayed = lib.prepared.load();
    HttpClient plain(port());
    ASSERT_TRUE(plain.send(kGetPage));
    const HttpResponse refused = plain.read();
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("HTTPS"), std::string::npos) << refused.body;
    EXPECT_TRUE(plain.closedByPeer(3000));
    EXPECT_EQ(lib.prepared.load(), relayed) << "nothing of it reached the library";

    cmp_ipp_frontend::Options none;
    none.port = 0;
    none.plainHttp = false;
    cmp_ipp_frontend nothing(none);
    std::string error;
    EXPECT_FALSE(nothing.start(&error));
    EXPECT_NE(error.find("no TLS certificate"), std::string::npos) << error;
}

// The pair is loaded at the first TLS connection: one that does not belong
// together is reported once, every TLS client is turned away, and plain HTTP
// goes on.
TEST_F(FrontendE2E, MismatchedTlsPairIsReportedOnceAtTheFirstTlsConnection) {
    const TlsIdentity id = testIdentity();
    const TlsIdentity other = testIdentity();
    restartFrontend([&](cmp_ipp_frontend::Options& o) {
        o.tlsCertificatePem = id.certificatePem;
        o.tlsKeyPem = other.keyPem;
    });
    startLibrary();
    const auto reports = [this] {
        int n = 0;
        for (const std::string& m : logged()) n += m.rfind("TLS is off: ", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(reports(), 0) << "nothing is loaded before a TLS client comes";
    for (int round = 0; round < 2; ++round) {
        TlsClient secure(port());
        EXPECT_FALSE(secure.handshakeDone());
    }
    EXPECT_EQ(reports(), 1);
    expectIppResponse(exchange(ippPost(kGetJobs, 42)), 42);
}

// An address of this machine that is not a loopback one; empty when there is none.
std::string otherLocalAddress() {
    struct ifaddrs* list = nullptr;
    std::string out;
    if (getifaddrs(&list) != 0) return out;
    for (struct ifaddrs* i = list; i != nullptr && out.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
            (i->ifa_flags & IFF_UP) == 0)
            continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
            out = text;
    }
    freeifaddrs(list);
    return out;
}

// With users and TLS on: job operations need a user and queries do not; the
// library gets the user's name, never the password. Over plain HTTP a password
// would cross the network readable: a client on another machine is refused
// (403, no challenge to send one) and must use TLS.
TEST_F(FrontendE2E, JobOperationsNeedAUserAndTheLibraryGetsOnlyItsName) {
    const TlsIdentity id = testIdentity();
    std::string error;
    const std::shared_ptr<const BasicAuth> users =
        BasicAuth::fromText("alice:" + hashPassword("wonderland", &error) + "\n", &error);
    ASSERT_TRUE(users) << error;
    restartFrontend([&](cmp_ipp_frontend::Options& o) {
        o.auth = users;
        o.authRealm = "Test \"Printer\"";
        o.tlsCertificatePem = id.certificatePem;
        o.tlsKeyPem = id.keyPem;
    });
    startLibrary();
    const char* alice = "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n";  // alice:wonderland
    const int user = CMP_IPP_IF_HDR_REMOTE_USER;
    struct Case {
        const char* label;
        uint16_t op;
        const char* credentials;
        bool fromAfar;
        int status;
        int token;         // for 200: the field the library reads, and what it finds
        const char* seen;
    };
    const Case cases[] = {
        {"Print-Job without credentials", kPrintJob, "", false, 401, -1, ""},
        {"Print-Job, garbled credentials", kPrintJob, "Authorization: Basic !!!\r\n", false, 401, -1, ""},
        {"Cancel-Job without credentials", 0x0008, "", false, 401, -1, ""},
        {"Get-Jobs with a wrong password", kGetJobs, "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n", false, 401, -1, ""},
        {"Get-Jobs without credentials", kGetJobs, "", false, 200, user, "(none)"},
        {"Print-Job as alice", kPrintJob, alice, false, 200, user, "alice"},
        {"Print-Job as alice, the password", kPrintJob, alice, false, 200, CMP_IPP_IF_HDR_AUTHORIZATION, "(none)"},
        {"Print-Job from afar", kPrintJob, "", true, 403, -1, ""},
        {"Print-Job as alice from afar", kPrintJob, alice, true, 403, -1, ""},
        {"Get-Jobs from afar", kGetJobs, "", true, 200, user, "(none)"},
    };
    const std::string other = otherLocalAddress();
    uint32_t requestId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.fromAfar && other.empty()) {
            std::cout << "no non-loopback IPv4 address to come from: " << c.label << " left out\n";
            continue;
        }
        {
            std::lock_guard<std::mutex> g(lib.lock);
            lib.headerSeen = "(none)";
        }
        lib.readHeaderToken = c.token;
        const int before = lib.prepared.load();
        const std::string request = ippPost(c.op, ++requestId, c.credentials, std::string(3000, 'd'));
        const HttpResponse r = exchange(request, c.fromAfar ? other.c_str() : "127.0.0.1");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("www-authenticate"),
                  c.status == 401 ? "Basic realm=\"Test 'Printer'\", charset=\"UTF-8\"" : "");
        if (c.status == 403) {
            EXPECT_NE(r.body.find("ipps://"), std::string::npos) << r.body;
        }
        if (c.status != 200) {
            EXPECT_EQ(lib.prepared.load(), before) << "refused before the library saw it";
            continue;
        }
        expectIppResponse(r, requestId);
        std::lock_guard<std::mutex> g(lib.lock);
        EXPECT_EQ(lib.headerSeen, c.seen);
    }
}

}  // namespace
