// The offer of the port right, and the system's side of it.
#include "app/setup/PortRight.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/setup/SetupDriver.h"

namespace lpd {

// Decides whether the installed server may bind its configured port and, if not, offers to give it
// the capability. OfferPortRight holds the decisions and talks to the user through the pages;
// SystemPortRight answers its questions about the system and runs the command. Needed compares the
// port from the settings file with the kernel's limit, then looks for a capability on the program
// file. The three texts here are templates that Fill completes with the program, the command and
// the exit status.
const char* const PORT_RIGHT_QUESTION =
    "Varnix W32 LPD takes print jobs on port 515, the port that rlpr, lpr and AS/400 hosts "
    "print to. A program that a normal user starts may listen on a port below 1024 only with "
    "the capability CAP_NET_BIND_SERVICE.\n\n"
    "Give %1 that right now? An administrator's password is asked for, and this is run:\n"
    "%2\n\n"
    "Without it the server starts offline; a port of 1024 or above can then be chosen in "
    "Settings > Server settings...";
const char* const PORT_RIGHT_COMMAND =
    "Varnix W32 LPD takes print jobs on port 515, the port that rlpr, lpr and AS/400 hosts "
    "print to. A program that a normal user starts may listen on a port below 1024 only with "
    "the capability CAP_NET_BIND_SERVICE.\n\n"
    "To give %1 that right, run this command once as an administrator:\n"
    "%2\n\n"
    "Until then the server starts offline; a port of 1024 or above can also be chosen in "
    "Settings > Server settings...";
// Has no %1: the program appears only inside the command. %3 is the value Run returned, so it can
// be -1.
const char* const PORT_RIGHT_FAILED =
    "The right to listen on port 515 was not given (pkexec ended with status %3). To give "
    "it, run this command once as an administrator:\n"
    "%2\n\n"
    "Until then the server starts offline.";

namespace {
// Also what SettingsPort falls back to.
constexpr int LPD_PORT = 515;
// Where the kernel says which ports a normal user may bind; absent before Linux 4.11,
// where every port below 1024 is privileged.
const char* const UNPRIVILEGED_PORT_START = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
constexpr int CLASSIC_UNPRIVILEGED_START = 1024;

QString Fill(const char* text, const QString& program, const QString& command,
             const QString& status = QString()) {
    return QString::fromLatin1(text)
        .replace(QStringLiteral("%1"), program)
        .replace(QStringLiteral("%2"), command)
        .replace(QStringLiteral("%3"), status);
}

QString Quoted(const QString& path) {
    if (!path.contains(QRegularExpression(QStringLiteral("[\\s'\"\\\\$`]")))) return path;
    QString out = path;
    // Inside single quotes a shell takes everything literally except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

int UnprivilegedPortStart() {
    QFile f(QString::fromLatin1(UNPRIVILEGED_PORT_START));
    if (!f.open(QIODevice::ReadOnly)) return CLASSIC_UNPRIVILEGED_START;
    bool ok = false;
    int n = f.readAll().trimmed().toInt(&ok);
    // A limit of 0 is a valid answer: no port is privileged then, and Needed returns false for
    // every port.
    return ok ? n : CLASSIC_UNPRIVILEGED_START;
}
} // namespace

int SettingsPort(const QString& settingsFile) {
    QSettings s(settingsFile, QSettings::IniFormat);
    bool ok = false;
    int port = s.value(QStringLiteral("port"), LPD_PORT).toInt(&ok);
    // Text that is no number, 0 and 70000 all give 515, as does a missing file or key.
    return ok && port > 0 && port <= 65535 ? port : LPD_PORT;
}

bool SystemPortRight::Needed(const QString& program, const QString& settingsFile) const {
    // Root may bind any port, so the settings are not even read.
    if (::geteuid() == 0) return false;
    // With the classic limit of 1024, port 515 goes on to the capability check, while 1024 and
    // 8515 need no right.
    if (SettingsPort(settingsFile) >= UnprivilegedPortStart()) return false;
    // A program that carries capabilities already (a reinstall over one given the right
    // by hand keeps none: the copy is a new file).
    const QByteArray path = QFile::encodeName(program);
    // A size of 0 asks only for the attribute's length. A program without the attribute gives -1,
    // which counts as needing the right.
    return ::getxattr(path.constData(), "security.capability", nullptr, 0) <= 0;
}

QString SystemPortRight::Pkexec() const {
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

QString SystemPortRight::Setcap() const {
    // setcap lies in the administrator's folders, which a user's PATH may leave out.
    QString found = QStandardPaths::findExecutable(QStringLiteral("setcap"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            QStringLiteral("setcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    // The fixed path is a last resort, so that the command shown to the user always names a
    // program.
    return found.isEmpty() ? QStringLiteral("/usr/sbin/setcap") : found;
}

int SystemPortRight::Run(const QString& program, const QStringList& arguments) {
    // The pages keep painting while the password is asked for.
    QProcess process;
    // The loop is connected before the start, so neither the end of the process nor a failed start
    // can be missed.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) loop.quit();
    });
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) return -1;
    // A short process may have finished while its start was awaited. Its quit came before exec and
    // had no effect, so entering the loop then would wait for ever.
    if (process.state() != QProcess::NotRunning) loop.exec();
    // A process ended by a signal has no meaningful exit code, so it is reported as -1 and cannot
    // pass for success.
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

bool OfferPortRight(SetupPages& pages, PortRight& right, const QString& program,
                    const QString& settingsFile) {
    if (!right.Needed(program, settingsFile)) return false;
    // The path goes in unquoted because QProcess hands over each argument whole, with no shell
    // between. Quoted serves only the command lines shown to the user.
    const QStringList arguments = {QStringLiteral("cap_net_bind_service+ep"), program};
    const QString setcap = right.Setcap();
    const QString sudoCommand = QStringLiteral("sudo ") + setcap +
                                QStringLiteral(" cap_net_bind_service+ep ") + Quoted(program);
    const QString pkexec = right.Pkexec();
    if (pkexec.isEmpty()) {
        pages.Message(Fill(PORT_RIGHT_COMMAND, program, sudoCommand));
        return false;
    }
    const QString pkexecCommand = QStringLiteral("pkexec ") + setcap +
                                  QStringLiteral(" cap_net_bind_service+ep ") + Quoted(program);
    // A No ends the offer without another message, as the question has already said what happens
    // without the right.
    if (!pages.Question(Fill(PORT_RIGHT_QUESTION, program, pkexecCommand))) return false;
    const int status = right.Run(pkexec, QStringList{setcap} + arguments);
    if (status == 0) return true;
    // The message gives the sudo form of the command, since the pkexec way has just failed.
    pages.Message(Fill(PORT_RIGHT_FAILED, program, sudoCommand, QString::number(status)));
    return false;
}

} // namespace lpd
