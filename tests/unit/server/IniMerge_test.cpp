// Values merged into a settings file that people edit by hand: only the lines of the keys
// written change, and QSettings reads back what it would have written itself.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/IniMerge.h"

namespace lpd::test {
namespace {

// A file that cannot be opened reads as "<missing>", so a failed comparison tells it apart from a
// file that is there but empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here ends
// this helper, not the test that called it. The file is closed, and its bytes written out, when f
// goes out of scope.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One merge: the file's text, the values merged in and the whole text expected, byte for byte. An
// empty before means that there is no file at all, not an empty one.
struct MergeCase {
    const char* name;
    QByteArray before;
    IniValues values;
    QByteArray after;
};

// The byte comparison shows that comments, blank lines, spacing and other sections survive;
// reading back through QSettings shows that the new lines mean what was asked. For example, port
// 6515 and world 0 merged into a [General] with port=515 change that line and put world=0 right
// below it, ahead of the blank line before [Other], whose port=9 stays.
TEST(IniMerge, OnlyTheWrittenKeysLinesChange) {
    const MergeCase cases[] = {
        {"a key replaced where it stands, a new one after the last top-level key",
         "; my settings\n[General]\n# the port the hosts use\nport=515\n\nspooldir=/srv/spool\n",
         {{"port", 1515}, {"notify_printed", 0}},
         "; my settings\n[General]\n# the port the hosts use\nport=1515\n\nspooldir=/srv/spool\n"
         "notify_printed=0\n"},
        {"keys without a section header are the top-level ones",
         "port = 515\nlogname=/var/log/lpd\n",
         {{"logname", QStringLiteral("/tmp/x")}},
         "port = 515\nlogname=/tmp/x\n"},
        {"another section's key of the same name stays",
         "[General]\nport=515\n\n[Other]\nport=9\n",
         {{"port", 6515}, {"world", 0}},
         "[General]\nport=6515\nworld=0\n\n[Other]\nport=9\n"},
        {"a file that opens with another section gets [General] first",
         "[Other]\na=1\n",
         {{"port", 2515}},
         "[General]\nport=2515\n\n[Other]\na=1\n"},
        {"only comments: the keys follow them",
         "; nothing set yet\n",
         {{"port", 3515}},
         "; nothing set yet\nport=3515\n"},
        {"a key written twice by hand: the line QSettings reads (the last) is replaced",
         "[General]\nport=1\nport=2\n",
         {{"port", 3}},
         "[General]\nport=1\nport=3\n"},
        {"a last line without its line feed",
         "[General]\nport=515",
         {{"port", 4515}},
         "[General]\nport=4515\n"},
        {"a new file", "", {{"port", 515}}, "[General]\nport=515\n"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath("Quellant/lpd.conf");
        // For a new file not even the folder Quellant exists, so the merge has to make the folder
        // as well.
        if (!c.before.isEmpty()) {
            QDir().mkpath(dir.filePath("Quellant"));
            WriteAll(file, c.before);
        }
        ASSERT_TRUE(MergeIniValues(file, c.values));
        EXPECT_EQ(ReadAll(file), c.after);
        QSettings read(file, QSettings::IniFormat);
        // QSettings gives the keys of [General], and those above any section header, without a
        // prefix, so the same key works for every case. Both sides are compared as text because an
        // INI file holds 1515 as characters.
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(read.value(key).toString(), value.toString()) << key.toStdString();
    }
}

// Texts that need QSettings' quoting and escapes read back as they were.
TEST(IniMerge, ValuesReadBackAsWritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath("lpd.conf");
    WriteAll(file, "; hand-made\nallow_hosts=127.0.0.1\n");
    // Each value has something the INI format treats specially: a comma separates list items, a
    // semicolon starts a comment, backslashes and quotes belong to escapes, and blanks at the ends
    // are dropped unless quoted. The null string must come back as an empty one, which QString
    // compares as equal.
    const IniValues values = {
        {"allow_hosts", QStringLiteral("10.0.0.0/8, ::1")},
        {"spooldir", QStringLiteral("/srv/lpd spool; old")},
        {"logname", QStringLiteral("C:\\logs\\lpd \"traffic\"")},
        {"output_dir", QStringLiteral(" /home/jane/Dokumente/Ausgabe ")},
        {"listen_address", QString()},
    };
    ASSERT_TRUE(MergeIniValues(file, values));
    EXPECT_TRUE(ReadAll(file).startsWith("; hand-made\n"));
    QSettings read(file, QSettings::IniFormat);
    for (const auto& [key, value] : values) {
        QVariant v = read.value(key);
        QString text = v.metaType().id() == QMetaType::QStringList
                           ? v.toStringList().join(QStringLiteral(", "))
                           : v.toString();
        EXPECT_EQ(text, value.toString()) << key.toStdString();
    }
}

TEST(IniMerge, NothingToWriteLeavesTheFileAlone) {
    QTemporaryDir dir;
    const QString file = dir.filePath("lpd.conf");
    // An empty set of values counts as success, yet must not create the file.
    ASSERT_TRUE(MergeIniValues(file, {}));
    EXPECT_FALSE(QFile::exists(file));
}

TEST(IniMerge, TheFileKeepsItsMode) {
    QTemporaryDir dir;
    const QString file = dir.filePath("lpd.conf");
    // The new file gets its mode from the umask, so 0600 is set explicitly before the merge.
    WriteAll(file, "port=515\n");
    ::chmod(QFile::encodeName(file).constData(), 0600);
    ASSERT_TRUE(MergeIniValues(file, {{"port", 1515}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits: a regular file's st_mode of 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
} // namespace lpd::test
