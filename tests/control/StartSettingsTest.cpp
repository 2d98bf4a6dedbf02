/*
 * Feeds control::ReadStartSettings small set.ini files and compares the settings and reported
 * problems with what is expected, then checks ParseConnectRate and ParseEndpoint on single texts.
 * In the main table a SettingsCase holds the expected defaults in its member initializers, so a
 * row names only its file and what differs. The test writes that file into a TempDir, reads it
 * back and compares field by field, so a row also shows that a bad entry leaves the other settings
 * alone. A missing file and a directory have a test of their own, as no file text can express
 * them.
 */
#include "control/StartSettings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test {
namespace {

using control::Setting;
using control::StartSettings;

// 2^20 = 1048576 bytes, so MaxQueued=64M must read as 67108864.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// One row of the table. The initializers are the expected defaults: when a default changes in the
// reader it must change here too, or every row that leaves the field out fails. Rows use
// designated initializers, which must follow the order of declaration.
struct SettingsCase {
    const char* what;
    std::string file;
    // What differs from the defaults; each checked field is named here.
    int32_t port = 1077;
    // Without a value the web page is off; a port that is not a number also leaves it empty.
    std::optional<int32_t> webPort = std::nullopt;
    std::vector<std::string> hosts = {};
    std::size_t maxQueued = 256 * kMiB;
    bool flood = true;
    double connectRate = 20;
    // "@/" stands for set.ini's folder.
    std::string cert = "";
    std::string key = "";
    uint32_t hsts = 0;
    std::optional<control::Endpoint> metrics = std::nullopt;
    // One line per problem: the setting, and words the line must hold.
    std::vector<std::pair<Setting, std::string>> problems = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failures, not the
// struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.what;
}

class StartSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(StartSettingsTest, ReadsEveryEntryOnceAndNamesWhatItCouldNotUse) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    std::string path = dir.File("set.ini");
    WriteFile(path, c.file);
    StartSettings settings = control::ReadStartSettings(path);
    // The port is kept as written even when out of range: 99999 stays 99999, and only the problem
    // text tells the port it gives, 99999 - 65536 = 34463.
    EXPECT_EQ(settings.port, c.port);
    EXPECT_EQ(settings.webPort, c.webPort);
    EXPECT_EQ(settings.webHosts, c.hosts);
    EXPECT_EQ(settings.limits.maxQueued, c.maxQueued);
    EXPECT_EQ(settings.limits.floodLimit, c.flood);
    EXPECT_EQ(settings.limits.connectRate, c.connectRate);
    // The folder is known only at run time, so rows write "@/" for it: "@/tls/cert.pem" loses two
    // characters and becomes a path in dir, while an absolute path or an empty one passes
    // unchanged.
    auto inDir = [&](std::string name) {
        return name.starts_with("@/") ? dir.File(name.substr(2)) : name;
    };
    EXPECT_EQ(settings.webCert, inDir(c.cert));
    EXPECT_EQ(settings.webKey, inDir(c.key));
    EXPECT_EQ(settings.webHsts, c.hsts);
    EXPECT_EQ(settings.metrics, c.metrics);
    // Must stop here on a mismatch, since the loop indexes both lists. Problems are matched by
    // position, so a row lists them in the order they are reported.
    ASSERT_EQ(settings.problems.size(), c.problems.size());
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        EXPECT_EQ(settings.problems[i].setting, c.problems[i].first);
        const std::string& text = settings.problems[i].text;
        EXPECT_TRUE(text.starts_with(path + ": ")) << text;
        EXPECT_NE(text.find(c.problems[i].second), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    }
}

// Out-of-range ports give their low 16 bits: 70000 - 65536 = 4464, 65616 - 65536 = 80, and -1
// gives 65535. Host names are split at commas and spaces and lowercased; a bad one is reported and
// the rest stay. Hsts=4294967296 is 2^32, one more than uint32_t holds; wrapping would also give
// 0, so the problem line is what shows it was refused. A key with an empty value counts as unset
// and reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, StartSettingsTest,
    testing::Values(
        SettingsCase{.what = "empty", .file = ""},
        SettingsCase{.what = "all set",
                     .file = "[Set]\nPort=2000\n[Web]\nPort=8080\nHosts=chat.example.org, "
                             "Chat.Office\n[Limits]\nMaxQueued=64M\nFlood=0\nConnectRate=2.5\n",
                     .port = 2000,
                     .webPort = 8080,
                     .hosts = {"chat.example.org", "chat.office"},
                     .maxQueued = 64 * kMiB,
                     .flood = false,
                     .connectRate = 2.5},
        SettingsCase{.what = "rate off and flood on",
                     .file = "[Limits]\nConnectRate=0\nFlood=1\n",
                     .connectRate = 0},
        SettingsCase{.what = "port past 65535",
                     .file = "[Set]\nPort=99999\n",
                     .port = 99999,
                     .problems = {{Setting::Port, "[Set] Port=99999 is outside 0 to 65535; its "
                                                  "low 16 bits give port 34463"}}},
        SettingsCase{.what = "port 70000",
                     .file = "[Set]\nPort=70000\n",
                     .port = 70000,
                     .problems = {{Setting::Port, "port 4464"}}},
        SettingsCase{.what = "negative port",
                     .file = "[Set]\nPort=-1\n",
                     .port = -1,
                     .problems = {{Setting::Port, "Port=-1 is outside 0 to 65535; its low 16 "
                                                  "bits give port 65535"}}},
        SettingsCase{.what = "port no number",
                     .file = "[Set]\nPort=abc\n",
                     .problems = {{Setting::Port, "Port=abc is not a number; using port 1077"}}},
        SettingsCase{.what = "limits wrong",
                     .file = "[Limits]\nMaxQueued=0\nFlood=yes\nConnectRate=fast\n",
                     .problems = {{Setting::MaxQueued, "[Limits] MaxQueued=0 is not a size"},
                                  {Setting::Flood, "[Limits] Flood=yes"},
                                  {Setting::ConnectRate, "ConnectRate=fast"}}},
        SettingsCase{
            .what = "size garbage names the default",
            .file = "[Limits]\nMaxQueued=garbage\nConnectRate=-3\n",
            .problems = {{Setting::MaxQueued, "using 256M"}, {Setting::ConnectRate, "using 20"}}},
        SettingsCase{.what = "web wrong",
                     .file = "[Web]\nPort=eighty\nHosts=good.example bad/name ok\n",
                     .hosts = {"good.example", "ok"},
                     .problems = {{Setting::WebPort, "[Web] Port=eighty is not a number; the "
                                                     "web page stays off"},
                                  {Setting::WebHosts, "'bad/name'"}}},
        SettingsCase{.what = "web port past 65535",
                     .file = "[Web]\nPort=65616\n",
                     .webPort = 65616,
                     .problems = {{Setting::WebPort, "the web page's port 80"}}},
        SettingsCase{.what = "tls beside set.ini or anywhere",
                     .file = "[Web]\nCert=tls/cert.pem\nKey=/etc/parlan/key.pem\nHsts=31536000\n",
                     .cert = "@/tls/cert.pem",
                     .key = "/etc/parlan/key.pem",
                     .hsts = 31536000},
        SettingsCase{.what = "hsts wrong",
                     .file = "[Web]\nHsts=1y\n",
                     .problems = {{Setting::WebHsts, "[Web] Hsts=1y is not a number of seconds; "
                                                     "no Strict-Transport-Security"}}},
        SettingsCase{.what = "hsts past 2^31",
                     .file = "[Web]\nHsts=4294967296\n",
                     .problems = {{Setting::WebHsts, "Hsts=4294967296"}}},
        SettingsCase{.what = "metrics",
                     .file = "[Metrics]\nListen=127.0.0.1:9177\n",
                     .metrics = control::Endpoint{"127.0.0.1", 9177}},
        SettingsCase{.what = "metrics on IPv6",
                     .file = "[Metrics]\nListen=[::1]:0\n",
                     .metrics = control::Endpoint{"::1", 0}},
        SettingsCase{.what = "metrics by name",
                     .file = "[Metrics]\nListen=localhost:9177\n",
                     .problems = {{Setting::Metrics, "[Metrics] Listen=localhost:9177 is not "
                                                     "ADDRESS:PORT"}}},
        SettingsCase{.what = "empty values are unset",
                     .file = "[Set]\nPort=\n[Limits]\nMaxQueued=\nConnectRate=\n[Web]\nHosts=\n"
                             "Cert=\nKey=\nHsts=\n[Metrics]\nListen=\n"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "port 70000" becomes
        // port_70000. Names must be unique in the suite: two labels that differ only in
        // punctuation would clash.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(StartSettingsFileTest, UnreadablePlaceGivesTheDefaultsAndOneProblem) {
    TempDir dir;
    std::string path = dir.File("set.ini");
    StartSettings missing = control::ReadStartSettings(path);
    EXPECT_TRUE(missing.problems.empty()) << "no file is no problem";

    // The same path now exists but is no regular file, which must be told apart from a missing
    // one. A directory cannot be read as a file even by root, unlike a file without read
    // permission.
    std::filesystem::create_directory(path);
    StartSettings settings = control::ReadStartSettings(path);
    EXPECT_EQ(settings.port, 1077);
    EXPECT_FALSE(settings.webPort);
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_EQ(settings.problems[0].setting, Setting::File);
    // Compared whole, unlike the table's fragments, so any change of wording in the reader fails
    // here.
    EXPECT_EQ(settings.problems[0].text,
              path + " is a directory: not read, so every setting is its default (port 1077)");
}

struct RateCase {
    const char* text;
    std::optional<double> rate;
};

class ConnectRateTextTest : public testing::TestWithParam<RateCase> {};

TEST_P(ConnectRateTextTest, TakesANonNegativeNumber) {
    EXPECT_EQ(control::ParseConnectRate(GetParam().text), GetParam().rate) << GetParam().text;
}

// The whole text must be a finite number without a leading sign or space: "5/s" is refused, not
// read as 5. 1e400 is past the largest double, about 1.8e308, and is refused rather than becoming
// infinity.
INSTANTIATE_TEST_SUITE_P(Texts, ConnectRateTextTest,
                         testing::Values(RateCase{"20", 20}, RateCase{"0", 0}, RateCase{"0.5", 0.5},
                                         RateCase{"1000", 1000}, RateCase{"", std::nullopt},
                                         RateCase{"-1", std::nullopt}, RateCase{"+5", std::nullopt},
                                         RateCase{"5/s", std::nullopt},
                                         RateCase{"inf", std::nullopt},
                                         RateCase{"nan", std::nullopt},
                                         RateCase{"1e400", std::nullopt},
                                         RateCase{" 5", std::nullopt}));

struct EndpointCase {
    const char* text;
    std::optional<control::Endpoint> endpoint;
};

class EndpointTextTest : public testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTextTest, TakesANumericAddressAndAPort) {
    std::optional<control::Endpoint> endpoint = control::ParseEndpoint(GetParam().text);
    EXPECT_EQ(endpoint, GetParam().endpoint) << GetParam().text;
    // A refused text has nothing to write back. For IPv6 the brackets are not stored: "[::]:65535"
    // is held as "::" and 65535, so Text() must add them again.
    if (endpoint) {
        EXPECT_EQ(endpoint->Text(), GetParam().text) << "written back as read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EndpointTextTest,
    testing::Values(
        EndpointCase{"127.0.0.1:9177", control::Endpoint{"127.0.0.1", 9177}},
        EndpointCase{"0.0.0.0:0", control::Endpoint{"0.0.0.0", 0}},
        EndpointCase{"[::]:65535", control::Endpoint{"::", 65535}},
        EndpointCase{"[fe80::1]:80", control::Endpoint{"fe80::1", 80}},
        // Without brackets the last group could be the port.
        EndpointCase{"::1:9177", std::nullopt}, EndpointCase{"[127.0.0.1]:9177", std::nullopt},
        EndpointCase{"127.0.0.1:65536", std::nullopt}, EndpointCase{"127.0.0.1:-1", std::nullopt},
        EndpointCase{"127.0.0.1:", std::nullopt}, EndpointCase{"127.0.0.1", std::nullopt},
        EndpointCase{":9177", std::nullopt}, EndpointCase{"localhost:9177", std::nullopt},
        EndpointCase{"127.0.0.1:91 77", std::nullopt}, EndpointCase{"", std::nullopt}));

} // namespace
} // namespace test
