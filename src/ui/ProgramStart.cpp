// Programs started on files and folders.
#include "ui/ProgramStart.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "os/MessageSink.h"

namespace lpd {

// Starts a program detached from this process and turns a failure into a message for the user.
// OpenWithDesktop goes through StartProgram, which asks ProgramStartError first, because
// startDetached returns only true or false. The errno value found there becomes the reason in
// CannotStartText.
const char* const DESKTOP_OPENER = "xdg-open";

std::string CannotStartText(const QString& program, const QString& target, int error,
                            const std::string& hint) {
    std::string text =
        "The program " + program.toLocal8Bit().toStdString() + " could not be started";
    if (!target.isEmpty()) text += " to open " + target.toLocal8Bit().toStdString();
    text += error != 0 ? std::string(": ") + std::strerror(error) + "." : std::string(".");
    // Compares the last path component, so "/usr/bin/xdg-open" gets the package advice as well as
    // the bare name.
    if (QFileInfo(program).fileName() == QLatin1String(DESKTOP_OPENER))
        text += std::string(" ") + DESKTOP_OPENER +
                " opens files and folders with the desktop's programs; it comes with the "
                "package xdg-utils (sudo apt install xdg-utils).";
    if (!hint.empty()) text += " " + hint;
    return text;
}

int ProgramStartError(const QString& program) {
    QString path = program;
    // A name with a slash is used as a path and skips the PATH search.
    if (!program.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) return ENOENT;
    }
    QFileInfo info(path);
    if (!info.exists()) return ENOENT;
    // Directories usually carry the execute bit too, so isExecutable alone would let them through.
    if (info.isDir() || !info.isExecutable()) return EACCES;
    return 0;
}

bool StartProgram(const QString& program, const QStringList& arguments, const QString& target,
                  MessageSink& messages, const std::string& hint) {
    int error = ProgramStartError(program);
    // If the check passes but the start fails, error is still 0 and the message gives no reason.
    if (error == 0 && QProcess::startDetached(program, arguments)) return true;
    messages.Show(0, CannotStartText(program, target, error, hint), MessageButtons::Ok);
    return false;
}

bool OpenWithDesktop(const QString& target, MessageSink& messages) {
    return StartProgram(QLatin1String(DESKTOP_OPENER), {target}, target, messages);
}

} // namespace lpd
