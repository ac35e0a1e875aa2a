// "Server settings" (Settings "&Server settings..."): the settings of the LPD service that
// no other dialog has - the port, the address listened on, the hosts allowed to connect,
// the idle time-out of a connection and the built-in printer's output folder - with the
// checks the settings file gets. OK checks the fields in their order (the first wrong one
// is named in a message and takes the focus), then hands the values to `apply`, which
// puts them to use at once; when it cannot (the port may not be used) the dialog stays
// open. Cancel changes nothing.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class CServerSettingsDlg;
}

namespace lpd {

class MessageSink;

constexpr int HELP_SERVER_SETTINGS = 98387; // 65536 + 32851, the menu command

struct ServerSettingsValues {
    int32_t port = 515;
    std::string listen_address;
    std::string allow_hosts;
    int32_t idle_timeout = 60;
    std::string output_dir;
};

// Puts the values to use; false when they could not be (the operator has been told).
using ServerSettingsApply = std::function<bool(const ServerSettingsValues&)>;

// The texts of the checks.
extern const char* const BAD_LISTEN_ADDRESS_TEXT; // %1: the text
extern const char* const NOT_LOCAL_ADDRESS_TEXT;  // %1: the address
extern const char* const BAD_ALLOW_HOSTS_TEXT;    // %1: the entry
extern const char* const OUTPUT_FOLDER_NOT_FULL_TEXT;
extern const char* const OUTPUT_FOLDER_UNUSABLE_TEXT; // %1: the folder, %2: why

class CServerSettingsDlg : public QDialog {
    Q_OBJECT
  public:
    CServerSettingsDlg(const ServerSettingsValues& current, ServerSettingsApply apply,
                       MessageSink& messages, QWidget* parent = nullptr);
    ~CServerSettingsDlg() override;

    // The values as the fields hold them (the output folder with ~ expanded).
    ServerSettingsValues Values() const;

  public slots:
    void accept() override;

  private:
    // False, with the message shown and the field focused, at the first wrong field.
    bool CheckFields();
    bool Refuse(QWidget* field, const std::string& text);
    void BrowseOutputFolder();

    std::unique_ptr<Ui::CServerSettingsDlg> ui_;
    ServerSettingsApply apply_;
    MessageSink& messages_;
};

// The Settings command 32851, run modally over `parent`.
void EditServerSettings(const ServerSettingsValues& current, ServerSettingsApply apply,
                        MessageSink& messages, QWidget* parent);

} // namespace lpd
