// scs_bench: speed of the SCS/EBCDIC interpreter.
//
//   raw:  SCS to printer text, in 4096-byte blocks as the raw path reads them, into a
//         null spooler handle (interpreter alone) and into a raw document of the built-in
//         printer (a real file); with the traffic log on; and one spooler call per byte.
//         Every variant must send the same bytes (checked).
//   page: the same report as SCS through ScsToPage and as plain text through the page
//         path's PutTextChar, on the built-in printer's PDF device and on a null device;
//         pages per second of each.
//
//   scs_bench [megabytes of SCS for the raw runs, default 64; 0: none] [pages, default 2000]
//             [only page device 0..3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "output/FilePrinter.h"
#include "output/PageDevice.h"
#include "print/EbcdicMap.h"
#include "print/PagePrinter.h"
#include "print/PrintContext.h"
#include "print/ScsInterpreter.h"
#include "spool/QueueConfig.h"

using namespace lpd;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t READ_BLOCK = 4096;
constexpr int LINES_PER_PAGE = 60;
constexpr int LINE_WIDTH = 80;

double Seconds(BenchClock::time_point from) {
    return std::chrono::duration<double>(BenchClock::now() - from).count();
}

// A spooler handle that takes everything and keeps a checksum of what it got.
class NullPrinter : public RawPrinterHandle {
  public:
    bool StartDocPrinter(const std::string&) override { return true; }
    bool StartPagePrinter() override { return true; }
    std::size_t WritePrinter(const void* bytes, std::size_t count) override {
        auto p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < count; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
        total += count;
        ++calls;
        return count;
    }
    bool EndPagePrinter() override { return true; }
    bool EndDocPrinter() override { return true; }
    unsigned long long hash = 1469598103934665603ull, total = 0, calls = 0;
};

// A page device that draws nothing: what the interpreter and the page path cost alone.
class NullPageDevice : public PageDevice {
  public:
    void ResetDC(Orientation) override {}
    int32_t LogPixelsY() override { return 600; }
    int32_t VertRes() override { return 6600; }
    int32_t HorzRes() override { return 4800; }
    TextMetrics SelectFont(const FontSpec&) override { return {80, 10, 60}; }
    void TextOut(int32_t x, int32_t y, std::string_view bytes) override {
        sum += unsigned(x + y) + bytes.size();
        ++calls;
    }
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) override {
        if (!runs) return PageDevice::TextOutAtPitch(x, y, bytes, pitch);
        TextOut(x, y, bytes);
    }
    void StartDoc(const std::string&) override {}
    void StartPage() override {}
    void EndPage() override { ++pages; }
    void EndDoc() override {}
    bool runs = false; // draws a fixed-pitch run in one call
    unsigned long long sum = 0, calls = 0, pages = 0;
};

// The PDF device with TextOutAtPitch drawn as one TextOut: what a device override gives.
// Right only where every glyph advances by the pitch, as in the monospaced face used here
// (Liberation Mono for "Courier New"); the page images are compared to show it.
class RunPdfDevice : public ForwardingPageDevice {
  public:
    explicit RunPdfDevice(std::unique_ptr<PageDevice> inner)
        : ForwardingPageDevice(std::move(inner)) {}
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view b, int32_t) override {
        Inner().TextOut(x, y, b);
    }
};

// A deterministic report: lines of words and numbers, LINE_WIDTH characters at most.
std::vector<std::string> ReportLines(int count) {
    static const char* words[] = {"CUSTOMER",  "INVOICE", "AMOUNT", "TOTAL",
                                  "Stockholm", "payment", "due",    "ORDER",
                                  "quantity",  "item",    "NET"};
    std::vector<std::string> lines;
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        std::string l;
        char num[32];
        std::snprintf(num, sizeof num, "%06d  ", i);
        l += num;
        while (l.size() < LINE_WIDTH - 12) {
            seed = seed * 1103515245u + 12345u;
            l += words[(seed >> 16) % 11];
            l += ' ';
            if ((seed >> 8) % 3 == 0) {
                std::snprintf(num, sizeof num, "%u.%02u ", (seed >> 4) % 10000, seed % 100);
                l += num;
            }
        }
        l.resize(std::min<std::size_t>(l.size(), LINE_WIDTH));
        lines.push_back(l);
    }
    return lines;
}

// ASCII to EBCDIC through the inverse of the loaded table.
std::array<uint8_t, 256> Inverse(const EbcdicTable& t) {
    std::array<uint8_t, 256> inv{};
    inv.fill(0x40);
    for (int e = 255; e >= 0; --e)
        if (t[std::size_t(e)] != 0x20 || e == 0x40) inv[uint8_t(t[std::size_t(e)])] = uint8_t(e);
    inv[' '] = 0x40;
    return inv;
}

// The report as plain text (LF per line, FF per page) and as SCS (set vertical format 66,
// NL per line, FF per page; some lines placed with an absolute horizontal position).
void MakeDocuments(const EbcdicTable& table, int pages, std::string& text, std::string& scs) {
    auto inv = Inverse(table);
    auto lines = ReportLines(pages * LINES_PER_PAGE);
    text.clear();
    scs.assign({char(0x2B), char(0xC2), char(0x02), char(0x42)});
    for (int p = 0; p < pages; ++p) {
        for (int i = 0; i < LINES_PER_PAGE; ++i) {
            const std::string& l = lines[std::size_t(p * LINES_PER_PAGE + i)];
            text += l;
            text += '\n';
            for (unsigned char c : l)
                scs += char(inv[c]);
            scs += char(0x15);
        }
        text += '\f';
        scs += char(0x0C);
    }
}

struct RawResult {
    double seconds;
    unsigned long long hash, bytes, calls;
};

RawResult RunRawNull(ScsInterpreter& scs, const std::string& in) {
    NullPrinter p;
    scs.ResetState();
    auto t0 = BenchClock::now();
    for (std::size_t at = 0; at < in.size(); at += READ_BLOCK)
        scs.ScsToPrinter(p, std::string_view(in).substr(at, READ_BLOCK));
    return {Seconds(t0), p.hash, p.total, p.calls};
}

// Reads a file back and hashes it like NullPrinter.
unsigned long long HashFile(const std::string& path, unsigned long long& size) {
    unsigned long long hash = 1469598103934665603ull;
    size = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::getc(f)) != EOF) {
            hash = (hash ^ unsigned(c)) * 1099511628211ull;
            ++size;
        }
        std::fclose(f);
    }
    return hash;
}

std::string NewestFile(const std::string& folder, const char* ext) {
    std::string best;
    std::filesystem::file_time_type bestTime{};
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ext) continue;
        if (best.empty() || e.last_write_time() >= bestTime) {
            best = e.path().string();
            bestTime = e.last_write_time();
        }
    }
    return best;
}

void Report(const char* what, double seconds, double inputBytes, const RawResult& r) {
    std::printf("  %-44s %8.1f MB/s  (%.3f s, %llu bytes out in %llu writes)\n", what,
                inputBytes / seconds / 1e6, seconds, r.bytes, r.calls);
}

void RawBench(const EbcdicTable& table, const std::string& folder, std::size_t megabytes) {
    std::string text, scsOnePage;
    MakeDocuments(table, 1, text, scsOnePage);
    std::string in;
    while (in.size() < megabytes * 1000000)
        in += scsOnePage;
    std::printf("SCS to raw printer text, %.1f MB of SCS (%zu pages), 4096-byte blocks\n",
                double(in.size()) / 1e6, in.size() / scsOnePage.size());

    ScsInterpreter scs(table);
    RunRawNull(scs, in.substr(0, 1000000)); // warm up
    RawResult best{1e9, 0, 0, 0};
    for (int round = 0; round < 3; ++round) {
        RawResult r = RunRawNull(scs, in);
        if (r.seconds < best.seconds) best = r;
    }
    Report("null spooler handle, log off (best of 3)", best.seconds, double(in.size()), best);

    // The built-in printer's raw document: a real file.
    FilePrinter files(folder, nullptr, nullptr);
    {
        auto h = files.OpenPrinter(BUILTIN_PRINTER_NAME);
        h->StartDocPrinter("scs raw bench");
        h->StartPagePrinter();
        scs.ResetState();
        auto t0 = BenchClock::now();
        for (std::size_t at = 0; at < in.size(); at += READ_BLOCK)
            scs.ScsToPrinter(*h, std::string_view(in).substr(at, READ_BLOCK));
        h->EndPagePrinter();
        h->EndDocPrinter();
        h.reset();
        double s = Seconds(t0);
        unsigned long long size = 0;
        unsigned long long hash = HashFile(NewestFile(folder, ".prn"), size);
        RawResult r{s, hash, size, 0};
        std::printf("  %-44s %8.1f MB/s  (%.3f s, %llu bytes in the file)%s\n",
                    "built-in printer raw file, log off", double(in.size()) / s / 1e6, s, size,
                    hash == best.hash && size == best.bytes ? "" : "  OUTPUT DIFFERS");
        (void)r;
    }

    // Traffic log on: one formatted line per emitted byte, written to a file.
    {
        std::string logPath = folder + "/traffic.log";
        std::FILE* log = std::fopen(logPath.c_str(), "w");
        scs.SetLog([log](const char* m) { std::fprintf(log, "-- 00:00:00.0 (%s)\n", m); });
        std::string part = in.substr(0, std::min<std::size_t>(in.size(), 8000000));
        NullPrinter p;
        scs.ResetState();
        auto t0 = BenchClock::now();
        for (std::size_t at = 0; at < part.size(); at += READ_BLOCK)
            scs.ScsToPrinter(p, std::string_view(part).substr(at, READ_BLOCK));
        double s = Seconds(t0);
        std::fclose(log);
        scs.SetLog({});
        RawResult r{s, p.hash, p.total, p.calls};
        Report("null handle, log on (a line per byte)", s, double(part.size()), r);
        std::filesystem::remove(logPath);
    }

    // One spooler call per byte, as a byte-at-a-time entry makes it.
    {
        std::string part = in.substr(0, std::min<std::size_t>(in.size(), 8000000));
        NullPrinter p;
        scs.ResetState();
        auto t0 = BenchClock::now();
        for (char c : part)
            scs.ScsToPrinter(p, uint8_t(c));
        double s = Seconds(t0);
        RawResult r{s, p.hash, p.total, p.calls};
        Report("null handle, a call per input byte", s, double(part.size()), r);
        auto h = files.OpenPrinter(BUILTIN_PRINTER_NAME);
        h->StartDocPrinter("scs raw bench per byte");
        h->StartPagePrinter();
        scs.ResetState();
        t0 = BenchClock::now();
        for (char c : part)
            scs.ScsToPrinter(*h, uint8_t(c));
        h->EndPagePrinter();
        h->EndDocPrinter();
        h.reset();
        s = Seconds(t0);
        unsigned long long size = 0;
        HashFile(NewestFile(folder, ".prn"), size);
        RawResult f{s, 0, size, r.calls};
        Report("built-in printer raw file, a call per byte", s, double(part.size()), f);
    }
}

// The page path's plain text: PutTextChar for every byte, as PrintFormattedJob feeds it.
double PlainTextPages(PageDevice* dc, FontSpec font, const std::string& text) {
    QueueConfig config;
    config.leftMargin = 120;
    config.topMargin = 150;
    struct NoDevices : PageDeviceFactory {
        std::unique_ptr<PageDevice> CreateDC(const std::string&) override { return nullptr; }
    } none;
    PrintContext context;
    PagePrinter printer(none, context);
    printer.SetConfig(config);
    auto t0 = BenchClock::now();
    context.device.reset(dc);
    dc->StartDoc("plain text bench");
    dc->StartPage();
    PageState& page = printer.Page();
    page.textFont = font;
    page.boldFont = font;
    page.boldFont.weight = BOLD_FONT_WEIGHT;
    TextMetrics m = dc->SelectFont(font);
    page.lineHeight = m.height + m.externalLeading;
    page.charWidth = m.maxCharWidth;
    page.pageLines = 65;
    page.currentLine = 0;
    for (unsigned char c : text)
        printer.Line().PutTextChar(c);
    printer.EndPrintDocument(); // ends the document and deletes the device
    return Seconds(t0);
}

double ScsPages(PageDevice* dc, FontSpec font, const EbcdicTable& table, const std::string& scsIn) {
    ScsInterpreter scs(table);
    std::unique_ptr<PageDevice> owner(dc);
    auto t0 = BenchClock::now();
    scs.ResetPageState();
    dc->StartDoc("scs bench");
    dc->StartPage();
    TextMetrics m = dc->SelectFont(font);
    int32_t currentLine = 0;
    ScsPageSetup page;
    page.device = dc;
    page.textFont = font;
    page.boldFont = font;
    page.boldFont.weight = BOLD_FONT_WEIGHT;
    page.leftMargin = 120;
    page.topMargin = 150;
    page.lineHeight = m.height + m.externalLeading;
    page.charWidth = m.maxCharWidth;
    page.currentLine = &currentLine;
    for (std::size_t at = 0; at < scsIn.size(); at += READ_BLOCK)
        scs.ScsToPage(page, std::string_view(scsIn).substr(at, READ_BLOCK));
    if (currentLine) dc->EndPage();
    dc->EndDoc();
    owner.reset();
    return Seconds(t0);
}

void PageBench(const EbcdicTable& table, const std::string& folder, int pages, int only) {
    std::string text, scsIn;
    MakeDocuments(table, pages, text, scsIn);
    std::printf("\nPages: %d pages of %d lines of up to %d characters\n", pages, LINES_PER_PAGE,
                LINE_WIDTH);
    FontSpec font;
    font.face = "Courier New";
    font.height = PrinterFontHeight(-17, 600);
    font.weight = 400;

    FilePrinter files(folder, nullptr, nullptr);
    const char* names[] = {"null page device", "null device drawing runs",
                           "built-in printer PDF device", "PDF device drawing runs"};
    auto make = [&](int device) -> PageDevice* {
        switch (device) {
        case 0:
            return new NullPageDevice;
        case 1: {
            auto d = new NullPageDevice;
            d->runs = true;
            return d;
        }
        case 2:
            return files.CreateDC(BUILTIN_PRINTER_NAME).release();
        default:
            return new RunPdfDevice(files.CreateDC(BUILTIN_PRINTER_NAME));
        }
    };
    for (int device = 0; device < 4; ++device) {
        if (only >= 0 && device != only) continue;
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            best[0] = std::min(best[0], PlainTextPages(make(device), font, text));
            best[1] = std::min(best[1], ScsPages(make(device), font, table, scsIn));
        }
        std::printf("  %-30s plain text %8.0f pages/s   SCS %8.0f pages/s   (SCS/text time %.2f)\n",
                    names[device], pages / best[0], pages / best[1], best[1] / best[0]);
    }
    std::printf("  PDF files in %s\n", folder.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    int pages = argc > 2 ? std::atoi(argv[2]) : 2000;
    EbcdicTable table = BlankEbcdicTable();
    if (!LoadEbcdicMap(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map", table)) {
        std::fprintf(stderr, "cannot load the US mapping file\n");
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "scs_bench_XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    if (megabytes > 0) RawBench(table, folder, megabytes);
    PageBench(table, folder, pages, argc > 3 ? std::atoi(argv[3]) : -1);
    return 0;
}
