// The per-user places of the installation.
#include "app/setup/SetupPlaces.h"

#include <QDir>
#include <QFileInfo>

#include "app/setup/SetupFiles.h"

namespace lpd {

namespace {
QString Under(const QString& base, const char* rest) {
    return QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(rest));
}

QString XdgFolder(const QString& value, const QString& home, const char* fallback) {
    // A relative value is invalid by the base directory rules and is ignored.
    if (!value.isEmpty() && QFileInfo(value).isAbsolute()) return QDir::cleanPath(value);
    return Under(home, fallback);
}
} // namespace

SetupPlaces SetupPlaces::For(const QString& home, const QString& dataHome,
                             const QString& configHome) {
    SetupPlaces p;
    p.home = QDir::cleanPath(home);
    p.dataHome = XdgFolder(dataHome, p.home, ".local/share");
    p.configHome = XdgFolder(configHome, p.home, ".config");
    return p;
}

SetupPlaces SetupPlaces::FromEnvironment() {
    return For(QDir::homePath(), qEnvironmentVariable("XDG_DATA_HOME"),
               qEnvironmentVariable("XDG_CONFIG_HOME"));
}

QString SetupPlaces::DefaultInstallDir() const {
    return Under(home, "Vlpd");
}
QString SetupPlaces::ProgramsFolder() const {
    return Under(dataHome, "applications");
}
QString SetupPlaces::StartupFolder() const {
    return Under(configHome, "autostart");
}
QString SetupPlaces::UninstallerFolder() const {
    return Under(home, ".local/bin");
}
QString SetupPlaces::UninstallerPath() const {
    return UninstallerFolder() + QLatin1Char('/') + QLatin1String(UNINSTALLER_FILE);
}
QString SetupPlaces::UninstallEntryPath() const {
    return ProgramsFolder() + QLatin1Char('/') + QLatin1String(UNINSTALL_ENTRY_FILE);
}
QString SetupPlaces::SettingsFolder() const {
    return Under(configHome, "Quellant");
}
QString SetupPlaces::SettingsFile() const {
    return SettingsFolder() + QStringLiteral("/lpd.conf");
}

QStringList SetupPlaces::IconFiles() const {
    const QString base = Under(dataHome, "icons/hicolor");
    return {base + QStringLiteral("/scalable/apps/") + QLatin1String(ICON_NAME) +
                QStringLiteral(".svg"),
            base + QStringLiteral("/48x48/apps/") + QLatin1String(ICON_NAME) +
                QStringLiteral(".png")};
}

QString ExpandDirectory(const QString& typed, const QString& home) {
    QString path = typed.trimmed();
    if (path == QLatin1String("~"))
        path = home;
    else if (path.startsWith(QLatin1String("~/")))
        path = home + path.mid(1);
    else if (!QFileInfo(path).isAbsolute())
        path = home + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

} // namespace lpd
