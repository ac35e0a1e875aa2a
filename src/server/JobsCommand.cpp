// The job list and cancel of the shell.
#include "server/JobsCommand.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "print/QueueReadiness.h"
#include "server/QueueCommand.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueConfig.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolJobs.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {

// Lists the jobs of the spool directory and removes chosen ones, from the shell. Each run builds a
// command object and passes it the words through the inherited Run; the work is done in Execute,
// which returns the exit status. Both commands check their operands first, then load the spool
// directory, which the later steps read through SpoolDir(), and take the jobs from ListSpoolJobs.
// Listing adds the reason why a queue holds its waiting jobs and prints JSON or a table;
// cancelling collects the chosen jobs before it deletes the first one.
const char* const JOBS_HELP =
    "Usage: %1 jobs [options] [QUEUE]\n"
    "The jobs in the spool directory (setting spooldir), of every queue or of QUEUE: its\n"
    "queue, job number, owner, host, size, document and state:\n"
    "  waiting                    it prints when its turn comes\n"
    "  printing                   the server prints it now\n"
    "  receiving                  its client is still sending its data files\n"
    "  held: WHY                  its queue does not print it now (paused, in error, no\n"
    "                             printer, printer not found)\n"
    "\n"
    "Options:\n"
    "  --config FILE              the settings file whose spooldir is used (default:\n"
    "                             %2)\n"
    "  --spooldir DIR             this spool directory instead of the setting's\n"
    "  --json                     the result as JSON, for scripts\n"
    "  -h, --help                 this help\n"
    "\n"
    "Remove jobs with %1 cancel; queues: %1 queue.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// There is no --json here because CancelCommand::Execute refuses it as wrong usage.
const char* const CANCEL_HELP =
    "Usage: %1 cancel [options] QUEUE JOB... | --all\n"
    "Removes jobs of QUEUE as the window's Delete Job does: the control file and the data\n"
    "files it lets go of. JOB is a job number (every job of that number) or a control\n"
    "file's name (cfA012host), as %1 jobs shows them. A job that prints is removed and a\n"
    "running server stops printing it; a job that is still arriving is not removed (its\n"
    "client would send it again): cancel it once it has arrived.\n"
    "\n"
    "Options:\n"
    "  --all                      every job of the queue\n"
    "  --config FILE              the settings file whose spooldir is used (default:\n"
    "                             %2)\n"
    "  --spooldir DIR             this spool directory instead of the setting's\n"
    "  -h, --help                 this help\n"
    "\n"
    "Exit status: 0 done, 1 failed (no such queue or job, a job still arriving), 2 wrong\n"
    "usage.\n";

// Names from files and the command line are bytes in the local encoding. Operands go the other way
// with toLocal8Bit, so both directions have to use the same encoding.
QString Q(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

// "held" is not among these words: it depends on the queue, not on the job, and Execute puts it in
// place of "waiting" when HoldReason gives a text. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when a state is added.
const char* StateWord(SpoolJobState state) {
    switch (state) {
    case SpoolJobState::Printing:
        return "printing";
    case SpoolJobState::Receiving:
        return "receiving";
    case SpoolJobState::Waiting:
        break;
    }
    return "waiting";
}

class JobsCommand : public ShellCommand {
  public:
    explicit JobsCommand(const QueueCommandEnv& env) : ShellCommand(env, "jobs", JOBS_HELP) {}

  protected:
    int Execute(const QCommandLineParser& parser) override;

  private:
    // Why the queue's waiting jobs do not print now, or empty when they do.
    std::string HoldReason(const std::string& queue, const QueueTable& served);
};

// The checks run in order and the first that applies is the answer: not in the served table, then
// paused or in error by the status file, then a problem of configuration or printer. A paused
// queue without a printer is therefore reported as paused.
std::string JobsCommand::HoldReason(const std::string& queue, const QueueTable& served) {
    if (served.FindExact(queue) < 0)
        return "its queue is not served (at most " + std::to_string(MAX_QUEUES) + " queues)";
    std::string status;
    const bool read = ReadQueueStatus(status, SpoolDir(), queue);
    switch (QueueStateFromStatus(read, status)) {
    case QueueState::Paused:
        return "the queue is paused";
    case QueueState::Error:
        return "the queue is in error state";
    case QueueState::Online:
        break;
    }
    QueueConfig config;
    LoadQueueConfig(config, GetSettings(), queue);
    const bool hasFile = QFileInfo::exists(Q(QueueConfigPath(GetSettings(), queue)));
    return QueueHoldReason(QueuePrintProblem(config, Printers()), config, hasFile);
}

int JobsCommand::Execute(const QCommandLineParser& parser) {
    const QStringList operands = parser.positionalArguments();
    if (operands.size() > 1) return Usage("jobs takes at most one queue name");
    if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
    QueueTable served;
    ScanQueues(served, SpoolDir());
    std::vector<std::string> queues;
    if (!operands.isEmpty()) {
        const std::string name = operands[0].toLocal8Bit().toStdString();
        if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
        queues.push_back(name);
    } else {
        for (int i = 0; i < served.Count(); ++i)
            queues.push_back(served.At(i).name);
    }

    struct Line {
        std::string queue;
        SpoolJob job;
        std::string why;
    };
    std::vector<Line> lines;
    for (const std::string& queue : queues) {
        std::vector<SpoolJob> jobs;
        ListSpoolJobs(SpoolDir(), queue, jobs);
        if (jobs.empty()) continue;
        // Asked once per queue, and only for queues with jobs, because it reads the queue's status
        // and configuration files.
        const std::string why = HoldReason(queue, served);
        for (SpoolJob& job : jobs) {
            // Taken before the job is moved into the line below. Only waiting jobs get the queue's
            // reason; one that prints or is still arriving keeps its own state even in a paused
            // queue.
            const bool waiting = job.state == SpoolJobState::Waiting;
            lines.push_back({queue, std::move(job), waiting ? why : std::string()});
        }
    }

    // JSON comes before the test for an empty list, so a script gets an empty array and not the
    // "No jobs" sentence.
    if (Json(parser)) {
        QJsonArray array;
        for (const Line& l : lines) {
            const ControlFileInfo& info = l.job.info;
            QJsonObject o;
            o[QStringLiteral("queue")] = Q(l.queue);
            o[QStringLiteral("job")] = info.jobNumber;
            o[QStringLiteral("control_file")] = Q(l.job.controlName);
            o[QStringLiteral("owner")] = Q(info.userName);
            o[QStringLiteral("host")] = Q(info.hostName);
            o[QStringLiteral("document")] = Q(info.sourceName);
            o[QStringLiteral("size")] = qint64(l.job.size);
            o[QStringLiteral("copies")] = info.copies;
            // A non-empty reason is what makes a job "held"; the text table below applies the same
            // test, and the two must agree.
            o[QStringLiteral("state")] =
                QString::fromLatin1(l.why.empty() ? StateWord(l.job.state) : "held");
            // The key is present for every job, with null when the job is not held, so that
            // scripts need not test for it.
            o[QStringLiteral("why_held")] = l.why.empty() ? QJsonValue() : QJsonValue(Q(l.why));
            array.append(o);
        }
        OutJson(array);
        return QUEUE_EXIT_OK;
    }
    if (lines.empty()) {
        if (operands.isEmpty())
            Out("No jobs in %s\n", SpoolDir().c_str());
        else
            Out("No jobs in queue %s\n", queues[0].c_str());
        return QUEUE_EXIT_OK;
    }
    // The headings are the first row, so they count in the widths and are padded like the data.
    // The alignment below goes by column index: a column added or moved here changes which indexes
    // are right-aligned.
    std::vector<std::vector<std::string>> rows = {
        {"QUEUE", "JOB", "OWNER", "HOST", "SIZE", "DOCUMENT", "STATE"}};
    for (const Line& l : lines) {
        const ControlFileInfo& info = l.job.info;
        rows.push_back({l.queue, std::to_string(info.jobNumber), Shown(info.userName),
                        Shown(info.hostName), std::to_string(l.job.size), Shown(info.sourceName),
                        l.why.empty() ? StateWord(l.job.state) : "held: " + l.why});
    }
    // Each width is the largest size in its column, so the subtractions below cannot go under
    // zero. With jobs 7 and 123 the column JOB is 3 wide, and 7 gets two spaces in front.
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c)
            width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size(); ++c) {
            std::string cell = r[c];
            // Numbers to the right, the last column as it is.
            if (c == 1 || c == 4)
                cell.insert(0, width[c] - cell.size(), ' ');
            else if (c + 1 < r.size())
                cell.append(width[c] - cell.size(), ' ');
            line += (c ? "  " : "") + cell;
        }
        Out("%s\n", line.c_str());
    }
    return QUEUE_EXIT_OK;
}

// Adds --all to the options and otherwise differs from the listing only in its Execute.
class CancelCommand : public ShellCommand {
  public:
    explicit CancelCommand(const QueueCommandEnv& env) : ShellCommand(env, "cancel", CANCEL_HELP) {}

  protected:
    void AddOptions(QCommandLineParser& p) override {
        p.addOption({QStringLiteral("all"), QStringLiteral("Every job of the queue.")});
    }
    int Execute(const QCommandLineParser& parser) override;
};

int CancelCommand::Execute(const QCommandLineParser& parser) {
    // Wrong usage is sorted out before the spool directory is loaded, so a mistyped command
    // removes nothing.
    if (Json(parser)) return Usage("--json is for jobs, queue list and queue show");
    std::vector<std::string> operands;
    for (const QString& a : parser.positionalArguments())
        operands.push_back(a.toLocal8Bit().toStdString());
    const bool all = parser.isSet(QStringLiteral("all"));
    if (operands.empty()) return Usage("cancel needs a queue name");
    const std::string queue = operands[0];
    operands.erase(operands.begin());
    // Exactly one of the two must be given. With --all and job 12 both sides are true, with
    // neither both are false, and each is refused; --all alone or jobs alone make the sides differ
    // and go on.
    if (all == !operands.empty()) return Usage("name the jobs, or give --all");
    // All operands are checked before the first is acted on: in "cancel lp 12 foo" the word foo
    // ends the command while job 12 is still there. The number itself is not kept; it is parsed
    // again when the jobs are matched.
    for (const std::string& j : operands) {
        int number = 0;
        if (!ParseNumber(j, 999, number) && !IsControlFileName(j.c_str()))
            return Usage("%s is no job: give a job number or a control file's name (cfA012host)",
                         Shown(j).c_str());
    }
    if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
    if (!NeedQueue(queue)) return QUEUE_EXIT_FAILED;

    std::vector<SpoolJob> jobs;
    if (!ListSpoolJobs(SpoolDir(), queue, jobs))
        return Fail("cannot read the queue folder %s: %s", QueueDir(SpoolDir(), queue).c_str(),
                    std::strerror(errno));
    // These point into jobs, which must not grow, shrink or be sorted from here on.
    std::vector<const SpoolJob*> chosen;
    int rc = QUEUE_EXIT_OK;
    if (all) {
        for (const SpoolJob& job : jobs)
            chosen.push_back(&job);
        // An empty queue is no failure with --all: the exit status stays 0.
        if (jobs.empty()) Out("queue %s holds no jobs\n", queue.c_str());
    }
    for (const std::string& j : operands) {
        int number = 0;
        const bool byNumber = ParseNumber(j, 999, number);
        bool found = false;
        for (const SpoolJob& job : jobs) {
            // A number can match several jobs, so the search goes on after a hit; a control file's
            // name is compared as a whole.
            if (byNumber ? job.info.jobNumber != number : job.controlName != j) continue;
            found = true;
            // One job can be named twice, as in "cancel lp 12 cfA012host". Comparing addresses
            // keeps it in the list once; otherwise the second removal would be tried on files
            // already deleted.
            if (std::find(chosen.begin(), chosen.end(), &job) == chosen.end())
                chosen.push_back(&job);
        }
        // The jobs that were found are still removed. rc is never set back to OK, so a single
        // failure decides the exit status.
        if (!found) rc = Fail("no job %s in queue %s", Shown(j).c_str(), queue.c_str());
    }
    for (const SpoolJob* job : chosen) {
        const ControlFileInfo& info = job->info;
        const std::string what = "job " + std::to_string(info.jobNumber) + " of queue " + queue +
                                 " (" + job->controlName + ": " + Shown(info.sourceName) + " of " +
                                 Shown(info.userName) + ")";
        // This holds for --all too: the other jobs go, the arriving one stays, and the command
        // ends with a failure.
        if (job->state == SpoolJobState::Receiving) {
            rc = Fail("%s is still arriving: not removed; cancel it once it has arrived",
                      what.c_str());
            continue;
        }
        if (!RemoveSpoolJob(SpoolDir(), queue, *job)) {
            rc = Fail("cannot remove %s: %s", what.c_str(), std::strerror(errno));
            continue;
        }
        Out("%s removed%s\n", what.c_str(),
            job->state == SpoolJobState::Printing ? "; the server stops printing it" : "");
    }
    return rc;
}

// Skips the program's name and the command word: "vlpd cancel lp 12" gives "lp" and "12". With
// nothing after the word the result is empty, which lists every served queue for jobs and is wrong
// usage for cancel.
std::vector<std::string> ArgsAfterWord(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

} // namespace

// This overload takes its environment from the caller; the one with argc and argv builds it from
// the program's name and then comes here.
int RunJobsCommand(const std::vector<std::string>& args, const QueueCommandEnv& env) {
    JobsCommand command(env);
    return command.Run(args);
}

int RunCancelCommand(const std::vector<std::string>& args, const QueueCommandEnv& env) {
    CancelCommand command(env);
    return command.Run(args);
}

int RunJobsCommand(int argc, char** argv) {
    // argv[0] is a null pointer when argc is 0, so null is passed on explicitly in that case.
    return RunJobsCommand(ArgsAfterWord(argc, argv),
                          ProgramCommandEnv(argc > 0 ? argv[0] : nullptr));
}

int RunCancelCommand(int argc, char** argv) {
    return RunCancelCommand(ArgsAfterWord(argc, argv),
                            ProgramCommandEnv(argc > 0 ? argv[0] : nullptr));
}

} // namespace lpd
