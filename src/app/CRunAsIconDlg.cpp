// The first-run question.
#include "app/CRunAsIconDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "spool/Settings.h"
#include "ui/DialogSupport.h"

namespace lpd {

CRunAsIconDlg::CRunAsIconDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CRunAsIconDlg"));
    setWindowTitle(QStringLiteral("Run as an icon?"));
    struct Text {
        const char* name;
        const char* text;
    } const texts[] = {
        {"choiceText",
         "Varnix W32 LPD can start as a normal window or as a program running in the tray "
         "( icons to the right of your Windows 95 taskbar ) "},
        {"adviceText",
         "If LPD is loaded from the startup-menu, it must be recommended to run the program "
         "as an icon, as to keep the number of windows to a minimum."},
        {"laterText",
         "It is possible later to change this choice, selection option :menu - view - icon"},
    };
    auto* layout = new QVBoxLayout(this);
    for (const Text& t : texts) {
        auto* label = new QLabel(QString::fromLatin1(t.text), this);
        label->setObjectName(QString::fromLatin1(t.name));
        SetControlId(*label, IDC_STATIC);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* asIcon = new QPushButton(QStringLiteral("Start as an &icon in the tray"), this);
    asIcon->setObjectName(QStringLiteral("iconButton"));
    SetControlId(*asIcon, IDC_OK);
    asIcon->setDefault(true);
    auto* asWindow = new QPushButton(QStringLiteral("Start as a &window"), this);
    asWindow->setObjectName(QStringLiteral("windowButton"));
    SetControlId(*asWindow, IDC_CANCEL);
    connect(asIcon, &QPushButton::clicked, this, &QDialog::accept);
    connect(asWindow, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(asIcon);
    row->addWidget(asWindow);
    layout->addLayout(row);
    setMinimumWidth(420);
    FinishDialog(*this);
}

int AskRunAsIcon(Settings& settings, QWidget* parent) {
    CRunAsIconDlg dlg(parent);
    settings.iconrun = dlg.exec() == QDialog::Accepted ? 1 : 0;
    return settings.iconrun;
}

} // namespace lpd
