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

} // namespace

// Raw entry: emits printer text into the interpreter's output buffer.
class ScsRawEntry {
  public:
    ScsRawEntry(ScsInterpreter& scs, RawPrinterHandle& printer)
        : scs_(scs), s_(scs.state_), out_(scs.rawOut_), printer_(printer),
          logging_(scs.logMessage_ && (!scs.logOpen_ || scs.logOpen_())) {
        out_.clear();
    }

    bool Finish() {
        Flush();
        return ok_;
    }

    void Print(uint8_t b) {
        Emit(uint8_t(scs_.ebcdicToAscii_[b]));
        s_.column = Advance(s_.column, 1);
        Overflow();
    }
    void Position(uint8_t command, uint8_t b) {
        const int32_t to = int32_t(b) - 1;
        switch (command) {
        case 0xC0:
            Repeat(' ', int64_t(to) - s_.column);
            s_.column = to;
            break;
        case 0xC8:
            Repeat(' ', to);
            s_.column = Advance(s_.column, to);
            break;
        case 0xC4:
            Repeat(0x0A, int64_t(to) - s_.scsLine);
            s_.scsLine = to;
            break;
        case 0x4C:
            Repeat(0x0A, to);
            s_.scsLine = Advance(s_.scsLine, to);
            break;
        default:
            break;
        }
    }
    void NewLine() {
        s_.scsLine = Advance(s_.scsLine, 1);
        s_.column = 0;
        if (!Overflow()) {
            Emit(0x0A);
            Emit(0x0D);
        }
    }
    void LineFeed() {
        s_.scsLine = Advance(s_.scsLine, 1);
        if (!Overflow()) Emit(0x0A);
    }
    void FormFeed() {
        Emit(0x0C);
        s_.column = 0;
        s_.scsLine = 0;
    }
    void CarriageReturn() {
        s_.column = 0;
        Emit(0x0D);
    }
    void Backspace() {
        if (s_.column > 0) --s_.column;
        Emit(0x08);
    }
    void Tab() {
        const int32_t to = NextTabColumn(s_.column);
        Repeat(' ', int64_t(to) - s_.column);
        s_.column = to;
    }

  private:
    // The printer wraps a full line by itself, so a wrap emits nothing; a full page
    // emits a form feed. True when either happened.
    bool Overflow() {
        bool reported = false;
        if (s_.column >= s_.maxPrintPosition) {
            s_.column = 0;
            s_.scsLine = Advance(s_.scsLine, 1);
            reported = true;
        }
        if (s_.scsLine >= s_.maxPrintLine) {
            Emit(0x0C);
            s_.column = 0;
            s_.scsLine = 0;
            reported = true;
        }
        return reported;
    }
    void Emit(uint8_t c) {
        out_.push_back(char(c));
        if (logging_) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "x=%d,y=%d, value %2.2x", s_.column, s_.scsLine,
                          unsigned(c));
            scs_.logMessage_(msg);
        }
        if (out_.size() >= RAW_FLUSH_SIZE) Flush();
    }
    void Repeat(uint8_t c, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            Emit(c);
    }
    void Flush() {
        if (out_.empty()) return;
        if (printer_.WritePrinter(out_.data(), out_.size()) != out_.size()) ok_ = false;
        out_.clear();
    }

    ScsInterpreter& scs_;
    ScsState& s_;
    std::string& out_;
    RawPrinterHandle& printer_;
    const bool logging_;
    bool ok_ = true;
};

// Page entry: draws each character at its column and line.
class ScsPageEntry {
  public:
    ScsPageEntry(ScsInterpreter& scs, const ScsPageSetup& page)
        : scs_(scs), s_(scs.state_), page_(page) {}

    void Print(uint8_t b) {
        PageDevice* dc = page_.device;
        if (!dc) return;
        if (s_.pageBreakPending) {
            s_.pageBreakPending = false;
            scs_.ClearPageMemory();
            dc->EndPage();
            dc->StartPage();
            scs_.selectedFont_ = 0; // a new page may come with the device's default font
        }
        const auto c = uint8_t(scs_.ebcdicToAscii_[b]);
        const bool inMemory = s_.scsLine < SCS_PAGE_MEMORY_SIZE && s_.column < SCS_PAGE_MEMORY_SIZE;
        uint8_t* cell = inMemory
                            ? &scs_.pageMemory_[std::size_t(s_.scsLine) * SCS_PAGE_MEMORY_SIZE +
                                                std::size_t(s_.column)]
                            : nullptr;
        const int font = cell && *cell == c ? 2 : 1;
        if (scs_.fontDevice_ != dc || scs_.selectedFont_ != font) {
            dc->SelectFont(font == 2 ? page_.boldFont : page_.textFont);
            scs_.fontDevice_ = dc;
            scs_.selectedFont_ = font;
        }
        const char ch = char(c);
        dc->TextOut(ClampToInt32(page_.leftMargin + int64_t(s_.column) * page_.charWidth),
                    ClampToInt32(page_.topMargin + int64_t(s_.scsLine) * page_.lineHeight),
                    std::string_view(&ch, 1));
        if (cell) *cell = c;
        s_.column = Advance(s_.column, 1);
        Overflow();
    }
    void Position(uint8_t command, uint8_t b) {
        const int32_t to = int32_t(b) - 1;
        switch (command) {
        case 0xC0:
            s_.column = to;
            break;
        case 0xC8:
            s_.column = Advance(s_.column, to);
            break;
        case 0xC4:
            s_.scsLine = to;
            break;
        case 0x4C:
            s_.scsLine = Advance(s_.scsLine, to);
            break;
        default:
            break;
        }
    }
    void NewLine() {
        s_.column = 0;
        s_.scsLine = Advance(s_.scsLine, 1);
        Overflow();
    }
    void LineFeed() {
        s_.scsLine = Advance(s_.scsLine, 1);
        Overflow();
    }
    void FormFeed() {
        if (page_.device) s_.pageBreakPending = true;
        s_.column = 0;
        s_.scsLine = 0;
    }
    void CarriageReturn() { s_.column = 0; }
    void Backspace() {
        if (s_.column > 0) --s_.column;
    }
    void Tab() { s_.column = NextTabColumn(s_.column); }

  private:
    void Overflow() {
        if (s_.column >= s_.maxPrintPosition) {
            s_.column = 0;
            s_.scsLine = Advance(s_.scsLine, 1);
        }
        if (s_.scsLine >= s_.maxPrintLine) {
            if (page_.device) s_.pageBreakPending = true;
            s_.column = 0;
            s_.scsLine = 0;
        }
    }

    ScsInterpreter& scs_;
    ScsState& s_;
    const ScsPageSetup& page_;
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
    std::fill(pageMemory_.begin(), pageMemory_.end(), uint8_t(0));
}

uint8_t ScsInterpreter::PageMemoryAt(int32_t line, int32_t column) const {
    if (line < 0 || column < 0 || line >= SCS_PAGE_MEMORY_SIZE || column >= SCS_PAGE_MEMORY_SIZE)
        return 0;
    return pageMemory_[std::size_t(line) * SCS_PAGE_MEMORY_SIZE + std::size_t(column)];
}

// The parameter of a format control or the count of transparent data.
void ScsInterpreter::Parameter(uint8_t b, bool isLengthByte) {
    ScsState& s = state_;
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

template <class Entry> inline void ScsInterpreter::Feed(Entry& entry, uint8_t b) {
    ScsState& s = state_;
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
        Parameter(b, from == LENGTH_BYTE_STATE);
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

bool ScsInterpreter::ScsToPrinter(RawPrinterHandle& printer, std::string_view bytes) {
    ScsRawEntry entry(*this, printer);
    for (char c : bytes)
        Feed(entry, uint8_t(c));
    return entry.Finish();
}

void ScsInterpreter::ScsToPage(const ScsPageSetup& page, std::string_view bytes) {
    if (bytes.empty()) return;
    // Any byte keeps the page open, so that the end of the document ends the last page.
    if (page.currentLine) *page.currentLine = 1;
    ScsPageEntry entry(*this, page);
    for (char c : bytes)
        Feed(entry, uint8_t(c));
}

} // namespace lpd
