// Font files registered with Qt's font database.
#include "output/QtFontFamilies.h"

#include <QFontDatabase>
#include <QStringList>

namespace lpd {

QString QtFontFamilies::FamilyOfFile(const QString& path) {
    // Held from lookup to insert, so two threads asking for the same path cannot both register it.
    std::lock_guard lock(fontconfig_);
    auto it = families_.constFind(path);
    if (it != families_.constEnd()) return *it;
    QStringList names =
        QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
    // A failed registration is stored as an empty name, so later calls return that without trying
    // the file again.
    return *families_.insert(path, names.isEmpty() ? QString() : names.first());
}

} // namespace lpd
