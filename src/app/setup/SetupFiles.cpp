// Installer and uninstaller file work.
#include "app/setup/SetupFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/setup/SetupPlaces.h"
#include "os/AtomicFile.h"

namespace lpd {

// Copies the installed files, writes the desktop entries and icons, and removes the registration
// again. Copies go through CopyInstallFile, generated contents through WriteWholeFile, both with
// the same options and sync level. MakeShortcut and WriteUninstallEntry build their entries from
// EntryLine and the two Desktop helpers, which do the escaping. The order of this table matters:
// RunInstall goes on after a failed copy only for the first entry. A marker of '_' would make it
// ask before overwriting; a blank one does not.
const InstallEntry INSTALL_FILE_LIST[INSTALL_FILES] = {
    {' ', "README.TXT"},   {' ', "lpd.html"},     {' ', "ebcdic52.map"}, {' ', "ebcdic52.fr"},
    {' ', "ebcdic52.fin"}, {' ', "ebcdic52.rus"}, {' ', "ebcdic52.ita"}, {' ', "ebcdic52.ice"},
    {' ', "ebcdic52.uk"},  {' ', "ebcdic52.ger"}, {' ', "ebcdic52.spa"}, {' ', "ebcdic52.dk"},
};

// Holds each name of the install list plus the program itself. A file added only to the install
// list would stay behind and keep RunUninstall from removing the directory. Order counts here too:
// failures on the first UNINSTALL_SILENT entries are not reported.
const char* const UNINSTALL_FILE_LIST[UNINSTALL_FILES] = {
    "README.TXT",   "lpd",          "lpd.html",     "ebcdic52.map", "ebcdic52.ger",
    "ebcdic52.ice", "ebcdic52.fr",  "ebcdic52.fin", "ebcdic52.rus", "ebcdic52.uk",
    "ebcdic52.ita", "ebcdic52.spa", "ebcdic52.dk",
};

const char* const SET_PATH_FAILED_TEXT =
    "SetPath failed for shortcut. Use Windows Explorer to define shortcut!";

namespace {

constexpr std::size_t COPY_BLOCK = 64 * 1024;
constexpr int ICON_PIXELS = 48;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// The options an installed file is written with: a fresh hidden name beside it, and
// exactly the permission bits asked for.
AtomicFileOptions InstallOptions(unsigned mode) {
    return {.mode = mode, .exactMode = true};
}

// Installed files are synced: an installation is made once and must outlast a power cut
// (a program file half on the disk would not start).
constexpr FileSync INSTALL_SYNC = FileSync::PowerLoss;

// True for a character below 0x20, such as a newline or tab, or for 0x7f. Paths holding one are
// refused before an entry is built.
bool HasControlCharacter(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// Writes the value as it stands: a caller whose value may need escaping passes it through
// DesktopStringValue or DesktopExecArgument first.
QByteArray EntryLine(const char* key, const QString& value) {
    return QByteArray(key) + '=' + value.toUtf8() + '\n';
}

} // namespace

// Returns true when the file was copied and also when the user chose to keep the existing one, so
// that the installation goes on. False means a failure. The source is opened before the question,
// so a missing source fails without asking.
bool CopyInstallFile(const QString& destination, const QString& source, bool ask, bool& yesToAll,
                     const OverwriteQuestion& question, unsigned mode) {
    const bool asking = ask && !yesToAll;
    int in = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (asking && ::stat(Native(destination).constData(), &st) == 0) {
        // Without a callback nobody can agree to the overwrite, so the existing file is kept.
        OverwriteAnswer answer = question ? question(destination) : OverwriteAnswer::No;
        if (answer == OverwriteAnswer::No) {
            ::close(in);
            return true;
        }
        // This is the caller's flag: set once, it silences the question for later copies too.
        if (answer == OverwriteAnswer::YesToAll) yesToAll = true;
    }
    AtomicFile out;
    if (!out.Create(Native(destination).toStdString(), InstallOptions(mode))) {
        // close may change errno, so the cause of the failure is put back for the caller.
        int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    std::unique_ptr<char[]> block(new char[COPY_BLOCK]);
    for (;;) {
        ssize_t n = ::read(in, block.get(), COPY_BLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        // The test for a negative count comes first, so -1 is never converted to a huge size. A
        // short read is normal, and just the n bytes received are written.
        if (n < 0 || !out.Write(block.get(), std::size_t(n))) {
            int e = errno;
            out.Discard();
            ::close(in);
            errno = e;
            return false;
        }
    }
    ::close(in);
    // Reached only after the source was read to its end; the result of the commit is the result of
    // the copy.
    return out.Commit(INSTALL_SYNC);
}

// The view carries an explicit size, so contents with zero bytes, such as a PNG, are written
// whole.
bool WriteWholeFile(const QString& path, const QByteArray& contents, unsigned mode) {
    return WriteFileAtomically(Native(path).toStdString(),
                               std::string_view(contents.constData(), std::size_t(contents.size())),
                               INSTALL_SYNC, InstallOptions(mode));
}

// Escapes in two layers, first for the quoted argument and then for the string value. The path
// /a$b becomes "/a\$b" and then "/a\\$b"; a single backslash ends up as four.
QString DesktopExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%'); // a literal % is written %%
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The Exec value is a string too: its backslashes are escaped once more.
    return DesktopStringValue(quoted);
}

// Escapes the backslash, newline, tab and carriage return, so the value stays on one line of the
// entry.
QString DesktopStringValue(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Writes one desktop entry into linkFolder, creating the folder if needed. Only a control
// character in the target path leads to a message; a failed folder or write shows in the return
// value alone.
bool MakeShortcut(const QString& linkFolder, const QString& targetDir, const QString& programFile,
                  const std::function<void(const QString&)>& message) {
    const QString target = targetDir + QLatin1Char('/') + programFile;
    if (HasControlCharacter(target)) {
        if (message) message(QString::fromLatin1(SET_PATH_FAILED_TEXT));
        return false;
    }
    QByteArray entry = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=LPD\n"
                       "GenericName=LPD Print Server\n";
    entry += EntryLine("Comment", QStringLiteral("Shortcut to ") + programFile);
    entry += EntryLine("Exec", DesktopExecArgument(target));
    // The server finds its first-run defaults (spool directory, mapping file, log) in
    // its current directory: it runs in its installation directory.
    entry += EntryLine("Path", DesktopStringValue(targetDir));
    entry += EntryLine("Icon", QLatin1String(ICON_NAME));
    entry += "Terminal=false\nCategories=Network;\n"
             "Keywords=lpd;lpr;print;printer;spool;AS/400;\n";
    if (!QDir().mkpath(linkFolder)) return false;
    return WriteWholeFile(linkFolder + QLatin1Char('/') + QLatin1String(SHORTCUT_FILE), entry);
}

bool WriteUninstallEntry(const SetupPlaces& places, const QString& command) {
    if (HasControlCharacter(command)) return false;
    QByteArray entry = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    entry += EntryLine("Name", QLatin1String(DISPLAY_NAME));
    entry += "GenericName=Uninstall\nComment=Remove Varnix W32 LPD from this computer\n";
    // The whole command is quoted as one argument, so it has to be a plain program path without
    // options.
    entry += EntryLine("Exec", DesktopExecArgument(command));
    entry += EntryLine("Icon", QLatin1String(ICON_NAME));
    entry +=
        "Terminal=false\nCategories=Settings;PackageManager;\nKeywords=uninstall;remove;lpd;\n";
    if (!QDir().mkpath(places.ProgramsFolder())) return false;
    return WriteWholeFile(places.UninstallEntryPath(), entry);
}

// Relies on the order of IconFiles: the SVG path first, the PNG path second. The SVG is written as
// given even if it cannot be rendered; in that case no PNG is made. Failures are not reported, and
// the installation continues without the icon.
void InstallIcons(const SetupPlaces& places, const QByteArray& svg) {
    const QStringList files = places.IconFiles();
    QDir().mkpath(QFileInfo(files[0]).absolutePath());
    WriteWholeFile(files[0], svg);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return;
    QImage image(ICON_PIXELS, ICON_PIXELS, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the icon is drawn over it.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        renderer.render(&painter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return;
    QDir().mkpath(QFileInfo(files[1]).absolutePath());
    WriteWholeFile(files[1], png);
}

void RemoveRegistryEntries(const SetupPlaces& places) {
    const QByteArray entry = Native(places.UninstallEntryPath());
    // The uninstall entry marks a registered installation. Without it nothing is removed here, and
    // the settings stay.
    if (::access(entry.constData(), F_OK) != 0) return;
    ::unlink(entry.constData());
    ::unlink(Native(places.SettingsFile()).constData());
    // QSettings' lock file, left behind only by a server that ended while saving.
    ::unlink(Native(places.SettingsFile() + QStringLiteral(".lock")).constData());
    ::rmdir(Native(places.SettingsFolder()).constData());
}

} // namespace lpd
