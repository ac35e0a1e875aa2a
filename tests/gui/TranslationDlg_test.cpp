// The translation dialogs: the list-line format, the table list and its double click,
// and the single-byte dialog's five lists with their count rule.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ControlById.h"
#include "ModalSupport.h"
#include "ui/CTranslationDlg.h"

using lpd::CByteTranslationDlg;
using lpd::CTranslationTableDlg;
using lpd::TranslationEntry;
using lpdtest::WhenModal;

namespace {

// Builds an entry whose count is the number of bytes given, with the remaining slots zero.
// `firstSlot` then replaces the first slot without touching the count: Entry({}, 0x41) has count 0
// but still holds 0x41. The list must not be longer than the entry's slots.
TranslationEntry Entry(std::initializer_list<int> bytes, int firstSlot = -1) {
    TranslationEntry e;
    e.count = uint8_t(bytes.size());
    e.bytes.fill(0);
    std::size_t i = 0;
    for (int b : bytes)
        e.bytes[i++] = uint8_t(b);
    if (firstSlot >= 0) e.bytes[0] = uint8_t(firstSlot);
    return e;
}

QListWidget* List(QWidget& w, int id) {
    return lpdtest::ById<QListWidget>(&w, id);
}

// In slot order, so index k belongs to byte slot k. The table dialog uses 1077 for its own list
// too, so a lookup has to start from the right dialog.
const int BYTE_LISTS[] = {1077, 1078, 1080, 1081, 1082};

void DoubleClickRow(QListWidget* list, int row) {

    // A row outside the visible part has a rectangle outside the viewport, and a click there would
    // miss it. Scrolling comes first and pending events are handled before the rectangle is read.
    list->scrollToItem(list->item(row));
    QApplication::processEvents();
    QRect r = list->visualItemRect(list->item(row));
    // A double click as the window system delivers it: a click, then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

} // namespace

TEST(TranslationDlg, ListLineFormat) {
    struct Case {
        // The byte being translated. It gives the first two columns, its hex form and its name or
        // character in brackets; the second stays empty for an unnamed control such as 0x01.
        int value;
        // The output bytes. Their text is left out when the single byte, or with count 0 the first
        // slot, is an unnamed control: 0x1a ends in a bare tab where 0x0c ends in "[]". Inside a
        // longer text a control becomes a space, as in "[a b]".
        TranslationEntry entry;
        // The tabs are part of the format: a single output byte is followed by two when it has a
        // text, while two or more bytes are followed by one.
        const char* line; // UTF-8
    } cases[] = {
        {0x41, Entry({0x41}), "0x41\t[A]\t0x41 \t\t[A]"},
        {0x0a, Entry({0x0d, 0x0a}), "0x0a\t[LF]\t0x0d 0x0a \t[CRLF]"},
        {0x08, Entry({0x08}), "0x08\t[BS]\t0x08 \t\t[BS]"},
        {0x09, Entry({0x09}), "0x09\t[TAB]\t0x09 \t\t[TAB]"},
        {0x0c, Entry({0x0c}), "0x0c\t[FF]\t0x0c \t\t[FF]"},
        {0x0d, Entry({0x0d}), "0x0d\t[CR]\t0x0d \t\t[CR]"},
        {0x01, Entry({0x01}), "0x01\t\t0x01 \t"}, // an unnamed control
        {0x41, Entry({0x61, 0x01, 0x62}), "0x41\t[A]\t0x61 0x01 0x62 \t[a b]"},
        {0x41, Entry({0x61, 0x62, 0x63, 0x64, 0x65}),
         "0x41\t[A]\t0x61 0x62 0x63 0x64 0x65 \t[abcde]"},
        {0x1a, Entry({}, 0x1a), "0x1a\t\t\t"},       // count 0, unnamed first slot
        {0x0c, Entry({}, 0x0c), "0x0c\t[FF]\t\t[]"}, // count 0, named first slot
        {0x41, Entry({}, 0x41), "0x41\t[A]\t\t[]"},
        {0x20, Entry({0x20}), "0x20\t[ ]\t0x20 \t\t[ ]"},
        {0xe9, Entry({0xe9}), "0xe9\t[\xc3\xa9]\t0xe9 \t\t[\xc3\xa9]"},         // é
        {0x80, Entry({0x80}), "0x80\t[\xe2\x82\xac]\t0x80 \t\t[\xe2\x82\xac]"}, // €
        {0xff, Entry({0x00}), "0xff\t[\xc3\xbf]\t0x00 \t"},
    };
    const lpd::CodePageTable cp1252 = lpd::BuildCodePageTable(0);
    for (const Case& c : cases)
        EXPECT_EQ(lpd::TranslationLineText(c.value, c.entry, cp1252).toStdString(), c.line)
            << c.line;
    // The input half alone, ending in its tab. The single-byte dialog's lists show their values in
    // this form.
    EXPECT_EQ(lpd::TranslationInputText(0x0a, cp1252).toStdString(), "0x0a\t[LF]\t");
    EXPECT_EQ(lpd::TranslationInputText(0x00, cp1252).toStdString(), "0x00\t\t");
}

TEST(TranslationDlg, TableListsEveryEntry) {
    lpd::TranslationTable table = lpd::IdentityTranslation();
    // One entry differs from the identity, so the list is checked with a two-byte output among the
    // single ones.
    table[0x0a] = Entry({0x0d, 0x0a});
    CTranslationTableDlg dlg(table);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), "Define translation table");
    QListWidget* list = List(dlg, 1077);
    ASSERT_EQ(list->count(), 256);
    const lpd::CodePageTable cp1252 = lpd::BuildCodePageTable(0);
    // The row number is the byte value itself, with no extra row in front.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(list->item(v)->text(), lpd::TranslationLineText(v, table[std::size_t(v)], cp1252))
            << v;
    // The loop compares against the same formatting function, so one line is also checked against
    // fixed text.
    EXPECT_EQ(list->item(0x0a)->text().toStdString(), "0x0a\t[LF]\t0x0d 0x0a \t[CRLF]");
    EXPECT_EQ(list->currentRow(), 0);
    dlg.reject();
}

// A double click edits the entry; OK replaces its line and keeps it selected,
// Cancel changes nothing.
TEST(TranslationDlg, DoubleClickEditsTheEntry) {
    CTranslationTableDlg dlg(lpd::IdentityTranslation());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QListWidget* list = List(dlg, 1077);
    // Cancel goes first on the same dialog: it must leave the entry as it was, and the OK pass
    // then starts from that untouched entry.
    for (bool ok : {false, true}) {
        // Set up before the double click, because the modal dialog holds up the test until this
        // handler presses a button.
        WhenModal<CByteTranslationDlg>([ok](CByteTranslationDlg* b) {
            List(*b, 1077)->setCurrentRow(0); // "not used": count 0
            QTest::mouseClick(lpdtest::ById<QPushButton>(b, ok ? lpd::IDC_OK : lpd::IDC_CANCEL),
                              Qt::LeftButton);
        });
        // Shows that the double click really arrived. Without it the Cancel pass would also
        // succeed if no dialog had opened at all.
        QSignalSpy opened(list, &QListWidget::itemDoubleClicked);
        DoubleClickRow(list, 0x0c);
        EXPECT_EQ(opened.size(), 1);
        if (!ok) {
            EXPECT_EQ(dlg.Table()[0x0c].count, 1);
            EXPECT_EQ(list->item(0x0c)->text().toStdString(), "0x0c\t[FF]\t0x0c \t\t[FF]");
        }
    }
    EXPECT_EQ(dlg.Table()[0x0c].count, 0);
    // The "[]" shows that the first slot still holds 0x0c: choosing "not used" lowers the count
    // but does not clear the byte.
    EXPECT_EQ(list->item(0x0c)->text().toStdString(), "0x0c\t[FF]\t\t[]");
    // The line is replaced in place, neither added nor removed, and its row stays current.
    EXPECT_EQ(list->count(), 256);
    EXPECT_EQ(list->currentRow(), 0x0c);
    dlg.reject();
}

TEST(TranslationDlg, SingleByteListsStartFromTheEntry) {
    struct Case {
        TranslationEntry entry;
        // The expected row is the byte plus one, since row 0 is "not used": 0x41 selects row 0x42
        // and 255 selects row 256. Slots beyond the count stay on row 0 whatever byte they hold.
        int rows[5];
    } cases[] = {
        {Entry({0x41}), {0x42, 0, 0, 0, 0}},
        {Entry({}, 0x41), {0, 0, 0, 0, 0}}, // count 0: all five on "not used"
        {Entry({0x0d, 0x0a}), {0x0e, 0x0b, 0, 0, 0}},
        {Entry({1, 2, 3, 4, 255}), {2, 3, 4, 5, 256}},
    };
    for (const Case& c : cases) {
        CByteTranslationDlg dlg(c.entry);
        EXPECT_EQ(dlg.windowTitle(), "Define translation of a single byte");
        for (int k = 0; k < 5; ++k) {
            QListWidget* list = List(dlg, BYTE_LISTS[k]);
            // 256 byte values and the "not used" row in front.
            ASSERT_EQ(list->count(), 257);
            EXPECT_EQ(list->item(0)->text(), "not used");
            EXPECT_EQ(list->item(0x0a + 1)->text().toStdString(), "0x0a\t[LF]\t");
            EXPECT_EQ(list->item(0x41 + 1)->text().toStdString(), "0x41\t[A]\t");
            EXPECT_EQ(list->currentRow(), c.rows[k]) << "list " << k + 1;
        }
        EXPECT_EQ(dlg.Entry().count, c.entry.count) << "nothing changes by itself";
    }
}

// The count is the number of lists in use, but each list keeps its own slot.
TEST(TranslationDlg, SingleByteCount) {
    struct Step {
        int list; // 0..4
        int row;  // 0 "not used", else value + 1
    };
    struct Case {
        const char* what;
        // The steps run in order on one dialog. In the second case the lists give 0x61, 0x62 and
        // 0x63, then the second is switched off: two lists remain in use, yet the first two slots
        // are still 0x61 and 0x62, so the third list's 0x63 falls outside the count.
        std::vector<Step> steps;
        int count;
        // In the gap case the first list is off and the second holds 0x0d. The count is 1, and the
        // one byte within it is the first slot's old 0x41, not 0x0d.
        std::vector<int> output; // the first `count` slots
    } cases[] = {
        {"three bytes", {{0, 0x62}, {1, 0x63}, {2, 0x64}}, 3, {0x61, 0x62, 0x63}},
        {"second back to not used",
         {{0, 0x62}, {1, 0x63}, {2, 0x64}, {1, 0}},
         2,
         {0x61, 0x62}}, // the old second slot is still output second
        {"a gap before the second", {{0, 0}, {1, 0x0e}}, 1, {0x41}},
        {"all not used", {{0, 0}}, 0, {}},
        {"five", {{1, 1}, {2, 2}, {3, 3}, {4, 256}}, 5, {0x41, 0, 1, 2, 255}},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, with the first list already on 0x41. That is why "five"
        // changes just the other four lists and still expects 0x41 first.
        CByteTranslationDlg dlg(Entry({0x41}));
        for (const Step& s : c.steps)
            List(dlg, BYTE_LISTS[s.list])->setCurrentRow(s.row);
        const TranslationEntry& e = dlg.Entry();
        EXPECT_EQ(e.count, c.count) << c.what;
        // Slots past the count are not compared; with "all not used" the loop does not run and the
        // count is the whole check.
        for (std::size_t i = 0; i < c.output.size(); ++i)
            EXPECT_EQ(e.bytes[i], c.output[i]) << c.what << " slot " << i + 1;
    }
}
