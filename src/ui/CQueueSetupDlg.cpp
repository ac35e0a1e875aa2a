// "Printer Queue Configuration" and its buttons.
#include "ui/CQueueSetupDlg.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "platform/FilePrinter.h"
#include "print/PrintScheduler.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"
#include "ui/CHelpWindow.h"
#include "ui/CPrintTypeDlg.h"
#include "ui/CPrinterDefDlg.h"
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
        ui_->idOK->setDefault(false);
        ui_->id1065->setDefault(true);
    }
    FillList();
    WriteName();
    ui_->id1072->setFocus();
    ui_->id1072->selectAll();

    // The list behaves as the open list of a simple combo box: the line picked (with the
    // mouse, or Up and Down in the name) is the name; a double click also runs Setup...
    ui_->id1072->installEventFilter(this);
    connect(ui_->id1072list, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty()) ui_->id1072->setText(t);
    });
    connect(ui_->id1072list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        ui_->id1072->setText(item->text());
        OnSetup();
    });
    connect(ui_->id1065, &QPushButton::clicked, this, &CQueueSetupDlg::OnNewQueue);
    connect(ui_->id1066, &QPushButton::clicked, this, &CQueueSetupDlg::OnRemoveQueue);
    connect(ui_->id1067, &QPushButton::clicked, this, &CQueueSetupDlg::OnSetup);
    connect(ui_->id1068, &QPushButton::clicked, this, &CQueueSetupDlg::OnTestPage);
    connect(ui_->id1045, &QPushButton::clicked, this, [this] { ShowHelp(HELP_QUEUE_SETUP, this); });
    connect(ui_->idOK, &QPushButton::clicked, this, &QDialog::accept);
}

CQueueSetupDlg::~CQueueSetupDlg() = default;

bool CQueueSetupDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->id1072 && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        QListWidget* list = ui_->id1072list;
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && list->count() > 0) {
            int row = list->currentRow();
            row = row < 0 ? 0
                          : std::clamp(row + (key == Qt::Key_Down ? 1 : -1), 0, list->count() - 1);
            list->setCurrentRow(row);
            ui_->id1072->setText(list->item(row)->text());
            ui_->id1072->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CQueueSetupDlg::FillList() {
    ui_->id1072list->clear();
    for (int i = 0; i < MAX_QUEUES; ++i) {
        const std::string& n = services_.queues.At(i).name;
        if (!n.empty()) ui_->id1072list->addItem(QString::fromLocal8Bit(n));
    }
}

bool CQueueSetupDlg::ReadName() {
    QString text = ui_->id1072->text();
    if (text.size() > QUEUE_NAME_MAX_CHARS) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(BOX_TITLE),
                        QString::fromLatin1(TEXT_TOO_LONG).arg(QUEUE_NAME_MAX_CHARS),
                        QMessageBox::Ok, this);
        box.exec();
        ui_->id1072->setFocus();
        ui_->id1072->selectAll();
        return false;
    }
    name_ = text;
    return true;
}

void CQueueSetupDlg::WriteName() {
    if (ui_->id1072->text() != name_) ui_->id1072->setText(name_);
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
    case MakeQueueResult::Made: break;
    case MakeQueueResult::Exists: return Warn(TEXT_EXISTS);
    case MakeQueueResult::CannotMake: return Warn(TEXT_CANNOT_CREATE);
    }
    // With 20 queues the folder stays; the next start's scan finds it.
    if (!services_.queues.Add(name, QueueState::Online)) return;
    ui_->id1072list->addItem(name_);
    // From now on Enter closes the dialog.
    ui_->id1065->setDefault(false);
    ui_->idOK->setDefault(true);

    std::vector<std::string> printers = services_.spooler.EnumPrinters(true);
    QueueConfig& config = services_.config;
    config = NewQueueDefaults(printers.empty() ? std::string() : printers.front());
    CPrintTypeDlg type(this);
    config.scsEbcdic = type.exec() == QDialog::Accepted ? 1 : 0;
    WriteNewQueueFiles(config, services_.settings, name);
    if (services_.refreshViews) services_.refreshViews();
    OnSetup();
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
    const QList<QListWidgetItem*> lines = ui_->id1072list->findItems(name_, Qt::MatchExactly);
    for (QListWidgetItem* line : lines)
        delete line;
    name_.clear();
    WriteName();
}

void CQueueSetupDlg::OnSetup() {
    if (!ReadName()) return;
    std::string name = NameBytes();
    if (name.empty() || !IsPlainName(name)) return Warn(TEXT_SETUP_NO_NAME);
    QueueConfig& config = services_.config;
    LoadQueueConfig(config, services_.settings, name);
    CPrinterDefDlg dlg(config, services_.spooler, services_.devices, this);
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
    const uint64_t written = services_.written ? services_.written->Count() : 0;
    if (config.rawMode)
        services_.scheduler.Raw().PrintRawJob(TEST_PAGE_SLOT);
    else
        services_.scheduler.Page().PrintFormattedJob(TEST_PAGE_SLOT);
    if (config.printerName == BUILTIN_PRINTER_NAME && services_.written) {
        // The built-in printer has no exit tray: the page is a file, and the box names it.
        const bool done = services_.written->Count() != written;
        QMessageBox box(done ? QMessageBox::Information : QMessageBox::Warning,
                        QString::fromLatin1(BOX_TITLE),
                        done ? QString::fromLatin1(TEXT_TEST_WRITTEN)
                                   .arg(QString::fromLocal8Bit(services_.written->Last().c_str()))
                             : QString::fromLatin1(TEXT_TEST_NOT_WRITTEN),
                        QMessageBox::Ok, this);
        box.exec();
    } else {
        Inform(TEXT_TEST_SENT);
    }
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
