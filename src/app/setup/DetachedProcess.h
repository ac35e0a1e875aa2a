// Starting a program as a process of its own: it runs in a new session, is not a child
// of the starter (so it never waits as a zombie for it), and outlives it.
#pragma once

#include <QString>
#include <QStringList>

namespace lpd {

// Starts `program` (a path, or a name looked up on PATH) with `arguments` in
// `workingDirectory` (the current one when empty), with standard input, output and
// error on /dev/null.
// Returns false when it could not be started; its own exit is never waited for.
bool StartDetachedProcess(const QString& program, const QStringList& arguments,
                          const QString& workingDirectory = QString());

// What the setup starts: the folder window, the viewer, the installed server.
class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    virtual bool Start(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory) = 0;
};

class DetachedProcessStarter final : public ProcessStarter {
  public:
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory) override {
        return StartDetachedProcess(program, arguments, workingDirectory);
    }
};

} // namespace lpd
