// The command line over QCommandLineParser, without an application object: the choice
// between the window and the headless server comes before one is made.
#include "server/CommandLine.h"

#include <QCommandLineParser>

#include "server/SettingsStore.h"

namespace lpd {

CommandLine ParseCommandLine(const QStringList& arguments, const QString& program) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Varnix LPD: a print server for the LPD protocol (RFC 1179).\n"
                       "Without options it runs with its window, or without one when no display is "
                       "available."));
    QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit."));
    QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit."));
    QCommandLineOption headless(QStringLiteral("headless"),
                                QStringLiteral("Run without any window; messages go to "
                                               "standard error."));
    QCommandLineOption port(QStringLiteral("port"),
                            QStringLiteral("Listen on <port> in this run instead of the "
                                           "setting port (not saved)."),
                            QStringLiteral("port"));
    QCommandLineOption config(QStringLiteral("config"),
                              QStringLiteral("Read and write the settings in <file> instead "
                                             "of the per-user settings file."),
                              QStringLiteral("file"));
    QCommandLineOption check(QStringLiteral("check"),
                             QStringLiteral("Check the settings and every queue's "
                                            "configuration, print what is wrong, and exit "
                                            "with 0 when all is well, 1 otherwise. Starts "
                                            "no server."));
    for (const QCommandLineOption& o : {help, version, headless, port, config, check})
        parser.addOption(o);

    CommandLine out;
    auto error = [&](const QString& text) {
        out.action = CommandLine::Action::Error;
        out.text = program + QStringLiteral(": ") + text + QStringLiteral("\nTry '") + program +
                   QStringLiteral(" --help' for more information.");
        return out;
    };
    if (!parser.parse(arguments)) return error(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument '%1'.")
                         .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help)) {
        out.action = CommandLine::Action::Help;
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), program);
        out.text =
            text +
            QStringLiteral("\nCommands (each with its own --help):\n"
                           "  %1 queue COMMAND    list, show, add, set, remove, pause and start "
                           "print queues\n"
                           "  %1 jobs [QUEUE]     list the jobs of the spool directory\n"
                           "  %1 cancel QUEUE JOB... | --all\n"
                           "                       remove jobs, as the window's Delete Job does\n")
                .arg(program) +
            QStringLiteral(
                "\nExit status: 0 success; 1 --check found a problem, or the server could not\n"
                "listen; 2 the command line cannot be used.\n"
                "Signals: SIGTERM and SIGINT end the server; SIGHUP reads the settings again\n"
                "and scans the spool directory for queues.\n"
                "Files: a user's settings are $XDG_CONFIG_HOME/Quellant/lpd.conf\n"
                "(~/.config/Quellant/lpd.conf). The system service vlpd.service reads\n"
                "/etc/vlpd/vlpd.conf and keeps its spool directory (/var/lib/vlpd/spool), the\n"
                "built-in printer's documents (/var/lib/vlpd/output) and its traffic log in\n"
                "/var/lib/vlpd; journalctl -u vlpd shows its messages. See vlpd(8).");
        return out;
    }
    if (parser.isSet(version)) {
        out.action = CommandLine::Action::Version;
        out.text = program + QStringLiteral(" (Varnix LPD) ") + QStringLiteral(LPD_VERSION);
        return out;
    }
    out.headless = parser.isSet(headless);
    if (parser.isSet(port)) {
        bool ok = false;
        QString text = parser.value(port);
        int value = text.toInt(&ok);
        if (!ok || value < MIN_PORT_SETTING || value > MAX_PORT_SETTING)
            return error(QStringLiteral("--port %1 is not a port number (1 to 65535).").arg(text));
        out.port = value;
    }
    if (parser.isSet(config)) {
        out.configFile = parser.value(config);
        if (out.configFile.isEmpty()) return error(QStringLiteral("--config needs a file name."));
    }
    if (parser.isSet(check)) out.action = CommandLine::Action::Check;
    return out;
}

} // namespace lpd
