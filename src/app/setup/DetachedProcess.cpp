// Detached processes: fork, a new session, fork again, exec; the middle process ends
// at once, so the program is re-parented and never left as the starter's zombie. A
// close-on-exec pipe carries an exec failure back to the starter.
#include "app/setup/DetachedProcess.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lpd {

bool StartDetachedProcess(const QString& program, const QStringList& arguments,
                          const QString& workingDirectory) {
    // Everything the children need is made before fork: after it only calls that are
    // safe in a child of a threaded process are used.
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingDirectory);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) ::_exit(child < 0 ? 1 : 0);
        int code = 0;
        // Nothing of the starter's terminal or pipes is kept: a reader of setup's
        // output would otherwise wait for the server to end.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(null, fd);
            if (null > 2) ::close(null);
        }
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0) {
            code = errno;
        } else {
            ::execvp(argv[0], argv.data());
            code = errno;
        }
        ssize_t ignored = ::write(report[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    const bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
    if (!started) errno = n > 0 ? code : ECHILD;
    return started;
}

} // namespace lpd
