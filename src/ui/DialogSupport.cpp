// What every dialog does once its controls exist.
#include "ui/DialogSupport.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>

namespace lpd {

namespace {

// Fixes the dialog's size when it first shows, after the layout has sized it and
// before the window is mapped, so the window manager sees a window that cannot be
// resized (and so offers no maximise button). Later shows keep that size.
class FixSizeOnShow : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = static_cast<QWidget*>(watched);
            dialog->setFixedSize(dialog->size());
            dialog->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void SetControlId(QWidget& control, int id) {
    control.setProperty(CONTROL_ID_PROPERTY, id);
}

QString LabelName(const QString& text) {
    QString name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) name += text[++i];
            continue;
        }
        name += text[i];
    }
    name = name.trimmed();
    while (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

void FinishDialog(QDialog& dialog) {
    Qt::WindowFlags flags = dialog.windowFlags();
    flags &= ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint |
               Qt::WindowContextHelpButtonHint);
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    dialog.setWindowFlags(flags);
    dialog.installEventFilter(new FixSizeOnShow(&dialog));

    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        QWidget* field = label->buddy();
        if (field && field->accessibleName().isEmpty())
            field->setAccessibleName(LabelName(label->text()));
    }
}

} // namespace lpd
