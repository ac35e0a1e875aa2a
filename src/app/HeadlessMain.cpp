// The headless server.
#include "app/HeadlessMain.h"

#include <QCoreApplication>
#include <cstdio>

#include "app/LpdServer.h"
#include "app/QuitSignals.h"

namespace lpd {

MessageAnswer StderrMessageSink::Show(int id, const std::string& text, MessageButtons buttons,
                                      MessageIcon) {
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    while (!oneLine.empty() && oneLine.back() == ' ') oneLine.pop_back();
    std::fprintf(stderr, "%d: %s\n", id, oneLine.c_str());
    std::fflush(stderr);
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo: return MessageAnswer::No;
    }
    return MessageAnswer::Cancel;
}

int RunHeadless(const QString& applicationName) {
    StderrMessageSink messages;
    SettingsStore store(applicationName);
    LpdServer server(store, messages);
    if (QByteArray dump = qgetenv("LPD_DUMP_ROWS"); !dump.isEmpty())
        server.EnableRowDump(QString::fromLocal8Bit(dump));

    QuitSignals quit([&] {
        server.Save();
        QCoreApplication::exit(0);
    });
    server.Start();
    return QCoreApplication::exec();
}

} // namespace lpd
