// printer_dialog_bench: how long "Define printer" takes to open, and to react to another
// printer or a key typed into the top margin, on the printers that the program offers:
// the CUPS destinations of the CUPS server in use (CUPS_SERVER; run.sh starts a private
// cupsd with 50 raw destinations) and the built-in printer. Each figure is the wall time
// from the constructor (or the change) until the dialog has measured the font and
// written its fields (the questions to the print system run on their own thread; the
// time runs until their answers have been shown). Also counts the printer list requests
// per dialog (one is expected).
//
//   printer_dialog_bench [--repeat 20]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/CupsSpooler.h"
#include "output/FilePrinter.h"
#include "output/OutputCaches.h"
#include "output/QtPageDevice.h"
#include "print/PrinterQuestions.h"
#include "spool/QueueConfig.h"
#include "ui/CPrinterDefDlg.h"

namespace {

// The CUPS spooler, counting the printer list requests.
class CountingSpooler : public lpd::PrintSpooler {
  public:
    int enumCalls = 0;
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        ++enumCalls;
        return cups_.EnumPrinters(defaultFirst);
    }
    std::unique_ptr<lpd::RawPrinterHandle> OpenPrinter(const std::string& name) override {
        return cups_.OpenPrinter(name);
    }
    lpd::Orientation DefaultOrientation(const std::string& name) override {
        return cups_.DefaultOrientation(name);
    }

  private:
    lpd::CupsSpooler cups_;
};

// Runs the event loop until the dialog's questions to the print system are answered.
void Settle(lpd::CPrinterDefDlg& dlg) {
    while (dlg.PendingQuestions() > 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
}

struct Series {
    const char* what;
    std::vector<double> ms;
    void Print() const {
        if (ms.empty()) {
            std::printf("%-40s no samples\n", what);
            return;
        }
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        auto at = [&](double q) { return s[std::size_t(q * double(s.size() - 1) + 0.5)]; };
        std::printf("%-40s n=%-3zu median %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", what, s.size(),
                    at(0.5), at(0.9), s.back());
    }
};

double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

lpd::QueueConfig NewQueue(const std::string& printer) {
    lpd::QueueConfig c;
    c.printerName = printer;
    c.topMargin = 70;
    c.bottomMargin = 70;
    c.leftMargin = 100;
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    return c;
}

void TypeKey(QLineEdit* edit, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(edit, &release);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int repeat = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));

    QTemporaryDir out;
    CountingSpooler cups;
    lpd::OutputCaches caches;
    lpd::QtPageDeviceFactory cupsPages(caches);
    lpd::FilePrinter printers(caches, out.path().toStdString(), &cups, &cupsPages);
    std::vector<std::string> names = printers.EnumPrinters(false);
    std::vector<std::string> cupsNames;
    for (const auto& n : names)
        if (n != lpd::BUILTIN_PRINTER_NAME) cupsNames.push_back(n);
    std::printf("printers offered: %zu (%zu CUPS destinations and the built-in one)\n",
                names.size(), cupsNames.size());
    if (cupsNames.size() < 2) {
        std::fprintf(stderr, "needs at least two CUPS destinations (see run.sh)\n");
        return 1;
    }

    // A printer whose fonts measure below two dots would bring up the information box;
    // it is closed and counted, so the run never waits for a hand.
    int boxes = 0;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->accept();
        }
    });
    boxCloser.start(10);

    Series firstOpen{"first open (CUPS printer, cold)", {}};
    Series open{"open on a CUPS printer", {}};
    Series openBuiltin{"open on the built-in printer", {}};
    Series change{"change to another CUPS printer", {}};
    Series toBuiltin{"change to the built-in printer", {}};
    Series marginCups{"key in the top margin, CUPS printer", {}};
    Series marginBuiltin{"key in the top margin, built-in printer", {}};
    Series enumSeries{"  of which: the printer list", {}};
    Series createDc{"  of which: opening a CUPS printer", {}};
    int maxEnumPerDialog = 0;

    lpd::PrinterQuestions questions; // after the printers: it ends before them
    for (int r = 0; r <= repeat; ++r) {
        bool builtinFirst = r % 2 == 1;
        std::string start = builtinFirst ? std::string(lpd::BUILTIN_PRINTER_NAME)
                                         : cupsNames[std::size_t(r) % cupsNames.size()];
        lpd::QueueConfig config = NewQueue(start);
        int enumBefore = cups.enumCalls;

        QElapsedTimer t;
        t.start();
        lpd::CPrinterDefDlg dlg(config, printers, printers, questions);
        dlg.show();
        QApplication::processEvents();
        Settle(dlg);
        double openMs = Ms(t);
        if (r == 0)
            firstOpen.ms.push_back(openMs);
        else
            (builtinFirst ? openBuiltin : open).ms.push_back(openMs);

        auto* list = dlg.findChild<QComboBox*>(QStringLiteral("printerCombo"));
        auto* top = dlg.findChild<QLineEdit*>(QStringLiteral("topMarginEdit"));
        if (!list || !top || list->count() != int(names.size())) {
            std::fprintf(stderr, "the dialog did not list the printers\n");
            return 1;
        }
        if (dlg.LineHeight() <= 0)
            std::fprintf(stderr, "warning: %s measured no line height\n", start.c_str());
        if (r == 0) continue;

        // Three changes of CUPS printer, each followed by a key in the top margin.
        for (int k = 1; k <= 3; ++k) {
            int next = list->findText(
                QString::fromStdString(cupsNames[std::size_t(r * 7 + k * 13) % cupsNames.size()]));
            if (next == list->currentIndex()) next = (next + 1) % int(cupsNames.size());
            t.restart();
            list->setCurrentIndex(next);
            Settle(dlg);
            change.ms.push_back(Ms(t));
            top->setFocus();
            top->end(false);
            t.restart();
            TypeKey(top, Qt::Key_Backspace, QString());
            TypeKey(top, Qt::Key_0, QStringLiteral("0"));
            marginCups.ms.push_back(Ms(t) / 2); // two keys, each one reaction
        }
        t.restart();
        list->setCurrentIndex(list->findText(QString::fromLatin1(lpd::BUILTIN_PRINTER_NAME)));
        Settle(dlg);
        toBuiltin.ms.push_back(Ms(t));
        t.restart();
        TypeKey(top, Qt::Key_Backspace, QString());
        TypeKey(top, Qt::Key_0, QStringLiteral("0"));
        marginBuiltin.ms.push_back(Ms(t) / 2);

        maxEnumPerDialog = std::max(maxEnumPerDialog, cups.enumCalls - enumBefore);
        dlg.reject();

        // The two platform calls the dialog is made of, alone.
        t.restart();
        (void)printers.EnumPrinters(false);
        enumSeries.ms.push_back(Ms(t));
        t.restart();
        (void)printers.CreateDC(cupsNames[std::size_t(r) % cupsNames.size()]);
        createDc.ms.push_back(Ms(t));
    }

    for (const Series* s : {&firstOpen, &open, &openBuiltin, &change, &toBuiltin, &marginCups,
                            &marginBuiltin, &enumSeries, &createDc})
        s->Print();
    std::printf("printer list requests per dialog: %d (at most)\n", maxEnumPerDialog);
    std::printf("information boxes closed: %d\n", boxes);
    return 0;
}
