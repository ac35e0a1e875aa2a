// Writing a few values into an INI settings file that people also edit by hand. QSettings
// writes a file anew from what it has read: comments, blank lines and the order of the
// keys are lost. Here only the lines of the keys written change; everything else in the
// file stays byte for byte, and what QSettings reads from the result is what it would
// have read had it written the values itself.
#pragma once

#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

namespace lpd {

using IniValues = std::vector<std::pair<QString, QVariant>>;

// Writes `values` as top-level keys (QSettings' "General" section) of `fileName`: a key's
// line is replaced where it stands (its last line, the one QSettings reads), a new key
// goes after the last top-level line. A new file (and its folder) is made. The file is
// replaced as a whole (no reader sees half of it) under QSettings' own lock. False when
// it cannot be written; nothing is written when `values` is empty.
bool MergeIniValues(const QString& fileName, const IniValues& values);

} // namespace lpd
