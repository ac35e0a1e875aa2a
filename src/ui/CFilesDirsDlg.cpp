// "Select Files and Directories".
#include "ui/CFilesDirsDlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListWidget>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <sys/stat.h>

#include "os/MessageSink.h"
#include "spool/Settings.h"
#include "spool/Strings.h"
#include "ui/CHelpWindow.h"
#include "ui/DialogSupport.h"
#include "ui/FieldLimits.h"
#include "ui_CFilesDirsDlg.h"

namespace lpd {

const MappingCountry MAPPING_COUNTRY_LIST[MAPPING_COUNTRIES] = {
    {"US", "map"},
    {"Italy", "ita"},
    {"Austria/Germany", "ger"},
    {"Spain", "spa"},
    {"French", "fr"},
    {"United Kingdom", "uk"},
    {"Finland/Sweden", "fin"},
    {"Danish/Norway", "dk"},
    {"Iceland", "ice"},
    {"Russian", "rus"},
};

namespace {

const char* const MAPPING_STEM = "ebcdic52.";
const char* const PROGRAM_FILTER = "Program files (*)";
const char* const ALL_FILES_FILTER = "All files (*)";

// The program picker's "Program files": directories, and files the user may run.
class ExecutableFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetProgramsOnly(bool on) {
        programsOnly_ = on;
        invalidateFilter();
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!programsOnly_) return true;
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files) return true;
        QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

  private:
    bool programsOnly_ = true;
};

std::string Local(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

QString FromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s);
}

} // namespace

QString CountryMappingFile(const QString& current, int position) {
    if (position < 0 || position >= MAPPING_COUNTRIES) return current;
    const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
    QString name = slash < 0 ? QString() : current.left(slash + 1);
    return name + QLatin1String(MAPPING_STEM) +
           QLatin1String(MAPPING_COUNTRY_LIST[position].extension);
}

CFilesDirsDlg::CFilesDirsDlg(Settings& settings, EbcdicTable& ebcdicToAscii, MessageSink& messages,
                             QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CFilesDirsDlg>()), settings_(settings),
      ebcdicToAscii_(ebcdicToAscii), messages_(messages) {
    ui_->setupUi(this);
    spoolDir_ = FromLocal(settings_.spooldir);
    viewer_ = FromLocal(settings_.editor);
    mappingFile_ = FromLocal(settings_.ebcdic_name);
    if (firstFill_) {
        for (const MappingCountry& c : MAPPING_COUNTRY_LIST)
            ui_->countryList->addItem(QString::fromLatin1(c.text));
        firstFill_ = false;
    }
    // Tall enough for all ten countries, wide enough for the longest.
    ui_->countryList->setFixedHeight(MAPPING_COUNTRIES * ui_->countryList->sizeHintForRow(0) +
                                     2 * ui_->countryList->frameWidth());
    ui_->countryList->setMaximumWidth(
        ui_->countryList->sizeHintForColumn(0) + 4 * ui_->countryList->frameWidth() +
        ui_->countryList->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    ui_->spoolDirEdit->setMinimumWidth(ui_->spoolDirEdit->fontMetrics().averageCharWidth() * 48);
    ShowValues();

    connect(ui_->okButton, &QPushButton::clicked, this, &CFilesDirsDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &CFilesDirsDlg::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_FILES_DIRECTORIES, this); });
    connect(ui_->spoolDirBrowseButton, &QPushButton::clicked, this, &CFilesDirsDlg::BrowseSpoolDir);
    connect(ui_->viewerBrowseButton, &QPushButton::clicked, this, &CFilesDirsDlg::BrowseViewer);
    // A country is chosen when the user selects it (a click, the arrow keys, Space): the
    // focus coming to the list makes its first line current without selecting it, and
    // is no choice.
    connect(ui_->countryList, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = ui_->countryList->selectedItems();
        if (!chosen.isEmpty()) CountryChosen(ui_->countryList->row(chosen.first()));
    });
    FinishDialog(*this);
}

CFilesDirsDlg::~CFilesDirsDlg() = default;

void CFilesDirsDlg::ShowValues() {
    ui_->spoolDirEdit->setText(spoolDir_);
    ui_->viewerEdit->setText(viewer_);
    ui_->mappingFileEdit->setText(mappingFile_);
}

bool CFilesDirsDlg::ChooseDirectory(QString& path) {
    QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Directory"),
                                                       spoolDir_, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    path = chosen;
    return true;
}

bool CFilesDirsDlg::ChooseProgram(QString& path) {
    QFileDialog picker(this);
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::ExistingFile);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    picker.setNameFilters(
        {QString::fromLatin1(PROGRAM_FILTER), QString::fromLatin1(ALL_FILES_FILTER)});
    auto* filter = new ExecutableFilter(&picker);
    picker.setProxyModel(filter);
    connect(&picker, &QFileDialog::filterSelected, filter, [filter](const QString& chosen) {
        filter->SetProgramsOnly(chosen == QLatin1String(PROGRAM_FILTER));
    });
    QFileInfo current(viewer_);
    if (current.isAbsolute() && current.dir().exists()) {
        picker.setDirectory(current.dir());
        if (current.exists()) picker.selectFile(current.fileName());
    }
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return false;
    path = QFileInfo(picker.selectedFiles().first()).absoluteFilePath();
    return true;
}

void CFilesDirsDlg::BrowseSpoolDir() {
    QString chosen;
    if (ChooseDirectory(chosen)) {
        chosen = QFileInfo(chosen).absoluteFilePath();
        // A path that names the directory as "dir/." is shown as the directory itself.
        if (chosen.endsWith(QLatin1String("/."))) chosen.chop(2);
        if (chosen.isEmpty()) chosen = QStringLiteral("/");
        spoolDir_ = chosen;
    }
    ShowValues();
}

void CFilesDirsDlg::BrowseViewer() {
    QString chosen;
    if (ChooseProgram(chosen)) viewer_ = chosen;
    ShowValues();
}

void CFilesDirsDlg::CountryChosen(int position) {
    if (position < 0) return;
    mappingFile_ = CountryMappingFile(mappingFile_, position);
    ShowValues();
}

void CFilesDirsDlg::accept() {
    if (!CheckMaxChars(ui_->spoolDirEdit, SPOOL_DIR_MAX_CHARS, messages_)) return;
    if (!CheckMaxChars(ui_->viewerEdit, VIEWER_MAX_CHARS, messages_)) return;
    spoolDir_ = ui_->spoolDirEdit->text();
    viewer_ = ui_->viewerEdit->text();
    mappingFile_ = ui_->mappingFileEdit->text();

    const std::string oldDir = settings_.spooldir;
    settings_.spooldir = Local(spoolDir_);
    settings_.editor = Local(viewer_);
    // One level; an existing directory or a failure is not reported.
    ::mkdir(settings_.spooldir.c_str(), 0755);
    settings_.ebcdic_name = Local(mappingFile_);
    QDialog::accept();
    if (!LoadEbcdicMap(settings_.ebcdic_name, ebcdicToAscii_))
        messages_.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
    if (settings_.spooldir != oldDir && spoolDirChanged_) spoolDirChanged_(oldDir);
}

void EditFilesAndDirectories(Settings& settings, EbcdicTable& ebcdicToAscii, MessageSink& messages,
                             std::function<void(const std::string& oldDir)> spoolDirChanged,
                             QWidget* parent) {
    CFilesDirsDlg dlg(settings, ebcdicToAscii, messages, parent);
    dlg.SetSpoolDirChanged(std::move(spoolDirChanged));
    dlg.exec();
}

} // namespace lpd
