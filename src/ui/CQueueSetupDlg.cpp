// "Printer Queue Configuration" and its buttons.
#include "ui/CQueueSetupDlg.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "output/FilePrinter.h"
#include "print/PrinterQuestions.h"
#include "print/TestPage.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"
#include "ui/CHelpWindow.h"
#include "ui/CPrintTypeDlg.h"
#include "ui/CPrinterDefDlg.h"
#include "ui/DialogSupport.h"
#include "ui_CQueueSetupDlg.h"

namespace lpd {

namespace {
constexpr const char* BOX_TITLE = "Varnix LPD";

constexpr const char* TEXT_TOO_LONG = "Please enter no more than %1 characters.";
constexpr const char* TEXT_NEW_NO_NAME =
    "First enter a new queue name in the box, before selecting button New Queue. ";
constexpr const char* TEXT_EXISTS = "A Print queue already exist with the given name";
constexpr const char* TEXT_BAD_NAME = "\"%1\" cannot be a queue name: %2.";
constexpr const char* TEXT_CANNOT_CREATE =
    "Cannot create the requested print queue. Either disk is full or this program has no "
    "access-right to the given directory.";
constexpr const char* TEXT_REMOVE_NO_NAME = "First select a queue to remove.";
constexpr const char* TEXT_CANNOT_REMOVE =
    "It was not possible to remove the Queue from the spool directory. Use Explorer to remove "
    "the given spool directory and  contents.";
constexpr const char* TEXT_REMOVED = "Printer Queue has been removed";
constexpr const char* TEXT_SETUP_NO_NAME = "First Select a printer queue to configure";
constexpr const char* TEXT_TEST_NO_NAME = "First select a print queue to use for the test page";
constexpr const char* TEXT_TEST_WRITTEN =
    "The test page has been written to %1\n\nFile > Open Output Folder shows the folder.";
constexpr const char* TEXT_TEST_NOT_WRITTEN =
    "The test page could not be written into the output folder (Settings > Server "
    "settings...).";
constexpr const char* TEXT_TEST_SENT =
    "A demo page has been send to the printer. Have a cup of coffee, and hereafter visit your "
    "printer's exit tray.";
} // namespace

CQueueSetupDlg::CQueueSetupDlg(QueueSetupServices& services, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CQueueSetupDlg>()), services_(services) {
    ui_->setupUi(this);
    const bool noQueue = services_.queues.Count() == 0;
    name_ = noQueue ? QString::fromLatin1(ANY_QUEUE) : QString();
    if (noQueue) {
        // The first queue: Enter creates the proposed one.
        ui_->okButton->setDefault(false);
        ui_->newQueueButton->setDefault(true);
    }
    FillList();
    WriteName();
    ui_->queueNameEdit->setFocus();
    ui_->queueNameEdit->selectAll();

    // The list behaves as the open list of a simple combo box: the line picked (with the
    // mouse, or Up and Down in the name) is the name; a double click also runs Setup...
    ui_->queueNameEdit->installEventFilter(this);
    connect(ui_->queueNameList, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty()) ui_->queueNameEdit->setText(t);
    });
    connect(ui_->queueNameList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) {
                ui_->queueNameEdit->setText(item->text());
                OnSetup();
            });
    connect(ui_->newQueueButton, &QPushButton::clicked, this, &CQueueSetupDlg::OnNewQueue);
    connect(ui_->removeQueueButton, &QPushButton::clicked, this, &CQueueSetupDlg::OnRemoveQueue);
    connect(ui_->setupButton, &QPushButton::clicked, this, &CQueueSetupDlg::OnSetup);
    connect(ui_->testPageButton, &QPushButton::clicked, this, &CQueueSetupDlg::OnTestPage);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_QUEUE_SETUP, this); });
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    FinishDialog(*this);
}

CQueueSetupDlg::~CQueueSetupDlg() = default;

bool CQueueSetupDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->queueNameEdit && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        QListWidget* list = ui_->queueNameList;
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && list->count() > 0) {
            int row = list->currentRow();
            row = row < 0 ? 0
                          : std::clamp(row + (key == Qt::Key_Down ? 1 : -1), 0, list->count() - 1);
            list->setCurrentRow(row);
            ui_->queueNameEdit->setText(list->item(row)->text());
            ui_->queueNameEdit->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CQueueSetupDlg::FillList() {
    ui_->queueNameList->clear();
    for (int i = 0; i < MAX_QUEUES; ++i) {
        const std::string& n = services_.queues.At(i).name;
        if (!n.empty()) ui_->queueNameList->addItem(QString::fromLocal8Bit(n));
    }
}

bool CQueueSetupDlg::ReadName() {
    QString text = ui_->queueNameEdit->text();
    if (text.size() > QUEUE_NAME_MAX_CHARS) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(BOX_TITLE),
                        QString::fromLatin1(TEXT_TOO_LONG).arg(QUEUE_NAME_MAX_CHARS),
                        QMessageBox::Ok, this);
        box.exec();
        ui_->queueNameEdit->setFocus();
        ui_->queueNameEdit->selectAll();
        return false;
    }
    name_ = text;
    return true;
}

void CQueueSetupDlg::WriteName() {
    if (ui_->queueNameEdit->text() != name_) ui_->queueNameEdit->setText(name_);
}

std::string CQueueSetupDlg::NameBytes() const {
    return name_.toLocal8Bit().toStdString();
}

void CQueueSetupDlg::Warn(const char* text) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(BOX_TITLE), QString::fromLatin1(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void CQueueSetupDlg::Inform(const char* text) {
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(BOX_TITLE),
                    QString::fromLatin1(text), QMessageBox::Ok, this);
    box.exec();
}

void CQueueSetupDlg::OnNewQueue() {
    if (!ReadName()) return;
    std::string name = NormaliseQueueName(NameBytes());
    name_ = QString::fromLocal8Bit(name);
    WriteName();
    if (name.empty()) return Warn(TEXT_NEW_NO_NAME);
    // The rule the server's queue scan keeps: a folder it would not serve is no queue.
    if (const char* problem = QueueNameProblem(name)) {
        QString shown = name_;
        for (QChar& c : shown)
            if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char('?');
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(BOX_TITLE),
                        QString::fromLatin1(TEXT_BAD_NAME).arg(shown, QString::fromLatin1(problem)),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    switch (MakeQueueDirectory(services_.settings.spooldir, name)) {
    case MakeQueueResult::Made:
        break;
    case MakeQueueResult::Exists:
        return Warn(TEXT_EXISTS);
    case MakeQueueResult::CannotMake:
        return Warn(TEXT_CANNOT_CREATE);
    }
    // With 20 queues the folder stays; the next start's scan finds it.
    if (!services_.queues.Add(name, QueueState::Online)) return;
    ui_->queueNameList->addItem(name_);
    // From now on Enter closes the dialog.
    ui_->newQueueButton->setDefault(false);
    ui_->okButton->setDefault(true);

    CPrintTypeDlg type(this);
    const int scsEbcdic = type.exec() == QDialog::Accepted ? 1 : 0;
    // The new queue's printer is the spooler's first (normally its default): asked off
    // this thread. Its files are written when the answer comes, even if the dialog has
    // been closed meanwhile; the printer definition opens only in a dialog still open.
    QueueConfig& config = services_.config;
    Settings& settings = services_.settings;
    std::function<void()> refresh = services_.refreshViews;
    QPointer<CQueueSetupDlg> self(this);
    PrintSpooler& spooler = services_.spooler;
    services_.questions.Ask(nullptr, [=, &config, &settings, &spooler] {
        std::vector<std::string> printers = spooler.EnumPrinters(true);
        const std::string printer = printers.empty() ? std::string() : printers.front();
        return [=, &config, &settings] {
            config = NewQueueDefaults(printer);
            config.scsEbcdic = scsEbcdic;
            WriteNewQueueFiles(config, settings, name);
            if (refresh) refresh();
            if (self) self->SetupQueue(name);
        };
    });
}

void CQueueSetupDlg::OnRemoveQueue() {
    if (!ReadName()) return;
    std::string name = NameBytes();
    if (name.empty()) return Warn(TEXT_REMOVE_NO_NAME);
    if (!RemoveQueueDirectory(services_.settings.spooldir, name)) return Warn(TEXT_CANNOT_REMOVE);
    // The table drops the queue at once (the rest move up, no gap), so no lookup or
    // job row sees it any more, and the list follows the table.
    services_.queues.Remove(name);
    if (services_.refreshViews) services_.refreshViews();
    Inform(TEXT_REMOVED);
    const QList<QListWidgetItem*> lines = ui_->queueNameList->findItems(name_, Qt::MatchExactly);
    for (QListWidgetItem* line : lines)
        delete line;
    name_.clear();
    WriteName();
}

void CQueueSetupDlg::OnSetup() {
    if (!ReadName()) return;
    std::string name = NameBytes();
    if (name.empty() || !IsPlainName(name)) return Warn(TEXT_SETUP_NO_NAME);
    SetupQueue(name);
}

void CQueueSetupDlg::SetupQueue(const std::string& name) {
    name_ = QString::fromLocal8Bit(name);
    QueueConfig& config = services_.config;
    LoadQueueConfig(config, services_.settings, name);
    CPrinterDefDlg dlg(config, services_.spooler, services_.devices, services_.questions, this);
    connect(&dlg, &CPrinterDefDlg::helpRequested, &dlg, [&dlg](int id) { ShowHelp(id, &dlg); });
    if (dlg.exec() == QDialog::Accepted) SaveQueueConfig(config, services_.settings, name);
    WriteName();
}

void CQueueSetupDlg::OnTestPage() {
    if (!ReadName()) return;
    std::string name = NameBytes();
    if (name.empty() || !IsPlainName(name)) return Warn(TEXT_TEST_NO_NAME);
    QueueConfig& config = services_.config;
    LoadQueueConfig(config, services_.settings, name);
    if (config.printerName.empty()) return;
    // Printed off this thread; the message comes when the page has been sent.
    sendingTestPage_ = true;
    ui_->testPageButton->setEnabled(false);
    const QueueConfig page = config;
    PrintSpooler& spooler = services_.spooler;
    PageDeviceFactory& devices = services_.devices;
    const WrittenDocuments* written = services_.written;
    services_.questions.Ask(this, [this, page, &spooler, &devices, written] {
        const uint64_t before = written ? written->Count() : 0;
        std::vector<TestPageMessage> said = PrintTestPage(page, spooler, devices);
        // The built-in printer has no exit tray: the page is a file, and the box names it.
        const bool builtin = page.printerName == BUILTIN_PRINTER_NAME && written;
        const bool done = builtin && written->Count() != before;
        const std::string file = done ? written->Last() : std::string();
        return [this, said, builtin, done, file] {
            sendingTestPage_ = false;
            ui_->testPageButton->setEnabled(true);
            for (const TestPageMessage& m : said) {
                QMessageBox box(m.icon == MessageIcon::Information ? QMessageBox::Information
                                                                   : QMessageBox::Warning,
                                QString::fromLatin1(BOX_TITLE), QString::fromStdString(m.text),
                                QMessageBox::Ok, this);
                box.exec();
            }
            if (!builtin) return Inform(TEXT_TEST_SENT);
            QMessageBox box(done ? QMessageBox::Information : QMessageBox::Warning,
                            QString::fromLatin1(BOX_TITLE),
                            done ? QString::fromLatin1(TEXT_TEST_WRITTEN)
                                       .arg(QString::fromLocal8Bit(file.c_str()))
                                 : QString::fromLatin1(TEXT_TEST_NOT_WRITTEN),
                            QMessageBox::Ok, this);
            box.exec();
        };
    });
    WriteName();
}

void CQueueSetupDlg::accept() {
    // OK reads the name first, as every other button does: too long a name keeps the
    // dialog open with the platform's message.
    if (!ReadName()) return;
    QDialog::accept();
}

void ShowQueueSetup(QueueSetupServices& services, QWidget* parent) {
    CQueueSetupDlg dlg(services, parent);
    dlg.exec();
}

} // namespace lpd
