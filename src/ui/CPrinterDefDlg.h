// "Define printer": how one queue prints (printer, raw or formatted, text font, page
// geometry in printer dots, landscape, banner page and its font, byte translation,
// SCS/EBCDIC). While the operator edits, the dialog measures the chosen font on the
// chosen printer to show the page length and, when asked, the lines per page.
//
// The dialog edits a working copy of the queue's configuration: the controls show it,
// every reaction reads them back into it, the font buttons and the translation table
// change it, and only OK copies it back. Cancel leaves the caller's configuration
// exactly as it was.
//
// The printer list and each measure are asked of the print system on the questions'
// thread, so the dialog stays usable while CUPS does not answer: the list shows when it
// comes, and a measure that has not come changes nothing yet (as a printer that cannot
// be opened), until it does.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "spool/QueueConfig.h"

namespace Ui {
class CPrinterDefDlg;
}

namespace lpd {

class PrintSpooler;
class PageDeviceFactory;
class PrinterQuestions;

constexpr int HELP_PRINTER_DEF = 98306; // help context of "Define printer"

// The information box of a printer whose fonts report (almost) no line height.
extern const char* const UNKNOWN_PAGE_INFO_TEXT;
// The standard validation texts of dialog fields.
extern const char* const ENTER_INTEGER_TEXT;         // "Please enter an integer."
extern const char* const ENTER_INTEGER_BETWEEN_TEXT; // "... between %1 and %2."

// A font dialog's height in points as the configuration stores it: the character height
// in screen units (96 per inch), negative. 13 points give -17.
int32_t ConfigFontHeight(double pointSize);
// The point size that a configured height stands for (-17 gives 13).
double FontPointSize(int32_t configHeight);
// The stored weight of a chosen font: 700 only for exactly bold, 400 for every other.
int32_t ConfigFontWeight(int qtWeight);

class CPrinterDefDlg : public QDialog {
    Q_OBJECT
  public:
    // config: the queue's definition, as loaded from its file. After exec() ==
    // Accepted it holds the edited definition; after Rejected it is unchanged. The
    // spooler and the devices are asked through `questions`, and must outlive it.
    CPrinterDefDlg(QueueConfig& config, PrintSpooler& spooler, PageDeviceFactory& devices,
                   PrinterQuestions& questions, QWidget* parent = nullptr);
    ~CPrinterDefDlg() override;

    // What the last measure found (dots); 0 until a printer could be opened.
    int32_t LineHeight() const { return lineHeight_; }
    int32_t PageLength() const;
    // The working copy (what OK would store, as far as the controls were read).
    const QueueConfig& Working() const { return work_; }
    // The questions to the print system that have not been answered yet.
    int PendingQuestions() const { return asked_; }

  signals:
    // A Help button: the help context to open (this dialog's or a sub-dialog's).
    void helpRequested(int contextId);

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
    // The font-choice dialog "Print Font", fixed-pitch faces only when asked, its
    // writing system standing for the character set. True on OK with the chosen font
    // and character set. Tests replace it.
    virtual bool ChooseFont(QFont& font, uint8_t& charSet, bool fixedPitchOnly);

  private:
    struct Field;
    struct Measures;
    void AskPrinters();
    void FillPrinters(const std::vector<std::string>& printers);
    // Reads every control into the working copy; on a field that fails its range, says
    // so, puts the focus there and returns false.
    bool ReadControls();
    void WriteControls();
    // Page length, line height and (automatic) lines per page from the measure of the
    // chosen printer and font, then the enable rules; asks for the measure when it has
    // not been taken yet, and changes nothing until it comes. True when it computed.
    bool Recompute();
    // A measure has come: computed anew, and what it computes shown.
    void MeasureTaken();
    void React();
    void BrowseTextFont();
    void BrowseBannerFont();
    void ShowComputed();
    void EditTranslation();
    QString ChosenPrinter() const;
    bool AutoLines() const;
    QFont FontFromConfig(const QString& face, int32_t height, int32_t weight, int32_t italic) const;

    std::unique_ptr<Ui::CPrinterDefDlg> ui_;
    QueueConfig& config_;
    QueueConfig work_;
    PrintSpooler& spooler_;
    PageDeviceFactory& devices_;
    PrinterQuestions& questions_;
    std::unique_ptr<Measures> measures_; // what each printer reported, while the dialog lives
    int asked_ = 0;                      // questions not answered yet
    bool firstFill_ = true;
    bool writing_ = false;   // controls are being written: their change signals are ours
    int32_t lineHeight_ = 0; // of the last measure; no control shows it
};

} // namespace lpd
