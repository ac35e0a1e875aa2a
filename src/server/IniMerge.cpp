// INI values merged into a file line by line.
#include "server/IniMerge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <map>
#include <string_view>

#include "os/AtomicFile.h"

namespace lpd {

namespace {

// Each value as QSettings writes it ("key=value", with its quoting and escapes): it
// writes them into a scratch file, whose lines are taken.
bool FormatLines(const IniValues& values, std::map<QByteArray, QByteArray>& lines) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return false;
    const QString file = scratch.filePath(QStringLiteral("values.conf"));
    {
        QSettings s(file, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            s.setValue(key, value);
        s.sync();
        if (s.status() != QSettings::NoError) return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) lines[line.left(eq).trimmed()] = line;
    }
    for (const auto& [key, value] : values)
        if (!lines.count(key.toUtf8())) return false;
    return true;
}

// The key of a "key=value" line; empty for comments, blank lines and section headers.
QByteArray KeyOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#') || t.startsWith('[')) return {};
    const int eq = t.indexOf('=');
    return eq > 0 ? t.left(eq).trimmed() : QByteArray();
}

bool IsSection(const QByteArray& line) {
    return line.trimmed().startsWith('[');
}

bool IsGeneralSection(const QByteArray& line) {
    return line.trimmed().startsWith("[General]");
}

} // namespace

bool MergeIniValues(const QString& fileName, const IniValues& values) {
    if (values.empty()) return true;
    std::map<QByteArray, QByteArray> formatted;
    if (!FormatLines(values, formatted)) return false;
    QDir().mkpath(QFileInfo(fileName).absolutePath());

    // The lock QSettings takes while it writes the same file.
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (!lock.lock()) return false;

    QByteArray text;
    {
        QFile in(fileName);
        if (in.exists() && !in.open(QIODevice::ReadOnly)) return false;
        if (in.isOpen()) text = in.readAll();
    }
    QList<QByteArray> lines = text.split('\n');
    if (text.isEmpty() || text.endsWith('\n')) lines.removeLast();

    // The top-level keys: the lines before the first section and those of [General].
    std::vector<bool> general(std::size_t(lines.size()), false);
    bool inGeneral = true;
    int lastGeneral = -1;  // the line after which new top-level keys go
    int firstSection = -1; // the first section header
    for (int i = 0; i < lines.size(); ++i) {
        if (IsSection(lines[i])) {
            if (firstSection < 0) firstSection = i;
            inGeneral = IsGeneralSection(lines[i]);
            if (inGeneral) lastGeneral = i;
            continue;
        }
        general[std::size_t(i)] = inGeneral;
        if (inGeneral && !KeyOf(lines[i]).isEmpty()) lastGeneral = i;
    }
    // No top-level key yet: after the comments and blank lines that open the file.
    if (lastGeneral < 0 && firstSection != 0 && !lines.isEmpty())
        lastGeneral = (firstSection < 0 ? int(lines.size()) : firstSection) - 1;

    QList<QByteArray> added;
    for (const auto& [key, value] : values) {
        const QByteArray k = key.toUtf8();
        const QByteArray& line = formatted[k];
        int at = -1;
        for (int i = 0; i < lines.size(); ++i)
            if (general[std::size_t(i)] && KeyOf(lines[i]) == k) at = i;
        if (at >= 0)
            lines[at] = line;
        else
            added.push_back(line);
    }
    if (!added.isEmpty()) {
        if (lastGeneral < 0) {
            // A new file, or one that opens with a section: a [General] section first, as
            // QSettings writes it.
            added.prepend("[General]");
            if (!lines.isEmpty()) added.push_back(QByteArray());
        }
        for (int i = 0; i < added.size(); ++i)
            lines.insert(lastGeneral + 1 + i, added[i]);
    }

    QByteArray result = lines.join('\n');
    if (!result.isEmpty()) result += '\n';
    // Synced: the settings are the user's choices, saved when they change, and should
    // outlast a power cut.
    return WriteFileAtomically(QFile::encodeName(fileName).toStdString(),
                               std::string_view(result.constData(), std::size_t(result.size())),
                               FileSync::PowerLoss, {.userFile = true});
}

} // namespace lpd
