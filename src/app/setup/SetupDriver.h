// The setup driver: the installer's and the uninstaller's whole sequence of pages,
// copies, desktop entries and processes, run once, over two small interfaces (the
// pages, and the processes it starts) so that it runs the same behind the setup
// window and in tests with a scripted user.
#pragma once

#include <QByteArray>
#include <QString>

#include "app/setup/SetupFiles.h"
#include "app/setup/SetupPlaces.h"

namespace lpd {

class PortRight;
class ProcessStarter;

// The fields of the "Start Installation" page.
struct StartInstallFields {
    QString destDir;
    QString programFolder;
    bool addIcon = true;
    bool addStartup = true;
};

// The pages, each shown modally until the user closes it.
class SetupPages {
  public:
    virtual ~SetupPages() = default;
    // "Welcome": true for "Next".
    virtual bool Welcome() = 0;
    // "Start Installation" with the fields shown; true for "Install", the fields then
    // holding what the user confirmed.
    virtual bool StartInstallation(StartInstallFields& fields) = 0;
    // "Warning!" over an existing file.
    virtual OverwriteAnswer Overwrite(const QString& existingFile) = 0;
    // "Installation Completed"; its "View README file" shows `readme`.
    virtual void InstallationCompleted(const QString& readme) = 0;
    // "Uninstallation" with the proposed home directory; true for "Ok".
    virtual bool Uninstallation(QString& homeDir) = 0;
    // "Farewell".
    virtual void Farewell() = 0;
    // A failure: caption "Error", the stop icon.
    virtual void Error(const QString& text) = 0;
    // A plain message box with an OK button.
    virtual void Message(const QString& text) = 0;
    // A question with Yes and No: true for Yes. Pages that ask nothing answer No.
    virtual bool Question(const QString& text) {
        (void)text;
        return false;
    }
};

// Message texts.
extern const char* const MKDIR_FAILED_TEXT;  // "Installation has failed. (mkdir). ..."
extern const char* const FILE_FAILED_TEXT;   // "... (file %s). ...", %s the file's name
extern const char* const CANNOT_REMOVE_TEXT; // "Cannot remove file %s Error Code %d"

// The program that opens the installation folder and the README: the desktop's opener.
extern const char* const OPENER_PROGRAM; // "xdg-open"

struct SetupContext {
    SetupPlaces places;
    QString distDir;     // the distribution folder: the listed files are read from it
    QString programFile; // the running program, installed as lpd and as the uninstaller
    QByteArray iconSvg;  // the program's icon
    SetupPages* pages = nullptr;
    ProcessStarter* processes = nullptr;
    // The right of the installed server to listen on port 515 (none: not offered).
    PortRight* portRight = nullptr;
    // Set by "YES TO ALL": later copies that would ask overwrite without a question.
    bool yesToAll = false;
};

// Installs (uninstallMode false) or uninstalls. Every outcome has been shown to the
// user when it returns.
void RunSetup(bool uninstallMode, SetupContext& context);
void RunInstall(SetupContext& context);
void RunUninstall(SetupContext& context);

} // namespace lpd
