/*
 * Checks which Host values the web server answers to and what it says to the others. A table
 * covers addresses, localhost and one configured name. The machine's own name is tested apart,
 * because it is known only at run time.
 */
#include "web/HostCheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace test {
namespace {

struct HostCase {
    const char* host;
    bool admitted;
};

class HostCheckTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCheckTest, AdmitsOnlyThisServersNames) {
    const std::vector<std::string> extra = {"chat.example.org"};
    EXPECT_EQ(web::HostAdmitted(GetParam().host, extra), GetParam().admitted) << GetParam().host;
}

// Names match in any letter case and must match whole, so a known name followed by another domain
// is refused. An IPv6 address needs its brackets. An empty port passes, while a port with a letter
// or a second colon does not, and a bare number is no address.
INSTANTIATE_TEST_SUITE_P(
    Table, HostCheckTest,
    ::testing::Values(HostCase{"127.0.0.1", true}, HostCase{"127.0.0.1:8080", true},
                      HostCase{"192.168.1.20:80", true}, HostCase{"[::1]:8080", true},
                      HostCase{"[fe80::1]", true}, HostCase{"localhost", true},
                      HostCase{"LocalHost:8080", true}, HostCase{"localhost.", true},
                      HostCase{"chat.example.org:8080", true}, HostCase{"CHAT.example.org", true},
                      HostCase{"evil", false}, HostCase{"evil:8080", false},
                      HostCase{"localhost.evil", false}, HostCase{"127.0.0.1.evil.com", false},
                      HostCase{"example.org", false}, HostCase{"", false}, HostCase{"::1", false},
                      HostCase{"[::1", false}, HostCase{"[evil]:80", false},
                      HostCase{"127.0.0.1:80x", false}, HostCase{"127.0.0.1:", true},
                      HostCase{"2130706433", false}, HostCase{"localhost:80:80", false}));

TEST(HostCheckOwnNameTest, AdmitsTheMachinesNameAlsoUnderLocal) {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer leaves the last zero in place, so the name is terminated even
    // if it fills the space.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::string own = name;
    // The part before the first dot, or the whole name without one: "box.lan" gives "box", so
    // "box.local:8080" is admitted and "box.evil" is not.
    std::string first = own.substr(0, own.find('.'));
    EXPECT_TRUE(web::HostAdmitted(own, {}));
    EXPECT_TRUE(web::HostAdmitted(first + ".local:8080", {}));
    EXPECT_FALSE(web::HostAdmitted(first + ".evil", {}));
}

TEST(HostRefusedPageTest, NamesTheSettingsAndShowsNoMarkup) {
    std::string page = web::HostRefusedPage("chat.example.org:8080");
    // The suggested setting names the host without its port.
    EXPECT_NE(page.find("Hosts=chat.example.org"), std::string::npos) << page;
    EXPECT_NE(page.find("[Web]"), std::string::npos);
    EXPECT_NE(page.find("--web-host chat.example.org"), std::string::npos);
    std::string hostile = web::HostRefusedPage("<script>alert(1)</script>");
    // Looks for any '<' at all, so the page's own text must be free of tags too.
    EXPECT_EQ(hostile.find('<'), std::string::npos) << hostile;
}

} // namespace
} // namespace test
