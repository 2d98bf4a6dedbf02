// The daemon's command line, every case in-process.
#include "daemon/Options.h"
#include "tests/support/ArgumentsCase.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test {
namespace {

// Holds no state of its own: an instance gets one ArgumentsCase, whose braces in the table give
// the arguments, the exit status, whether the answer belongs on stdout, and a piece of text that
// must occur in it.
class ArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, AnswersWithoutRunning) {
    const ArgumentsCase& c = GetParam();
    // The pointers borrow from the strings of the test parameter, which outlives the test body.
    // The loop takes each string by reference for that reason: c_str() of a copy would dangle
    // after its iteration.
    std::vector<const char*> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument.c_str());
    // No program name stands in front; the first element is already an argument.
    serverd::Options options = serverd::ParseArguments(arguments);
    std::optional<serverd::Answer> answer = serverd::AnswerWithoutRunning(options);
    // An empty optional means the daemon would go on to run. This has to be an ASSERT, because the
    // lines below dereference the answer.
    ASSERT_TRUE(answer.has_value()) << "would run";

    EXPECT_EQ(answer->status, c.status);
    // For {"--bogus"} onStdout is false, so err is searched for the text and out must be empty;
    // for {"--help"} it is the other way round.
    const std::string& text = c.onStdout ? answer->out : answer->err;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_TRUE((c.onStdout ? answer->err : answer->out).empty());
}

// The cases sit on the edges of what is accepted. 65536 is one above the largest 16-bit port and
// 2147483648 one above the largest signed 32-bit number. "--portal" shows that a name which merely
// starts like an option is unknown, and "=yes" that a switch takes no value. An empty value counts
// as bad for "--port=" and as missing for "--control=". "--help" returns several times because
// each case looks for a single piece of the text.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentsTest,
    testing::Values(ArgumentsCase{{"--help"}, 0, true, "Usage: parlan-serverd [--port N]"},
                    ArgumentsCase{
                        {"--version"}, 0, true, "parlan-serverd (Tobel Parlan 1.0) 1.0.0.0"},
                    ArgumentsCase{{"--port", "0", "--version"}, 0, true, "1.0.0.0"},
                    ArgumentsCase{{"--bogus"}, 2, false, "unknown argument '--bogus'"},
                    ArgumentsCase{{"1077"}, 2, false, "Usage:"},
                    ArgumentsCase{{"--port"}, 2, false, "--port needs a value"},
                    ArgumentsCase{{"--port", "abc"}, 2, false, "bad port 'abc'"},
                    ArgumentsCase{{"--port", "65536"}, 2, false, "bad port"},
                    ArgumentsCase{{"--port=-1"}, 2, false, "bad port '-1'"},
                    ArgumentsCase{{"--port="}, 2, false, "bad port ''"},
                    ArgumentsCase{{"--port", "12x"}, 2, false, "bad port"},
                    ArgumentsCase{{"--portal"}, 2, false, "unknown argument"},
                    ArgumentsCase{{"--help"}, 0, true, "Exit status: 0 when stopped"},
                    ArgumentsCase{{"--listen"}, 2, false, "--listen needs a value"},
                    ArgumentsCase{{"--listen", "localhost"}, 2, false, "bad address 'localhost'"},
                    ArgumentsCase{{"--listen=1.2.3"}, 2, false, "bad address '1.2.3'"},
                    ArgumentsCase{{"--listen="}, 2, false, "bad address ''"},
                    ArgumentsCase{{"--listen", "::1%lo"}, 2, false, "bad address"},
                    ArgumentsCase{{"--no-chat-log=yes"}, 2, false, "unknown argument"},
                    ArgumentsCase{{"--help"}, 0, true, "written as \\xHH"},
                    ArgumentsCase{{"--max-queued"}, 2, false, "--max-queued needs a value"},
                    ArgumentsCase{{"--max-queued", "0"}, 2, false, "bad size '0'"},
                    ArgumentsCase{{"--max-queued=12Q"}, 2, false, "bad size '12Q'"},
                    ArgumentsCase{{"--no-flood-limit=1"}, 2, false, "unknown argument"},
                    ArgumentsCase{{"--web"}, 2, false, "--web needs a value"},
                    ArgumentsCase{{"--web=x"}, 2, false, "bad port 'x'"},
                    ArgumentsCase{{"--web", "70000"}, 2, false, "bad port"},
                    ArgumentsCase{{"--help"}, 0, true, "--web N"},
                    ArgumentsCase{{"--connect-rate"}, 2, false, "--connect-rate needs a value"},
                    ArgumentsCase{{"--connect-rate", "-1"}, 2, false, "bad rate '-1'"},
                    ArgumentsCase{{"--connect-rate=fast"}, 2, false, "bad rate 'fast'"},
                    ArgumentsCase{{"--web-host"}, 2, false, "--web-host needs a value"},
                    ArgumentsCase{{"--web-host", "a/b"}, 2, false, "bad host name 'a/b'"},
                    ArgumentsCase{{"--help"}, 0, true, "--connect-rate N"},
                    ArgumentsCase{{"--help"}, 0, true, "--web-host NAME"},
                    ArgumentsCase{{"--control"}, 2, false, "--control needs a path"},
                    ArgumentsCase{{"--control="}, 2, false, "--control needs a path"},
                    ArgumentsCase{{"--ban-file"}, 2, false, "--ban-file needs a path"},
                    ArgumentsCase{{"--help"}, 0, true, "--control PATH"},
                    ArgumentsCase{{"--help"}, 0, true, "--ban-file PATH"},
                    ArgumentsCase{{"--web-cert"}, 2, false, "--web-cert needs a file"},
                    ArgumentsCase{{"--web-key="}, 2, false, "--web-key needs a file"},
                    ArgumentsCase{{"--web-hsts"}, 2, false, "--web-hsts needs a value"},
                    ArgumentsCase{{"--web-hsts", "1y"}, 2, false, "bad seconds '1y'"},
                    ArgumentsCase{{"--web-hsts=-1"}, 2, false, "bad seconds '-1'"},
                    ArgumentsCase{{"--web-hsts", "2147483648"}, 2, false, "bad seconds"},
                    ArgumentsCase{{"--help"}, 0, true, "--web-hsts SECONDS"},
                    ArgumentsCase{{"--metrics"}, 2, false, "--metrics needs ADDRESS:PORT"},
                    ArgumentsCase{{"--metrics", "9177"}, 2, false, "bad metrics address '9177'"},
                    ArgumentsCase{{"--metrics=localhost:9177"}, 2, false, "expected ADDRESS:PORT"},
                    ArgumentsCase{{"--help"}, 0, true, "--metrics ADDRESS:PORT"}));

// set.ini's settings stay unless an option overrides them.
TEST(ApplyOptionsTest, OptionsOverrideOnlyWhatTheyName) {
    // Every value set here differs from the one the second call passes, so an ignored option shows
    // up. The flood limit and the address are left as Settings makes them.
    server::Settings file;
    file.port = 2000;
    file.webPort = 8080;
    file.limits.maxQueued = 5u << 20;
    file.clusterUrl = "redis://127.0.0.1:6379/a";
    file.webCert = "/etc/parlan/cert.pem";
    file.webKey = "/etc/parlan/key.pem";
    file.webHsts = 600;
    file.metrics = control::Endpoint{"127.0.0.1", 9177};

    // Both calls start from the same file, captured by reference. The pointers in arguments are
    // string literals, so they stay valid throughout.
    auto apply = [&](std::vector<const char*> arguments) {
        return serverd::ApplyOptions(file, serverd::ParseArguments(arguments));
    };
    // With an empty command line nothing is named, so everything from file must come through.
    server::Settings same = apply({});
    EXPECT_EQ(same.port, 2000);
    EXPECT_EQ(same.webPort, 8080);
    EXPECT_EQ(same.limits.maxQueued, 5u << 20);
    // Neither file nor an option names the flood limit here, so this pins its default: on.
    EXPECT_TRUE(same.limits.floodLimit);
    EXPECT_EQ(same.clusterUrl, "redis://127.0.0.1:6379/a");
    // Also a default, since file sets no address.
    EXPECT_EQ(same.address, "0.0.0.0");
    EXPECT_EQ(same.webCert, "/etc/parlan/cert.pem");
    EXPECT_EQ(same.webKey, "/etc/parlan/key.pem");
    EXPECT_EQ(same.webHsts, 600u);
    // The outer parentheses are needed: the preprocessor would otherwise take the comma inside the
    // braces as a separator of macro arguments.
    EXPECT_EQ(same.metrics, (control::Endpoint{"127.0.0.1", 9177}));

    // Mixes both spellings, "--web-cert=c.pem" and "--web-key" followed by its value.
    server::Settings all =
        apply({"--port", "0", "--web", "9", "--max-queued", "1M", "--no-flood-limit", "--listen",
               "::1", "--cluster", "redis://127.0.0.1:7000/b", "--web-cert=c.pem", "--web-key",
               "k.pem", "--web-hsts", "0", "--metrics", "[::1]:9100"});
    // 0 is a value like any other here: it must replace 2000, not pass for an option that was not
    // given.
    EXPECT_EQ(all.port, 0);
    EXPECT_EQ(all.webPort, 9);
    // "1M" is 1 << 20, or 1048576, in place of the file's 5242880.
    EXPECT_EQ(all.limits.maxQueued, 1u << 20);
    EXPECT_FALSE(all.limits.floodLimit);
    EXPECT_EQ(all.address, "::1");
    EXPECT_EQ(all.clusterUrl, "redis://127.0.0.1:7000/b");
    EXPECT_EQ(all.webCert, "c.pem");
    EXPECT_EQ(all.webKey, "k.pem");
    EXPECT_EQ(all.webHsts, 0u) << "0 switches set.ini's HSTS off";
    // The brackets keep the colons of the IPv6 address apart from the one before the port; they
    // are not part of the parsed address.
    EXPECT_EQ(all.metrics, (control::Endpoint{"::1", 9100}));
}

} // namespace
} // namespace test
