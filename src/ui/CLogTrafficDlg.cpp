// "Log data traffic".
#include "ui/CLogTrafficDlg.h"

#include <QCheckBox>
#include <QPushButton>

#include "net/TrafficLog.h"
#include "spool/Settings.h"
#include "ui/CHelpWindow.h"
#include "ui/DialogSupport.h"
#include "ui/FieldLimits.h"
#include "ui_CLogTrafficDlg.h"

namespace lpd {

CLogTrafficDlg::CLogTrafficDlg(Settings& settings, TrafficLog& log, MessageSink& messages,
                               QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CLogTrafficDlg>()), settings_(settings), log_(log),
      messages_(messages) {
    ui_->setupUi(this);
    ui_->logNameEdit->setMinimumWidth(ui_->logNameEdit->fontMetrics().averageCharWidth() *
                                      LOG_NAME_FIELD_CHARS);
    ui_->logNameEdit->setText(QString::fromLocal8Bit(settings_.logname));
    ui_->enableLogCheck->setChecked(settings_.log_enable != 0);
    connect(ui_->okButton, &QPushButton::clicked, this, &CLogTrafficDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &CLogTrafficDlg::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_LOG_TRAFFIC, this); });
    FinishDialog(*this);
}

CLogTrafficDlg::~CLogTrafficDlg() = default;

void CLogTrafficDlg::accept() {
    if (!CheckMaxChars(ui_->logNameEdit, LOG_NAME_MAX_CHARS, messages_)) return;
    log_.Close();
    settings_.logname = ui_->logNameEdit->text().toLocal8Bit().toStdString();
    settings_.log_enable = ui_->enableLogCheck->isChecked() ? 1 : 0;
    log_.OpenTrafficLog();
    QDialog::accept();
}

void EditTrafficLog(Settings& settings, TrafficLog& log, MessageSink& messages, QWidget* parent) {
    CLogTrafficDlg dlg(settings, log, messages, parent);
    dlg.exec();
}

} // namespace lpd
