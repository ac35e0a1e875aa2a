// Where the installer puts things for one user, and where the uninstaller looks for
// them: the installation directory, the menu and autostart folders for the two
// desktop entries, the uninstaller's folder, the icon folders and the settings file.
// Every path is absolute; nothing here is cut at a "." or changed in case.
#pragma once

#include <QString>
#include <QStringList>

namespace lpd {

struct SetupPlaces {
    QString home;       // $HOME
    QString dataHome;   // $XDG_DATA_HOME, or $HOME/.local/share
    QString configHome; // $XDG_CONFIG_HOME, or $HOME/.config

    // The places of a user with the given home and XDG folders; an empty or relative
    // XDG folder takes its default under the home, as the base directory rules say.
    static SetupPlaces For(const QString& home, const QString& dataHome = QString(),
                           const QString& configHome = QString());
    // The places of the user running the program, from the environment.
    static SetupPlaces FromEnvironment();

    // $HOME/Vlpd: the proposed installation (home) directory.
    QString DefaultInstallDir() const;
    // The Programs folder: the desktop's application menu ($XDG_DATA_HOME/applications).
    QString ProgramsFolder() const;
    // The Startup folder: programs started at log-in ($XDG_CONFIG_HOME/autostart).
    QString StartupFolder() const;
    // The folder of the uninstaller, in place of the Windows directory ($HOME/.local/bin).
    QString UninstallerFolder() const;
    QString UninstallerPath() const; // UninstallerFolder() + "/lpduninstall"
    // The uninstall registration: a desktop entry in the Programs folder.
    QString UninstallEntryPath() const;
    // The server's settings ($XDG_CONFIG_HOME/Quellant/lpd.conf) and their folder.
    QString SettingsFolder() const;
    QString SettingsFile() const;
    // The program's icon in the user's hicolor icon theme, as each file is installed.
    QStringList IconFiles() const;
};

// A directory as typed on a page, made absolute: "~" and "~/..." lie in `home`, as do
// relative paths; "." and ".." parts and a final "/" are resolved. Dots inside names
// stay.
QString ExpandDirectory(const QString& typed, const QString& home);

} // namespace lpd
