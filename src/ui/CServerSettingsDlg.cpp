// "Server settings".
#include "ui/CServerSettingsDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstring>
#include <sys/socket.h>

#include "net/HostAllowList.h"
#include "os/AsyncSocket.h"
#include "os/MessageSink.h"
#include "output/FilePrinter.h"
#include "ui/CHelpWindow.h"
#include "ui/DialogSupport.h"
#include "ui_CServerSettingsDlg.h"

namespace lpd {

// Fills a dialog from a settings struct and, on OK, reads the fields back through Values(), checks
// them and passes them to a callback. The struct holds local 8-bit strings and the widgets hold
// QString, so Local and FromLocal convert between the two. CheckFields ends at the first failure
// through Refuse, and accept closes the dialog only once both the checks and the callback have
// succeeded.
const char* const BAD_LISTEN_ADDRESS_TEXT =
    "\"%1\" is not an IPv4 or IPv6 address. Leave the field empty to listen on every address.";
const char* const NOT_LOCAL_ADDRESS_TEXT =
    "%1 is not an address of this machine. Leave the field empty to listen on every address.";
const char* const BAD_ALLOW_HOSTS_TEXT =
    "\"%1\" is not an IPv4 or IPv6 address or network (such as 192.168.1.0/24 or fd00::/8). "
    "Leave the field empty to allow every host.";
const char* const OUTPUT_FOLDER_NOT_FULL_TEXT =
    "The output folder must be a full path, such as ~/Documents/LPD-Output.";
const char* const OUTPUT_FOLDER_UNUSABLE_TEXT = "The output folder %1 cannot be used: %2.";

namespace {
// Fills in the first occurrence of the marker only; a text without it comes back unchanged.
std::string Replace(std::string text, const char* marker, const std::string& value) {
    if (std::size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, std::strlen(marker), value);
    return text;
}

std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}

// With the home folder /home/u, "~/out" becomes "/home/u/out", as mid(1) keeps the slash.
// "~other/out" is left as it stands, so CheckFields later refuses it as not absolute.
QString ExpandHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}
} // namespace

CServerSettingsDlg::CServerSettingsDlg(const ServerSettingsValues& current,
                                       ServerSettingsApply apply, MessageSink& messages,
                                       QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CServerSettingsDlg>()), apply_(std::move(apply)),
      messages_(messages) {
    // Creates the widgets, so it has to come before any use of a ui_ member.
    ui_->setupUi(this);
    ui_->portSpinBox->setValue(current.port);
    ui_->listenAddressEdit->setText(FromLocal(current.listen_address));
    ui_->allowHostsEdit->setText(FromLocal(current.allow_hosts));
    ui_->idleTimeoutSpinBox->setValue(current.idle_timeout);
    ui_->outputFolderEdit->setText(FromLocal(current.output_dir));
    // Room for a folder under a long home folder, and for an IPv6 network or two.
    const int chars = ui_->outputFolderEdit->fontMetrics().averageCharWidth();
    ui_->outputFolderEdit->setMinimumWidth(chars * 44);
    ui_->portHintLabel->setMinimumWidth(chars * 44);
    connect(ui_->okButton, &QPushButton::clicked, this, &CServerSettingsDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &CServerSettingsDlg::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_SERVER_SETTINGS, this); });
    connect(ui_->outputFolderBrowseButton, &QPushButton::clicked, this,
            &CServerSettingsDlg::BrowseOutputFolder);
    FinishDialog(*this);
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only forward-declares that class.
CServerSettingsDlg::~CServerSettingsDlg() = default;

ServerSettingsValues CServerSettingsDlg::Values() const {
    ServerSettingsValues v;
    v.port = ui_->portSpinBox->value();
    v.listen_address = Local(ui_->listenAddressEdit->text().trimmed());
    v.allow_hosts = Local(ui_->allowHostsEdit->text().trimmed());
    v.idle_timeout = ui_->idleTimeoutSpinBox->value();
    QString folder = ExpandHome(ui_->outputFolderEdit->text().trimmed());
    // "/srv/out/" becomes "/srv/out", while a lone "/" is kept. A path without a trailing slash is
    // not normalised.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder = QDir::cleanPath(folder);
    v.output_dir = Local(folder);
    return v;
}

// The result is false in every case, so CheckFields can return the call directly.
bool CServerSettingsDlg::Refuse(QWidget* field, const std::string& text) {
    messages_.Show(0, text, MessageButtons::Ok);
    field->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    return false;
}

bool CServerSettingsDlg::CheckFields() {
    const ServerSettingsValues v = Values();
    if (!v.listen_address.empty()) {
        sockaddr_storage address{};
        // On success the parsed address is left in `address`, which the local address check below
        // reads.
        if (!ParseListenAddress(v.listen_address, v.port, address))
            return Refuse(ui_->listenAddressEdit,
                          Replace(BAD_LISTEN_ADDRESS_TEXT, "%1", v.listen_address));
        // The any addresses are every address of this machine.
        const bool any = v.listen_address == "::" || v.listen_address == "0.0.0.0";
        if (!any && !IsLocalAddress(reinterpret_cast<const sockaddr*>(&address)))
            return Refuse(ui_->listenAddressEdit,
                          Replace(NOT_LOCAL_ADDRESS_TEXT, "%1", v.listen_address));
    }
    // Parsed only to validate the text and to get the offending entry for the message; the
    // callback receives the text itself.
    HostAllowList hosts;
    std::string bad;
    if (!hosts.Parse(v.allow_hosts, bad))
        return Refuse(ui_->allowHostsEdit, Replace(BAD_ALLOW_HOSTS_TEXT, "%1", bad));
    // Values() has already expanded "~", so "~/out" counts as absolute here. Unlike the two fields
    // above, this one may not be empty.
    const QString folder = FromLocal(v.output_dir);
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return Refuse(ui_->outputFolderEdit, OUTPUT_FOLDER_NOT_FULL_TEXT);
    // The check a reload of the settings file makes too; it makes the folder now.
    if (const std::string why = OutputFolderProblem(v.output_dir); !why.empty())
        return Refuse(ui_->outputFolderEdit,
                      Replace(Replace(OUTPUT_FOLDER_UNUSABLE_TEXT, "%1", v.output_dir), "%2", why));
    return true;
}

void CServerSettingsDlg::accept() {
    if (!CheckFields()) return;
    // Without a callback the values count as applied. A false result leaves the dialog open with
    // the entries intact, ready for another try.
    if (apply_ && !apply_(Values())) {
        ui_->portSpinBox->setFocus();
        return;
    }
    // The base class version closes the dialog with the Accepted result; an unqualified call would
    // recurse.
    QDialog::accept();
}

void CServerSettingsDlg::BrowseOutputFolder() {
    QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the output folder"),
                                          ExpandHome(ui_->outputFolderEdit->text().trimmed()));
    // Cancelling the chooser gives an empty string, which must not wipe the field.
    if (!chosen.isEmpty()) ui_->outputFolderEdit->setText(chosen);
}

void EditServerSettings(const ServerSettingsValues& current, ServerSettingsApply apply,
                        MessageSink& messages, QWidget* parent) {
    CServerSettingsDlg dlg(current, std::move(apply), messages, parent);
    // The result is not needed, since accept has already handed the values to `apply` before exec
    // returns.
    dlg.exec();
}

} // namespace lpd
