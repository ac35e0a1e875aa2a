// The installer and uninstaller as functions of a user's home: a distribution folder of
// small files, a scripted user answering the pages, a recorder of started processes.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <deque>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/setup/DetachedProcess.h"
#include "app/setup/PortRight.h"
#include "app/setup/SetupDriver.h"

using namespace lpd;

namespace {

// The drawing is 48 by 48, the size the installed PNG is checked against. The installed SVG is
// compared with this string byte for byte.
const char* const ICON_SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
                             "<rect x='4' y='4' width='40' height='40' fill='#235'/></svg>";

// An unreadable path gives the text "<missing>" rather than empty bytes, so an absent file cannot
// pass for an empty one, and a failed comparison shows the reason in its output.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

// Creates the parent folders first, so a path such as spool/lp/status can be written in one call,
// and replaces what the file held. A failed ASSERT leaves this helper only; the calling test goes
// on. Such assertions need a function returning void.
void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

bool Exists(const QString& path) {
    return QFileInfo::exists(path);
}

// The key=value lines of a desktop entry's main group.
std::map<std::string, std::string> EntryKeys(const QString& path) {
    // Group headers are not interpreted: a line such as [Desktop Entry] has no '=' and drops out.
    // A key found twice keeps its last value. A missing file gives an empty map, and looking up an
    // absent key then yields an empty string, so the comparison fails without a crash.
    std::map<std::string, std::string> keys;
    for (const QByteArray& line : ReadAll(path).split('\n')) {
        int eq = line.indexOf('=');
        // The first '=' divides key from value, so a later '=' stays in the value. The test for
        // more than 0 skips lines without '=' (-1) as well as lines with an empty key (0).
        if (eq > 0) keys[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    return keys;
}

// The program an Exec value starts: the first argument with its quoting and the string
// escapes undone, as a launcher reads it.
QString ExecProgram(const std::string& exec) {
    QString value = QString::fromStdString(exec);
    QString unescaped;
    // First pass: the string escapes. It must be complete before the quoting is looked at, because
    // the two layers are nested: four backslashes in the file become two here and one in the pass
    // below. \s turns into a space, a backslash before another character yields that character,
    // and a lone backslash at the end stays.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            QChar n = value[++i];
            unescaped += n == QLatin1Char('s') ? QChar(' ') : n;
        } else {
            unescaped += value[i];
        }
    }
    QString arg;
    bool quoted = false;
    // Second pass: the quoting. Inside double quotes a space belongs to the argument and a
    // backslash takes the next character literally; outside them the first space ends the
    // argument.
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        QChar c = unescaped[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            // The closing quote ends the program's name, so arguments that follow it are not
            // picked up.
            if (!quoted) break;
        } else if (quoted && c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            arg += unescaped[++i];
        } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() &&
                   unescaped[i + 1] == QLatin1Char('%')) {
            // A doubled percent sign stands for one, since a single one introduces a field code in
            // an Exec value: 100%% reads as 100%.
            arg += c;
            ++i;
        } else if (!quoted && c == QLatin1Char(' ')) {
            break;
        } else {
            arg += c;
        }
    }
    return arg;
}

// One recorded start. The defaulted comparison covers the three fields, so a test can compare a
// whole list of starts, order and working folder included, in one EXPECT_EQ.
struct Started {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool operator==(const Started&) const = default;
};

// Stands in for the real process starter: it notes the request and reports success without
// launching anything, so no installed server or file manager runs during the tests.
class RecordingStarter final : public ProcessStarter {
  public:
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDirectory) override {
        started.push_back({program, arguments, workingDirectory});
        return true;
    }
    std::vector<Started> started;
};

// The system as the port right's offer sees it, with each command run recorded in the
// same list as the processes started (so their order shows).
class ScriptedPortRight final : public PortRight {
  public:
    // Keeps a reference to the caller's list, which must outlive this object. The tests pass the
    // starter's own list, which is a member of the fixture.
    explicit ScriptedPortRight(std::vector<Started>& log) : log_(log) {}
    bool Needed(const QString& program, const QString& settingsFile) const override {
        // Needed is const in the interface, so the member that notes its arguments has to be
        // mutable.
        asked = {program, settingsFile};
        return needed;
    }
    QString Pkexec() const override { return pkexec; }
    QString Setcap() const override { return QStringLiteral("/usr/sbin/setcap"); }
    int Run(const QString& program, const QStringList& arguments) override {
        // The marker takes the place of a working folder. It tells commands run through here from
        // processes started through the starter, and the tests count the runs by it.
        log_.push_back({program, arguments, QStringLiteral("(waited for)")});
        return status;
    }
    bool needed = true;
    // Tests set this to an empty string to play a system without pkexec.
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    int status = 0;
    mutable QStringList asked;

  private:
    std::vector<Started>& log_;
};

// The user: answers each page as scripted and notes what was shown.
class ScriptedUser final : public SetupPages {
  public:
    bool Welcome() override {
        shown.push_back("Welcome");
        return next;
    }
    bool StartInstallation(StartInstallFields& fields) override {
        shown.push_back("Start Installation");
        // Copied before edit runs, so proposed holds what setup offered and not what the user made
        // of it.
        proposed = fields;
        // Looked up while the page is up: the proposed folder may be gone by the time the
        // installation ends, when another one was chosen.
        proposedExisted = QFileInfo(fields.destDir).isDir();
        if (edit) edit(fields);
        return install;
    }
    OverwriteAnswer Overwrite(const QString& existingFile) override {
        shown.push_back("Warning! " + existingFile.toStdString());
        // With no answer left the reply is No, so a question no test expected keeps the old file
        // and still shows up in the list of pages. The check also keeps front() and pop_front()
        // away from an empty queue.
        OverwriteAnswer a = answers.empty() ? OverwriteAnswer::No : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void InstallationCompleted(const QString& readme) override {
        shown.push_back("Installation Completed");
        this->readme = readme;
    }
    bool Uninstallation(QString& homeDir) override {
        shown.push_back("Uninstallation");
        // Noted before the scripted choice replaces it, so a test can check both the proposal and
        // the effect of the choice. An empty chosenHome accepts the proposal.
        proposedHome = homeDir;
        if (!chosenHome.isEmpty()) homeDir = chosenHome;
        return uninstall;
    }
    void Farewell() override { shown.push_back("Farewell"); }
    void Error(const QString& text) override { errors.push_back(text.toStdString()); }
    void Message(const QString& text) override { messages.push_back(text.toStdString()); }
    bool Question(const QString& text) override {
        questions.push_back(text.toStdString());
        return yes;
    }

    // The defaults agree to each page, so a test sets only the answer it is about. Assigning a
    // fresh ScriptedUser brings these answers back and empties the records.
    bool next = true;
    bool install = true;
    bool uninstall = true;
    std::function<void(StartInstallFields&)> edit;
    std::deque<OverwriteAnswer> answers;
    QString chosenHome;

    // The pages in the order shown; an overwrite question appears with the path it asked about.
    // Errors, messages and questions have lists of their own and do not appear here, so the last
    // element is the last page even after an error.
    std::vector<std::string> shown;
    std::vector<std::string> errors;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool yes = true;
    StartInstallFields proposed;
    bool proposedExisted = false;
    QString readme;
    QString proposedHome;
};

// A user's home (named with a dot, as /home/jane.doe) and a distribution folder beside it.
class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Fills in places, from which Dest(), MenuEntry() and the other path helpers are worked
        // out.
        MakeUser(root.path() + QStringLiteral("/jane.doe"));
        dist = root.path() + QStringLiteral("/dist");
        for (const InstallEntry& e : INSTALL_FILE_LIST)
            WriteFile(dist + '/' + e.name, QByteArray("contents of ") + e.name + '\n');
        // The setup program lies in the distribution folder beside the listed files but is not
        // written by the loop above. Its bytes are what the tests expect both as the installed lpd
        // and as the uninstaller.
        program = dist + QStringLiteral("/setup");
        // Big enough for several copy blocks.
        QByteArray bytes;
        // 300,000 bytes also lies well above the 100,000-byte file size limit set in the
        // failed-write test, while each listed file holds only a short line. So there the program
        // is what fails. The product stays near 39 million and fits an int.
        for (int i = 0; i < 300000; ++i)
            bytes += char((i * 131) >> 3);
        WriteFile(program, bytes);
        ::chmod(QFile::encodeName(program).constData(), 0755);
    }

    // Switches the fixture to another home: the path helpers compute from places at each call, so
    // they follow at once. The distribution folder, the scripted user and the recorded starts stay
    // as they are; tests that loop over cases reset the last two themselves.
    void MakeUser(const QString& home) {
        places = SetupPlaces::For(home);
        QDir().mkpath(home);
    }

    // Built anew for each run from the fixture's current state. The pointers lead to fixture
    // members, so assigning a new ScriptedUser to user leaves them valid. portRight is not set
    // here; the tests of the port right's offer set it on the returned context.
    SetupContext Context() {
        SetupContext c;
        c.places = places;
        c.distDir = dist;
        c.programFile = program;
        c.iconSvg = ICON_SVG;
        c.pages = &user;
        c.processes = &starter;
        return c;
    }
    void Install() {
        SetupContext c = Context();
        // The first argument chooses the direction: false installs, true uninstalls.
        RunSetup(false, c);
    }
    void Uninstall() {
        SetupContext c = Context();
        RunSetup(true, c);
    }

    QString Dest() const { return places.DefaultInstallDir(); }
    QString InDest(const char* name) const { return Dest() + '/' + name; }
    QString MenuEntry() const { return places.ProgramsFolder() + QStringLiteral("/lpd.desktop"); }
    QString StartupEntry() const { return places.StartupFolder() + QStringLiteral("/lpd.desktop"); }

    // The listed files installed from `first` to before `end` (indexes of the list).
    void ExpectListed(int first, int end, bool installed) {
        // The range is half open, so a stop at index 2 splits cleanly: (0, 2, true) covers entries
        // 0 and 1, and (2, INSTALL_FILES, false) the rest. An installed file must match its
        // source's contents, so a leftover old file does not pass.
        for (int i = first; i < end; ++i) {
            const char* name = INSTALL_FILE_LIST[i].name;
            if (installed)
                EXPECT_EQ(ReadAll(InDest(name)), ReadAll(dist + '/' + name)) << name;
            else
                EXPECT_FALSE(Exists(InDest(name))) << name;
        }
    }

    // Holds the homes, the distribution folder and the other test files, and is deleted with the
    // fixture. Declared first, it is destroyed after the members below.
    QTemporaryDir root;
    SetupPlaces places;
    QString dist;
    QString program;
    ScriptedUser user;
    RecordingStarter starter;
};

// Permission bits only, with the file type masked away: a regular file's 0100755 comes back as
// 0755. A file that cannot be examined gives 0, which matches none of the modes expected here.
mode_t Mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Lists the dot files in a folder, where remains of an unfinished copy would show. QDir leaves
// hidden names out unless asked for them. A folder that does not exist also gives an empty list.
QStringList HiddenFiles(const QString& dir) {
    return QDir(dir)
        .entryList(QDir::Files | QDir::Hidden | QDir::System)
        .filter(QRegularExpression("^\\."));
}

} // namespace

TEST_F(SetupTest, InstallsFilesEntriesAndStartsTheServerInAHomeWithADot) {
    Install();
    EXPECT_EQ(user.shown, (std::vector<std::string>{"Welcome", "Start Installation",
                                                    "Installation Completed"}));
    EXPECT_TRUE(user.errors.empty());
    EXPECT_EQ(user.proposed.destDir, root.path() + "/jane.doe/Vlpd");
    EXPECT_EQ(user.proposed.programFolder, root.path() + "/jane.doe/.local/share/applications");
    EXPECT_TRUE(user.proposed.addIcon && user.proposed.addStartup);
    EXPECT_EQ(user.readme, dist + "/README.TXT");

    ExpectListed(0, INSTALL_FILES, true);
    const QByteArray programBytes = ReadAll(program);
    EXPECT_EQ(ReadAll(InDest("lpd")), programBytes);
    EXPECT_EQ(Mode(InDest("lpd")), 0755u);
    EXPECT_EQ(Mode(InDest("ebcdic52.map")), 0644u);
    EXPECT_EQ(ReadAll(places.UninstallerPath()), programBytes);
    EXPECT_EQ(places.UninstallerPath(), root.path() + "/jane.doe/.local/bin/lpduninstall");
    EXPECT_EQ(Mode(places.UninstallerPath()), 0755u);
    EXPECT_TRUE(HiddenFiles(Dest()).isEmpty()) << HiddenFiles(Dest()).join(' ').toStdString();

    // Both shortcuts start the installed program itself, whole path, in its folder.
    for (const QString& entry : {MenuEntry(), StartupEntry()}) {
        auto keys = EntryKeys(entry);
        SCOPED_TRACE(entry.toStdString());
        EXPECT_EQ(ExecProgram(keys["Exec"]), InDest("lpd"));
        // The path is taken from the entry, unescaped and looked up on disk, so this fails for a
        // wrong escape as well as for a program without execute permission.
        EXPECT_TRUE(QFileInfo(ExecProgram(keys["Exec"])).isExecutable());
        EXPECT_EQ(keys["Path"], Dest().toStdString());
        EXPECT_EQ(keys["Comment"], "Shortcut to lpd");
        EXPECT_EQ(keys["Icon"], "vlpd");
        EXPECT_EQ(keys["Type"], "Application");
    }
    auto reg = EntryKeys(places.UninstallEntryPath());
    EXPECT_EQ(places.UninstallEntryPath(),
              root.path() + "/jane.doe/.local/share/applications/lpduninstall.desktop");
    EXPECT_EQ(reg["Name"], "Varnix W32 LPD");
    EXPECT_EQ(ExecProgram(reg["Exec"]), places.UninstallerPath());
    EXPECT_EQ(reg["Icon"], "vlpd");

    // The icon in the user's theme: the SVG and a 48-pixel PNG.
    EXPECT_EQ(ReadAll(places.IconFiles()[0]), QByteArray(ICON_SVG));
    // A missing or undecodable file gives a null image of size 0 by 0, so the size check also
    // covers that the PNG was written and can be read.
    QImage png(places.IconFiles()[1]);
    EXPECT_EQ(png.size(), QSize(48, 48));

    // The order counts: the folder is opened first, without a working folder, and the server is
    // started after it in its own folder.
    EXPECT_EQ(starter.started, (std::vector<Started>{{"xdg-open", {Dest()}, QString()},
                                                     {InDest("lpd"), {}, Dest()}}));

    // The validator is optional: where it is not installed this block is skipped and the key
    // checks above have to do. Each run gets up to 20 seconds.
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
        for (const QString& entry : {MenuEntry(), StartupEntry(), places.UninstallEntryPath()}) {
            QProcess p;
            p.start(validate, {entry});
            ASSERT_TRUE(p.waitForFinished(20000));
            EXPECT_EQ(p.exitCode(), 0) << entry.toStdString() << "\n"
                                       << p.readAllStandardOutput().toStdString();
        }
    }
}

TEST_F(SetupTest, AMissingDistributionFileStopsAllButTheReadme) {
    struct Case {
        QString missing; // a file of the distribution folder that is not there
        int stopsAt;     // index of the list entry the install stops at; -1: completes
        const char* error;
    } cases[] = {
        {"README.TXT", -1, nullptr},
        {"lpd.html", 1,
         "Installation has failed. (file lpd.html). See readme.txt file for manual installation"},
        {"ebcdic52.map", 2,
         "Installation has failed. (file ebcdic52.map). See readme.txt file for manual "
         "installation"},
        {"ebcdic52.dk", 11,
         "Installation has failed. (file ebcdic52.dk). See readme.txt file for manual "
         "installation"},
        {"setup", INSTALL_FILES,
         "Installation has failed. (file setup). See readme.txt file for manual installation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing.toStdString());
        // A home of its own for each case; otherwise files copied in an earlier case would be
        // found where this one expects none.
        MakeUser(root.path() + "/user-" + c.missing);
        const QString moved = root.path() + "/aside";
        ASSERT_TRUE(QFile::rename(dist + '/' + c.missing, moved));
        user = ScriptedUser();
        starter.started.clear();
        Install();
        // Put back before the checks, because ExpectListed reads the distribution folder for
        // comparison and the next case needs it complete.
        ASSERT_TRUE(QFile::rename(moved, dist + '/' + c.missing));

        // The readme is entry 0 and its absence is tolerated, so the check starts at entry 1 and
        // the rest of the installation must be there, both starts included.
        if (c.stopsAt < 0) {
            EXPECT_TRUE(user.errors.empty());
            EXPECT_FALSE(Exists(InDest("README.TXT")));
            ExpectListed(1, INSTALL_FILES, true);
            EXPECT_TRUE(Exists(InDest("lpd")));
            EXPECT_TRUE(Exists(MenuEntry()));
            EXPECT_EQ(starter.started.size(), 2u);
            continue;
        }
        EXPECT_EQ(user.errors, std::vector<std::string>{c.error});
        // Files are copied in list order and those copied before the failure stay. For
        // ebcdic52.map, entry 2, entries 0 and 1 are present and the rest absent. For setup, the
        // index equals INSTALL_FILES: the whole list is there and only the program is missing.
        ExpectListed(0, c.stopsAt, true);
        ExpectListed(c.stopsAt, INSTALL_FILES, false);
        EXPECT_FALSE(Exists(InDest("lpd")));
        EXPECT_FALSE(Exists(places.UninstallerPath()));
        EXPECT_FALSE(Exists(MenuEntry()));
        EXPECT_FALSE(Exists(places.UninstallEntryPath()));
        EXPECT_TRUE(starter.started.empty());
        // The completion page must not follow a failure; the error text itself goes to user.errors
        // and not to the pages.
        EXPECT_EQ(user.shown.back(), "Start Installation");
    }
}

TEST_F(SetupTest, AnExistingInstallationIsOverwrittenWithoutAQuestion) {
    for (const InstallEntry& e : INSTALL_FILE_LIST)
        WriteFile(InDest(e.name), "old\n");
    WriteFile(InDest("lpd"), "old program\n");
    WriteFile(InDest("spool/lp/status"), "0Printer is ready");
    Install();
    EXPECT_TRUE(user.errors.empty());
    EXPECT_TRUE(user.proposedExisted);
    // An overwrite question is recorded with its path behind the word, so the loop searches for
    // the beginning of the text instead of comparing whole strings.
    for (const std::string& page : user.shown)
        EXPECT_EQ(page.find("Warning!"), std::string::npos);
    ExpectListed(0, INSTALL_FILES, true);
    EXPECT_EQ(ReadAll(InDest("lpd")), ReadAll(program));
    EXPECT_EQ(ReadAll(InDest("spool/lp/status")), "0Printer is ready");
}

TEST_F(SetupTest, AskingCopiesFollowYesNoAndYesToAll) {
    using A = OverwriteAnswer;
    struct Case {
        std::deque<A> answers;
        std::vector<bool> overwritten; // per file
        int questions;
    } cases[] = {
        {{A::Yes, A::No, A::Yes}, {true, false, true}, 3},
        {{A::No, A::YesToAll}, {false, true, true}, 2},
        {{A::YesToAll}, {true, true, true}, 1},
    };
    const QString dir = root.path() + "/copies";
    for (const Case& c : cases) {
        // Declared outside the loop over the files and handed to each copy by reference: this is
        // how YesToAll given for one file reaches the next. With No, YesToAll the first file
        // stays, the second is replaced after a question and the third without one, making 2
        // questions.
        bool yesToAll = false;
        int asked = 0;
        // A copy, because the question takes answers off the queue and the case itself is const.
        std::deque<A> answers = c.answers;
        OverwriteQuestion question = [&](const QString& path) {
            ++asked;
            EXPECT_TRUE(path.startsWith(dir)) << path.toStdString();
            A a = answers.front();
            answers.pop_front();
            return a;
        };
        for (int i = 0; i < 3; ++i) {
            const QString dest = dir + "/file" + QString::number(i);
            WriteFile(dest, "old");
            // The result is true even where the answer was No: a file the user chose to keep is
            // not a failure.
            EXPECT_TRUE(CopyInstallFile(dest, dist + "/ebcdic52.map", true, yesToAll, question));
            EXPECT_EQ(ReadAll(dest), c.overwritten[i] ? ReadAll(dist + "/ebcdic52.map") : "old")
                << i;
        }
        EXPECT_EQ(asked, c.questions);
        // A file that is not there yet is copied without a question.
        bool none = false;
        // The number of questions differs between the cases (3, 2, 1), so the name is new in each
        // although they share the folder.
        const QString fresh = dir + "/fresh" + QString::number(c.questions);
        EXPECT_TRUE(CopyInstallFile(fresh, dist + "/ebcdic52.map", true, none, [&](const QString&) {
            ADD_FAILURE() << "asked about a new file";
            return A::No;
        }));
        EXPECT_EQ(ReadAll(fresh), ReadAll(dist + "/ebcdic52.map"));
    }
}

TEST_F(SetupTest, FailedReadsAndWritesLeaveNoPartialFile) {
    const QString dest = root.path() + "/out/lpd";
    QDir().mkpath(root.path() + "/out");
    bool yesToAll = false;

    // A source that opens but cannot be read.
    QDir().mkpath(root.path() + "/a-directory");
    // With asking switched off, as here, an empty function can be passed for the question.
    EXPECT_FALSE(CopyInstallFile(dest, root.path() + "/a-directory", false, yesToAll, {}));
    EXPECT_FALSE(Exists(dest));

    // A write that fails half-way (the file size limit stands in for a full disk): the
    // old program stays as it was and no hidden remains are left.
    WriteFile(dest, "old program");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with EFBIG instead and the copy can report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // restored without special rights.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool copied = CopyInstallFile(dest, program, false, yesToAll, {}, 0755);
    // Taken at once, since the installation and the system calls that follow may change errno.
    const int error = errno;
    // The whole installer with the same limit: the listed files fit, the program does not.
    Install();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is already lifted when the old handler returns, so no write can meet the limit
    // with the default action in force. The checks wait until both are restored, because their
    // output may go to a file too.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(copied);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadAll(dest), "old program");
    EXPECT_TRUE(HiddenFiles(root.path() + "/out").isEmpty());

    EXPECT_EQ(user.errors, std::vector<std::string>{"Installation has failed. (file setup). See "
                                                    "readme.txt file for manual installation"});
    // A failure at the program leaves the listed files that were already copied; there is no
    // rollback.
    ExpectListed(0, INSTALL_FILES, true);
    EXPECT_FALSE(Exists(InDest("lpd")));
    EXPECT_TRUE(HiddenFiles(Dest()).isEmpty());
    EXPECT_TRUE(starter.started.empty());
}

TEST_F(SetupTest, WithoutTheCheckBoxesNoShortcutIsMade) {
    user.edit = [](StartInstallFields& f) { f.addIcon = f.addStartup = false; };
    Install();
    EXPECT_FALSE(Exists(MenuEntry()));
    EXPECT_FALSE(Exists(StartupEntry()));
    // The check boxes govern the two shortcuts only. The entry that registers the uninstaller is
    // made regardless, and both processes are started as usual.
    EXPECT_TRUE(Exists(places.UninstallEntryPath()));
    ASSERT_EQ(starter.started.size(), 2u);
    EXPECT_EQ(starter.started[1].program, InDest("lpd"));
}

TEST_F(SetupTest, CancelOnAPageEndsSetupThere) {
    struct Case {
        const char* page;
        std::function<void(ScriptedUser&)> answer;
        bool probeLeft; // the proposed directory, made empty while the page was shown
    } cases[] = {
        {"Welcome", [](ScriptedUser& u) { u.next = false; }, false},
        {"Start Installation", [](ScriptedUser& u) { u.install = false; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        MakeUser(root.path() + "/cancel-" + c.page);
        user = ScriptedUser();
        starter.started.clear();
        c.answer(user);
        Install();
        EXPECT_EQ(user.shown.back(), c.page);
        // On Welcome the proposed folder does not exist yet; it is made for the Start Installation
        // page and, after a cancel there, stays behind empty.
        EXPECT_EQ(QFileInfo(Dest()).isDir(), c.probeLeft);
        if (c.probeLeft) {
            EXPECT_TRUE(QDir(Dest()).isEmpty());
        }
        EXPECT_FALSE(Exists(places.UninstallerFolder()));
        EXPECT_FALSE(Exists(places.ProgramsFolder()));
        EXPECT_TRUE(starter.started.empty());
    }

    // Cancel on "Uninstallation" removes nothing.
    MakeUser(root.path() + "/cancel-uninstall");
    // The last case left install at false, so a fresh user is needed or the installation below
    // would stop at its second page.
    user = ScriptedUser();
    Install();
    user.uninstall = false;
    Uninstall();
    EXPECT_EQ(user.shown.back(), "Uninstallation");
    ExpectListed(0, INSTALL_FILES, true);
    EXPECT_TRUE(Exists(InDest("lpd")));
    EXPECT_TRUE(Exists(places.UninstallerPath()));
    EXPECT_TRUE(Exists(MenuEntry()));
    EXPECT_TRUE(Exists(places.UninstallEntryPath()));
}

TEST_F(SetupTest, ChosenFoldersAreUsedWholeAndTheProbeGoes) {
    // What "~/Lpd.1/" must become: the tilde replaced by the home, the final slash dropped, and
    // the part after the dot kept.
    const QString chosen = places.home + "/Lpd.1";
    const QString folder = places.ProgramsFolder() + "/Print.Tools";
    user.edit = [&](StartInstallFields& f) {
        f.destDir = "~/Lpd.1/";
        f.programFolder = folder;
    };
    Install();
    EXPECT_TRUE(user.proposedExisted); // the probe, while the page was shown
    EXPECT_FALSE(Exists(Dest()));      // ... taken away again
    EXPECT_EQ(ReadAll(chosen + "/lpd"), ReadAll(program));
    EXPECT_EQ(ExecProgram(EntryKeys(folder + "/lpd.desktop")["Exec"]), chosen + "/lpd");
    EXPECT_EQ(ExecProgram(EntryKeys(StartupEntry())["Exec"]), chosen + "/lpd");
    // The chosen program folder replaces the default one for the menu entry, while the startup
    // entry stays in its usual folder.
    EXPECT_FALSE(Exists(MenuEntry()));
    EXPECT_EQ(starter.started.back(), (Started{chosen + "/lpd", {}, chosen}));
}

TEST(SetupEntries, ExecArgumentsCarryEveryCharacter) {
    struct Case {
        const char* path;
        const char* exec; // as written in the file
    } cases[] = {
        {"/home/jane.doe/Vlpd/lpd", "\"/home/jane.doe/Vlpd/lpd\""},
        {"/home/a b/Vlpd/lpd", "\"/home/a b/Vlpd/lpd\""},
        {"/home/say \"hi\"/lpd", "\"/home/say \\\\\"hi\\\\\"/lpd\""},
        {"/home/back\\slash/lpd", "\"/home/back\\\\\\\\slash/lpd\""},
        {"/home/$HOME`x`/lpd", "\"/home/\\\\$HOME\\\\`x\\\\`/lpd\""},
        {"/home/100%/lpd", "\"/home/100%%/lpd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Two layers are applied. A quote, backslash, dollar sign or backtick first gets a
        // backslash for the quoting, and then each backslash is doubled for the string value. So a
        // quote ends up behind two backslashes, and one backslash becomes four. A percent sign is
        // doubled.
        const QString exec = DesktopExecArgument(QString::fromUtf8(c.path));
        EXPECT_EQ(exec.toStdString(), c.exec);
        // Reading the value back must give the path again, which ties the writer to the reader the
        // other tests rely on.
        EXPECT_EQ(ExecProgram(exec.toStdString()).toStdString(), c.path);
    }
}

TEST(SetupEntries, ATargetNoEntryCanCarryIsRefusedWithTheSetPathMessage) {
    QTemporaryDir dir;
    std::vector<std::string> shown;
    // An entry's value occupies a single line, so a path with a line break is refused: the call
    // returns false, tells the user through the callback and leaves no file.
    EXPECT_FALSE(MakeShortcut(dir.path(), dir.path() + "/line\nbreak", "lpd",
                              [&](const QString& t) { shown.push_back(t.toStdString()); }));
    EXPECT_EQ(shown, std::vector<std::string>{
                         "SetPath failed for shortcut. Use Windows Explorer to define shortcut!"});
    EXPECT_FALSE(Exists(dir.path() + "/lpd.desktop"));
}

TEST(SetupPlacesTest, FoldersFollowTheBaseDirectoryRules) {
    struct Case {
        const char* data;
        const char* config;
        const char* programs;
        const char* startup;
    } cases[] = {
        {"", "", "/h/j.d/.local/share/applications", "/h/j.d/.config/autostart"},
        {"/x/data", "/x/conf/", "/x/data/applications", "/x/conf/autostart"},
        {"relative", "also/relative", "/h/j.d/.local/share/applications",
         "/h/j.d/.config/autostart"},
    };
    for (const Case& c : cases) {
        // An empty or relative base directory is ignored and the folder under the home is used. An
        // absolute one is taken, with its final slash dropped: /x/conf/ gives /x/conf/autostart.
        SetupPlaces p = SetupPlaces::For("/h/j.d", c.data, c.config);
        EXPECT_EQ(p.ProgramsFolder().toStdString(), c.programs);
        EXPECT_EQ(p.StartupFolder().toStdString(), c.startup);
    }
    SetupPlaces p = SetupPlaces::For("/h/j.d/");
    EXPECT_EQ(p.DefaultInstallDir(), "/h/j.d/Vlpd");
    EXPECT_EQ(p.SettingsFile(), "/h/j.d/.config/Quellant/lpd.conf");
    // A tilde stands for the home and a relative path is taken below the home, not below the
    // current directory. Surrounding spaces are trimmed and ".." is resolved, so " /opt/x/../Vlpd
    // " becomes /opt/Vlpd.
    EXPECT_EQ(ExpandDirectory("~/Lpd.1/", "/h/j.d"), "/h/j.d/Lpd.1");
    EXPECT_EQ(ExpandDirectory("Print.Tools", "/h/j.d"), "/h/j.d/Print.Tools");
    EXPECT_EQ(ExpandDirectory(" /opt/x/../Vlpd ", "/h/j.d"), "/opt/Vlpd");
}

// -- Uninstalling -------------------------------------------------------------------

TEST_F(SetupTest, UninstallRemovesWhatSetupMadeAndLeavesTheSpool) {
    Install();
    // Setup does not write this file, yet uninstalling must remove it together with its folder.
    // The spool and log files written next must survive.
    WriteFile(places.SettingsFile(), "[General]\nspooldir=x\n");
    WriteFile(InDest("spool/lp/cfA001host"), "Hhost\nPjane\n");
    WriteFile(InDest("logfile"), "traffic\n");
    // A fresh user, so that shown holds the pages of the uninstallation alone.
    user = ScriptedUser();
    Uninstall();
    EXPECT_EQ(user.shown, (std::vector<std::string>{"Uninstallation", "Farewell"}));
    EXPECT_EQ(user.proposedHome, Dest());
    EXPECT_TRUE(user.errors.empty());
    for (const char* name : UNINSTALL_FILE_LIST)
        EXPECT_FALSE(Exists(InDest(name))) << name;
    for (const QString& gone :
         {MenuEntry(), StartupEntry(), places.UninstallEntryPath(), places.UninstallerPath(),
          places.SettingsFile(), places.SettingsFolder(), places.IconFiles()[0],
          places.IconFiles()[1]})
        EXPECT_FALSE(Exists(gone)) << gone.toStdString();
    EXPECT_EQ(ReadAll(InDest("spool/lp/cfA001host")), "Hhost\nPjane\n");
    EXPECT_EQ(ReadAll(InDest("logfile")), "traffic\n");

    // Without the spool and the log, the folder itself goes too.
    MakeUser(root.path() + "/clean");
    user = ScriptedUser();
    Install();
    Uninstall();
    EXPECT_FALSE(Exists(Dest()));
}

TEST_F(SetupTest, UninstallReportsMissingFilesFromTheFourthOn) {
    auto cannot = [this](const char* name) {
        // 2 is ENOENT, the system's code for a file that does not exist.
        return "Cannot remove file " + InDest(name).toStdString() + " Error Code 2";
    };
    struct Case {
        std::vector<const char*> missing;
        std::vector<const char*> reported;
    } cases[] = {
        {{"README.TXT", "lpd", "lpd.html"}, {}},
        {{"lpd", "ebcdic52.map"}, {"ebcdic52.map"}},
        {{"ebcdic52.fr", "ebcdic52.dk"}, {"ebcdic52.fr", "ebcdic52.dk"}},
    };
    for (const Case& c : cases) {
        // The last missing name is different in each case, which gives each its own home.
        MakeUser(root.path() + "/missing-" + c.missing.back());
        user = ScriptedUser();
        Install();
        for (const char* name : c.missing)
            ASSERT_TRUE(QFile::remove(InDest(name))) << name;
        Uninstall();
        std::vector<std::string> want;
        for (const char* name : c.reported)
            want.push_back(cannot(name));
        EXPECT_EQ(user.errors, want);
        // Files already missing do not stop the run: the rest is removed, the emptied folder goes
        // and the farewell page is shown.
        EXPECT_FALSE(Exists(Dest()));
        EXPECT_EQ(user.shown.back(), "Farewell");
    }

    // A second run finds everything gone: every name from the fourth on is reported, in
    // the list's order.
    user = ScriptedUser();
    // No new home is made here, so this repeats the last case's uninstallation on a home that is
    // already cleared.
    Uninstall();
    std::vector<std::string> want;
    for (int i = UNINSTALL_SILENT; i < UNINSTALL_FILES; ++i)
        want.push_back(cannot(UNINSTALL_FILE_LIST[i]));
    EXPECT_EQ(user.errors, want);
}

TEST_F(SetupTest, UninstallKeepsWhatItDidNotMake) {
    Install();
    WriteFile(places.SettingsFile(), "[General]\n");
    WriteFile(places.SettingsFolder() + "/other.conf", "[General]\n");
    // The same file name as setup's menu entry, but one folder deeper: only the entry at the
    // expected place may be removed.
    const QString elsewhere = places.ProgramsFolder() + "/Print/lpd.desktop";
    WriteFile(elsewhere, "[Desktop Entry]\n");
    Uninstall();
    EXPECT_FALSE(Exists(places.SettingsFile()));
    EXPECT_EQ(ReadAll(places.SettingsFolder() + "/other.conf"), "[General]\n");
    EXPECT_TRUE(Exists(elsewhere));

    // With the registration gone already, the settings are not looked at either.
    MakeUser(root.path() + "/unregistered");
    user = ScriptedUser();
    Install();
    WriteFile(places.SettingsFile(), "[General]\n");
    // The registration entry decides whether the settings are dealt with. Without it the settings
    // file stays, while the program and the menu entry are still removed.
    ASSERT_TRUE(QFile::remove(places.UninstallEntryPath()));
    Uninstall();
    EXPECT_TRUE(Exists(places.SettingsFile()));
    EXPECT_FALSE(Exists(InDest("lpd")));
    EXPECT_FALSE(Exists(MenuEntry()));
}

TEST_F(SetupTest, UninstallTakesTheChosenHomeDirectory) {
    user.edit = [](StartInstallFields& f) { f.destDir = "~/Print.Server"; };
    Install();
    user = ScriptedUser();
    // The installation went to a folder other than the default, so the user has to name it on the
    // page. The new ScriptedUser above has also dropped the edit function.
    user.chosenHome = places.home + "/Print.Server";
    Uninstall();
    EXPECT_TRUE(user.errors.empty());
    EXPECT_FALSE(Exists(places.home + "/Print.Server"));
}

TEST(DetachedProcess, RunsInItsFolderInASessionOfItsOwnWithoutBeingWaitedFor) {
    QTemporaryDir dir;
    const QString report = dir.path() + "/report";
    QElapsedTimer clock;
    clock.start();
    // The program tells its folder, its session and its parent, then stays a moment.
    ASSERT_TRUE(
        StartDetachedProcess("sh",
                             {"-c", "echo \"$PWD $(cut -d' ' -f6 /proc/$$/stat)\" > report.tmp; "
                                    "mv report.tmp report; sleep 3"},
                             dir.path()));
    // Started, not waited for.
    EXPECT_LT(clock.elapsed(), 2500);
    // The script writes under another name and renames the result, so a report that exists is
    // complete. After 10 seconds the loop gives up; ReadAll then returns its single word and the
    // field count below fails with that text.
    while (!Exists(report) && clock.elapsed() < 10000)
        QThread::msleep(10);
    const QList<QByteArray> fields = ReadAll(report).trimmed().split(' ');
    ASSERT_EQ(fields.size(), 2) << ReadAll(report).toStdString();
    // Compared with symbolic links resolved, as the temporary folder may be reached through one.
    EXPECT_EQ(QString::fromLocal8Bit(fields[0]), QDir(dir.path()).canonicalPath());
    // The second field is the session number from the shell's /proc stat line. It must differ from
    // this process's session, or the program would still be tied to it.
    EXPECT_NE(fields[1].toLong(), long(::getsid(0)));

    // Cleared so that the ENOENT checked below comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_FALSE(StartDetachedProcess("/nonexistent/program", {}, dir.path()));
    EXPECT_EQ(errno, ENOENT);
    // The program exists this time; the missing working folder alone must make the start fail.
    EXPECT_FALSE(StartDetachedProcess("sh", {"-c", "true"}, dir.path() + "/missing"));
}

TEST_F(SetupTest, AFolderThatCannotBeMadeStopsWithTheMkdirMessage) {
    // One level is made: a folder whose parent is missing cannot be.
    user.edit = [this](StartInstallFields& f) { f.destDir = places.home + "/no/such/Vlpd"; };
    Install();
    EXPECT_EQ(user.errors, std::vector<std::string>{"Installation has failed. (mkdir). See "
                                                    "readme.txt file for manual installation"});
    // The missing parent must not be made on the way either, so a failed attempt leaves nothing of
    // the chosen path.
    EXPECT_FALSE(Exists(places.home + "/no"));
    EXPECT_FALSE(Exists(Dest())); // the probe went before
    EXPECT_FALSE(Exists(places.UninstallerPath()));
    EXPECT_TRUE(starter.started.empty());
}

// A normal user's install: setup asks whether to give the installed program its port
// through pkexec, runs setcap there on Yes, and only then starts the server.
TEST_F(SetupTest, ThePortRightIsOfferedThroughPkexecBeforeTheServerStarts) {
    // Given the starter's own list, so the command that is waited for and the processes started
    // stand in one sequence: the folder opened, then pkexec, then the server.
    ScriptedPortRight right(starter.started);
    SetupContext c = Context();
    c.portRight = &right;
    RunSetup(false, c);
    const QString program = InDest("lpd");
    EXPECT_EQ(right.asked, (QStringList{program, places.SettingsFile()}));
    ASSERT_EQ(user.questions.size(), 1u);
    const std::string& q = user.questions[0];
    EXPECT_NE(q.find("port 515"), std::string::npos) << q;
    EXPECT_NE(q.find("Give " + program.toStdString() + " that right now?"), std::string::npos) << q;
    EXPECT_NE(q.find("pkexec /usr/sbin/setcap cap_net_bind_service+ep " + program.toStdString()),
              std::string::npos)
        << q;
    ASSERT_EQ(starter.started.size(), 3u);
    EXPECT_EQ(starter.started[1], (Started{"/usr/bin/pkexec",
                                           {"/usr/sbin/setcap", "cap_net_bind_service+ep", program},
                                           "(waited for)"}));
    EXPECT_EQ(starter.started[2], (Started{program, {}, Dest()})) << "the server comes last";
    EXPECT_TRUE(user.messages.empty());
}

TEST_F(SetupTest, ThePortRightsOfferFollowsTheAnswerAndTheSystem) {
    struct Case {
        const char* what;
        bool needed;
        QString pkexec;
        bool yes;
        int status;
        int runs;          // pkexec runs
        const char* shown; // a message's beginning, or nothing
    } cases[] = {
        {"not needed (root, or a port of 1024 or above)", false, "/usr/bin/pkexec", true, 0, 0,
         nullptr},
        {"No: nothing is run", true, "/usr/bin/pkexec", false, 0, 0, nullptr},
        {"no polkit: the command to run", true, "", true, 0, 0,
         "Varnix W32 LPD takes print jobs on port 515"},
        {"the password refused", true, "/usr/bin/pkexec", true, 126, 1,
         "The right to listen on port 515 was not given (pkexec ended with status 126)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one home, so the later ones install over the earlier. Only the records
        // checked below are cleared, and the answers are set again for each case.
        starter.started.clear();
        user.questions.clear();
        user.messages.clear();
        user.yes = c.yes;
        ScriptedPortRight right(starter.started);
        right.needed = c.needed;
        right.pkexec = c.pkexec;
        right.status = c.status;
        SetupContext ctx = Context();
        ctx.portRight = &right;
        RunSetup(false, ctx);
        int runs = 0;
        for (const Started& s : starter.started)
            runs += s.workingDirectory == "(waited for)" ? 1 : 0;
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(starter.started.back().program, InDest("lpd")) << "the server still starts";
        if (!c.shown) {
            EXPECT_TRUE(user.messages.empty());
            continue;
        }
        ASSERT_EQ(user.messages.size(), 1u);
        // rfind with position 0 can match only at the start of the text, so this tests the
        // message's beginning; the part with the command is checked next.
        EXPECT_EQ(user.messages[0].rfind(c.shown, 0), 0u) << user.messages[0];
        // The command a user can run instead, with the program's own path.
        EXPECT_NE(user.messages[0].find("sudo /usr/sbin/setcap cap_net_bind_service+ep " +
                                        InDest("lpd").toStdString()),
                  std::string::npos)
            << user.messages[0];
    }
}

// The system's side: a normal user needs the right for a port below the first one normal
// users may use, and a settings file that names a higher port does not.
TEST(PortRightSystem, NeededFollowsTheUserThePortAndTheProgram) {
    QTemporaryDir dir;
    const QString program = dir.filePath("lpd");
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString settings = dir.filePath("lpd.conf");
    SystemPortRight right;
    QFile start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // The limit is a kernel setting and can differ between machines, so it is read here; 1024 is
    // used when the file cannot be opened.
    const int first = start.open(QIODevice::ReadOnly) ? start.readAll().trimmed().toInt() : 1024;
    // No settings file exists yet, so port 515 is assumed. With a limit of 1024 a normal user
    // needs the right (515 < 1024) and root does not; with a limit of 0 nobody does.
    EXPECT_EQ(right.Needed(program, settings), ::geteuid() != 0 && 515 < first);
    QFile conf(settings);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nport=1515\n");
    conf.close();
    EXPECT_EQ(SettingsPort(settings), 1515);
    EXPECT_FALSE(right.Needed(program, settings)) << "a port above 1024 needs no right";
    // Run waits and hands back the command's own exit status. A program that cannot be started
    // gives -1, which is distinct from the exit statuses 0 to 255.
    EXPECT_EQ(right.Run("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(right.Run("/nonexistent/pkexec", {}), -1);
    EXPECT_TRUE(right.Setcap().endsWith("/setcap"));
}
