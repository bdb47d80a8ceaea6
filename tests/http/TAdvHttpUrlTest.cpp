// URL and its parts: writing URL splits it as written, writing a part rebuilds URL, and a
// failed write changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "uAdvHttp.h"

namespace {

struct SplitCase {
    const char* tag;
    const char* url;
    bool ssl;
    const char* hostName;
    int port;
    const char* urlPath;
    const char* extraInfo;
};

class TAdvHttpUrlSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(TAdvHttpUrlSplit, SetsThePartsAndReadsBackAsWritten)
{
    const SplitCase& c = GetParam();
    TAdvHttp http(nullptr);
    http.SetSSL(true); // an http URL clears it
    http.SetURL(c.url);
    EXPECT_EQ(http.URL(), c.url);
    EXPECT_EQ(http.SSL(), c.ssl);
    EXPECT_EQ(http.HostName(), c.hostName);
    EXPECT_EQ(http.Port(), c.port);
    EXPECT_EQ(http.URLPath(), c.urlPath);
    EXPECT_EQ(http.ExtraInfo(), c.extraInfo);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, TAdvHttpUrlSplit,
    testing::Values(
        SplitCase{"script", "http://h/x/y.asp?a=1", false, "h", 80, "/x/y.asp", "?a=1"},
        SplitCase{"escapesStayAsWritten", "http://h/p%20q?v=a%26b&w=%41", false, "h", 80, "/p%20q", "?v=a%26b&w=%41"},
        SplitCase{"ownPort", "http://h:8080/", false, "h", 8080, "/", ""},
        SplitCase{"httpsDefaultPort", "https://h/s", true, "h", 443, "/s", ""},
        SplitCase{"httpsKeepsItsOwnPort", "https://h:8443/s?q", true, "h", 8443, "/s", "?q"},
        SplitCase{"fragment", "http://h/p#top", false, "h", 80, "/p", "#top"},
        SplitCase{"noPath", "http://h", false, "h", 80, "", ""},
        SplitCase{"portZeroIsTheDefault", "http://h:0/p", false, "h", 80, "/p", ""},
        SplitCase{"httpsPortZeroIsTheDefault", "https://h:0/s", true, "h", 443, "/s", ""},
        SplitCase{"ipv6Literal", "http://[::1]:8080/p?q", false, "[::1]", 8080, "/p", "?q"},
        SplitCase{"internationalizedHost", "https://b\xC3\xBC" "cher.example/x", true, "b\xC3\xBC" "cher.example", 443,
                  "/x", ""}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.tag); });

TEST(TAdvHttpUrl, CredentialsInTheUrlAreTakenDecodedOnlyWhenPresent)
{
    TAdvHttp http(nullptr);
    http.SetUserName("kept");
    http.SetPassword("kept too");
    http.SetURL("http://h/x/y.asp?a=1");
    EXPECT_EQ(http.UserName(), "kept");
    EXPECT_EQ(http.Password(), "kept too");
    http.SetURL("http://alice:secret@h/");
    EXPECT_EQ(http.UserName(), "alice");
    EXPECT_EQ(http.Password(), "secret");
    // Escaped, as "@", ":" and "/" must be there; they go out decoded (a bad escape as written).
    http.SetURL("http://us%40er:p%3Ass%2f%zz@h/");
    EXPECT_EQ(http.UserName(), "us@er");
    EXPECT_EQ(http.Password(), "p:ss/%zz");
}

struct BuildCase {
    const char* tag;
    bool ssl;
    int port;
    const char* url;
};

class TAdvHttpUrlBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(TAdvHttpUrlBuild, WritingAPartRebuildsUrl)
{
    TAdvHttp http(nullptr);
    http.SetHostName("h");
    http.SetURLPath("/p");
    http.SetPort(GetParam().port);
    http.SetSSL(GetParam().ssl);
    EXPECT_EQ(http.URL(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Parts, TAdvHttpUrlBuild,
                         testing::Values(BuildCase{"ownPort", false, 81, "http://h:81/p"},
                                         BuildCase{"secure443IsWritten", true, 443, "https://h:443/p"},
                                         BuildCase{"port80IsLeftOut", false, 80, "http://h/p"},
                                         BuildCase{"portZeroIsTheDefault", false, 0, "http://h/p"},
                                         BuildCase{"secure80IsWritten", true, 80, "https://h:80/p"}),
                         [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.tag); });

TEST(TAdvHttpUrl, ExtraInfoGetsAQuestionMarkUnlessItHasAMark)
{
    struct Case {
        const char* written;
        const char* stored;
    };
    for (Case c : {Case{"a=1", "?a=1"}, Case{"?a=1", "?a=1"}, Case{"#f", "#f"}, Case{"", ""}}) {
        TAdvHttp http(nullptr);
        http.SetExtraInfo(c.written);
        EXPECT_EQ(http.ExtraInfo(), c.stored) << c.written;
    }
}

TEST(TAdvHttpUrl, RebuildEncodesSpacesOnly)
{
    TAdvHttp http(nullptr);
    http.SetHostName("h");
    http.SetURLPath("/a b%41\xE9");
    http.SetExtraInfo("q=\xE9");
    EXPECT_EQ(http.URL(), "http://h/a%20b%41\xE9?q=\xE9");
    http.SetURLPath("/a/../b/./c");
    EXPECT_EQ(http.URL(), "http://h/a/../b/./c?q=\xE9") << "dot segments go out as written";
    http.SetURLPath("./y\x80");
    EXPECT_EQ(http.URL(), "http://h/./y\x80?q=\xE9") << "a path without its slash goes out after one";
}

// No error text carries a URL's query or a password: the wizard's URL holds the typed password.
TEST(TAdvHttpUrl, NoErrorTextShowsAQueryOrAPassword)
{
    const std::string query = "?userlogin=erin&userpassword=s3cr3t";
    const struct {
        const char* tag;
        std::function<void(TAdvHttp&)> write;
    } cases[] = {
        {"noHost", [&](TAdvHttp& h) { h.SetURL("http:///wizard_files/make_login.asp" + query); }},
        {"otherScheme", [&](TAdvHttp& h) { h.SetURL("ftp://erin:s3cr3t@h/x" + query); }},
        {"noScheme", [&](TAdvHttp& h) { h.SetURL("h/wizard_files/make_login.asp" + query); }},
        {"badPort", [&](TAdvHttp& h) { h.SetURL("http://erin:s3cr3t@h:99999/x" + query); }},
        {"badHost", [&](TAdvHttp& h) { h.SetURL("http://erin:s3cr3t@[h/x" + query); }},
        {"hostWithCredentials", [&](TAdvHttp& h) { h.SetHostName("erin:s3cr3t@h" + query); }},
        {"pathWithAScheme", [&](TAdvHttp& h) { h.SetURLPath("ftp://erin:s3cr3t@elsewhere/x" + query); }},
        {"tooLong", [&](TAdvHttp& h) { h.SetExtraInfo(query + std::string(3000, 'x')); }},
    };
    for (const auto& c : cases) {
        TAdvHttp http(nullptr);
        http.SetURL("http://h/");
        try {
            c.write(http);
            ADD_FAILURE() << c.tag << ": no exception";
        } catch (const Exception& error) {
            EXPECT_FALSE(error.Message().empty()) << c.tag;
            EXPECT_EQ(error.Message().find("s3cr3t"), std::string::npos) << c.tag << ": " << error.Message();
            EXPECT_EQ(error.Message().find("userlogin"), std::string::npos) << c.tag << ": " << error.Message();
        }
    }
}

struct BadUrl {
    const char* tag;
    const char* url;
    bool isInetError; // else the plain Exception "Invalid protocol"
};

class TAdvHttpBadUrl : public testing::TestWithParam<BadUrl> {};

TEST_P(TAdvHttpBadUrl, RaisesAndLeavesUrlAndEveryPartAsTheyWere)
{
    TAdvHttp http(nullptr);
    http.SetRaiseExceptions(false); // URL writes raise whatever it says
    http.SetURL("http://before:81/old?q=1");
    int errors = 0;
    http.OnError = [&](TObject*) { ++errors; };
    try {
        http.SetURL(GetParam().url);
        FAIL() << "no exception";
    } catch (const EInetError& error) {
        EXPECT_TRUE(GetParam().isInetError);
        EXPECT_FALSE(error.Message().empty());
        EXPECT_EQ(errors, 1) << "OnError comes before the exception";
        EXPECT_NE(http.LastError(), 0u);
    } catch (const Exception& error) {
        EXPECT_FALSE(GetParam().isInetError);
        EXPECT_EQ(error.Message(), "Invalid protocol");
    }
    EXPECT_EQ(http.URL(), "http://before:81/old?q=1");
    EXPECT_EQ(http.HostName(), "before");
    EXPECT_EQ(http.Port(), 81);
    EXPECT_EQ(http.URLPath(), "/old");
    EXPECT_EQ(http.ExtraInfo(), "?q=1");
    EXPECT_FALSE(http.SSL());
    EXPECT_EQ(http.UserName(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Urls, TAdvHttpBadUrl,
    testing::Values(BadUrl{"noScheme", "example.test/path", true}, BadUrl{"leadingSpace", " http://h/", true},
                    BadUrl{"ftp", "ftp://user:pw@elsewhere:21/file", false},
                    BadUrl{"portOutOfRange", "http://elsewhere:70000/", true},
                    BadUrl{"portNotANumber", "http://elsewhere:8x/", true},
                    BadUrl{"noHost", "http:///path", true},
                    BadUrl{"hostWithAnEscape", "http://h%6Fst/path", true},
                    BadUrl{"hostWithALineBreak", "http://h\r\nInjected: 2/path", true},
                    BadUrl{"backslashBeforeAUser", "http://127.0.0.1\\@elsewhere/x", true},
                    BadUrl{"hostTooLong", "http://" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", true}),
    [](const testing::TestParamInfo<BadUrl>& info) { return std::string(info.param.tag); });

// Each part write changes the part and URL together, or neither: a URL at its longest
// refuses every write that would lengthen it, saying so.
TEST(TAdvHttpUrl, AFailedPartWriteLeavesThePartAndUrlAsTheyWere)
{
    const std::string path = "/" + std::string(2042, 'p');
    const std::string url = "http://h" + path; // 2051 bytes, of the 2054 a URL may have
    struct Case {
        const char* tag;
        std::function<void(TAdvHttp&)> write;
        const char* message;
    } cases[] = {
        {"port", [](TAdvHttp& h) { h.SetPort(65535); }, "The URL would grow too long: 2057 bytes, more than the 2054"},
        {"ssl", [](TAdvHttp& h) { h.SetSSL(true); }, "The URL would grow too long: 2055 bytes, more than the 2054"},
        {"hostName", [](TAdvHttp& h) { h.SetHostName("hhhhhh"); }, "The URL would grow too long"},
        {"urlPath", [&](TAdvHttp& h) { h.SetURLPath(path + "pppp/"); }, "The URL would grow too long"},
        {"extraInfo", [](TAdvHttp& h) { h.SetExtraInfo("?abcde"); }, "The URL would grow too long"},
        {"portOutOfRange", [](TAdvHttp& h) { h.SetPort(-1); }, "The port -1 is not between 0 and 65535"},
        {"a whole URL with a path past what a part holds",
         [](TAdvHttp& h) { h.SetURL("http://h/" + std::string(5000, 'p')); },
         "The URL is too long for this component: its host name may have 255 bytes, its user name and password "
         "127 each, its path and its extra information 2047 each"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        TAdvHttp http(nullptr);
        http.SetRaiseExceptions(false); // URL writes raise whatever it says
        http.SetURL(url);
        ASSERT_EQ(http.URL(), url);
        try {
            c.write(http);
            ADD_FAILURE() << "no exception";
        } catch (const EInetError& error) {
            EXPECT_EQ(error.Message().rfind(c.message, 0), 0u) << error.Message();
        }
        EXPECT_TRUE(http.URL() == url) << "URL changed";
        EXPECT_EQ(http.Port(), 80);
        EXPECT_FALSE(http.SSL());
        EXPECT_EQ(http.HostName(), "h");
        EXPECT_TRUE(http.URLPath() == path) << "URLPath changed";
        EXPECT_EQ(http.ExtraInfo(), "");
    }
}

// A part never moves URL to a scheme, host or port the request wouldn't use.
TEST(TAdvHttpUrl, APartThatWouldPointUrlElsewhereIsRefused)
{
    struct Case {
        const char* tag;
        void (TAdvHttp::*write)(const std::string&);
        std::string value;
    } cases[] = {
        {"path with a scheme", &TAdvHttp::SetURLPath, "ftp://elsewhere/x"},
        {"path with a zero byte", &TAdvHttp::SetURLPath, std::string("/a\0b", 4)},
        {"path with a fragment", &TAdvHttp::SetURLPath, "/a b#frag?q"},
        {"extra information with a zero byte", &TAdvHttp::SetExtraInfo, std::string("?a\0b", 4)},
        {"host with a zero byte", &TAdvHttp::SetHostName, std::string("h\0x", 3)},
        {"host with a port", &TAdvHttp::SetHostName, "elsewhere:81"},
        {"host with a path", &TAdvHttp::SetHostName, "elsewhere/x"},
        {"host with a user", &TAdvHttp::SetHostName, "user@elsewhere"},
        {"empty host", &TAdvHttp::SetHostName, ""},
        {"host with an escape", &TAdvHttp::SetHostName, "h%6Fst"},
        {"host with a byte that is no UTF-8", &TAdvHttp::SetHostName, "caf\xE9.test"},
        {"host with a line break", &TAdvHttp::SetHostName, "h\r\nInjected: 2"},
    };
    for (const Case& c : cases) {
        TAdvHttp http(nullptr);
        http.SetURL("http://h/p?q");
        EXPECT_THROW((http.*c.write)(c.value), EInetError) << c.tag;
        EXPECT_EQ(http.URL(), "http://h/p?q") << c.tag;
        EXPECT_EQ(http.HostName(), "h") << c.tag;
        EXPECT_EQ(http.URLPath(), "/p") << c.tag;
        EXPECT_EQ(http.ExtraInfo(), "?q") << c.tag;
    }
    TAdvHttp onThisHost(nullptr);
    onThisHost.SetURL("http://h/p");
    onThisHost.SetURLPath("//elsewhere/x");
    EXPECT_EQ(onThisHost.URL(), "http://h//elsewhere/x") << "a path that starts with // stays a path on h";
    for (const char* address : {"[::1]", "::1"}) {
        TAdvHttp http(nullptr);
        http.SetHostName(address);
        EXPECT_EQ(http.URL(), "http://[::1]/") << address << " means the same host";
    }
    TAdvHttp http(nullptr);
    EXPECT_THROW(http.SetHostName("[not-an-address]"), EInetError);
    EXPECT_THROW(http.SetHostName("1:2"), EInetError);
}

} // namespace
