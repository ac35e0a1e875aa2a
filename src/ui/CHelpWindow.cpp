// The help window.
#include "ui/CHelpWindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace lpd {

const char* const HELP_DOCUMENT_URL = "qrc:/help/lpd.html";

namespace {
constexpr const char* HELP_RESOURCE = ":/help/lpd.html";
constexpr const char* CONTENTS_ANCHOR = "contents";
constexpr int HELP_WIDTH = 640; // a readable column of text at the usual font sizes
constexpr int HELP_HEIGHT = 560;

QPointer<CHelpWindow>& TheWindow() {
    static QPointer<CHelpWindow> window;
    return window;
}

const QByteArray& DocumentText() {
    static const QByteArray text = [] {
        QFile f(QString::fromLatin1(HELP_RESOURCE));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return text;
}
} // namespace

CHelpWindow::CHelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("CHelpWindow"));
    setWindowTitle(QStringLiteral("Varnix W32 LPD Help"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    contents_ = new QPushButton(QStringLiteral("&Contents"), this);
    contents_->setObjectName(QStringLiteral("helpContents"));
    back_ = new QPushButton(QStringLiteral("&Back"), this);
    back_->setObjectName(QStringLiteral("helpBack"));
    back_->setEnabled(false);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("helpClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents_);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_, 1);

    connect(contents_, &QPushButton::clicked, this, [this] { ShowContext(HELP_CONTENTS); });
    connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        anchor_ = url.fragment().isEmpty() ? CONTENTS_ANCHOR : url.fragment();
    });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    resize(HELP_WIDTH, HELP_HEIGHT);
}

CHelpWindow::~CHelpWindow() = default;

bool CHelpWindow::HasSection(int contextId) {
    if (contextId <= 0) return false;
    return DocumentText().contains(QStringLiteral("id=\"h%1\"").arg(contextId).toLatin1());
}

void CHelpWindow::ShowContext(int contextId) {
    QString anchor = HasSection(contextId) ? QStringLiteral("h%1").arg(contextId)
                                           : QString::fromLatin1(CONTENTS_ANCHOR);
    QUrl url(QString::fromLatin1(HELP_DOCUMENT_URL));
    url.setFragment(anchor);
    if (browser_->source().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment) &&
        browser_->source().fragment() == anchor)
        browser_->scrollToAnchor(anchor); // the same section again: back to its start
    else
        browser_->setSource(url);
    anchor_ = anchor;
}

CHelpWindow* CHelpWindow::Instance() {
    return TheWindow().data();
}

void ShowHelp(int contextId, QWidget* parent) {
    // The window belongs to the window that asked: above a modal dialog, only the
    // dialog's own windows take input.
    QWidget* owner = parent ? parent->window() : nullptr;
    QPointer<CHelpWindow>& window = TheWindow();
    if (!window) {
        window = new CHelpWindow(owner);
    } else if (window->parentWidget() != owner) {
        QRect where = window->geometry();
        window->setParent(owner, Qt::Window);
        window->setGeometry(where);
    }
    window->ShowContext(contextId);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace lpd
