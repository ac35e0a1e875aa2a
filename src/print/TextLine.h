// The line model of the page path: the bytes of a plain text become lines of at most
// 600 columns. Carriage returns and other controls are dropped, a backspace steps back a
// column, a tab moves to the next stop, a line feed ends the line and a form feed the
// page. In UTF-8 text a character takes the columns of its East Asian width and general
// category: two for a wide character, none for a combining mark or a format character
// (which goes with the character before it), one for the others; a backspace steps back
// over a whole character, and one that lands on half of a wide character blanks it.
// Finished lines go to the page (LineSink), which draws them, wraps them and breaks pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/CodePage.h"
#include "spool/QueueConfig.h"

namespace lpd {

constexpr int LINE_BUFFER_SIZE = 600; // characters of one text line; more land on the last
constexpr int TAB_STOP_SIZE = 601;    // tab-stop table: stops at 9, 17, ... 593

// The tab-stop table: 0 marks a stop.
using TabStops = std::array<uint8_t, TAB_STOP_SIZE>;
TabStops BuildTabStops();

// The column a tab moves to from `column`.
int32_t NextTabStop(const TabStops& stops, int32_t column);

// The columns UTF-8 text takes (ColumnWidth of each character).
int32_t Utf8Columns(std::string_view utf8);

// Whether the data file at `dataPath` prints as UTF-8 by the queue's text encoding: UTF-8
// always, the code page never, and when automatic only when its text (as the translation
// table gives it) is valid UTF-8 and holds characters of more than one byte. SCS data
// never is.
bool TextIsUtf8(const std::string& dataPath, const QueueConfig& config);

// Where the line model's lines go: the page.
class LineSink {
  public:
    virtual ~LineSink() = default;
    // One finished line: `length` bytes (in UTF-8 text, whole characters).
    virtual void PrintTextLine(const char* text, int32_t length) = 0;
    // A full line of a wrapping queue: the pieces of it that fit the page's width are
    // printed, all but the last, each ending where a character and its marks end; returns
    // the bytes printed (0 when the line is one piece).
    virtual int32_t PrintLineHead(const char* text, int32_t length) = 0;
    // A form feed: the page ends before the next line, if it holds any lines.
    virtual void FormFeed() = 0;
};

class TextLine {
  public:
    explicit TextLine(LineSink& sink);
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    // A new document's text: an empty line at column 0, bytes of the code page of
    // `charSet`, through `translation` when not null; with `wrap`, characters past the
    // line's last column continue it on the next line (LineSink::PrintLineHead).
    void Begin(uint8_t charSet, const TranslationTable* translation, bool wrap);
    // The text is UTF-8 (its characters by their columns); `checked`: the data was scanned
    // and found to be whole characters as read, so runs of them are taken at once.
    // Empties the line.
    void SetUtf8(bool utf8, bool checked);
    // The document has ended: code page text, no wrapping.
    void End();

    // A block of the data file, in order: each byte through the translation table when
    // there is one, UTF-8 text a character at a time.
    void PutText(const char* text, std::size_t length);
    // The end of the data: what is left of a character, and a last line without a line
    // feed, are printed.
    void FinishText();

    // Feeds one byte of plain text (in UTF-8 text, a byte of a character).
    void PutTextChar(uint8_t byte);
    // Feeds one character of UTF-8 text, decoded.
    void PutTextCodePoint(char32_t c);

    bool Utf8() const { return utf8_; }
    int32_t Column() const { return column_; }

  private:
    // Tab, line feed and form feed, the same in every text encoding.
    void PutLineControl(uint8_t control);
    void ClearLineBuffer();
    // A block of UTF-8 text read without a translation table: as PutTextChar byte by
    // byte, with printable ASCII and whole characters put straight onto the line.
    void PutUtf8Text(const char* text, std::size_t length);
    // Prints the line assembled so far and starts the next one at column 0.
    void FlushLine();
    // A UTF-8 line kept as UTF-8 goes into unicodeLine_, by column.
    void MakeColumns();
    // The column of the character before `column` (the first of a wide one's two).
    int32_t ClusterColumn(int32_t column) const;
    // Blanks a column: the character there with its marks, both halves of a wide one.
    void ClearColumn(int32_t column);
    // The UTF-8 line's characters as UTF-8 into utf8Line_; returns the bytes.
    int32_t EncodeUnicodeLine();
    // A full line buffer of a wrapping queue: its finished pieces are printed, and the
    // rest moves to the start of the buffer.
    void WrapFullBuffer();
    // The code page of the document's stray bytes, made at the first of them.
    const CodePageTable& CodePage();

    LineSink& sink_;
    uint8_t charSet_ = 0;
    std::optional<CodePageTable> codePage_; // of charSet_, once made
    const TranslationTable* translation_ = nullptr;
    bool wrap_ = false;
    std::array<char, LINE_BUFFER_SIZE> lineBuffer_{};
    int32_t column_ = 0; // next position in lineBuffer_
    // UTF-8 text: the line's characters by column, in place of lineBuffer_ (a wide
    // character's second column holds a mark of its own); the characters that take no
    // column, with the column of the character they go with.
    bool utf8_ = false;
    std::array<char32_t, LINE_BUFFER_SIZE> unicodeLine_{};
    std::vector<std::pair<int32_t, char32_t>> marks_;
    bool wide_ = false; // unicodeLine_ holds a wide character
    // A character written over a column replaces only what is there.
    bool SimpleColumns() const { return !wide_ && marks_.empty(); }
    // With the column: unicodeLine_ holds blanks from the greater of column + 1 and this
    // on (a backspace leaves characters past the column).
    int32_t unicodeUsed_ = 0;
    Utf8Decoder decoder_;
    std::string utf8Line_; // the line being drawn as UTF-8
    // While characters follow one another on a line (the common case), the line is kept
    // as UTF-8 only: its `column_` characters are the first utf8Bytes_ bytes of utf8Line_,
    // and unicodeLine_ holds blanks. A backspace, a tab back or the last column puts the
    // characters into unicodeLine_ (MakeColumns); the line is then encoded when it ends.
    bool utf8Direct_ = true;
    int32_t utf8Bytes_ = 0;
    // The job's data was scanned and found to be whole UTF-8 characters.
    bool utf8Checked_ = false;
    TabStops tabStops_ = BuildTabStops();
};

} // namespace lpd
