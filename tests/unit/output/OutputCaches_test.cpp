// The output caches forget on Clear what fontconfig answered: a font file put into a
// font folder after a lookup that found nothing is found once the caches are cleared,
// while the generation taken before keeps its answer.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "output/FontFace.h"
#include "output/OutputCaches.h"

namespace lpd {
namespace {

constexpr char LIBERATION_MONO[] =
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
constexpr char DROID_FALLBACK[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// A fontconfig configuration of one empty font folder of the test's own, through
// FONTCONFIG_FILE (read by each lookup's configuration when it is made).
class PrivateFontFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("fonts"));
        fonts = dir.filePath("fonts");
        QString conf = dir.filePath("fonts.conf");
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                "<fontconfig>\n  <dir>" +
                fonts.toUtf8() + "</dir>\n  <cachedir>" + dir.filePath("cache").toUtf8() +
                "</cachedir>\n</fontconfig>\n");
        f.close();
        saved = qgetenv("FONTCONFIG_FILE");
        hadSaved = qEnvironmentVariableIsSet("FONTCONFIG_FILE");
        qputenv("FONTCONFIG_FILE", conf.toUtf8());
    }
    void TearDown() override {
        if (hadSaved)
            qputenv("FONTCONFIG_FILE", saved);
        else
            qunsetenv("FONTCONFIG_FILE");
    }
    // Installs a font file into the folder, as a user copying it there would.
    bool Install(const char* file) {
        return QFile::copy(file, QDir(fonts).filePath(QFileInfo(file).fileName()));
    }

    QTemporaryDir dir;
    QString fonts;
    QByteArray saved;
    bool hadSaved = false;
};

using Lookup = std::function<std::shared_ptr<const FontFace>(FontLookup&)>;

TEST_F(PrivateFontFolder, FontInstalledAfterAFailedLookupIsFoundOnceCleared) {
    struct Case {
        const char* what;
        const char* file; // the font file installed
        Lookup lookup;
    };
    const Case cases[] = {
        {"a face for a request", LIBERATION_MONO,
         [](FontLookup& l) { return l.Resolve("Courier New", 400, false); }},
        {"a fallback face for a character", DROID_FALLBACK,
         [](FontLookup& l) { return l.ResolveFallback("Courier New", 400, false, U'中'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!QFile::exists(c.file)) GTEST_SKIP() << c.file << ": run scripts/install-deps.sh";
        QDir(fonts).removeRecursively();
        QDir().mkpath(fonts);
        OutputCaches caches;
        auto before = caches.Take();
        EXPECT_FALSE(c.lookup(before->fonts)) << "the folder is empty";

        ASSERT_TRUE(Install(c.file));
        // The answer stands for the generation that gave it...
        EXPECT_FALSE(c.lookup(before->fonts));
        EXPECT_FALSE(c.lookup(caches.Take()->fonts));

        // ...and is asked again after a reload.
        caches.Clear();
        auto found = c.lookup(caches.Take()->fonts);
        ASSERT_TRUE(found);
        EXPECT_EQ(QFileInfo(QString::fromStdString(found->Path())).canonicalPath(),
                  QFileInfo(fonts).canonicalFilePath());
        // A device still holding the old generation keeps printing with what it had.
        EXPECT_FALSE(c.lookup(before->fonts));
    }
}

} // namespace
} // namespace lpd
