// Finding a dialog's control by its dialog id: the controlId property each control
// carries beside its object name.
//
//   auto* ok = lpdtest::ById<QPushButton>(&dlg, lpd::IDC_OK);
//   EXPECT_EQ(lpdtest::Shown(ok->text()), "OK");
#pragma once

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include "ui/DialogSupport.h"

namespace lpdtest {

// The one control of type T below `root` whose controlId is `id`; a test failure (and
// null) when there is none, or more than one.
template <class T = QWidget> T* ById(QWidget* root, int id) {
    T* found = nullptr;
    int count = 0;
    for (T* w : root->findChildren<T*>()) {
        const QVariant v = w->property(lpd::CONTROL_ID_PROPERTY);
        if (v.isValid() && v.toInt() == id) {
            found = w;
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << "controls with id " << id << " under "
                        << root->objectName().toStdString();
    return count == 1 ? found : nullptr;
}

// A control's text as it is shown: without its mnemonic marker ("&Browse" shows "Browse").
inline QString Shown(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

} // namespace lpdtest
