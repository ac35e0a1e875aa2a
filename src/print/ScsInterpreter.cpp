// The SCS/EBCDIC stream interpreter: one byte-class table, one transition table, and
// the actions of the raw entry (printer text) and of the page entry (drawn characters).
//
// Each byte: while skipCount is above 0 the byte is dropped (and the state returns to
// text when the count runs out); 0x19 is dropped in every state; otherwise the byte's
// class and the parser state select an action and the next state. The next state is
// set before the action runs, so an action may still change it.
#include "print/ScsInterpreter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace lpd {

namespace {

// Byte classes; every byte not named is 0 (printable).
enum ScsClass : uint8_t {
    PRINTABLE = 0,
    PP_PREFIX = 1,  // 0x34 presentation position
    FMT_PREFIX = 2, // 0x2B format control
    CMD_C0 = 3,     // absolute horizontal position (after 0x34)
    CMD_C1 = 4,     // set horizontal format (after 0x2B)
    CMD_C2 = 5,     // set vertical format (after 0x2B)
    CMD_C4 = 6,     // absolute vertical position (after 0x34)
    CMD_C6 = 7,     // set line density (after 0x2B)
    CMD_C8 = 8,     // relative horizontal position (after 0x34), format control (after 0x2B)
    CMD_4C = 9,     // relative vertical position (after 0x34)
    CMD_D1 = 10,    // format controls after 0x2B: D1, D2, FE
    CMD_D2 = 11,
    CMD_FE = 12,
    IGNORED = 13, // controls without effect
    NEW_LINE = 14,
    LINE_FEED = 15,
    FORM_FEED = 16,
    CARRIAGE_RETURN = 17,
    TRANSPARENT = 18, // 0x03, 0x35: a count and transparent data follow
    ONE = 19,         // 0x01: printable, special as a length byte
    BACKSPACE = 20,
    CMD_D3 = 21,
    CMD_D4 = 22,
    TAB = 23,
    CLASS_COUNT = 24
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> c{};
    c[0x34] = PP_PREFIX;
    c[0x2B] = FMT_PREFIX;
    c[0xC0] = CMD_C0;
    c[0xC1] = CMD_C1;
    c[0xC2] = CMD_C2;
    c[0xC4] = CMD_C4;
    c[0xC6] = CMD_C6;
    c[0xC8] = CMD_C8;
    c[0x4C] = CMD_4C;
    c[0xD1] = CMD_D1;
    c[0xD2] = CMD_D2;
    c[0xFE] = CMD_FE;
    // 0x6D, the underscore of every EBCDIC code page, is not a control: it prints.
    for (uint8_t b : {0x00, 0x09, 0x0A, 0x1A, 0x23, 0x2A, 0x2F, 0x38, 0x3F})
        c[b] = IGNORED;
    for (uint8_t b : {0x06, 0x15, 0x1E, 0x33})
        c[b] = NEW_LINE;
    c[0x25] = LINE_FEED;
    c[0x0C] = FORM_FEED;
    c[0x3A] = FORM_FEED;
    c[0x0D] = CARRIAGE_RETURN;
    c[0x03] = TRANSPARENT;
    c[0x35] = TRANSPARENT;
    c[0x01] = ONE;
    c[0x16] = BACKSPACE;
    c[0x36] = BACKSPACE;
    c[0xD3] = CMD_D3;
    c[0xD4] = CMD_D4;
    c[0x05] = TAB;
    c[0x39] = TAB;
    return c;
}

constexpr std::array<uint8_t, 256> SCS_BYTE_CLASS = MakeByteClasses();
constexpr uint8_t SCS_DROPPED_BYTE = 0x19; // dropped in every state

enum class ScsAction : uint8_t {
    None,
    Print,
    StoreCommand,
    StoreLength,
    Transparent,
    Parameter,
    Position,
    NewLine,
    LineFeed,
    FormFeed,
    CarriageReturn,
    Backspace,
    Tab
};

struct ScsTransition {
    ScsAction action = ScsAction::None;
    uint8_t next = 0;
};

constexpr int SCS_STATES = 6;
using TransitionTable = std::array<std::array<ScsTransition, CLASS_COUNT>, SCS_STATES>;

constexpr TransitionTable MakeTransitions() {
    using A = ScsAction;
    TransitionTable t{};
    // State 0: text.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[0][c] = {A::Print, 0};
    t[0][PP_PREFIX] = {A::None, 1};
    t[0][FMT_PREFIX] = {A::None, 3};
    t[0][IGNORED] = {A::None, 0};
    t[0][NEW_LINE] = {A::NewLine, 0};
    t[0][LINE_FEED] = {A::LineFeed, 0};
    t[0][FORM_FEED] = {A::FormFeed, 0};
    t[0][CARRIAGE_RETURN] = {A::CarriageReturn, 0};
    t[0][TRANSPARENT] = {A::Transparent, 4};
    t[0][BACKSPACE] = {A::Backspace, 0};
    t[0][TAB] = {A::Tab, 0};
    // State 1: after 0x34; the position commands, anything else is dropped.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[1][c] = {A::None, 0};
    for (int c : {CMD_C0, CMD_C4, CMD_C8, CMD_4C})
        t[1][c] = {A::StoreCommand, 2};
    // State 2: the position value.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[2][c] = {A::Position, 0};
    // State 3: after 0x2B; the format controls, anything else is dropped.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[3][c] = {A::None, 0};
    for (int c : {CMD_C1, CMD_C2, CMD_C6, CMD_C8, CMD_D1, CMD_D2, CMD_FE, CMD_D3, CMD_D4})
        t[3][c] = {A::StoreCommand, 4};
    // State 4: the length byte.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[4][c] = {A::StoreLength, 5};
    t[4][IGNORED] = {A::None, 0};
    t[4][ONE] = {A::Parameter, 0};
    // State 5: the first parameter.
    for (int c = 0; c < CLASS_COUNT; ++c)
        t[5][c] = {A::Parameter, 0};
    return t;
}

constexpr TransitionTable SCS_TRANSITIONS = MakeTransitions();

// The bytes that the text state prints and stays in: the fast path of both entries.
constexpr std::array<bool, 256> MakePrintsInText() {
    std::array<bool, 256> p{};
    for (int b = 0; b < 256; ++b) {
        const ScsTransition t = SCS_TRANSITIONS[0][SCS_BYTE_CLASS[std::size_t(b)]];
        p[std::size_t(b)] = b != 0x19 && t.action == ScsAction::Print && t.next == 0;
    }
    return p;
}
constexpr std::array<bool, 256> SCS_PRINTS_IN_TEXT = MakePrintsInText();
constexpr int LENGTH_BYTE_STATE = 4;

// Positions move by host-given steps without bound; they stop here, far beyond any
// page, so that no sum overflows.
constexpr int32_t SCS_POSITION_LIMIT = int32_t(1) << 30;
// Tab stops as for plain text: 9, 17, 25, ... every 8 up to 593.
constexpr int32_t TAB_FIRST = 9, TAB_STEP = 8, TAB_LAST_STOP = 593, TAB_END = 598,
                  TAB_NO_STOP = 597;
constexpr std::size_t RAW_FLUSH_SIZE = 64 * 1024; // raw output written in pieces of this size

int32_t Advance(int32_t position, int32_t by) {
    return int32_t(std::min<int64_t>(int64_t(position) + by, SCS_POSITION_LIMIT));
}

bool IsTabStop(int32_t p) {
    return p >= TAB_FIRST && p <= TAB_LAST_STOP && (p - TAB_FIRST) % TAB_STEP == 0;
}

// The column a tab moves to: one on, then forward to the next stop before 598; 597
// when there is none.
int32_t NextTabColumn(int32_t column) {
    if (column < TAB_END) ++column;
    if (IsTabStop(column)) return column;
    while (column < TAB_END) {
        ++column;
        if (IsTabStop(column)) return column;
    }
    return TAB_NO_STOP;
}

int32_t ClampToInt32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

#define SCS_HOT [[gnu::always_inline]] inline
#define SCS_COLD [[gnu::noinline]]

// The parameter of a format control or the count of transparent data.
SCS_HOT void Parameter(ScsState& s, uint8_t b, bool isLengthByte) {
    switch (s.scsCommand) {
    case 0x35: {
        // Transparent data: the count says how many bytes follow it, and those bytes are
        // dropped. A count of 0x01 arrives here as the length byte itself; any other count
        // was stored and this byte is already the first of the data.
        const int32_t rest = isLengthByte ? s.paramLength : s.paramLength - 1;
        if (rest > 0)
            s.skipCount = rest;
        else
            s.parserState = 0;
        return;
    }
    case 0xC1:
        s.maxPrintPosition = s.paramLength == 0 || b == 0 ? SCS_DEFAULT_PRINT_POSITION : b;
        break;
    case 0xC2:
        s.maxPrintLine = s.paramLength == 0 || b == 0 ? SCS_DEFAULT_PRINT_LINE : b;
        break;
    case 0xC6: // line density: read, not used
    case 0xC8:
    case 0xD1:
    case 0xD2:
    case 0xD3:
        break;
    default:
        return; // 0xD4, 0xFE: the bytes after the first parameter are read as text
    }
    // The length counts itself and the first parameter; the rest of the control is dropped.
    if (s.paramLength > 2)
        s.skipCount = s.paramLength - 2;
    else
        s.parserState = 0;
}

// One byte through the machine; the entry supplies the actions that differ.
template <class Entry> SCS_HOT void Feed(Entry& entry, uint8_t b) {
    ScsState& s = entry.s;
    if (s.skipCount > 0) {
        if (--s.skipCount == 0) s.parserState = 0;
        return;
    }
    if (b == SCS_DROPPED_BYTE) return;
    const int32_t from = s.parserState;
    const ScsTransition t = SCS_TRANSITIONS[std::size_t(from)][SCS_BYTE_CLASS[b]];
    s.parserState = t.next;
    switch (t.action) {
    case ScsAction::None:
        break;
    case ScsAction::Print:
        entry.Print(b);
        break;
    case ScsAction::StoreCommand:
        s.scsCommand = b;
        s.paramLength = 0;
        s.skipCount = 0;
        break;
    case ScsAction::StoreLength:
        s.paramLength = b;
        break;
    case ScsAction::Transparent:
        s.scsCommand = 0x35;
        s.paramLength = 1;
        break;
    case ScsAction::Parameter:
        Parameter(s, b, from == LENGTH_BYTE_STATE);
        break;
    case ScsAction::Position:
        s.paramLength = b;
        s.skipCount = 0;
        if (b != 0) entry.Position(s.scsCommand, b);
        break;
    case ScsAction::NewLine:
        entry.NewLine();
        break;
    case ScsAction::LineFeed:
        entry.LineFeed();
        break;
    case ScsAction::FormFeed:
        entry.FormFeed();
        break;
    case ScsAction::CarriageReturn:
        entry.CarriageReturn();
        break;
    case ScsAction::Backspace:
        entry.Backspace();
        break;
    case ScsAction::Tab:
        entry.Tab();
        break;
    }
}

} // namespace

// Both entries work on a copy of the interpreter's state for the length of one call and
// give it back at the end: the copy stays in registers instead of being reloaded after
// every byte written to an output buffer.

// Raw entry: emits printer text into the interpreter's output buffer.
class ScsRawEntry {
  public:
    ScsRawEntry(ScsInterpreter& scs, RawPrinterHandle& printer)
        : s(scs.state_), scs_(scs), table_(scs.ebcdicToAscii_.data()), printer_(printer),
          logging_(scs.logMessage_ && (!scs.logOpen_ || scs.logOpen_())) {
        scs.rawOut_.resize(RAW_FLUSH_SIZE);
        buf_ = scs.rawOut_.data();
    }

    bool Finish() {
        Flush();
        scs_.state_ = s;
        return ok_;
    }

    SCS_HOT void Print(uint8_t b) {
        Emit(uint8_t(table_[b]));
        s.column = Advance(s.column, 1);
        Overflow();
    }
    void Position(uint8_t command, uint8_t b) {
        const int32_t to = int32_t(b) - 1;
        switch (command) {
        case 0xC0:
            Repeat(' ', int64_t(to) - s.column);
            s.column = to;
            break;
        case 0xC8:
            Repeat(' ', to);
            s.column = Advance(s.column, to);
            break;
        case 0xC4:
            Repeat(0x0A, int64_t(to) - s.scsLine);
            s.scsLine = to;
            break;
        case 0x4C:
            Repeat(0x0A, to);
            s.scsLine = Advance(s.scsLine, to);
            break;
        default:
            break;
        }
    }
    void NewLine() {
        s.scsLine = Advance(s.scsLine, 1);
        s.column = 0;
        if (!Overflow()) {
            Emit(0x0A);
            Emit(0x0D);
        }
    }
    void LineFeed() {
        s.scsLine = Advance(s.scsLine, 1);
        if (!Overflow()) Emit(0x0A);
    }
    void FormFeed() {
        Emit(0x0C);
        s.column = 0;
        s.scsLine = 0;
    }
    void CarriageReturn() {
        s.column = 0;
        Emit(0x0D);
    }
    void Backspace() {
        if (s.column > 0) --s.column;
        Emit(0x08);
    }
    void Tab() {
        const int32_t to = NextTabColumn(s.column);
        Repeat(' ', int64_t(to) - s.column);
        s.column = to;
    }

    // The fast path: from the text state with nothing to skip and the log off, prints
    // bytes up to the first one that is no plain character. Does what Feed would do for
    // each of them, with the state held in locals.
    const char* PrintRun(const char* p, const char* end) {
        if (logging_) return p;
        int32_t column = s.column, line = s.scsLine;
        const int32_t maxColumn = s.maxPrintPosition, maxLine = s.maxPrintLine;
        std::size_t n = n_;
        for (; p < end; ++p) {
            const auto b = uint8_t(*p);
            if (!SCS_PRINTS_IN_TEXT[b]) break;
            buf_[n++] = char(table_[b]);
            column = Advance(column, 1);
            if (column >= maxColumn) {
                column = 0;
                line = Advance(line, 1);
            }
            if (line >= maxLine) {
                if (n == RAW_FLUSH_SIZE) {
                    n_ = n;
                    Flush();
                    n = 0;
                }
                buf_[n++] = 0x0C;
                column = 0;
                line = 0;
            }
            if (n == RAW_FLUSH_SIZE) {
                n_ = n;
                Flush();
                n = 0;
            }
        }
        n_ = n;
        s.column = column;
        s.scsLine = line;
        return p;
    }

    ScsState s;

  private:
    // The printer wraps a full line by itself, so a wrap emits nothing; a full page
    // emits a form feed. True when either happened.
    SCS_HOT bool Overflow() {
        bool reported = false;
        if (s.column >= s.maxPrintPosition) {
            s.column = 0;
            s.scsLine = Advance(s.scsLine, 1);
            reported = true;
        }
        if (s.scsLine >= s.maxPrintLine) {
            Emit(0x0C);
            s.column = 0;
            s.scsLine = 0;
            reported = true;
        }
        return reported;
    }
    SCS_HOT void Emit(uint8_t c) {
        buf_[n_++] = char(c);
        if (logging_) Log(c);
        if (n_ == RAW_FLUSH_SIZE) Flush();
    }
    void Repeat(uint8_t c, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            Emit(c);
    }
    SCS_COLD void Log(uint8_t c) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "x=%d,y=%d, value %2.2x", s.column, s.scsLine, unsigned(c));
        scs_.logMessage_(msg);
    }
    SCS_COLD void Flush() {
        if (n_ == 0) return;
        if (printer_.WritePrinter(buf_, n_) != n_) ok_ = false;
        n_ = 0;
    }

    ScsInterpreter& scs_;
    const int32_t* table_;
    RawPrinterHandle& printer_;
    char* buf_ = nullptr;
    std::size_t n_ = 0;
    const bool logging_;
    bool ok_ = true;
};

// Page entry: draws each character at its column and line. Characters that follow one
// another on a line in the same font are gathered into a run and drawn with one
// TextOutAtPitch, which places them exactly where drawing them one by one would; any
// other print, a page break and the end of the call draw the run first, so glyphs that
// overlap are still drawn in the order the stream prints them.
class ScsPageEntry {
  public:
    ScsPageEntry(ScsInterpreter& scs, const ScsPageSetup& page)
        : s(scs.state_), scs_(scs), table_(scs.ebcdicToAscii_.data()),
          memory_(scs.pageMemory_.data()), page_(page), dc_(page.device) {}

    void Finish() {
        FlushRun();
        scs_.state_ = s;
    }

    // Feed reaches this only for bytes that the text state prints, which PrintRun
    // otherwise takes in bulk: one byte the same way.
    void Print(uint8_t b) {
        const char c = char(b);
        PrintRun(&c, &c + 1);
    }
    void Position(uint8_t command, uint8_t b) {
        const int32_t to = int32_t(b) - 1;
        switch (command) {
        case 0xC0:
            s.column = to;
            break;
        case 0xC8:
            s.column = Advance(s.column, to);
            break;
        case 0xC4:
            s.scsLine = to;
            break;
        case 0x4C:
            s.scsLine = Advance(s.scsLine, to);
            break;
        default:
            break;
        }
    }
    void NewLine() {
        s.column = 0;
        s.scsLine = Advance(s.scsLine, 1);
        Overflow();
    }
    void LineFeed() {
        s.scsLine = Advance(s.scsLine, 1);
        Overflow();
    }
    void FormFeed() {
        if (dc_) s.pageBreakPending = true;
        s.column = 0;
        s.scsLine = 0;
    }
    void CarriageReturn() { s.column = 0; }
    void Backspace() {
        if (s.column > 0) --s.column;
    }
    void Tab() { s.column = NextTabColumn(s.column); }

    // The fast path: from the text state with nothing to skip, prints bytes up to the
    // first one that is no plain character. Does what Feed would do for each of them,
    // with the state held in locals.
    const char* PrintRun(const char* p, const char* end) {
        if (!dc_) {
            while (p < end && SCS_PRINTS_IN_TEXT[uint8_t(*p)])
                ++p;
            return p;
        }
        // Everything the loop changes is held in locals: the stores into the page memory
        // and the run may alias any member, locals they cannot.
        int32_t column = s.column, line = s.scsLine;
        const int32_t maxColumn = s.maxPrintPosition, maxLine = PageLineLimit();
        bool pending = s.pageBreakPending;
        int32_t runLength = runLength_, runFont = runFont_, runLine = runLine_,
                runNext = runNextColumn_;
        char* const run = run_;
        const int32_t* const table = table_;
        uint8_t* const memory = memory_;
        auto toMembers = [&] {
            runLength_ = runLength;
            runFont_ = runFont;
            runLine_ = runLine;
            runNextColumn_ = runNext;
        };
        for (; p < end; ++p) {
            const auto b = uint8_t(*p);
            if (!SCS_PRINTS_IN_TEXT[b]) break;
            if (pending) {
                toMembers();
                NewPage();
                runLength = 0;
                pending = false;
            }
            // Where the run goes on at this spot, extend it while the characters keep its
            // font, up to the end of the line. Line widths are at most 255 columns, so every
            // spot of the stretch has its page memory cell. The same as the steps below,
            // one character after the other. A line at or past the page length (the host
            // shortened the page below it) takes one character before the page breaks, so
            // it is left to the steps below.
            if (runLength > 0 && line == runLine && column == runNext &&
                line < SCS_PAGE_MEMORY_SIZE && line < maxLine && column < maxColumn) {
                uint8_t* const row = memory + std::size_t(line) * SCS_PAGE_MEMORY_SIZE;
                const int32_t stop = std::min(maxColumn, column + (RUN_MAX - runLength));
                const char* q = p;
                while (q < end && column < stop) {
                    const auto qb = uint8_t(*q);
                    if (!SCS_PRINTS_IN_TEXT[qb]) break;
                    const auto c = uint8_t(table[qb]);
                    if ((row[column] == c ? 2 : 1) != runFont) break;
                    run[runLength++] = char(c);
                    row[column] = c;
                    ++column;
                    ++q;
                }
                if (q != p) {
                    runNext = column;
                    if (column >= maxColumn) {
                        column = 0;
                        ++line;
                        if (line >= maxLine) {
                            pending = true;
                            line = 0;
                        }
                    }
                    p = q - 1; // the loop steps on to q
                    continue;
                }
            }
            const auto c = uint8_t(table[b]);
            uint8_t* cell =
                line < SCS_PAGE_MEMORY_SIZE && column < SCS_PAGE_MEMORY_SIZE
                    ? memory + std::size_t(line) * SCS_PAGE_MEMORY_SIZE + std::size_t(column)
                    : nullptr;
            const int font = cell && *cell == c ? 2 : 1;
            if (runLength > 0 && runLength < RUN_MAX && font == runFont && line == runLine &&
                column == runNext) {
                run[runLength++] = char(c);
            } else {
                toMembers();
                FlushRun();
                run[0] = char(c);
                runLength = 1;
                runFont = font;
                runLine = line;
                runColumn_ = column;
            }
            runNext = column + 1;
            if (cell) *cell = c;
            // Positions never pass SCS_POSITION_LIMIT + 1: one past the limit is beyond
            // every line width and page length, so it wraps at once.
            ++column;
            if (column >= maxColumn) {
                column = 0;
                ++line;
            }
            if (line >= maxLine) {
                pending = true;
                column = 0;
                line = 0;
            }
        }
        toMembers();
        s.column = column;
        s.scsLine = line;
        s.pageBreakPending = pending;
        return p;
    }

    ScsState s;

  private:
    static constexpr int32_t RUN_MAX = 1024; // characters drawn in one call at most

    // The page length in force: the host's, but never more than the sheet holds.
    int32_t PageLineLimit() const {
        return page_.sheetLines > 0 && page_.sheetLines < s.maxPrintLine ? page_.sheetLines
                                                                         : s.maxPrintLine;
    }
    SCS_HOT void Overflow() {
        if (s.column >= s.maxPrintPosition) {
            s.column = 0;
            s.scsLine = Advance(s.scsLine, 1);
        }
        if (s.scsLine >= PageLineLimit()) {
            if (dc_) s.pageBreakPending = true;
            s.column = 0;
            s.scsLine = 0;
        }
    }
    SCS_COLD void NewPage() {
        FlushRun();
        s.pageBreakPending = false;
        scs_.ClearPageMemory();
        dc_->EndPage();
        dc_->StartPage();
        scs_.selectedFont_ = 0; // a new page may come with the device's default font
    }
    SCS_COLD void FlushRun() {
        if (runLength_ == 0) return;
        if (runLine_ < SCS_PAGE_MEMORY_SIZE) scs_.rowDrawn_[std::size_t(runLine_)] = true;
        if (scs_.fontDevice_ != dc_ || scs_.selectedFont_ != runFont_) {
            dc_->SelectFont(runFont_ == 2 ? page_.boldFont : page_.textFont);
            scs_.fontDevice_ = dc_;
            scs_.selectedFont_ = runFont_;
        }
        const int64_t pitch = page_.charWidth;
        const int64_t x = page_.leftMargin + int64_t(runColumn_) * pitch;
        const int64_t y = page_.topMargin + int64_t(runLine_) * page_.lineHeight;
        const int64_t lastX = x + (runLength_ - 1) * pitch;
        const std::string_view text(run_, std::size_t(runLength_));
        if (runLength_ == 1) {
            dc_->TextOut(ClampToInt32(x), ClampToInt32(y), text);
        } else if (x == ClampToInt32(x) && lastX == ClampToInt32(lastX)) {
            dc_->TextOutAtPitch(int32_t(x), ClampToInt32(y), text, page_.charWidth);
        } else {
            // Positions beyond 32 bits: each character on its own, at its clamped place.
            for (int32_t i = 0; i < runLength_; ++i)
                dc_->TextOut(ClampToInt32(x + i * pitch), ClampToInt32(y),
                             text.substr(std::size_t(i), 1));
        }
        runLength_ = 0;
    }

    ScsInterpreter& scs_;
    const int32_t* table_;
    uint8_t* memory_;
    const ScsPageSetup& page_;
    PageDevice* dc_;
    // The run being gathered: its characters, font (1 text, 2 bold), line, first column
    // and the column its next character would have.
    char run_[RUN_MAX];
    int32_t runLength_ = 0;
    int runFont_ = 0;
    int32_t runLine_ = 0, runColumn_ = 0, runNextColumn_ = 0;
};

ScsInterpreter::ScsInterpreter(const EbcdicTable& ebcdicToAscii)
    : ebcdicToAscii_(ebcdicToAscii),
      pageMemory_(std::size_t(SCS_PAGE_MEMORY_SIZE) * SCS_PAGE_MEMORY_SIZE, 0) {
    rawOut_.reserve(RAW_FLUSH_SIZE + 256);
}

void ScsInterpreter::SetLog(LogMessageFn message, LogOpenFn isOpen) {
    logMessage_ = std::move(message);
    logOpen_ = std::move(isOpen);
}

void ScsInterpreter::ResetState() {
    state_.column = 0;
    state_.scsLine = 0;
    state_.parserState = 0;
}

void ScsInterpreter::ResetPageState() {
    ResetState();
    state_.pageBreakPending = false;
    ClearPageMemory();
    fontDevice_ = nullptr;
    selectedFont_ = 0;
}

void ScsInterpreter::ClearPageMemory() {
    // Only the lines something was drawn on: a page of text touches a quarter of them.
    for (std::size_t line = 0; line < rowDrawn_.size(); ++line) {
        if (!rowDrawn_[line]) continue;
        std::fill_n(pageMemory_.begin() + std::ptrdiff_t(line * SCS_PAGE_MEMORY_SIZE),
                    SCS_PAGE_MEMORY_SIZE, uint8_t(0));
        rowDrawn_[line] = false;
    }
}

uint8_t ScsInterpreter::PageMemoryAt(int32_t line, int32_t column) const {
    if (line < 0 || column < 0 || line >= SCS_PAGE_MEMORY_SIZE || column >= SCS_PAGE_MEMORY_SIZE)
        return 0;
    return pageMemory_[std::size_t(line) * SCS_PAGE_MEMORY_SIZE + std::size_t(column)];
}

bool ScsInterpreter::ScsToPrinter(RawPrinterHandle& printer, std::string_view bytes) {
    ScsRawEntry entry(*this, printer);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (entry.s.parserState == 0 && entry.s.skipCount == 0) {
            p = entry.PrintRun(p, end);
            if (p == end) break;
        }
        Feed(entry, uint8_t(*p++));
    }
    return entry.Finish();
}

void ScsInterpreter::ScsToPage(const ScsPageSetup& page, std::string_view bytes) {
    if (bytes.empty()) return;
    // Any byte keeps the page open, so that the end of the document ends the last page.
    if (page.currentLine) *page.currentLine = 1;
    ScsPageEntry entry(*this, page);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (entry.s.parserState == 0 && entry.s.skipCount == 0) {
            p = entry.PrintRun(p, end);
            if (p == end) break;
        }
        Feed(entry, uint8_t(*p++));
    }
    entry.Finish();
}

} // namespace lpd
