// The settings store: defaults, round trip, and the placement's absent values.
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TempSettingsHome.h"
#include "app/SettingsStore.h"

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
    EXPECT_TRUE(QDir(QString::fromStdString(s.spooldir)).exists()) << "the spool directory is created";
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

} // namespace
} // namespace lpd::test
