// The settings store over QSettings.
#include "server/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "os/AtomicFile.h"
#include "output/FilePrinter.h"
#include "server/IniMerge.h"
#include "server/InstallPaths.h"

namespace lpd {

namespace {
// An absent key gives the fallback, while a key present with nothing after the equals sign gives
// an empty string. Text crosses between QString and std::string in the local 8-bit encoding here
// and in WriteText, so the two must stay matched for paths to survive a round trip.
std::string ReadText(QSettings& s, const char* key, const std::string& fallback) {
    QVariant v = s.value(QLatin1String(key), QString::fromLocal8Bit(fallback));
    // An INI value written by hand with commas in it ("a, b") reads back as a list.
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", ")).toLocal8Bit().toStdString();
    return v.toString().toLocal8Bit().toStdString();
}

// Falls back without a note, both for an absent key and for text that is no number: iconrun=abc
// reads as 0. Settings whose bad values must be reported go through ReadCheckedInt.
int32_t ReadInt(QSettings& s, const char* key, int32_t fallback) {
    bool ok = false;
    int v = s.value(QLatin1String(key), fallback).toInt(&ok);
    return ok ? int32_t(v) : fallback;
}

// An integer setting with its range: a value that is no number or lies outside the
// range is reported, and the default stands in for it.
int32_t ReadCheckedInt(QSettings& s, const char* key, int32_t fallback, int32_t low, int32_t high,
                       const char* range, std::vector<SettingsNote>& notes) {
    // Asked for without a default, so that an absent key can be told from a bad one: absence takes
    // the fallback silently and leaves no note.
    QVariant v = s.value(QLatin1String(key));
    if (!v.isValid()) return fallback;
    // A value with a comma arrives as a list, and toString() on a list is empty. Joining it first
    // lets the note show what was written: port=5,15 is reported as "5, 15", not a number.
    QString text = v.metaType().id() == QMetaType::QStringList
                       ? v.toStringList().join(QStringLiteral(", "))
                       : v.toString();
    bool ok = false;
    // Parsed in 64 bits so that a number too big for int32_t is still a number: 5000000000 is
    // reported as out of range, not as "not a number". The cast below is reached only inside low
    // and high, which are themselves int32_t.
    qlonglong n = text.trimmed().toLongLong(&ok);
    if (ok && n >= low && n <= high) return int32_t(n);
    // ReloadSettings depends on this note's shape: it finds the field by the key and replaces
    // everything from the last ": " on. Keep the value used as the final part of the sentence.
    notes.push_back({SettingsNote::Kind::Replaced,
                     "The setting " + std::string(key) + "=" + text.toLocal8Bit().toStdString() +
                         " is " +
                         (ok ? "out of range (" + std::string(range) + ")" : "not a number") +
                         ": " + std::to_string(fallback) + " is used.",
                     key});
    return fallback;
}

// Takes the value as local 8-bit text, the inverse of ReadText.
void WriteText(QSettings& s, const char* key, const std::string& value) {
    s.setValue(QLatin1String(key), QString::fromLocal8Bit(value));
}

// The settings a running server reads, for comparing two readings key by key.
struct IntField {
    const char* key;
    int32_t Settings::*field;
};
struct TextField {
    const char* key;
    std::string Settings::*field;
};
// SettingText, both merging saves and ReloadSettings walk these two tables. A setting that
// ReadSettings reads but that has no row here is not compared, merged or taken over by a reload.
// The key must be spelled as in ReadSettings. Changed keys are reported in table order, integers
// before texts.
constexpr IntField INT_FIELDS[] = {
    {"world", &Settings::world},
    {"iconrun", &Settings::iconrun},
    {"log_enable", &Settings::log_enable},
    {"port", &Settings::port},
    {"idle_timeout", &Settings::idle_timeout},
    {"max_jobs_per_host", &Settings::max_jobs_per_host},
    {"max_connections_per_host", &Settings::max_connections_per_host},
    {"min_transfer_rate", &Settings::min_transfer_rate},
    {"transfer_window", &Settings::transfer_window},
    {"notify_printed", &Settings::notify_printed},
};
constexpr TextField TEXT_FIELDS[] = {
    {"ebcdic_name", &Settings::ebcdic_name}, {"logname", &Settings::logname},
    {"spooldir", &Settings::spooldir},       {"editor", &Settings::editor},
    {"output_dir", &Settings::output_dir},   {"listen_address", &Settings::listen_address},
    {"allow_hosts", &Settings::allow_hosts},
};

// Why the settings file cannot be read, or empty when it can: the reload must know,
// since QSettings reads a missing or unreadable file as one without any value.
std::string UnreadableReason(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    // Opening the file tests the permission as the process really has it, and the same descriptor
    // then serves the checks below, so they all concern one file even if the name is replaced
    // meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "it does not exist" : std::strerror(errno);
    struct stat st {};
    std::string why;
    char byte;
    // A folder can be opened read-only too, hence the check of the type. The one-byte read finds
    // errors that appear only on reading; an empty file returns 0 there and counts as readable.
    // The error text is copied into the string before close can change errno.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "it is not a plain file";
    else if (::read(fd, &byte, 1) < 0)
        why = std::strerror(errno);
    ::close(fd);
    return why;
}
} // namespace

std::string SettingText(const Settings& settings, const std::string& key) {
    for (const IntField& f : INT_FIELDS)
        if (key == f.key) return std::to_string(settings.*f.field);
    for (const TextField& f : TEXT_FIELDS)
        if (key == f.key) return "\"" + settings.*f.field + "\"";
    return {};
}

// ReloadSettings asks this before taking over a changed text. Integer settings are not put to the
// question there, so an integer key added here would also need a check in that loop.
bool SettingTakesEffectAtStart(const char* key) {
    return std::strcmp(key, "spooldir") == 0;
}

SettingsStore::SettingsStore(QString applicationName) : application_(std::move(applicationName)) {}

// The path is made absolute at once because the file is opened anew for each operation; a relative
// name would point elsewhere after a change of the working folder.
SettingsStore SettingsStore::OnFile(const QString& fileName) {
    SettingsStore store;
    store.fileName_ = QFileInfo(fileName).absoluteFilePath();
    return store;
}

namespace {
// A file name, when there is one, wins over the application name. Without it QSettings chooses the
// user's own settings file. The caller owns the object, and values set on it are written at the
// latest when it is destroyed.
std::unique_ptr<QSettings> OpenSettings(const QString& fileName, const QString& application) {
    if (!fileName.isEmpty()) return std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    return std::make_unique<QSettings>(QStringLiteral("Quellant"), application);
}
} // namespace

// QSettings itself is asked for the path, so the merges and the check for readability act on the
// very file that ReadSettings opens, whichever way the store was made.
QString SettingsStore::FileName() const {
    return OpenSettings(fileName_, application_)->fileName();
}

bool SettingsStore::FileExists() const {
    return QFileInfo::exists(FileName());
}

// Shared by the start and the reload: it fills both records from the file or from defaults, and
// neither writes the file nor creates a folder. Notes come in the order of reading. ReloadSettings
// passes scratch records, since whatever the caller had in these fields is overwritten.
std::vector<SettingsNote> SettingsStore::ReadSettings(Settings& settings, FrameSettings& frame) {
    std::unique_ptr<QSettings> store = OpenSettings(fileName_, application_);
    QSettings& s = *store;
    std::vector<SettingsNote> notes;
    std::string cwd = QDir::currentPath().toLocal8Bit().toStdString();

    // The default 1 marks a file that no save has completed yet: SaveSettings and the first
    // SaveWindowSettings store 0. SaveWindowSettings takes a nonzero value as its sign of a first
    // run.
    settings.world = ReadInt(s, "world", 1);
    settings.iconrun = ReadInt(s, "iconrun", 0);
    frame.status_bar = ReadInt(s, "status_bar", 1);
    frame.knap_bar = ReadInt(s, "knap_bar", 1);
    settings.logname = ReadText(s, "logname", cwd + "/logfile");
    settings.log_enable = ReadInt(s, "log_enable", 0);
    settings.ebcdic_name =
        ReadText(s, "ebcdic_name", DefaultEbcdicMapPath(cwd, ProgramDirectory()));
    // The spool directory is fixed once here: every queue and job path is built on it,
    // so a relative one must not follow a later change of the working folder.
    settings.spooldir = ReadText(s, "spooldir", "");
    // Covers an absent key and one with an empty value alike. It must come before the test of the
    // first character below, which needs a text that is not empty to mean anything.
    if (settings.spooldir.empty()) {
        settings.spooldir = cwd + "/spool";
        notes.push_back({SettingsNote::Kind::Resolved,
                         "The setting spooldir is not set: the spool directory is " +
                             settings.spooldir + " (in the working folder)."});
    } else if (settings.spooldir[0] != '/') {
        std::string given = settings.spooldir;
        // With the working folder /srv/lpd, spooldir=../spool first becomes /srv/lpd/../spool, and
        // cleanPath reduces it to /srv/spool.
        settings.spooldir =
            QDir::cleanPath(
                QDir(QString::fromStdString(cwd)).absoluteFilePath(QString::fromLocal8Bit(given)))
                .toLocal8Bit()
                .toStdString();
        notes.push_back({SettingsNote::Kind::Resolved, "The setting spooldir=" + given +
                                                           " is a relative path: the spool "
                                                           "directory is " +
                                                           settings.spooldir + "."});
    }
    settings.editor = ReadText(s, "editor", "/usr/bin/xdg-open");
    settings.port = ReadCheckedInt(s, "port", DEFAULT_LPD_PORT, MIN_PORT_SETTING, MAX_PORT_SETTING,
                                   "1 to 65535", notes);
    settings.output_dir = ReadText(s, "output_dir", DefaultOutputFolder());
    settings.idle_timeout = ReadCheckedInt(s, "idle_timeout", DEFAULT_IDLE_TIMEOUT_S, 0, INT32_MAX,
                                           "0 or more seconds", notes);
    settings.max_jobs_per_host = ReadCheckedInt(s, "max_jobs_per_host", DEFAULT_MAX_JOBS_PER_HOST,
                                                0, MAX_JOBS_PER_HOST_SETTING, "0 to 50", notes);
    settings.max_connections_per_host =
        ReadCheckedInt(s, "max_connections_per_host", DEFAULT_MAX_CONNECTIONS_PER_HOST, 0,
                       INT32_MAX, "0 or more", notes);
    settings.min_transfer_rate = ReadCheckedInt(s, "min_transfer_rate", DEFAULT_MIN_TRANSFER_RATE,
                                                0, INT32_MAX, "0 or more bytes per second", notes);
    settings.transfer_window =
        ReadCheckedInt(s, "transfer_window", DEFAULT_TRANSFER_WINDOW_S, 1,
                       MAX_TRANSFER_WINDOW_SETTING, "1 to 86400 seconds", notes);
    settings.listen_address = ReadText(s, "listen_address", "");
    settings.allow_hosts = ReadText(s, "allow_hosts", "");
    settings.notify_printed = ReadInt(s, "notify_printed", 1);
    settings.first_queue = ReadText(s, "first_queue", "");

    // The placement is read in order; the first absent value ends the reading.
    frame.flags = frame.showCmd = frame.x1 = frame.y1 = frame.x2 = frame.y2 = -1;
    // The two arrays run in parallel, so their order must match, and it is also the order in which
    // an incomplete placement is cut off.
    int32_t* fields[] = {&frame.flags, &frame.showCmd, &frame.x1, &frame.y1, &frame.x2, &frame.y2};
    const char* names[] = {"flags", "showCmd", "x1", "y1", "x2", "y2"};
    for (int i = 0; i < 6; ++i) {
        *fields[i] = ReadInt(s, names[i], -1);
        // The fields after this one keep the -1 set above. With flags and showCmd present but x1
        // absent, x1 to y2 are all -1, even if y1 stands in the file.
        if (*fields[i] == -1) break;
    }
    return notes;
}

std::vector<SettingsNote> SettingsStore::LoadSettings(Settings& settings, FrameSettings& frame,
                                                      bool* spoolMade) {
    std::vector<SettingsNote> notes = ReadSettings(settings, frame);
    // Creates the last folder of the path only; its parent must exist. The result is true just
    // when this call made the folder, so false covers both one that was already there and a mkdir
    // that failed.
    bool made = ::mkdir(settings.spooldir.c_str(), 0755) == 0;
    if (spoolMade) *spoolMade = made;
    return notes;
}

// Writes the values in use over whatever the file holds for these keys, including edits made since
// it was read; the two merging saves below avoid that. Keys not set here, such as first_queue,
// stay as they are in the file.
void SettingsStore::SaveSettings(const Settings& settings, const FrameSettings& frame,
                                 bool placementNormal) {
    std::unique_ptr<QSettings> store = OpenSettings(fileName_, application_);
    QSettings& s = *store;
    // When the window is not in its normal placement, the six values from an earlier save are left
    // standing.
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
    s.setValue(QStringLiteral("max_jobs_per_host"), settings.max_jobs_per_host);
    s.setValue(QStringLiteral("max_connections_per_host"), settings.max_connections_per_host);
    s.setValue(QStringLiteral("min_transfer_rate"), settings.min_transfer_rate);
    s.setValue(QStringLiteral("transfer_window"), settings.transfer_window);
    WriteText(s, "listen_address", settings.listen_address);
    WriteText(s, "allow_hosts", settings.allow_hosts);
    s.setValue(QStringLiteral("notify_printed"), settings.notify_printed);
    // Writes now instead of at destruction, so that the status tested below tells how the writing
    // went.
    s.sync();
    // QSettings writes the file beside its name, syncs it and renames it into place; the
    // rename is synced here, so that the settings outlast a power cut as a merge's do.
    if (s.status() == QSettings::NoError)
        SyncFolderOf(QFile::encodeName(s.fileName()).toStdString());
}

// The comparison is with the last reading, not with the file as it is now. If port was read as 515
// and is still 515, it is not written, and an edit to 6000 made in the file meanwhile survives. If
// this run changed it, the run's value wins.
void SettingsStore::SaveChangedSettings(const Settings& settings, const Settings& loaded) {
    IniValues values;
    for (const IntField& f : INT_FIELDS)
        if (settings.*f.field != loaded.*f.field)
            values.emplace_back(QLatin1String(f.key), settings.*f.field);
    for (const TextField& f : TEXT_FIELDS)
        if (settings.*f.field != loaded.*f.field)
            values.emplace_back(QLatin1String(f.key), QString::fromLocal8Bit(settings.*f.field));
    // Only these lines change; the rest of the file (edits, comments) stays as it is now.
    MergeIniValues(FileName(), values);
}

void SettingsStore::SaveWindowSettings(const Settings& settings, const Settings& loaded,
                                       const FrameSettings& frame, const FrameSettings& loadedFrame,
                                       bool writePlacement) {
    // Judged by the reading, not by the values in use. On a first run the keys the file lacks are
    // written out as well, so that it ends up listing every setting handled here.
    const bool firstRun = loaded.world != 0;
    std::unique_ptr<QSettings> now;
    if (firstRun) now = OpenSettings(fileName_, application_);
    // The null pointer of a later run is never followed, because firstRun is tested before it. On
    // a first run an unchanged port is written if the file has no port line, and left alone if it
    // has one.
    auto wanted = [&](const char* key, bool changed) {
        return changed || (firstRun && !now->contains(QLatin1String(key)));
    };
    IniValues values;
    for (const IntField& f : INT_FIELDS) {
        // Left out of the comparison because a first run adds it below with the fixed value 0; it
        // would otherwise be able to appear twice in the list.
        if (std::strcmp(f.key, "world") == 0) continue;
        if (wanted(f.key, settings.*f.field != loaded.*f.field))
            values.emplace_back(QLatin1String(f.key), settings.*f.field);
    }
    for (const TextField& f : TEXT_FIELDS)
        if (wanted(f.key, settings.*f.field != loaded.*f.field))
            values.emplace_back(QLatin1String(f.key), QString::fromLocal8Bit(settings.*f.field));
    // The two bars live in FrameSettings, outside the tables, so they are compared by hand under
    // the same rule.
    if (wanted("status_bar", frame.status_bar != loadedFrame.status_bar))
        values.emplace_back(QStringLiteral("status_bar"), frame.status_bar);
    if (wanted("knap_bar", frame.knap_bar != loadedFrame.knap_bar))
        values.emplace_back(QStringLiteral("knap_bar"), frame.knap_bar);
    if (firstRun) values.emplace_back(QStringLiteral("world"), 0);
    if (writePlacement) {
        // All six go in together, changed or not, because ReadSettings stops at the first one
        // absent.
        const std::pair<const char*, int32_t> placement[] = {
            {"flags", frame.flags}, {"showCmd", frame.showCmd}, {"x1", frame.x1},
            {"y1", frame.y1},       {"x2", frame.x2},           {"y2", frame.y2}};
        for (const auto& [key, value] : placement)
            values.emplace_back(QLatin1String(key), value);
    }
    MergeIniValues(FileName(), values);
}

// Three states meet here: the file as read now, the last reading (loaded) and the values in use
// (settings). A setting is taken over when the first two differ. With loaded.port 515 and 5150 set
// during the run, a file still saying 515 changes nothing; one saying 6000 puts 6000 in both
// records and "port" in changedKeys. The keys are cleared first, so a failed reading reports none.
std::vector<SettingsNote> SettingsStore::ReloadSettings(Settings& settings, Settings& loaded,
                                                        std::vector<std::string>& changedKeys) {
    changedKeys.clear();
    // A file gone or unreadable is no file of defaults: the server goes on as it runs
    // (on its port, with its allow list).
    if (std::string why = UnreadableReason(FileName()); !why.empty())
        return {{SettingsNote::Kind::Kept, "The settings file " + FileName().toStdString() +
                                               " cannot be read (" + why +
                                               "): every setting keeps its value in use."}};
    // Read into a record of its own, so the values in use change field by field below and not
    // before the bad ones are sorted out. A line deleted from the file reads as its default, and
    // so counts as a change if the last reading differed. The window's values are read but
    // dropped.
    Settings fresh;
    FrameSettings unusedFrame;
    std::vector<SettingsNote> notes = ReadSettings(fresh, unusedFrame);
    // A missing or relative spooldir was said at start; it takes effect only then.
    std::erase_if(notes,
                  [](const SettingsNote& n) { return n.kind == SettingsNote::Kind::Resolved; });
    // A value that cannot be used keeps the one in use, not the default: the reading
    // it is compared with gets the last one, so nothing is taken over.
    for (SettingsNote& note : notes) {
        if (note.kind != SettingsNote::Kind::Replaced) continue;
        for (const IntField& f : INT_FIELDS) {
            if (note.key != f.key) continue;
            // Equal to the last reading, the field is passed over by the loop below. The message
            // names the value from settings, which may differ from it: "port=70000 is out of range
            // (1 to 65535): 515 is used." becomes "...: 5150 stays in use." when the server runs
            // on 5150.
            fresh.*f.field = loaded.*f.field;
            // The line read "...: <default> is used."; the reload's keeps the value in use.
            note.text = note.text.substr(0, note.text.rfind(": ")) + ": " +
                        std::to_string(settings.*f.field) + " stays in use.";
        }
    }
    for (const IntField& f : INT_FIELDS) {
        if (fresh.*f.field == loaded.*f.field) continue;
        settings.*f.field = fresh.*f.field;
        // The reading moves along with the value in use. Otherwise the next reload would report
        // the same change again, and a merging save would take the file's own edit for a change
        // made by this run.
        loaded.*f.field = fresh.*f.field;
        changedKeys.emplace_back(f.key);
    }
    for (const TextField& f : TEXT_FIELDS) {
        // For spooldir both sides are already resolved to a full path, so writing the same folder
        // in another form, relative instead of absolute, is no change.
        if (fresh.*f.field == loaded.*f.field) continue;
        if (SettingTakesEffectAtStart(f.key)) {
            // Kept as it was, in the record and in the reading it is compared with, so
            // that neither this run nor its end undoes the edit in the file.
            notes.push_back({SettingsNote::Kind::Kept, "The setting " + std::string(f.key) +
                                                           " changed to " + fresh.*f.field +
                                                           ": it takes effect at the next start; " +
                                                           settings.*f.field + " stays in use."});
            // Since loaded keeps the old path, each further reload repeats this note for as long
            // as the file names a different folder. The key stays out of changedKeys, so the
            // caller does not act on it.
            continue;
        }
        settings.*f.field = fresh.*f.field;
        loaded.*f.field = fresh.*f.field;
        changedKeys.emplace_back(f.key);
    }
    return notes;
}

} // namespace lpd
