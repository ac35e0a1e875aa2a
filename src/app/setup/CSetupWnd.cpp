// The setup window and the pages behind the setup driver.
#include "app/setup/CSetupWnd.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "app/BoxMessageSink.h"
#include "app/setup/CFarewellDlg.h"
#include "app/setup/CInstallDoneDlg.h"
#include "app/setup/COverwriteDlg.h"
#include "app/setup/CStartInstallDlg.h"
#include "app/setup/CUninstallDlg.h"
#include "app/setup/CWelcomeDlg.h"
#include "app/setup/DetachedProcess.h"
#include "app/setup/PortRight.h"
#include "app/setup/SetupDriver.h"
#include "ui/ProgramStart.h"

namespace lpd {

namespace {

// Every box's text also goes to standard error, as the server's do.
void Log(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "setup: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Processes that cannot be started are told in a box naming the program and why, over
// the page that started them (the folder window, "View README file", the server).
class ReportingStarter final : public ProcessStarter {
  public:
    explicit ReportingStarter(ProcessStarter& inner) : inner_(inner) {}
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory) override {
        if (inner_.Start(program, arguments, workingDirectory)) return true;
        const int error = errno;
        const QString text = QString::fromLocal8Bit(
            CannotStartText(program, arguments.value(0), error == ECHILD ? 0 : error).c_str());
        Log(text);
        QWidget* over = QApplication::activeModalWidget();
        if (!over) over = QApplication::activeWindow();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Setup"), text, QMessageBox::Ok, over);
        box.exec();
        return false;
    }

  private:
    ProcessStarter& inner_;
};

// The pages as modal dialogs over the setup window.
class WindowPages final : public SetupPages {
  public:
    WindowPages(QWidget& window, ProcessStarter& processes)
        : window_(window), processes_(processes) {
        messages_.SetParent(&window);
    }
    bool Welcome() override {
        CWelcomeDlg page(&window_);
        return page.exec() == QDialog::Accepted;
    }
    bool StartInstallation(StartInstallFields& fields) override {
        CStartInstallDlg page(fields, messages_, &window_);
        return page.exec() == QDialog::Accepted;
    }
    OverwriteAnswer Overwrite(const QString& existingFile) override {
        COverwriteDlg page(existingFile, &window_);
        page.exec();
        return page.Answer();
    }
    void InstallationCompleted(const QString& readme) override {
        CInstallDoneDlg page(readme, processes_, &window_);
        page.exec();
    }
    bool Uninstallation(QString& homeDir) override {
        CUninstallDlg page(homeDir, messages_, &window_);
        return page.exec() == QDialog::Accepted;
    }
    void Farewell() override {
        CFarewellDlg page(&window_);
        page.exec();
    }
    void Error(const QString& text) override {
        Log(text);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                        &window_);
        box.exec();
    }
    void Message(const QString& text) override {
        Log(text);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Setup"), text, QMessageBox::Ok,
                        &window_);
        box.exec();
    }
    bool Question(const QString& text) override {
        Log(text);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Setup"), text,
                        QMessageBox::Yes | QMessageBox::No, &window_);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    }

  private:
    QWidget& window_;
    ProcessStarter& processes_;
    BoxMessageSink messages_;
};

} // namespace

CSetupWnd::CSetupWnd(std::function<void(CSetupWnd&)> driver, QWidget* parent)
    : QWidget(parent), driver_(std::move(driver)) {
    setObjectName(QStringLiteral("CSetupWnd"));
    setWindowTitle(QStringLiteral("Setup"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
}

QColor CSetupWnd::RowColour(int y, int height) {
    const int step = height > 0 ? (GRADIENT_STEPS - 1) * y / height : 0;
    return QColor(0, 0, 255 - 4 * step);
}

void CSetupWnd::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    const int h = height();
    for (int y = area.top(); y <= area.bottom(); ++y)
        painter.fillRect(QRect(area.left(), y, area.width(), 1), RowColour(y, h));

    QFont title(QStringLiteral("Times New Roman"));
    title.setStyleHint(QFont::Serif);
    title.setPixelSize(logicalDpiY() / 3); // a 24-point character height
    title.setBold(true);
    title.setItalic(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRect(TITLE_X, TITLE_Y, width() - TITLE_X, h - TITLE_Y),
                     Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Varnix W32 LPD"));
    painter.end();

    if (setupPending_) {
        setupPending_ = false;
        // The pages run their own modal loops: they start once this paint has ended.
        QTimer::singleShot(0, this, &CSetupWnd::RunDriver);
    }
}

void CSetupWnd::RunDriver() {
    if (driver_) driver_(*this);
    close();
}

int RunSetupMode(bool uninstallMode) {
    DetachedProcessStarter detached;
    ReportingStarter processes(detached);
    SystemPortRight portRight;
    SetupContext context;
    context.portRight = &portRight;
    context.places = SetupPlaces::FromEnvironment();
    // The listed files lie beside the program, wherever it was started from.
    context.distDir = QCoreApplication::applicationDirPath();
    context.programFile = QCoreApplication::applicationFilePath();
    QFile icon(QStringLiteral(":/icons/lpd.svg"));
    if (icon.open(QIODevice::ReadOnly)) context.iconSvg = icon.readAll();
    context.processes = &processes;

    CSetupWnd window([&](CSetupWnd& w) {
        WindowPages pages(w, processes);
        context.pages = &pages;
        RunSetup(uninstallMode, context);
        context.pages = nullptr;
    });
    QApplication::setQuitOnLastWindowClosed(true);
    window.showMaximized();
    return QApplication::exec();
}

} // namespace lpd
