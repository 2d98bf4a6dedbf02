// Which page addresses the daemon offers other machines.
#include "daemon/Addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {
namespace {

using serverd::ColleagueUrls;
using serverd::InterfaceAddress;
using Urls = std::vector<std::string>;

// A machine with loopback, a LAN address, a second interface, a global and a
// link-local IPv6 address, as getifaddrs() lists them (IPv6 loopback too).
const std::vector<InterfaceAddress> kMachine =
    {
        {"127.0.0.1", false},    {"192.168.1.20", false},        {"10.8.0.3", false},
        {"::1", true},           {"fe80::1c2:3ff:fe04:5", true}, {"2001:db8::20", true},
        {"192.168.1.20", false}, // the same address on an alias interface
};

TEST(ColleagueUrlsTest, OfferedAddressesDependOnWhereThePageListens) {
    struct Case {
        const char* listen;
        Urls expected;
    } cases[] = {
        {"0.0.0.0", {"http://192.168.1.20:8080/", "http://10.8.0.3:8080/", "http://box:8080/"}},
        {"::",
         {"http://192.168.1.20:8080/", "http://10.8.0.3:8080/", "http://[2001:db8::20]:8080/",
          "http://box:8080/"}},
        // A named address is the one address: it is printed already.
        {"192.168.1.20", {}},
        {"127.0.0.1", {}},
        {"::1", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColleagueUrls(c.listen, 8080, false, kMachine, "box"), c.expected) << c.listen;
}

TEST(ColleagueUrlsTest, AMachineWithoutNetworkOffersOnlyAUsefulHostName) {
    const std::vector<InterfaceAddress> loopbackOnly = {{"127.0.0.1", false}, {"::1", true}};
    EXPECT_EQ(ColleagueUrls("0.0.0.0", 1, false, loopbackOnly, "box.lan"),
              Urls{"http://box.lan:1/"});
    for (const char* name : {"", "localhost", "localhost.localdomain"})
        EXPECT_EQ(ColleagueUrls("0.0.0.0", 1, false, loopbackOnly, name), Urls{}) << name;
}

TEST(ColleagueUrlsTest, APageOverTlsIsOfferedAsHttpsOnly) {
    EXPECT_EQ(ColleagueUrls("::", 8443, true, kMachine, "box"),
              (Urls{"https://192.168.1.20:8443/", "https://10.8.0.3:8443/",
                    "https://[2001:db8::20]:8443/", "https://box:8443/"}));
}

TEST(ColleagueUrlsTest, ThisMachinesListHoldsNoLoopback) {
    for (const std::string& url : ColleagueUrls("::", 80, false))
        EXPECT_EQ(url.find("127.0.0.1"), std::string::npos) << url;
}

} // namespace
} // namespace test
