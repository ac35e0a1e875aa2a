// libFuzzer harness for the SCS interpreter. Input: the sheet's line count for the page
// path (0: no limit), a piece size, then the SCS stream. Each path runs the stream twice,
// once in one call and once in pieces (the raw path with the traffic log on, which takes
// every byte the slow way); both must give the same printer text and the same characters
// at the same places on the same pages, and the log must name every byte emitted.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "print/ScsInterpreter.h"

namespace {

using lpd::test::PageEvent;

std::string Raw(const lpd::EbcdicTable& table, std::string_view in, std::size_t piece,
                int* logged) {
    lpd::ScsInterpreter scs(table);
    if (logged) scs.SetLog([logged](const char*) { ++*logged; });
    lpd::test::RecordingSpooler spooler;
    auto printer = spooler.OpenPrinter("Printer A");
    for (std::size_t at = 0; at < in.size(); at += piece)
        if (!scs.ScsToPrinter(*printer, in.substr(at, piece))) std::abort();
    return spooler.Bytes();
}

// The pages as text: one line per character drawn ("x y font c") and per page break.
std::string Page(const lpd::EbcdicTable& table, std::string_view in, std::size_t piece,
                 int32_t sheetLines) {
    lpd::ScsInterpreter scs(table);
    lpd::test::RecordingPageDeviceFactory printers;
    auto dc = printers.CreateDC("Printer A");
    dc->StartPage();
    lpd::ScsPageSetup page;
    page.device = dc.get();
    page.textFont.face = "Courier New";
    page.textFont.height = -50;
    page.textFont.weight = 400;
    page.boldFont = page.textFont;
    page.boldFont.weight = 800;
    page.leftMargin = 100, page.topMargin = 200, page.lineHeight = 60, page.charWidth = 30;
    page.sheetLines = sheetLines;
    for (std::size_t at = 0; at < in.size(); at += piece)
        scs.ScsToPage(page, in.substr(at, piece));
    std::string out;
    for (const PageEvent& e : printers.events) {
        if (e.kind == PageEvent::EndPage) out += "page\n";
        if (e.kind != PageEvent::TextOut) continue;
        for (std::size_t i = 0; i < e.text.size(); ++i)
            out += std::to_string(e.x + 30 * int64_t(i)) + ' ' + std::to_string(e.y) + ' ' +
                   std::to_string(e.font.weight) + ' ' + e.text[i] + '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const lpd::EbcdicTable table = [] {
        lpd::EbcdicTable t;
        for (int i = 0; i < 256; ++i)
            t[std::size_t(i)] = i; // every byte stays itself, so any misplaced byte shows
        return t;
    }();
    const int32_t sheetLines = data[0];
    const std::size_t piece = data[1] ? data[1] : 1;
    const std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);

    int logged = 0;
    const std::string raw = Raw(table, in, in.size() + 1, nullptr);
    if (Raw(table, in, piece, &logged) != raw || std::size_t(logged) != raw.size()) std::abort();
    if (Page(table, in, piece, sheetLines) != Page(table, in, in.size() + 1, sheetLines))
        std::abort();
    return 0;
}
