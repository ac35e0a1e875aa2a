// What an operator refused a port below 1024 is told: the port, the program and the
// settings file by name, and each way to a server that listens - the capability (with
// the command for this very program), the service, another port (the window's menu, or
// the command line and file) with the word that rlpr and AS/400 hosts need 515.
#include <gtest/gtest.h>

#include "server/PortAdvice.h"
#include "spool/Strings.h"

namespace lpd::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PortAdvice, ThePrivilegedPortTextNamesEveryWayOut) {
    struct Case {
        bool window;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {true,
         {"Settings > Server settings...",
          "the setting port in /home/jane/.config/Quellant/lpd.conf", "The server is offline"},
         {"--port"}},
        {false,
         {"--port 1515 for one run", "port=1515 in /home/jane/.config/Quellant/lpd.conf", "ends"},
         {"Settings >", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window ? "window" : "headless");
        const std::string text = PrivilegedPortText(
            {515, "/home/jane/Vlpd/lpd", "/home/jane/.config/Quellant/lpd.conf", c.window});
        for (const std::string& part :
             {std::string("may not listen on port 515"), std::string("CAP_NET_BIND_SERVICE"),
              std::string("/home/jane/Vlpd/lpd does not have"),
              std::string("sudo setcap cap_net_bind_service+ep /home/jane/Vlpd/lpd"),
              std::string("sudo systemctl enable --now vlpd"),
              std::string("a port of 1024 or above"),
              std::string("rlpr and AS/400 hosts print to port 515 only")})
            EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
        for (const std::string& part : c.present)
            EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Has(text, part)) << part << "\n" << text;
        EXPECT_FALSE(Has(text, "lpd service")) << "the service is vlpd";
    }
}

TEST(PortAdvice, AProgramPathWithBlanksStaysOneWordOfTheCommand) {
    EXPECT_EQ(SetcapCommand("/home/jane doe/Vlpd/lpd"),
              "sudo setcap cap_net_bind_service+ep '/home/jane doe/Vlpd/lpd'");
    EXPECT_EQ(SetcapCommand("/opt/it's/lpd"),
              "sudo setcap cap_net_bind_service+ep '/opt/it'\\''s/lpd'");
    EXPECT_EQ(SetcapCommand("/usr/bin/vlpd"), "sudo setcap cap_net_bind_service+ep /usr/bin/vlpd");
}

TEST(PortAdvice, EachListeningFailureHasItsOfflineReason) {
    EXPECT_EQ(OfflineReasonText(IDS_PORT_PRIVILEGED, 515), "Offline: no right to use port 515");
    EXPECT_EQ(OfflineReasonText(IDS_PORT_BUSY, 1515),
              "Offline: port 1515 is in use by another program");
    for (int id : {IDS_NO_SOCKETS, IDS_BAD_LISTEN_ADDRESS, IDS_BAD_ALLOW_HOSTS})
        EXPECT_EQ(OfflineReasonText(id, 515).rfind("Offline: ", 0), 0u) << id;
    EXPECT_EQ(OfflineReasonText(IDS_NO_QUEUES, 515), "") << "not a listening failure";
}

} // namespace
} // namespace lpd::test
