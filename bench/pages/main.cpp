// pages_bench: page output speed and memory of the formatted print path, side by side
// with cups-filters' texttopdf and with Qt drawing one drawText per line, on the same
// text and page geometry in one run; then the raw path's rate into CUPS against
// `lp -o raw` for the same file.
//
//   pages_bench [--lines N] [--runs R] [--work DIR] [--raw-mb M] [--no-raw] [--no-pages]
//               [--text-only]
//
// --text-only: only single-byte against UTF-8 text on the built-in printer (no raw part):
// Latin, Latin with CJK, and Arabic and Devanagari lines, which are shaped.
//
// Every contender runs as a child process (this program again, or texttopdf, or lp),
// timed from spawn to exit; peak RSS is the child's, as GNU time reports it. One warm-up run, then
// R timed runs; the table shows the median. Pages are counted with pdfinfo.
//
// Input: N lines (default 100,000) of exactly 80 printable columns, made by the same
// fixed generator as the render benchmarks (line number + words, LCG seed 12345).
// Geometry: US Letter at 600 dpi, 64 lines a page, 80 columns. Our queue: Courier New
// (Liberation Mono) at configured height -23 (cell 96 dots: 6.25 lines and 11.8
// characters an inch), top margin 200, left 300, linesPerPage 63 (a page holds
// linesPerPage + 1 lines). texttopdf: media=Letter cpi=12 lpi=6.4 (64 lines a page).
//
// The raw part needs root and cupsd: it starts a private cupsd
// (tests/support/cupsd_private.sh) with a queue whose printing is disabled, so jobs
// are only spooled, and cancels each job after its run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "os/MessageSink.h"
#include "output/CupsSpooler.h"
#include "output/FilePrinter.h"
#include "output/OutputCaches.h"
#include "output/QtPageDevice.h"
#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "print/RawPrinter.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lpd::QueueConfig;

constexpr const char* QUEUE = "bench";
constexpr const char* CONTROL = "cfA001benchhost";
constexpr const char* DATA = "dfA001benchhost";
constexpr const char* RAW_QUEUE = "rawbench";

// ---- input -----------------------------------------------------------------------

struct Lcg {
    uint32_t s;
    uint32_t Next(uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    }
};

std::string MakeInput(int lines) {
    static const char* words[] = {
        "ACCOUNT",   "BALANCE", "INVOICE", "CUSTOMER",  "ORDER",  "QTY",   "PRICE",   "TOTAL",
        "SHIP",      "DATE",    "ITEM",    "WAREHOUSE", "REPORT", "PAGE",  "LEDGER",  "DEBIT",
        "CREDIT",    "NET",     "TAX",     "DUE",       "PAID",   "open",  "closed",  "pending",
        "backorder", "region",  "north",   "south",     "east",   "west",  "0",       "1",
        "2",         "3",       "4",       "5",         "6",      "7",     "8",       "9",
        "10",        "42",      "100",     "2048",      "-17",    "3.14",  "$19.99",  "#A-77",
        "(x)",       "[y]",     "alpha",   "beta",      "gamma",  "delta", "epsilon", "zeta",
        "eta",       "theta",   "iota",    "kappa"};
    const uint32_t nWords = sizeof words / sizeof *words;
    Lcg rng{12345};
    std::string out;
    out.reserve(size_t(lines) * 81);
    char num[16];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(num, sizeof num, "%06d ", i);
        std::string s = num;
        while (s.size() < 80)
            s += std::string(words[rng.Next(nWords)]) + " ";
        s.resize(80);
        if (s.back() == ' ') s.back() = '.';
        out += s;
        out += '\n';
    }
    return out;
}

// `lines` numbered lines of words drawn from `words` (the same words for the same
// arguments), at most 80 characters (not bytes) each; `fill` fills each up to 80
// with dots.
std::string LinesOfWords(int lines, const char* const* words, uint32_t nWords, bool fill) {
    auto chars = [](const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    Lcg rng{12345};
    std::string out;
    char num[16];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(num, sizeof num, "%06d ", i);
        std::string s = num;
        for (;;) {
            std::string w = std::string(words[rng.Next(nWords)]) + " ";
            if (chars(s) + chars(w) > 80) break;
            s += w;
        }
        while (fill && chars(s) < 80)
            s += '.';
        out += s;
        out += '\n';
    }
    return out;
}

// The same lines in UTF-8: words with accents, Cyrillic and Greek among the ASCII ones,
// and with `cjk` CJK words too (about one a line), which print in a fallback face; 80
// characters (not bytes) a line.
std::string MakeUtf8Input(int lines, bool cjk) {
    static const char* words[] = {
        "ACCOUNT", "Größe",  "INVOICE", "Straße", "ORDER",  "café",  "PRICE",  "naïve", "Привет",
        "счёт",    "итого",  "ΣΥΝΟΛΟ",  "SHIP",   "DATE",   "ITEM",  "TOTAL",  "0",     "1",
        "42",      "100",    "-17",     "3.14",   "€19.99", "Ärger", "región", "año",   "Łódź",
        "żółw",    "Ελλάδα", "north",   "south",  "east",   "价格",  "数量",   "合计"};
    const uint32_t nWords = sizeof words / sizeof *words - (cjk ? 0 : 3);
    return LinesOfWords(lines, words, nWords, true);
}

// Lines of 80 characters in a script that must be shaped: Arabic (right to left,
// joined, with numbers among the words) or Devanagari (conjuncts and vowel signs), the
// line number first as in the other inputs.
std::string MakeScriptInput(int lines, bool arabic) {
    static const char* const arabicWords[] = {
        "الحساب",  "الرصيد", "فاتورة",  "العميل", "طلب",      "الكمية", "السعر",
        "المجموع", "الشحن",  "التاريخ", "البند",  "المستودع", "تقرير",  "صفحة",
        "مدين",    "دائن",   "الضريبة", "مستحق",  "مدفوع",    "مفتوح",  "مغلق",
        "0",       "1",      "42",      "100",    "2048",     "3.14",   "19.99"};
    static const char* const devanagariWords[] = {
        "खाता", "शेष",    "चालान",  "ग्राहक", "आदेश",  "मात्रा", "मूल्य",  "कुल",   "शिपिंग", "तिथि",
        "वस्तु",  "गोदाम", "रिपोर्ट", "पृष्ठ",   "डेबिट", "क्रेडिट", "कर",   "देय",   "भुगतान", "खुला",
        "बंद",   "0",     "1",      "42",    "100",  "2048",  "3.14", "19.99"};
    const char* const* words = arabic ? arabicWords : devanagariWords;
    return LinesOfWords(lines, words, 28, false);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- the print path as the server runs it ------------------------------------------

QueueConfig BenchConfig(const std::string& printer) {
    QueueConfig c;
    c.printerName = printer;
    c.topMargin = 200;
    c.bottomMargin = 0;
    c.leftMargin = 300;
    c.fontFace = "Courier New";
    c.fontHeight = -23;
    c.fontWeight = 400;
    c.linesPerPage = 63;
    return c;
}

// A spool directory with one ready job whose data file is `data` (linked, not copied).
void PrepareSpool(const std::string& spool, const std::string& data, const QueueConfig& config,
                  const char* queue) {
    fs::create_directories(spool + "/" + queue);
    lpd::Settings settings;
    settings.spooldir = spool;
    lpd::SaveQueueConfig(config, settings, queue);
    WriteFile(spool + "/" + queue + "/" + CONTROL,
              std::string("Hbenchhost\nPbench\nl") + DATA + "\nNbench.txt\n");
    std::string link = spool + "/" + queue + "/" + DATA;
    fs::remove(link);
    fs::create_symlink(fs::absolute(data), link);
}

int AddReadyJob(lpd::JobTable& jobs, const std::string& spool, const char* queue) {
    int slot = jobs.AllocateJobSlot(queue, CONTROL);
    if (slot < 0) return -1;
    jobs.Slot(slot).controlPath = spool + "/" + queue + "/" + CONTROL;
    jobs.MarkControlReceived(slot);
    jobs.MarkDataReceived(slot);
    jobs.ApplyControlFile(slot);
    return slot;
}

// A page device factory for the Qt contender: QPrinter writing a PDF file.
class QtPdfFactory : public lpd::PageDeviceFactory {
  public:
    explicit QtPdfFactory(std::string out) : out_(std::move(out)) {}
    std::unique_ptr<lpd::PageDevice> CreateDC(const std::string& name) override {
        return std::make_unique<lpd::QtPageDevice>(caches_, name, out_);
    }

  private:
    lpd::OutputCaches caches_;
    std::string out_;
};

class QuietSink : public lpd::MessageSink {
  public:
    lpd::MessageAnswer Show(int id, const std::string& text, lpd::MessageButtons,
                            lpd::MessageIcon) override {
        std::fprintf(stderr, "message %d: %s\n", id, text.c_str());
        return lpd::MessageAnswer::Ok;
    }
};

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Child: the page path into the built-in PDF printer (or into QPrinter's PDF output).
int ChildPages(const std::string& mode, const std::string& spool, const std::string& out) {
    lpd::Settings settings;
    settings.spooldir = spool;
    lpd::JobRowModel rows;
    lpd::JobTable jobs(rows, settings);
    lpd::PrintContext context;
    lpd::FilePrinter builtin(out, nullptr, nullptr, lpd::PaperSize{215.9, 279.4});
    QtPdfFactory qt(out);
    lpd::PagePrinter printer(mode == "ours" ? static_cast<lpd::PageDeviceFactory&>(builtin)
                                            : static_cast<lpd::PageDeviceFactory&>(qt),
                             context);
    int slot = AddReadyJob(jobs, spool, QUEUE);
    if (slot < 0) return 1;
    auto t0 = std::chrono::steady_clock::now();
    // As the start check makes the copy: the queue's definition read, the control file
    // parsed; then the page path prints it.
    QueueConfig config;
    lpd::LoadQueueConfig(config, settings, QUEUE);
    lpd::JobRowProgress progress(jobs, slot);
    printer.PrintFormattedJob(lpd::MakePrintJob(jobs, slot, config), progress);
    std::printf("%.4f\n", Seconds(t0));
    return jobs.Slot(slot).row && jobs.Slot(slot).row->state == lpd::JobState::Completed ? 0 : 1;
}

// Child: the baseline, one QPainter::drawText per line on a QPdfWriter.
int ChildQtLine(const std::string& input, const std::string& out) {
    std::ifstream in(input, std::ios::binary);
    QPdfWriter writer(QString::fromStdString(out));
    writer.setResolution(600);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter p(&writer);
    QFont font("Courier New");
    font.setPixelSize(85);
    p.setFont(font);
    QFontMetrics fm(font, &writer);
    int ascent = fm.ascent(), line = 0;
    std::string text;
    auto t0 = std::chrono::steady_clock::now();
    while (std::getline(in, text)) {
        if (line == 64) {
            writer.newPage();
            line = 0;
        }
        p.drawText(QPointF(300, 200 + ascent + line * 96),
                   QString::fromLatin1(text.data(), qsizetype(text.size())));
        ++line;
    }
    p.end();
    std::printf("%.4f\n", Seconds(t0));
    return 0;
}

// Child: the raw path into CUPS.
int ChildRaw(const std::string& spool) {
    lpd::Settings settings;
    settings.spooldir = spool;
    lpd::JobRowModel rows;
    lpd::JobTable jobs(rows, settings);
    lpd::PrintContext context;
    lpd::CupsSpooler cups;
    QuietSink sink;
    lpd::RawPrinter printer(cups, sink, context);
    int slot = AddReadyJob(jobs, spool, RAW_QUEUE);
    if (slot < 0) return 1;
    auto t0 = std::chrono::steady_clock::now();
    QueueConfig config;
    lpd::LoadQueueConfig(config, settings, RAW_QUEUE);
    lpd::JobRowProgress progress(jobs, slot);
    bool ok = printer.PrintRawJob(lpd::MakePrintJob(jobs, slot, config), progress);
    std::printf("%.4f\n", Seconds(t0));
    return ok ? 0 : 1;
}

// ---- the parent: runs and measures --------------------------------------------------

struct RunResult {
    double wall = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Peak RSS comes from GNU time around the command: a child spawned straight from this
// process would inherit this process's high-water mark across exec.
std::string g_timeFile;

RunResult Spawn(const std::vector<std::string>& argvIn, const std::string& stdoutPath,
                const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", g_timeFile};
    argv.insert(argv.end(), argvIn.begin(), argvIn.end());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.push_back(*e);
    for (const auto& e : extraEnv)
        envStore.push_back(e);
    std::vector<char*> env;
    for (auto& e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.wall = Seconds(t0);
    r.maxRssKb = 0;
    std::ifstream(g_timeFile) >> r.maxRssKb;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

std::string Run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

int PdfPages(const std::string& path) {
    std::string out = Run("pdfinfo '" + path + "' 2>/dev/null");
    auto at = out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

std::string FirstPdfIn(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") return e.path().string();
    return {};
}

struct Summary {
    std::string name;
    double median = 0;
    long rssKb = 0;
    int pages = -1;
    double sizeMb = 0;
    bool ok = true;

    // The pages and size of what the last run wrote (a PDF, or a folder holding one).
    void TakeOutput(const std::string& output) {
        std::string pdf = fs::is_directory(output) ? FirstPdfIn(output) : output;
        pages = PdfPages(pdf);
        std::error_code ec;
        sizeMb = double(fs::file_size(pdf, ec)) / 1e6;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `make` (which prepares the output and returns the command) warm-up + runs times.
template <typename Make> Summary Measure(const std::string& name, int runs, Make make) {
    Summary s;
    s.name = name;
    std::vector<double> walls;
    for (int k = 0; k <= runs; ++k) {
        auto [argv, stdoutPath, env, output] = make();
        RunResult r = Spawn(argv, stdoutPath, env);
        if (r.status != 0) {
            std::fprintf(stderr, "%s: exit status %d\n", name.c_str(), r.status);
            s.ok = false;
            return s;
        }
        if (k > 0) walls.push_back(r.wall);
        s.rssKb = std::max(s.rssKb, r.maxRssKb);
        if (k == runs) s.TakeOutput(output);
    }
    s.median = Median(walls);
    return s;
}

struct Command {
    std::vector<std::string> argv;
    std::string stdoutPath;
    std::vector<std::string> env;
    std::string output;
};

// Several producers measured in turns: one warm-up round, then `runs` rounds in which
// each runs once, in an order that rotates from round to round, so that a change in the
// machine's load falls on all of them alike. walls[p][k] is producer p's time in round k.
struct Interleaved {
    std::vector<Summary> summaries;
    std::vector<std::vector<double>> walls;
};

template <typename Make>
Interleaved MeasureInterleaved(const std::vector<std::pair<std::string, Make>>& producers,
                               int runs) {
    Interleaved r;
    const size_t n = producers.size();
    r.summaries.resize(n);
    r.walls.resize(n);
    for (size_t p = 0; p < n; ++p)
        r.summaries[p].name = producers[p].first;
    for (int k = 0; k <= runs; ++k) {
        for (size_t turn = 0; turn < n; ++turn) {
            size_t p = (turn + size_t(k)) % n;
            Summary& s = r.summaries[p];
            if (!s.ok) continue;
            auto [argv, stdoutPath, env, output] = producers[p].second();
            RunResult run = Spawn(argv, stdoutPath, env);
            if (run.status != 0) {
                std::fprintf(stderr, "%s: exit status %d\n", s.name.c_str(), run.status);
                s.ok = false;
                continue;
            }
            if (k > 0) r.walls[p].push_back(run.wall);
            s.rssKb = std::max(s.rssKb, run.maxRssKb);
            if (k == runs) s.TakeOutput(output);
        }
    }
    for (size_t p = 0; p < n; ++p)
        r.summaries[p].median = Median(r.walls[p]);
    return r;
}

int Parent(int argc, char** argv) {
    int lines = 100000, runs = 5;
    double rawMb = 200;
    bool raw = true, pages = true, textOnly = false;
    std::string work = "/tmp/lpd-pages-bench";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--lines")
            lines = std::atoi(next().c_str());
        else if (a == "--runs")
            runs = std::atoi(next().c_str());
        else if (a == "--work")
            work = next();
        else if (a == "--raw-mb")
            rawMb = std::atof(next().c_str());
        else if (a == "--no-raw")
            raw = false;
        else if (a == "--no-pages")
            pages = false;
        else if (a == "--text-only")
            textOnly = true, raw = false;
        else {
            std::fprintf(stderr, "usage: pages_bench [--lines N] [--runs R] [--work DIR] "
                                 "[--raw-mb M] [--no-raw] [--no-pages] [--text-only]\n");
            return 2;
        }
    }
    std::string self = fs::canonical("/proc/self/exe").string();
    if (access("/usr/bin/time", X_OK) != 0) {
        std::fprintf(stderr, "pages_bench needs GNU time (/usr/bin/time, package time)\n");
        return 1;
    }
    fs::create_directories(work);
    work = fs::canonical(work).string();
    g_timeFile = work + "/time.txt";
    std::vector<std::string> qtEnv = {"QT_QPA_PLATFORM=offscreen",
                                      "XDG_RUNTIME_DIR=" + work + "/xdg"};
    fs::create_directories(work + "/xdg");
    fs::permissions(work + "/xdg", fs::perms::owner_all);

    auto inputFor = [&](int n) {
        std::string path = work + "/plain_" + std::to_string(n) + ".txt";
        if (!fs::exists(path)) WriteFile(path, MakeInput(n));
        return path;
    };
    std::string input = inputFor(lines);
    std::printf("input: %d lines of 80 columns (%.1f MB), %d timed runs each after one warm-up\n",
                lines, double(fs::file_size(input)) / 1e6, runs);

    if (pages) {
        auto ours = [&](const std::string& mode, const std::string& in,
                        int32_t encoding = lpd::TEXT_CODE_PAGE) {
            return [&, mode, in, encoding]() {
                std::string tag = mode + std::to_string(encoding);
                std::string spool = work + "/spool-" + tag, out = work + "/out-" + tag;
                fs::remove_all(out);
                fs::create_directories(out);
                QueueConfig config = BenchConfig(mode == "ours" ? lpd::BUILTIN_PRINTER_NAME : "qt");
                config.textEncoding = encoding;
                PrepareSpool(spool, in, config, QUEUE);
                std::string target = mode == "ours" ? out : out + "/qt.pdf";
                return Command{{self, "--child", mode, spool, target},
                               "",
                               qtEnv,
                               mode == "ours" ? out : target};
            };
        };
        std::vector<Summary> table;
        if (!textOnly)
            table.push_back(
                Measure("page path -> built-in PDF printer", runs, ours("ours", input)));
        std::string utf8Input = work + "/utf8_" + std::to_string(lines) + ".txt";
        std::string cjkInput = work + "/utf8cjk_" + std::to_string(lines) + ".txt";
        if (!fs::exists(utf8Input)) WriteFile(utf8Input, MakeUtf8Input(lines, false));
        if (!fs::exists(cjkInput)) WriteFile(cjkInput, MakeUtf8Input(lines, true));
        std::string arabicInput = work + "/arabic_" + std::to_string(lines) + ".txt";
        std::string devanagariInput = work + "/devanagari_" + std::to_string(lines) + ".txt";
        if (!fs::exists(arabicInput)) WriteFile(arabicInput, MakeScriptInput(lines, true));
        if (!fs::exists(devanagariInput)) WriteFile(devanagariInput, MakeScriptInput(lines, false));
        // Single-byte and UTF-8 text in turns (each in a spool and output of its own).
        using Make = std::function<Command()>;
        auto oursIn = [&](const std::string& tag, const std::string& in, int32_t encoding) {
            return Make([&, tag, in, encoding]() {
                std::string spool = work + "/spool-text-" + tag, out = work + "/out-text-" + tag;
                fs::remove_all(out);
                fs::create_directories(out);
                QueueConfig config = BenchConfig(lpd::BUILTIN_PRINTER_NAME);
                config.textEncoding = encoding;
                PrepareSpool(spool, in, config, QUEUE);
                return Command{{self, "--child", "ours", spool, out}, "", qtEnv, out};
            });
        };
        Interleaved text = MeasureInterleaved<Make>(
            {{"single-byte (code page)", oursIn("single", input, lpd::TEXT_CODE_PAGE)},
             {"UTF-8 text", oursIn("utf8", utf8Input, lpd::TEXT_AUTOMATIC)},
             {"UTF-8 text with CJK", oursIn("cjk", cjkInput, lpd::TEXT_AUTOMATIC)},
             {"Arabic (UTF-8, shaped)", oursIn("arabic", arabicInput, lpd::TEXT_AUTOMATIC)},
             {"Devanagari (UTF-8, shaped)",
              oursIn("devanagari", devanagariInput, lpd::TEXT_AUTOMATIC)}},
            runs);
        if (!textOnly) {
            table.push_back(Measure("cups-filters texttopdf", runs, [&]() {
                std::string out = work + "/texttopdf.pdf";
                return Command{{"/usr/lib/cups/filter/texttopdf", "1", "bench", "bench", "1",
                                "media=Letter cpi=12 lpi=6.4", input},
                               out,
                               {"CONTENT_TYPE=text/plain"},
                               out};
            }));
            table.push_back(Measure("Qt: one drawText per line (QPdfWriter)", runs, [&]() {
                std::string out = work + "/qtline.pdf";
                fs::remove(out);
                return Command{{self, "--child", "qt-line", input, out}, "", qtEnv, out};
            }));
            table.push_back(Measure("page path -> QtPageDevice (QPrinter PDF, glyph runs)", runs,
                                    ours("qt-device", input)));

            std::printf("\n| producer | median s | pages | pages/s | peak RSS MB | PDF MB |\n"
                        "|---|---|---|---|---|---|\n");
            for (const auto& s : table) {
                if (!s.ok) {
                    std::printf("| %s | failed | | | | |\n", s.name.c_str());
                    continue;
                }
                std::printf("| %s | %.3f | %d | %.0f | %.1f | %.2f |\n", s.name.c_str(), s.median,
                            s.pages, s.pages > 0 ? s.pages / s.median : 0, s.rssKb / 1024.0,
                            s.sizeMb);
            }
            if (table[0].ok && table[1].ok && table[1].median > 0)
                std::printf("\nours / texttopdf: %.2fx the pages per second\n",
                            table[1].median / table[0].median);
        }
        // Single-byte text against UTF-8 text of the same layout (queues with the
        // automatic encoding: the data is scanned first, then decoded), measured in turns;
        // the last column gives the lowest and highest of the rounds' own ratios.
        const Summary& single = text.summaries[0];
        if (single.ok && single.median > 0) {
            double singleRate = single.pages / single.median;
            std::printf("\n| text on the built-in printer, in turns | median s | pages | pages/s | "
                        "%% of single-byte | peak RSS MB | PDF MB | rounds: %% of single-byte |"
                        "\n|---|---|---|---|---|---|---|---|\n");
            for (size_t p = 0; p < text.summaries.size(); ++p) {
                const Summary& s = text.summaries[p];
                if (!s.ok || s.median <= 0) continue;
                double rate = s.pages / s.median;
                std::vector<double> ratios;
                for (size_t k = 0; k < text.walls[p].size() && k < text.walls[0].size(); ++k)
                    ratios.push_back(100 * text.walls[0][k] / text.walls[p][k]);
                std::sort(ratios.begin(), ratios.end());
                std::printf("| %s | %.3f | %d | %.0f | %.0f %% | %.1f | %.2f | %.0f-%.0f %% |\n",
                            s.name.c_str(), s.median, s.pages, rate, 100 * rate / singleRate,
                            s.rssKb / 1024.0, s.sizeMb, ratios.empty() ? 0 : ratios.front(),
                            ratios.empty() ? 0 : ratios.back());
            }
        }

        if (!textOnly) {
            // Memory as the job grows: the same path on 1/10, 1 and 3 times the input.
            std::printf("\n| lines | pages | median s | peak RSS MB |\n|---|---|---|---|\n");
            for (int n : {lines / 10, lines, lines * 3}) {
                Summary s = Measure("ours", std::max(1, runs / 2), ours("ours", inputFor(n)));
                std::printf("| %d | %d | %.3f | %.1f |\n", n, s.pages, s.median, s.rssKb / 1024.0);
            }
        }
    }

    if (!raw) return 0;
    // ---- raw: CupsSpooler through the raw path against lp -o raw ----
    if (geteuid() != 0) {
        std::printf("\nraw: skipped (needs root for a private cupsd)\n");
        return 0;
    }
    std::string script = LPD_SOURCE_DIR "/tests/support/cupsd_private.sh";
    std::string cupsDir = work + "/cups";
    Run(script + " stop " + cupsDir);
    fs::remove_all(cupsDir);
    if (Run(script + " start " + cupsDir).find("CUPS_SERVER=") == std::string::npos) {
        std::printf("\nraw: skipped (private cupsd did not start)\n");
        return 0;
    }
    std::string sock = cupsDir + "/cups.sock";
    setenv("CUPS_SERVER", sock.c_str(), 1);
    Run(script + " add-queue " + cupsDir + " " + RAW_QUEUE + " '' disable");
    std::string rawFile = work + "/raw.bin";
    size_t rawBytes = size_t(rawMb * 1e6);
    if (!fs::exists(rawFile) || fs::file_size(rawFile) != rawBytes) {
        std::string block(1 << 20, '\0');
        Lcg rng{4711};
        for (auto& c : block)
            c = char(rng.Next(256));
        std::ofstream f(rawFile, std::ios::binary | std::ios::trunc);
        for (size_t done = 0; done < rawBytes; done += block.size())
            f.write(block.data(), std::streamsize(std::min(block.size(), rawBytes - done)));
    }
    std::string cancel = "CUPS_SERVER=" + sock + " cancel -a " + RAW_QUEUE + " >/dev/null 2>&1";
    QueueConfig rawConfig;
    rawConfig.printerName = RAW_QUEUE;
    rawConfig.rawMode = 1;
    std::vector<double> lpWalls, ourWalls;
    std::vector<std::string> env = {"CUPS_SERVER=" + sock};
    // Each run: both submissions, in alternating order; before each, the previous job is
    // cancelled and cupsd given a moment to delete its spooled copy.
    auto settle = [&]() {
        Run(cancel);
        usleep(500000);
    };
    for (int k = 0; k <= runs; ++k) {
        RunResult l, o;
        for (int turn = 0; turn < 2; ++turn) {
            settle();
            if ((turn == 0) == (k % 2 == 0)) {
                l = Spawn({"lp", "-d", RAW_QUEUE, "-o", "raw", rawFile}, "", env);
            } else {
                PrepareSpool(work + "/spool-raw", rawFile, rawConfig, RAW_QUEUE);
                o = Spawn({self, "--child", "raw", work + "/spool-raw"}, "", env);
            }
        }
        settle();
        if (l.status != 0 || o.status != 0) {
            std::printf("\nraw: failed (lp %d, ours %d)\n", l.status, o.status);
            break;
        }
        if (k > 0) lpWalls.push_back(l.wall), ourWalls.push_back(o.wall);
    }
    Run(script + " stop " + cupsDir);
    if (!lpWalls.empty()) {
        double lpRate = rawMb / Median(lpWalls), ourRate = rawMb / Median(ourWalls);
        std::printf("\n| raw job %.0f MB into a private cupsd | median s | MB/s |\n|---|---|---|\n"
                    "| lp -d %s -o raw | %.3f | %.0f |\n| raw path -> CupsSpooler | %.3f | %.0f |\n"
                    "\nours / lp: %.0f %% of lp's rate\n",
                    rawMb, RAW_QUEUE, Median(lpWalls), lpRate, Median(ourWalls), ourRate,
                    100 * ourRate / lpRate);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        std::string mode = argv[2];
        if (mode == "ours" && argc == 5) {
            QCoreApplication app(argc, argv);
            return ChildPages(mode, argv[3], argv[4]);
        }
        if (mode == "qt-device" && argc == 5) {
            QApplication app(argc, argv);
            return ChildPages(mode, argv[3], argv[4]);
        }
        if (mode == "qt-line" && argc == 5) {
            QApplication app(argc, argv);
            return ChildQtLine(argv[3], argv[4]);
        }
        if (mode == "raw" && argc == 4) {
            QCoreApplication app(argc, argv);
            return ChildRaw(argv[3]);
        }
        return 2;
    }
    return Parent(argc, argv);
}
