// The messages of the server without windows: those whose window text sends the
// operator to a menu, a button or setup.exe name the command line, the setting and the
// file instead; every other text is the window's.
#include <gtest/gtest.h>

#include "server/HeadlessMain.h"
#include "spool/Strings.h"

namespace lpd::test {
namespace {

TEST(HeadlessMessages, NameTheCommandLineInsteadOfTheWindow) {
    Settings settings;
    settings.spooldir = "/var/lib/vlpd/spool";
    settings.ebcdic_name = "/var/lib/vlpd/ebcdic52.map";
    const HeadlessMessageContext service{"vlpd", "/etc/vlpd/vlpd.conf", true, &settings,
                                         "/usr/share/vlpd"};
    const HeadlessMessageContext user{"lpd", "/home/ann/.config/Quellant/lpd.conf", false,
                                      &settings, ""};
    struct Row {
        const char* what;
        int id;
        const HeadlessMessageContext* context;
        std::vector<std::string> has;
    };
    const Row rows[] = {
        {"no queue, service",
         IDS_NO_QUEUES,
         &service,
         {"No print queues have been defined.",
          "\"vlpd queue --config /etc/vlpd/vlpd.conf add NAME --builtin\"", "--printer PRINTER",
          "/var/lib/vlpd/spool"}},
        {"no queue, a user's", IDS_NO_QUEUES, &user, {"\"lpd queue add NAME --builtin\""}},
        {"mapping file, service",
         IDS_NO_EBCDIC_FILE,
         &service,
         {"/var/lib/vlpd/ebcdic52.map", "Set ebcdic_name in /etc/vlpd/vlpd.conf",
          "/usr/share/vlpd/ebcdic52.*", "SIGHUP"}},
        {"mapping file, a user's",
         IDS_NO_EBCDIC_FILE,
         &user,
         {"Set ebcdic_name in /home/ann/.config/Quellant/lpd.conf"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = HeadlessMessageText(r.id, StringText(r.id), *r.context);
        for (const std::string& part : r.has)
            EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in " << text;
        for (const char* window : {"click", "menu", "setup.exe", "New Queue"})
            EXPECT_EQ(text.find(window), std::string::npos) << window << " in " << text;
    }
    // The user's file has no --config; the window's texts stay as they are.
    EXPECT_EQ(HeadlessMessageText(IDS_NO_QUEUES, "x", user).find("--config"), std::string::npos);
    for (int id : {IDS_PORT_BUSY, IDS_NO_SOCKETS, IDS_BAD_LISTEN_ADDRESS})
        EXPECT_EQ(HeadlessMessageText(id, StringText(id), service), StringText(id));
}

} // namespace
} // namespace lpd::test
