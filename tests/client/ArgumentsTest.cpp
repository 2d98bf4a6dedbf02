/*
 * Runs ParseArguments over a table of command lines, without starting the program. A row gives the
 * arguments and either the expected fields or a part of the expected error text. One parameterized
 * test body serves both kinds and picks its checks by whether the row has an error text.
 */
#include "client/Arguments.h"
#include "protocol/Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
using namespace client;

namespace {

// The last three fields have defaults, the values expected when no such option is given, so a row
// names them just when it differs. Rows are filled by position, so a new field belongs at the end.
struct ArgumentsCase {
    std::vector<std::string> args;
    std::string host;
    uint16_t port;
    std::string name;
    bool help;
    std::string error; // not empty: the command line is refused with this text in the reason
    bool raw = false;
    bool reconnect = true;
    bool version = false;
};

// GoogleTest finds this by argument lookup and prints the command line with it when a row fails.
// It must stay in the namespace of ArgumentsCase.
void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    for (const std::string& arg : c.args)
        *os << "'" << arg << "' ";
}

class ParseArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ParseArgumentsTest, ParsesOrRefuses) {
    const ArgumentsCase& c = GetParam();
    std::string error;
    std::optional<Arguments> args = ParseArguments(c.args, error);
    // A refused row ends here, so its host, port and name are fillers that nothing compares.
    if (!c.error.empty()) {
        EXPECT_FALSE(args);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    // This has to be an ASSERT, because the lines below read through the optional.
    ASSERT_TRUE(args) << error;
    EXPECT_EQ(args->host, c.host);
    EXPECT_EQ(args->port, c.port);
    EXPECT_EQ(args->name, c.name);
    EXPECT_EQ(args->help, c.help);
    EXPECT_EQ(args->raw, c.raw);
    EXPECT_EQ(args->reconnect, c.reconnect);
    EXPECT_EQ(args->version, c.version);
}

// The rows mark the borders of the parser. Ports 2000 and 65535 pass, while 0, 65536 and a number
// too big for 32 bits are refused. After "--" an argument is a name even if it starts with a dash,
// and a lone "-" is a name as well. "-h" does not stop the check of what follows it, and
// "--hostile" must not be taken for "--host". An empty name passes here; parlan-chat itself
// refuses it with status 2.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgumentsTest,
    testing::Values(
        ArgumentsCase{{"Alpha"}, "127.0.0.1", protocol::kDefaultPort, "Alpha", false, ""},
        ArgumentsCase{
            {"--host", "::1", "--port", "2000", "Alpha"}, "::1", 2000, "Alpha", false, ""},
        ArgumentsCase{{"Alpha", "--host=example.org", "--port=65535"},
                      "example.org",
                      65535,
                      "Alpha",
                      false,
                      ""},
        ArgumentsCase{{""}, "127.0.0.1", protocol::kDefaultPort, "", false, ""},
        ArgumentsCase{{"--", "-dash"}, "127.0.0.1", protocol::kDefaultPort, "-dash", false, ""},
        ArgumentsCase{{"-"}, "127.0.0.1", protocol::kDefaultPort, "-", false, ""},
        ArgumentsCase{{"--help"}, "127.0.0.1", protocol::kDefaultPort, "", true, ""},
        ArgumentsCase{
            {"--version"}, "127.0.0.1", protocol::kDefaultPort, "", false, "", false, true, true},
        ArgumentsCase{{"--raw", "--no-reconnect", "Bob"},
                      "127.0.0.1",
                      protocol::kDefaultPort,
                      "Bob",
                      false,
                      "",
                      true,
                      false},
        ArgumentsCase{{"--", "--raw"}, "127.0.0.1", protocol::kDefaultPort, "--raw", false, ""},
        ArgumentsCase{{"-h", "--bogus"}, "", 0, "", false, "unknown option '--bogus'"},
        ArgumentsCase{{}, "", 0, "", false, "missing NAME"},
        ArgumentsCase{{"Alpha", "Beta"}, "", 0, "", false, "unexpected argument 'Beta'"},
        ArgumentsCase{{"Alpha", "--port"}, "", 0, "", false, "--port needs a value"},
        ArgumentsCase{{"--host=", "Alpha"}, "", 0, "", false, "--host needs a value"},
        ArgumentsCase{{"--port", "0", "A"}, "", 0, "", false, "bad port '0'"},
        ArgumentsCase{{"--port", "65536", "A"}, "", 0, "", false, "bad port"},
        ArgumentsCase{{"--port", "99999999999", "A"}, "", 0, "", false, "bad port"},
        ArgumentsCase{{"--port", "-1", "A"}, "", 0, "", false, "bad port"},
        ArgumentsCase{{"--port", "12ab", "A"}, "", 0, "", false, "bad port"},
        ArgumentsCase{{"--port=", "A"}, "", 0, "", false, "bad port"},
        ArgumentsCase{{"--hostile", "A"}, "", 0, "", false, "unknown option"}));

} // namespace
} // namespace test
