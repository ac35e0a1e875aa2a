// The About box.
#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/CFlameCtrl.h"
#include "ui/DialogSupport.h"

namespace lpd {

namespace {
constexpr int LOGO_SIZE = 48;   // logo bitmap 138 is 48 by 48
constexpr int FLAME_WIDTH = 82; // the flame frame below the logo
constexpr int FLAME_HEIGHT = 63;
constexpr int FLAME_CONTROL_ID = 1040;
constexpr int LOGO_CONTROL_ID = 1041;
constexpr int VERSION_CONTROL_ID = 1003;
} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Varnix W32 LPD"));

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    SetControlId(*logo, LOGO_CONTROL_ID);
    logo->setPixmap(QIcon(QStringLiteral(":/icons/lpd.svg")).pixmap(LOGO_SIZE, LOGO_SIZE));
    logo->setFixedSize(LOGO_SIZE, LOGO_SIZE);

    // The flame sits in a sunken frame below the logo.
    auto* flameFrame = new QFrame(this);
    flameFrame->setObjectName(QStringLiteral("flameFrame"));
    SetControlId(*flameFrame, IDC_STATIC);
    flame_ = new CFlameCtrl(flameFrame);
    flame_->setObjectName(QStringLiteral("flame"));
    SetControlId(*flame_, FLAME_CONTROL_ID);
    flame_->setFixedSize(FLAME_WIDTH, FLAME_HEIGHT);
    auto* flameLayout = new QVBoxLayout(flameFrame);
    flameLayout->addWidget(flame_);
    FrameFlame(*flameFrame);
    animation_ = new FlameAnimation(*flame_, this);

    auto* name = new QLabel(QStringLiteral("Varnix W32 LPD"), this);
    name->setObjectName(QStringLiteral("name"));
    SetControlId(*name, IDC_STATIC);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.25);
    name->setFont(f);

    version_ = new QLineEdit(this);
    version_->setObjectName(QStringLiteral("version"));
    SetControlId(*version_, VERSION_CONTROL_ID);
    version_->setAccessibleName(QStringLiteral("Version"));
    version_->setReadOnly(true);
    version_->setFrame(false);
    version_->setFocusPolicy(Qt::NoFocus);
    version_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // A frameless line edit insets its text by two pixels; the labels follow suit.
    name->setContentsMargins(2, 0, 0, 0);

    auto* what = new QLabel(QStringLiteral("LPD print server (RFC 1179)"), this);
    what->setObjectName(QStringLiteral("description"));
    SetControlId(*what, IDC_STATIC);
    what->setContentsMargins(2, 0, 0, 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    SetControlId(*buttons->button(QDialogButtonBox::Ok), IDC_OK);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(16);
    grid->addWidget(logo, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(flameFrame, 1, 0, 2, 1, Qt::AlignHCenter | Qt::AlignBottom);
    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(version_);
    texts->addWidget(what);
    texts->addStretch(1);
    grid->addLayout(texts, 0, 1, 2, 1);
    grid->addWidget(buttons, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    grid->setColumnStretch(1, 1);
    setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
    FinishDialog(*this);
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::SetVersionText(const QString& text) {
    version_->setText(text);
}
QString CAboutDlg::VersionText() const {
    return version_->text();
}

void CAboutDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!animation_->Running()) animation_->Begin();
}

void CAboutDlg::hideEvent(QHideEvent* event) {
    animation_->End();
    QDialog::hideEvent(event);
}

void ShowAboutBox(QWidget* parent) {
    CAboutDlg dlg(parent);
    dlg.SetVersionText(QStringLiteral("Version 1.0"));
    dlg.exec();
}

} // namespace lpd
