// The settings store over QSettings.
#include "app/SettingsStore.h"

#include <QDir>
#include <QSettings>
#include <sys/stat.h>

#include "platform/FilePrinter.h"

namespace lpd {

namespace {
std::string ReadText(QSettings& s, const char* key, const std::string& fallback) {
    QVariant v = s.value(QLatin1String(key), QString::fromLocal8Bit(fallback));
    // An INI value written by hand with commas in it ("a, b") reads back as a list.
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", ")).toLocal8Bit().toStdString();
    return v.toString().toLocal8Bit().toStdString();
}

int32_t ReadInt(QSettings& s, const char* key, int32_t fallback) {
    bool ok = false;
    int v = s.value(QLatin1String(key), fallback).toInt(&ok);
    return ok ? int32_t(v) : fallback;
}

void WriteText(QSettings& s, const char* key, const std::string& value) {
    s.setValue(QLatin1String(key), QString::fromLocal8Bit(value));
}
} // namespace

SettingsStore::SettingsStore(QString applicationName) : application_(std::move(applicationName)) {}

QString SettingsStore::FileName() const {
    return QSettings(QStringLiteral("Quellant"), application_).fileName();
}

void SettingsStore::LoadSettings(Settings& settings, FrameSettings& frame) {
    QSettings s(QStringLiteral("Quellant"), application_);
    std::string cwd = QDir::currentPath().toLocal8Bit().toStdString();

    settings.world = ReadInt(s, "world", 1);
    settings.iconrun = ReadInt(s, "iconrun", 0);
    frame.status_bar = ReadInt(s, "status_bar", 1);
    frame.knap_bar = ReadInt(s, "knap_bar", 1);
    settings.logname = ReadText(s, "logname", cwd + "/logfile");
    settings.log_enable = ReadInt(s, "log_enable", 0);
    settings.ebcdic_name = ReadText(s, "ebcdic_name", cwd + "/ebcdic52.map");
    settings.spooldir = ReadText(s, "spooldir", cwd + "/spool");
    ::mkdir(settings.spooldir.c_str(), 0755);
    settings.editor = ReadText(s, "editor", "/usr/bin/xdg-open");
    settings.port = ReadInt(s, "port", DEFAULT_LPD_PORT);
    settings.output_dir = ReadText(s, "output_dir", DefaultOutputFolder());
    settings.idle_timeout = ReadInt(s, "idle_timeout", DEFAULT_IDLE_TIMEOUT_S);
    settings.listen_address = ReadText(s, "listen_address", "");
    settings.allow_hosts = ReadText(s, "allow_hosts", "");

    // The placement is read in order; the first absent value ends the reading.
    frame.flags = frame.showCmd = frame.x1 = frame.y1 = frame.x2 = frame.y2 = -1;
    int32_t* fields[] = {&frame.flags, &frame.showCmd, &frame.x1, &frame.y1, &frame.x2, &frame.y2};
    const char* names[] = {"flags", "showCmd", "x1", "y1", "x2", "y2"};
    for (int i = 0; i < 6; ++i) {
        *fields[i] = ReadInt(s, names[i], -1);
        if (*fields[i] == -1) break;
    }
}

void SettingsStore::SaveSettings(const Settings& settings, const FrameSettings& frame,
                                 bool placementNormal) {
    QSettings s(QStringLiteral("Quellant"), application_);
    if (placementNormal) {
        s.setValue(QStringLiteral("flags"), frame.flags);
        s.setValue(QStringLiteral("showCmd"), frame.showCmd);
        s.setValue(QStringLiteral("x1"), frame.x1);
        s.setValue(QStringLiteral("y1"), frame.y1);
        s.setValue(QStringLiteral("x2"), frame.x2);
        s.setValue(QStringLiteral("y2"), frame.y2);
    }
    WriteText(s, "ebcdic_name", settings.ebcdic_name);
    s.setValue(QStringLiteral("world"), 0);
    s.setValue(QStringLiteral("iconrun"), settings.iconrun);
    s.setValue(QStringLiteral("status_bar"), frame.status_bar);
    s.setValue(QStringLiteral("knap_bar"), frame.knap_bar);
    s.setValue(QStringLiteral("log_enable"), settings.log_enable);
    WriteText(s, "logname", settings.logname);
    WriteText(s, "spooldir", settings.spooldir);
    WriteText(s, "editor", settings.editor);
    s.setValue(QStringLiteral("port"), settings.port);
    WriteText(s, "output_dir", settings.output_dir);
    s.setValue(QStringLiteral("idle_timeout"), settings.idle_timeout);
    WriteText(s, "listen_address", settings.listen_address);
    WriteText(s, "allow_hosts", settings.allow_hosts);
    s.sync();
}

} // namespace lpd
