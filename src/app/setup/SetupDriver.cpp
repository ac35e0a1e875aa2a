// The installer and uninstaller sequences.
#include "app/setup/SetupDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "app/setup/DetachedProcess.h"
#include "app/setup/PortRight.h"

namespace lpd {

const char* const MKDIR_FAILED_TEXT =
    "Installation has failed. (mkdir). See readme.txt file for manual installation";
const char* const FILE_FAILED_TEXT =
    "Installation has failed. (file %s). See readme.txt file for manual installation";
// The placeholders are filled by QString::replace and not by printf, so they must stay spelled
// exactly %s and %d.
const char* const CANNOT_REMOVE_TEXT = "Cannot remove file %s Error Code %d";
const char* const OPENER_PROGRAM = "xdg-open";

namespace {

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString Join(const QString& dir, const char* name) {
    return dir + QLatin1Char('/') + QLatin1String(name);
}

QString FileFailed(const QString& name) {
    return QString::fromLatin1(FILE_FAILED_TEXT).replace(QStringLiteral("%s"), name);
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as no directory.
bool IsDirectory(const QString& path) {
    struct stat st {};
    return ::stat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void RunSetup(bool uninstallMode, SetupContext& context) {
    if (uninstallMode)
        RunUninstall(context);
    else
        RunInstall(context);
}

void RunInstall(SetupContext& c) {
    SetupPages& pages = *c.pages;
    if (!pages.Welcome()) return;

    StartInstallFields fields;
    fields.programFolder = c.places.ProgramsFolder();
    fields.destDir = c.places.DefaultInstallDir();
    // The proposed directory is made while the page is shown (a probe), and taken away
    // again before the chosen one is made.
    const QString proposed = fields.destDir;
    bool probe = false;
    if (!IsDirectory(proposed)) probe = ::mkdir(Native(proposed).constData(), 0755) == 0;
    if (!pages.StartInstallation(fields)) return;
    if (probe) ::rmdir(Native(proposed).constData());

    const QString destDir = ExpandDirectory(fields.destDir, c.places.home);
    const QString programFolder = ExpandDirectory(fields.programFolder, c.places.home);
    if (::mkdir(Native(destDir).constData(), 0755) != 0 && errno != EACCES && errno != EEXIST) {
        pages.Error(QString::fromLatin1(MKDIR_FAILED_TEXT));
        return;
    }

    const OverwriteQuestion question = [&pages](const QString& path) {
        return pages.Overwrite(path);
    };
    for (const InstallEntry& entry : INSTALL_FILE_LIST) {
        if (CopyInstallFile(Join(destDir, entry.name), Join(c.distDir, entry.name),
                            entry.marker == '_', c.yesToAll, question))
            continue;
        // Without README.TXT the rest still installs.
        if (&entry == &INSTALL_FILE_LIST[0]) continue;
        pages.Error(FileFailed(QLatin1String(entry.name)));
        return;
    }
    const QString programName = QFileInfo(c.programFile).fileName();
    if (!CopyInstallFile(Join(destDir, PROGRAM_FILE), c.programFile, false, c.yesToAll, question,
                         0755)) {
        pages.Error(FileFailed(programName));
        return;
    }
    QDir().mkpath(c.places.UninstallerFolder());
    if (!CopyInstallFile(c.places.UninstallerPath(), c.programFile, false, c.yesToAll, question,
                         0755)) {
        pages.Error(FileFailed(programName));
        return;
    }

    pages.InstallationCompleted(Join(c.distDir, README_FILE));
    c.processes->Start(QLatin1String(OPENER_PROGRAM), {destDir}, QString());

    // Paths are used whole: a folder such as /home/jane.doe keeps its name.
    InstallIcons(c.places, c.iconSvg);
    auto message = [&pages](const QString& text) { pages.Message(text); };
    if (fields.addStartup)
        MakeShortcut(c.places.StartupFolder(), destDir, QLatin1String(PROGRAM_FILE), message);
    if (fields.addIcon) MakeShortcut(programFolder, destDir, QLatin1String(PROGRAM_FILE), message);
    WriteUninstallEntry(c.places, c.places.UninstallerPath());

    // Before the server starts, so that it starts with the right to its port.
    if (c.portRight)
        OfferPortRight(pages, *c.portRight, Join(destDir, PROGRAM_FILE), c.places.SettingsFile());

    // The server runs in its installation directory, so its first-run defaults lie there.
    c.processes->Start(Join(destDir, PROGRAM_FILE), {}, destDir);
}

// Once the page is confirmed, no failure stops the sequence: each step is tried and the farewell
// page is shown at the end.
void RunUninstall(SetupContext& c) {
    SetupPages& pages = *c.pages;
    QString homeDir = c.places.DefaultInstallDir();
    if (!pages.Uninstallation(homeDir)) return;
    homeDir = ExpandDirectory(homeDir, c.places.home);

    for (int i = 0; i < UNINSTALL_FILES; ++i) {
        const QString path = Join(homeDir, UNINSTALL_FILE_LIST[i]);
        // Failures at the first UNINSTALL_SILENT positions are passed over. From there on, each
        // file that cannot be removed gets its own message, a missing one included.
        if (::unlink(Native(path).constData()) == 0 || i < UNINSTALL_SILENT) continue;
        // errno is saved at once, because building the text and showing the page may change it.
        const int code = errno;
        // The number goes in before the path, so a path that itself contains "%d" is shown
        // unchanged.
        pages.Error(QString::fromLatin1(CANNOT_REMOVE_TEXT)
                        .replace(QStringLiteral("%d"), QString::number(code))
                        .replace(QStringLiteral("%s"), path));
    }
    // The shortcuts in the Programs and Startup folders themselves, and the icons.
    ::unlink(Native(Join(c.places.ProgramsFolder(), SHORTCUT_FILE)).constData());
    ::unlink(Native(Join(c.places.StartupFolder(), SHORTCUT_FILE)).constData());
    for (const QString& icon : c.places.IconFiles())
        ::unlink(Native(icon).constData());
    // Only an empty folder goes: a spool directory or traffic log left in it stays.
    ::rmdir(Native(homeDir).constData());
    ::unlink(Native(c.places.UninstallerPath()).constData());
    RemoveRegistryEntries(c.places);
    pages.Farewell();
}

} // namespace lpd
