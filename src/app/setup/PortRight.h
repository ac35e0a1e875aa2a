// The right of the installed server to listen on port 515. A normal user's program may
// listen on a port below 1024 only with the capability CAP_NET_BIND_SERVICE, which only
// an administrator can give it (setcap). Setup offers to give it through pkexec where
// polkit is there, and otherwise shows the command to run.
#pragma once

#include <QString>
#include <QStringList>

namespace lpd {

class SetupPages;

// What the offer needs of the system, behind an interface so that tests can script it.
class PortRight {
  public:
    virtual ~PortRight() = default;
    // Whether `program`, started by this user with the settings in `settingsFile`, would
    // be refused its port: a normal user, a port below the first one normal users may
    // use, and no capability on the program.
    virtual bool Needed(const QString& program, const QString& settingsFile) const = 0;
    // The polkit helper that runs a command as root once the user has authenticated;
    // empty where there is none.
    virtual QString Pkexec() const = 0;
    // The setcap program.
    virtual QString Setcap() const = 0;
    // Runs `program` with `arguments` and waits for its end: its exit status, or -1 when
    // it could not be started.
    virtual int Run(const QString& program, const QStringList& arguments) = 0;
};

// The system's.
class SystemPortRight final : public PortRight {
  public:
    bool Needed(const QString& program, const QString& settingsFile) const override;
    QString Pkexec() const override;
    QString Setcap() const override;
    int Run(const QString& program, const QStringList& arguments) override;
};

// The texts of the offer (%1 the program, %2 the command; for the failure %3 the status).
extern const char* const PORT_RIGHT_QUESTION;
extern const char* const PORT_RIGHT_COMMAND;
extern const char* const PORT_RIGHT_FAILED;

// The port the settings file names (515 when it names none, or none that can be used).
int SettingsPort(const QString& settingsFile);

// When `program` needs the right: with pkexec, asks whether to give it now and, on Yes,
// runs pkexec setcap (a failure shows the command); without pkexec, shows the command.
// Returns whether the program has been given the right.
bool OfferPortRight(SetupPages& pages, PortRight& right, const QString& program,
                    const QString& settingsFile);

} // namespace lpd
