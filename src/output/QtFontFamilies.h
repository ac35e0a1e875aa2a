// The family Qt's font database gave each font file the Qt page device registered
// there, by path, for one generation of the output caches. Qt's PDF engine embeds only
// fonts of its database, so the device draws with the file fontconfig chose, registered
// there once; the next generation registers the file again, so a font file replaced in
// place is read anew.
#pragma once

#include <QHash>
#include <QString>
#include <mutex>

namespace lpd {

class QtFontFamilies {
  public:
    // `fontconfig`: the lock of the font lookups (FontLookup). Registering a file adds it
    // to fontconfig's application fonts, so it happens under that lock too (the font
    // database itself locks only against Qt's own lookups).
    explicit QtFontFamilies(std::mutex& fontconfig) : fontconfig_(fontconfig) {}
    QtFontFamilies(const QtFontFamilies&) = delete;
    QtFontFamilies& operator=(const QtFontFamilies&) = delete;

    // The family of the font file at `path`, registered at the first call; empty when
    // Qt cannot read it. Devices print on the print worker and on the UI thread (test
    // pages): any thread.
    QString FamilyOfFile(const QString& path);

  private:
    std::mutex& fontconfig_;
    QHash<QString, QString> families_;
};

} // namespace lpd
