// Wire fidelity: for each way a caller can shape a request through the component (headers,
// body, method, credentials, proxy, address family, port), the exact bytes that reach the
// server. "{port}" in a row stands for the peer's port.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ScriptedServer.h"
#include "uAdvHttp.h"

using dorvane::test::Script;
using dorvane::test::ScriptedServer;
using dorvane::test::Step;

namespace {

struct Row {
    const char* tag;
    // Shapes the request; the URL's host and port are the peer's unless the row sets its own.
    std::function<void(TAdvHttp&, const std::string& port)> shape;
    std::string wire;   // everything connection 0 received ("" when nothing may be sent)
    DWORD error = 0;    // the component's LastError afterwards
    bool challenge = false; // the peer asks for credentials first
    bool ipv6 = false;
    const char* message = nullptr; // a part of the failure's message
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.tag;
}

const std::string Agent = "User-Agent: Tarnwick WinInet Component\r\n";
const std::string KeepAlive = "Connection: Keep-Alive\r\n";

std::string Local(const std::string& path)
{
    return "http://127.0.0.1:{port}" + path;
}

std::string WithPort(std::string text, const std::string& port)
{
    for (std::size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at))
        text.replace(at, 6, port);
    return text;
}

auto Url(const std::string& url)
{
    return [url](TAdvHttp& http, const std::string& port) { http.SetURL(WithPort(url, port)); };
}

template <class... Steps> auto Shape(Steps... steps)
{
    return [=](TAdvHttp& http, const std::string& port) { (steps(http, port), ...); };
}

auto Headers(std::vector<std::string> lines)
{
    return [lines](TAdvHttp& http, const std::string&) { http.SetRequestHeaders(TStringList(lines)); };
}

// A property written with one value.
auto Set(void (TAdvHttp::*setter)(const std::string&), std::string value)
{
    return [setter, value](TAdvHttp& http, const std::string&) { (http.*setter)(value); };
}

auto Body(std::string body)
{
    return [body](TAdvHttp& http, const std::string&) { http.SetText(body); };
}

std::string Get(const std::string& target, const std::string& headers = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + Agent + headers;
}

// libcurl puts the credentials right after Host.
std::string Authorized(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n" + Agent +
           KeepAlive + "\r\n";
}

// Through a proxy libcurl adds its own Proxy-Connection.
std::string Proxied(const std::string& url, const std::string& host)
{
    return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nProxy-Connection: Keep-Alive\r\n" + Agent + KeepAlive +
           "\r\n";
}

std::vector<Row> Rows()
{
    return {
        {"plainGet", Url(Local("/p?q=1")), Get("/p?q=1", KeepAlive + "\r\n")},
        {"callerHeadersAsWrittenWithRepeats", Shape(Url(Local("/")), Headers({"X-A: 1", "X-A: 2", "x-b:3"})),
         Get("/", "X-A: 1\r\nX-A: 2\r\nx-b:3\r\n" + KeepAlive + "\r\n")},
        {"callerHostReplacesOurs", Shape(Url(Local("/")), Headers({"Host: example.test"})),
         "GET / HTTP/1.1\r\nHost: example.test\r\n" + Agent + KeepAlive + "\r\n"},
        {"callerAgentReplacesOurs", Shape(Url(Local("/")), Headers({"User-Agent: Mine"})),
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: Mine\r\n" + KeepAlive + "\r\n"},
        {"callerAcceptReplacesTheAcceptTypes",
         Shape(Url(Local("/")), Headers({"Accept: */*"}),
               [](TAdvHttp& http, const std::string&) { http.SetAcceptTypes(TStringList({"text/html"})); }),
         Get("/", "Accept: */*\r\n" + KeepAlive + "\r\n")},
        {"acceptTypes",
         Shape(Url(Local("/")),
               [](TAdvHttp& http, const std::string&) { http.SetAcceptTypes(TStringList({"text/html", "text/*"})); }),
         Get("/", "Accept: text/html, text/*\r\n" + KeepAlive + "\r\n")},
        {"callerConnectionReplacesOurs", Shape(Url(Local("/")), Headers({"Connection: close"})),
         Get("/", "Connection: close\r\n\r\n")},
        {"anEmptyValueIsSent", Shape(Url(Local("/")), Headers({"X-Empty:", "X-Blank:   "})),
         Get("/", "X-Empty:\r\nX-Blank:\r\n" + KeepAlive + "\r\n")},
        {"bodyWithGet", Shape(Url(Local("/")), Body("body")),
         Get("/", KeepAlive + "Content-Length: 4\r\n\r\nbody")},
        {"callerContentLengthStatesTheTrueLength", Shape(Url(Local("/")), Headers({"Content-Length: 99"}), Body("body")),
         Get("/", KeepAlive + "Content-Length: 4\r\n\r\nbody")},
        {"callerContentLengthWithoutABodyIsDropped", Shape(Url(Local("/")), Headers({"Content-Length: 5"})),
         Get("/", KeepAlive + "\r\n")},
        {"postWithItsType",
         Shape(Url(Local("/form")), Headers({"Content-Type: application/x-www-form-urlencoded"}), Body("a=1&b=2"),
               [](TAdvHttp& http, const std::string&) { http.SetMethod("POST"); }),
         "POST /form HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + Agent +
             "Content-Type: application/x-www-form-urlencoded\r\n" + KeepAlive + "Content-Length: 7\r\n\r\na=1&b=2"},
        {"ownMethod", Shape(Url(Local("/x")), [](TAdvHttp& http, const std::string&) { http.SetMethod("PURGE"); }),
         "PURGE /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + Agent + KeepAlive + "\r\n"},
        {"pragmaNoCache",
         Shape(Url(Local("/")),
               [](TAdvHttp& http, const std::string&) {
                   TInternetFlags flags = TAdvHttp::DefaultInternetFlags;
                   flags.Include(ifPragmaNoCache);
                   http.SetInternetFlags(flags);
               }),
         Get("/", "Pragma: no-cache\r\n" + KeepAlive + "\r\n")},
        {"spacesAndHighBytesInThePath",
         Shape(Url(Local("/")), [](TAdvHttp& http, const std::string&) { http.SetURLPath("/a b/caf\xE9"); }),
         Get("/a%20b/caf%E9", KeepAlive + "\r\n")},
        {"basicCredentialsAfterTheChallenge",
         Shape(Url(Local("/private")),
               [](TAdvHttp& http, const std::string&) {
                   http.SetUserName("alice");
                   http.SetPassword("secret");
               }),
         Get("/private", KeepAlive + "\r\n") +
             Authorized("/private"),
         0, true},
        {"credentialsInTheUrl", Url("http://alice:secret@127.0.0.1:{port}/private"),
         Get("/private", KeepAlive + "\r\n") + Authorized("/private"),
         0, true},
        {"throughAProxy",
         Shape(Url("http://target.test/p?q=1"),
               [](TAdvHttp& http, const std::string& port) { http.SetProxy("127.0.0.1:" + port); }),
         Proxied("http://target.test/p?q=1", "target.test")},
        {"throughAProxyToAnOwnPort",
         Shape(Url("http://target.test:8080/"),
               [](TAdvHttp& http, const std::string& port) { http.SetProxy("127.0.0.1:" + port); }),
         Proxied("http://target.test:8080/", "target.test:8080")},
        {"portZeroIsTheDefaultPort",
         Shape(Url("http://target.test:81/"),
               [](TAdvHttp& http, const std::string& port) {
                   http.SetPort(0);
                   http.SetProxy("127.0.0.1:" + port);
               }),
         Proxied("http://target.test/", "target.test")},
        {"internationalizedHostInItsAsciiForm",
         Shape(Url("http://b\xC3\xBC" "cher.example/x"),
               [](TAdvHttp& http, const std::string& port) { http.SetProxy("127.0.0.1:" + port); }),
         Proxied("http://xn--bcher-kva.example/x", "xn--bcher-kva.example")},
        {"ipv6Literal", Url("http://[::1]:{port}/p"),
         "GET /p HTTP/1.1\r\nHost: [::1]:{port}\r\n" + Agent + KeepAlive + "\r\n", 0, false, true},
        {"ipv6WrittenBare",
         Shape(Url("http://[::1]:{port}/p"), [](TAdvHttp& http, const std::string&) { http.SetHostName("::1"); }),
         "GET /p HTTP/1.1\r\nHost: [::1]:{port}\r\n" + Agent + KeepAlive + "\r\n", 0, false, true},
        {"aHeaderLineWithACarriageReturnIsRefused", Shape(Url(Local("/")), Headers({"X-A: 1\rInjected: 2"})), "",
         ERROR_HTTP_INVALID_HEADER},
        {"aLineBreakInsideAHeaderLineIsRefused", Shape(Url(Local("/")), Headers({"X-A: 1\r\nInjected: 2"})), "",
         ERROR_HTTP_INVALID_HEADER},
        {"aLoneLineFeedInsideAHeaderLineIsRefused", Shape(Url(Local("/")), Headers({"X-A: 1\nInjected: 2"})), "",
         ERROR_HTTP_INVALID_HEADER},
        {"aLineThatIsNoHeaderIsRefused", Shape(Url(Local("/")), Headers({"not a header"})), "",
         ERROR_HTTP_INVALID_HEADER},
        // Every property that reaches the request head refuses a control character (a line break
        // above all, which would end its line and start one the caller never wrote) before
        // anything is sent; the failure names the property.
        {"aLineBreakInTheUserAgentIsRefused", Shape(Url(Local("/")), Set(&TAdvHttp::SetUserAgent, "A\r\nInjected: 2")),
         "", ERROR_HTTP_INVALID_HEADER, false, false, "UserAgent"},
        {"aLoneLineFeedInTheUserAgentIsRefused", Shape(Url(Local("/")), Set(&TAdvHttp::SetUserAgent, "A\nInjected: 2")),
         "", ERROR_HTTP_INVALID_HEADER, false, false, "UserAgent"},
        {"aLineBreakInAnAcceptTypeIsRefused",
         Shape(Url(Local("/")),
               [](TAdvHttp& http, const std::string&) {
                   http.SetAcceptTypes(TStringList({"text/html", "text/plain\r\nInjected: 2"}));
               }),
         "", ERROR_HTTP_INVALID_HEADER, false, false, "AcceptTypes line 2"},
        {"aLineBreakInTheProxyIsRefused",
         Shape(Url("http://target.test/"),
               [](TAdvHttp& http, const std::string& port) { http.SetProxy("127.0.0.1:" + port + "\r\nInjected: 2"); }),
         "", ERROR_HTTP_INVALID_HEADER, false, false, "Proxy"},
        {"aLineBreakInTheUserNameIsRefused",
         Shape(Url(Local("/private")), Set(&TAdvHttp::SetUserName, "alice\r\nInjected: 2"),
               Set(&TAdvHttp::SetPassword, "secret")),
         "", ERROR_HTTP_INVALID_HEADER, true, false, "UserName"},
        {"aNulInThePasswordIsRefused",
         Shape(Url(Local("/private")), Set(&TAdvHttp::SetUserName, "alice"),
               Set(&TAdvHttp::SetPassword, std::string("sec\0ret", 7))),
         "", ERROR_HTTP_INVALID_HEADER, true, false, "Password"},
        {"aLineBreakInTheProxyUserNameIsRefused",
         Shape(Url(Local("/")), Set(&TAdvHttp::SetProxyUserName, "bob\r\nInjected: 2")), "",
         ERROR_HTTP_INVALID_HEADER, false, false, "ProxyUserName"},
        {"aLineBreakInTheProxyPasswordIsRefused",
         Shape(Url(Local("/")), Set(&TAdvHttp::SetProxyPassword, "pw\rInjected: 2")), "",
         ERROR_HTTP_INVALID_HEADER, false, false, "ProxyPassword"},
        {"aTabInTheUserAgentIsSent", Shape(Url(Local("/")), Set(&TAdvHttp::SetUserAgent, "A\tB")),
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: A\tB\r\n" + KeepAlive + "\r\n"},
        {"aLineBreakInThePathIsEncoded", Shape(Url(Local("/")), Set(&TAdvHttp::SetURLPath, "/a\r\nInjected: 2")),
         Get("/a%0D%0AInjected:%202", KeepAlive + "\r\n")},
        {"aLineBreakInTheQueryIsEncoded", Shape(Url(Local("/")), Set(&TAdvHttp::SetExtraInfo, "?q=\r\nInjected: 2")),
         Get("/?q=%0D%0AInjected:%202", KeepAlive + "\r\n")},
    };
}

class WireFidelity : public testing::TestWithParam<Row> {};

TEST_P(WireFidelity, TheServerReceivesExactlyTheseBytes)
{
    const Row& row = GetParam();
    if (row.ipv6 && !ScriptedServer::HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    const std::string ok = dorvane::test::httpResponse(200, "ok", "Connection: close\r\n");
    Script script{Step::readRequest(), Step::send(ok), Step::close()};
    if (row.challenge)
        script = {Step::readRequest(),
                  Step::send(dorvane::test::httpResponse(401, "", "WWW-Authenticate: Basic realm=\"r\"\r\n")),
                  Step::readRequest(), Step::send(ok), Step::close()};
    ScriptedServer peer(script, row.ipv6 ? ScriptedServer::Address::IPv6 : ScriptedServer::Address::IPv4);
    ASSERT_TRUE(peer.listening());
    const std::string port = std::to_string(peer.port());
    TAdvHttp http(nullptr);
    http.SetDefaultUi(false);
    row.shape(http, port);
    std::string message;
    http.SetRaiseExceptions(row.message != nullptr);
    try {
        EXPECT_EQ(http.Execute(true), row.error == 0);
    } catch (const EInetError& error) {
        message = error.Message();
    }
    EXPECT_EQ(http.LastError(), row.error);
    if (row.message != nullptr) {
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
    }
    if (row.error == 0) {
        EXPECT_EQ(http.Text(), "ok");
        ASSERT_TRUE(peer.waitForFinished(1));
    }
    EXPECT_EQ(peer.received(0), WithPort(row.wire, port));
    if (row.ipv6) {
        EXPECT_EQ(http.URL(), "http://[::1]:" + port + "/p") << "URL, HostName and the request agree";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WireFidelity, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.tag); });

} // namespace
