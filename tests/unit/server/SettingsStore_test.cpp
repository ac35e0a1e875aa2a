// The settings store: defaults, round trip, and the placement's absent values.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "TempSettingsHome.h"
#include "server/SettingsStore.h"

namespace lpd::test {
namespace {

class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.IsValid());
        cwd = QDir::currentPath().toStdString();
    }
    TempSettingsHome home;
    QTemporaryDir& config = home.config;
    QTemporaryDir& work = home.work;
    std::string cwd;
    SettingsStore store{QStringLiteral("lpdtest")};
};

TEST_F(Store, FirstRunDefaultsPointIntoTheCurrentDirectory) {
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    EXPECT_EQ(s.world, 1);
    EXPECT_EQ(s.iconrun, 0);
    EXPECT_EQ(s.log_enable, 0);
    EXPECT_EQ(s.logname, cwd + "/logfile");
    EXPECT_EQ(s.ebcdic_name, cwd + "/ebcdic52.map");
    EXPECT_EQ(s.spooldir, cwd + "/spool");
    EXPECT_TRUE(QDir(QString::fromStdString(s.spooldir)).exists())
        << "the spool directory is created";
    EXPECT_EQ(s.editor, "/usr/bin/xdg-open");
    EXPECT_EQ(s.port, 515);
    EXPECT_EQ(f.status_bar, 1);
    EXPECT_EQ(f.knap_bar, 1);
    EXPECT_FALSE(f.HasPlacement());
    EXPECT_EQ(store.FileName(), config.path() + "/Quellant/lpdtest.conf");
}

TEST_F(Store, SavedValuesComeBackAndWorldTurnsZero) {
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    s.iconrun = 1;
    s.log_enable = 1;
    s.logname = "/var/log/x y";
    s.spooldir = work.path().toStdString() + "/other spool";
    s.editor = "/usr/bin/less";
    s.ebcdic_name = "/opt/maps/ebcdic52.ger";
    s.port = 5515;
    f.status_bar = 0;
    f.knap_bar = 0;
    f.flags = 0;
    f.showCmd = 1;
    f.x1 = 10;
    f.y1 = 20;
    f.x2 = 300;
    f.y2 = 400;
    store.SaveSettings(s, f, true);

    Settings t;
    FrameSettings g;
    store.LoadSettings(t, g);
    EXPECT_EQ(t.world, 0);
    EXPECT_EQ(t.iconrun, 1);
    EXPECT_EQ(t.log_enable, 1);
    EXPECT_EQ(t.logname, s.logname);
    EXPECT_EQ(t.spooldir, s.spooldir);
    EXPECT_EQ(t.editor, s.editor);
    EXPECT_EQ(t.ebcdic_name, s.ebcdic_name);
    EXPECT_EQ(t.port, 5515);
    EXPECT_EQ(g.status_bar, 0);
    EXPECT_EQ(g.knap_bar, 0);
    ASSERT_TRUE(g.HasPlacement());
    EXPECT_EQ(g.x1, 10);
    EXPECT_EQ(g.y2, 400);

    // A window that is not in its normal state keeps the stored placement.
    g.x1 = 999;
    store.SaveSettings(t, g, false);
    FrameSettings h;
    store.LoadSettings(t, h);
    EXPECT_EQ(h.x1, 10);
}

TEST_F(Store, PlacementValueOfMinusOneEndsTheReading) {
    {
        QSettings raw(QStringLiteral("Quellant"), QStringLiteral("lpdtest"));
        raw.setValue("flags", 0);
        raw.setValue("showCmd", 1);
        raw.setValue("x1", -1);
        raw.setValue("y1", 5);
        raw.setValue("x2", 50);
        raw.setValue("y2", 60);
    }
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    EXPECT_FALSE(f.HasPlacement());
    EXPECT_EQ(f.y1, -1) << "values after the absent one are not read";
}

TEST_F(Store, KeysStandAtTheTopLevelOfTheFile) {
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    store.SaveSettings(s, f, false);
    QSettings raw(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("spooldir").toString().toStdString(), s.spooldir);
    EXPECT_EQ(raw.value("world").toInt(), 0);
    EXPECT_EQ(raw.value("port").toInt(), 515);
}

// Values a person may write into the file by hand: out of range or no number, each is
// reported and the default stands in; valid values load without a word.
TEST_F(Store, OutOfRangeValuesAreReportedAndReplacedByTheDefault) {
    struct Row {
        const char* key;
        const char* value;
        int32_t Settings::*field;
        int32_t loaded;
        bool reported;
    };
    const Row rows[] = {
        {"port", "70000", &Settings::port, 515, true},
        {"port", "-1", &Settings::port, 515, true},
        {"port", "65536", &Settings::port, 515, true},
        {"port", "lpd", &Settings::port, 515, true},
        {"port", "65535", &Settings::port, 65535, false},
        {"port", "0", &Settings::port, 0, false}, // the system picks a free port
        {"idle_timeout", "-5", &Settings::idle_timeout, 60, true},
        {"idle_timeout", "0", &Settings::idle_timeout, 0, false}, // no time-out
        {"idle_timeout", "300", &Settings::idle_timeout, 300, false},
        {"max_jobs_per_host", "51", &Settings::max_jobs_per_host, 20, true},
        {"max_jobs_per_host", "-1", &Settings::max_jobs_per_host, 20, true},
        {"max_jobs_per_host", "0", &Settings::max_jobs_per_host, 0, false}, // no cap
        {"max_jobs_per_host", "50", &Settings::max_jobs_per_host, 50, false},
        {"max_connections_per_host", "-2", &Settings::max_connections_per_host, 64, true},
        {"max_connections_per_host", "500", &Settings::max_connections_per_host, 500, false},
        {"min_transfer_rate", "fast", &Settings::min_transfer_rate, 64, true},
        {"min_transfer_rate", "0", &Settings::min_transfer_rate, 0, false}, // never
        {"transfer_window", "0", &Settings::transfer_window, 30, true},
        {"transfer_window", "86401", &Settings::transfer_window, 30, true},
        {"transfer_window", "5", &Settings::transfer_window, 5, false},
    };
    for (const Row& row : rows) {
        {
            QSettings raw(store.FileName(), QSettings::IniFormat);
            raw.clear();
            raw.setValue(QLatin1String(row.key), QString::fromLatin1(row.value));
            raw.setValue("spooldir", work.path() + "/spool");
        }
        Settings s;
        FrameSettings f;
        std::vector<SettingsNote> notes = store.LoadSettings(s, f);
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        EXPECT_EQ(s.*row.field, row.loaded);
        if (row.reported) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].kind, SettingsNote::Kind::Replaced);
            EXPECT_NE(notes[0].text.find(std::string(row.key) + "=" + row.value), std::string::npos)
                << notes[0].text;
            EXPECT_NE(notes[0].text.find(std::to_string(row.loaded) + " is used"),
                      std::string::npos)
                << notes[0].text;
        } else {
            EXPECT_TRUE(notes.empty()) << notes[0].text;
        }
    }
}

// The spool directory is made absolute once, at loading, and the operator is told; an
// absolute one is taken as it is.
TEST_F(Store, MissingOrRelativeSpooldirIsResolvedOnceAndReported) {
    struct Row {
        const char* value; // nullptr: absent
        std::string loaded;
        bool reported;
    };
    const Row rows[] = {
        {nullptr, cwd + "/spool", true},
        {"", cwd + "/spool", true},
        {"spool", cwd + "/spool", true},
        {"jobs/../queues", cwd + "/queues", true},
        {"/srv/lpd spool", "/srv/lpd spool", false},
    };
    for (const Row& row : rows) {
        {
            QSettings raw(store.FileName(), QSettings::IniFormat);
            raw.clear();
            if (row.value) raw.setValue("spooldir", QString::fromLatin1(row.value));
        }
        Settings s;
        FrameSettings f;
        std::vector<SettingsNote> notes = store.ReadSettings(s, f);
        SCOPED_TRACE(row.value ? row.value : "(absent)");
        EXPECT_EQ(s.spooldir, row.loaded);
        ASSERT_EQ(notes.size(), row.reported ? 1u : 0u);
        if (row.reported) {
            EXPECT_EQ(notes[0].kind, SettingsNote::Kind::Resolved);
            EXPECT_NE(notes[0].text.find(row.loaded), std::string::npos) << notes[0].text;
        }
    }
    // A relative value is not written back as the folder it stood for.
    QSettings raw(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("spooldir").toString(), QStringLiteral("/srv/lpd spool"));
}

// Saving only what the program changed leaves every other key as the file holds it now,
// including values edited after the program read them.
TEST_F(Store, SavingChangesKeepsEditsMadeMeanwhile) {
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("spooldir", work.path() + "/spool");
        raw.setValue("port", 5515);
        raw.setValue("editor", "/usr/bin/less");
    }
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    const Settings loaded = s;
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("port", 6515);
        raw.setValue("editor", "/usr/bin/vi");
    }
    s.log_enable = 1; // changed by the program
    store.SaveChangedSettings(s, loaded);
    QSettings raw(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("port").toInt(), 6515);
    EXPECT_EQ(raw.value("editor").toString(), QStringLiteral("/usr/bin/vi"));
    EXPECT_EQ(raw.value("log_enable").toInt(), 1);
    EXPECT_FALSE(raw.contains("world")) << "world was not changed by the program";
    EXPECT_FALSE(raw.contains("logname"));
}

TEST_F(Store, NothingChangedWritesNoFile) {
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    store.SaveChangedSettings(s, s);
    EXPECT_FALSE(store.FileExists()) << "defaults are not fixed into a new file";
}

// A reload takes each value edited in the file, keeps what the program changed where the
// file did not change, and holds the spool directory until the next start.
TEST_F(Store, ReloadTakesTheFileEditsAndKeepsTheProgramsChanges) {
    const std::string spool = work.path().toStdString() + "/spool";
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("spooldir", QString::fromStdString(spool));
        raw.setValue("port", 5515);
        raw.setValue("allow_hosts", "127.0.0.1");
    }
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    Settings loaded = s;
    s.iconrun = 1; // changed by the program (a dialog)
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("port", 6515);
        raw.setValue("allow_hosts", "10.0.0.0/8");
        raw.setValue("spooldir", "/elsewhere");
        raw.setValue("idle_timeout", -3);
    }
    std::vector<std::string> changed;
    std::vector<SettingsNote> notes = store.ReloadSettings(s, loaded, changed);
    EXPECT_EQ(changed, (std::vector<std::string>{"port", "allow_hosts"}));
    EXPECT_EQ(s.port, 6515);
    EXPECT_EQ(s.allow_hosts, "10.0.0.0/8");
    EXPECT_EQ(s.iconrun, 1);
    EXPECT_EQ(s.spooldir, spool);
    EXPECT_EQ(s.idle_timeout, 60);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].kind, SettingsNote::Kind::Replaced);
    EXPECT_EQ(notes[1].kind, SettingsNote::Kind::Kept);
    EXPECT_NE(notes[1].text.find("/elsewhere"), std::string::npos) << notes[1].text;

    // At the end only the program's own change is written: neither the held spool
    // directory nor the values taken over go back over the file.
    store.SaveChangedSettings(s, loaded);
    QSettings raw(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("spooldir").toString(), QStringLiteral("/elsewhere"));
    EXPECT_EQ(raw.value("idle_timeout").toInt(), -3);
    EXPECT_EQ(raw.value("iconrun").toInt(), 1);
}

// A reload that finds no settings file it can read keeps every setting in use: no
// default (port 515, an empty allow list) ever stands in for the running values.
TEST_F(Store, ReloadWithoutAReadableFileKeepsEverySetting) {
    const QString file = store.FileName();
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* why;
    } cases[] = {
        {"removed", [&] { QFile::remove(file); }, "it does not exist"},
        // A directory in the file's place cannot be read, by root neither.
        {"a directory in its place",
         [&] {
             QFile::remove(file);
             QDir().mkpath(file);
         },
         "it is not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(file).removeRecursively();
        {
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue("spooldir", work.path() + "/spool");
            raw.setValue("port", 8515);
            raw.setValue("allow_hosts", "192.0.2.1");
            raw.setValue("log_enable", 1);
        }
        Settings s;
        FrameSettings f;
        store.LoadSettings(s, f);
        Settings loaded = s;
        const Settings running = s;
        c.spoil();
        std::vector<std::string> changed{"stale"};
        std::vector<SettingsNote> notes = store.ReloadSettings(s, loaded, changed);
        EXPECT_TRUE(changed.empty());
        EXPECT_EQ(s.port, 8515);
        EXPECT_EQ(s.allow_hosts, "192.0.2.1");
        EXPECT_EQ(s.log_enable, 1);
        EXPECT_EQ(s.spooldir, running.spooldir);
        EXPECT_EQ(loaded.port, 8515) << "the next reading is compared with the last good one";
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].text, "The settings file " + file.toStdString() + " cannot be read (" +
                                     c.why + "): every setting keeps its value in use.");
    }
    QDir(file).removeRecursively();
}

// A value that cannot be used keeps the value in use at a reload (at start it is the
// default), and the line says which; a missing spooldir is not said again.
TEST_F(Store, ReloadKeepsTheValueInUseForABadValue) {
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("port", 8515);
        raw.setValue("idle_timeout", 30);
    }
    Settings s;
    FrameSettings f;
    ASSERT_EQ(store.LoadSettings(s, f).size(), 1u) << "the spooldir is not set";
    Settings loaded = s;
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("port", "five");
        raw.setValue("idle_timeout", -1);
        raw.setValue("log_enable", 1);
    }
    std::vector<std::string> changed;
    std::vector<SettingsNote> notes = store.ReloadSettings(s, loaded, changed);
    EXPECT_EQ(changed, std::vector<std::string>{"log_enable"});
    EXPECT_EQ(s.port, 8515);
    EXPECT_EQ(s.idle_timeout, 30);
    std::vector<std::string> texts;
    for (const SettingsNote& n : notes)
        texts.push_back(n.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The setting port=five is not a number: 8515 stays in use.",
                         "The setting idle_timeout=-1 is out of range (0 or more seconds): 30 "
                         "stays in use."}));
    // Mended in the file, the value is taken at the next reload.
    {
        QSettings raw(store.FileName(), QSettings::IniFormat);
        raw.setValue("port", 9515);
    }
    EXPECT_EQ(store.ReloadSettings(s, loaded, changed).size(), 1u);
    EXPECT_EQ(changed, std::vector<std::string>{"port"});
    EXPECT_EQ(s.port, 9515);
    EXPECT_EQ(SettingText(s, "port"), "9515");
    EXPECT_EQ(SettingText(s, "allow_hosts"), "\"\"");
}

TEST_F(Store, AnExplicitFileIsReadAndWritten) {
    QString file = work.path() + "/other.conf";
    {
        QSettings raw(file, QSettings::IniFormat);
        raw.setValue("port", 7515);
        raw.setValue("spooldir", "/var/spool/x");
    }
    SettingsStore other = SettingsStore::OnFile(file);
    EXPECT_EQ(other.FileName(), file);
    Settings s;
    FrameSettings f;
    other.ReadSettings(s, f);
    EXPECT_EQ(s.port, 7515);
    EXPECT_EQ(s.spooldir, "/var/spool/x");
    EXPECT_FALSE(store.FileExists()) << "the per-user file is not touched";
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The window's close on a later run: what the program changed is written, every edit made
// to the file while it ran stays, comments included, and a placement the window did not
// change is not written over the file's.
TEST_F(Store, TheWindowsCloseKeepsEditsMadeWhileItRan) {
    const QString file = store.FileName();
    WriteBytes(file, "[General]\nworld=0\nport=515\niconrun=0\nx1=100\ny1=100\nx2=700\ny2=400\n"
                     "flags=0\nshowCmd=1\nspooldir=" +
                         work.path().toUtf8() + "/spool\n");
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    const Settings loaded = s;
    const FrameSettings loadedFrame = f;
    // Meanwhile, by hand: a new port, a comment, the window's x1.
    WriteBytes(file,
               "; edited while the window was open\n" +
                   FileBytes(file).replace("port=515", "port=6515").replace("x1=100", "x1=150"));
    s.iconrun = 1;  // changed by the program (View > Icon mode)
    f.knap_bar = 0; // the tool bar hidden
    store.SaveWindowSettings(s, loaded, f, loadedFrame, false);
    QByteArray after = FileBytes(file);
    EXPECT_TRUE(after.startsWith("; edited while the window was open\n")) << after.constData();
    QSettings raw(file, QSettings::IniFormat);
    EXPECT_EQ(raw.value("port").toInt(), 6515);
    EXPECT_EQ(raw.value("x1").toInt(), 150) << "the placement was not changed by the window";
    EXPECT_EQ(raw.value("iconrun").toInt(), 1);
    EXPECT_EQ(raw.value("knap_bar").toInt(), 0);
    EXPECT_FALSE(raw.contains("editor")) << "defaults are not written on a later run";

    // A window moved writes its whole placement.
    f.x1 = 220;
    f.x2 = 820;
    store.SaveWindowSettings(s, s, f, loadedFrame, true);
    QSettings moved(file, QSettings::IniFormat);
    EXPECT_EQ(moved.value("x1").toInt(), 220);
    EXPECT_EQ(moved.value("x2").toInt(), 820);
    EXPECT_EQ(moved.value("y1").toInt(), 100);
}

// The first run's close stores world 0 and fixes the defaults of that start into the
// file, except for keys the file has gained meanwhile.
TEST_F(Store, TheFirstRunsCloseFixesTheDefaultsButNotTheEdits) {
    Settings s;
    FrameSettings f;
    store.LoadSettings(s, f);
    ASSERT_EQ(s.world, 1);
    const Settings loaded = s;
    WriteBytes(store.FileName(), "port=7515\n"); // written by hand while it ran
    store.SaveWindowSettings(s, loaded, f, f, false);
    QSettings raw(store.FileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("world").toInt(), 0);
    EXPECT_EQ(raw.value("port").toInt(), 7515);
    EXPECT_EQ(raw.value("spooldir").toString().toStdString(), cwd + "/spool");
    EXPECT_EQ(raw.value("editor").toString(), QStringLiteral("/usr/bin/xdg-open"));
    EXPECT_EQ(raw.value("notify_printed").toInt(), 1);
    EXPECT_EQ(raw.value("knap_bar").toInt(), 1);
}

TEST_F(Store, NotifyPrintedIsReadWithItsDefault) {
    Settings s;
    FrameSettings f;
    store.ReadSettings(s, f);
    EXPECT_EQ(s.notify_printed, 1);
    WriteBytes(store.FileName(), "[General]\nnotify_printed=0\n");
    store.ReadSettings(s, f);
    EXPECT_EQ(s.notify_printed, 0);
}

} // namespace
} // namespace lpd::test
