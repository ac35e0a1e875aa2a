// The built-in file printer and its union with the system's printers.
#include "output/FilePrinter.h"

#include "output/OutputCaches.h"
#include "output/OutputFile.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace lpd {

namespace {

// Document names come from the network (a control file's N or J line): keep only
// characters that are harmless in a file name, so no name can leave the folder.
std::string SafeName(const std::string& name) {
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and stops at 80
    // bytes. "../../etc/x" first turns into ".._.._etc_x" and then loses its leading dots:
    // "_.._etc_x".
    std::string s;
    for (unsigned char c : name) {
        if (s.size() >= 80) break;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_' || c == '+' || c == ' ' || c == ',';
        s += ok ? char(c) : '_';
    }
    while (!s.empty() && (s.front() == '.' || s.front() == ' '))
        s.erase(0, 1);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    // A name of nothing but dots and blanks, or an empty one, has been stripped to nothing by now.
    return s.empty() ? std::string("document") : s;
}

// The file name extension of a document of `format`: the document itself for PDF and
// PostScript, .prn for raw bytes.
const char* DocumentExtension(const std::string& format) {
    if (format == DOCUMENT_FORMAT_PDF) return ".pdf";
    if (format == DOCUMENT_FORMAT_POSTSCRIPT) return ".ps";
    return ".prn";
}

// Raw bytes into a file of the output folder. The document takes its name when it is
// ended with every byte written; one closed before its end, or one whose bytes could not
// all be written, is removed, as a cancelled spooler job would be.
class FileRawHandle : public RawPrinterHandle {
  public:
    explicit FileRawHandle(const FilePrinter& printer) : printer_(printer) {}
    bool StartDocPrinter(const std::string& documentName) override {
        return StartDocument(documentName, DOCUMENT_FORMAT_RAW);
    }
    bool StartDocument(const std::string& documentName, const std::string& format) override {
        // A handle serves one document: done_ stays set after EndDocPrinter, whether that
        // succeeded or not. A start that failed to create a file leaves done_ clear and may be
        // tried again.
        if (file_.IsOpen() || done_) return false;
        documentName_ = documentName;
        extension_ = DocumentExtension(format);
        // NewOutputPath only looks for a free name and does not reserve it, so another writer can
        // take it before Create does. That case shows as EEXIST and gets a new name, up to 100
        // times; another error ends the attempt at once.
        for (int attempt = 0; attempt < 100 && !file_.IsOpen(); ++attempt) {
            std::string path = printer_.NewOutputPath(documentName, extension_);
            if (path.empty()) return false;
            if (!file_.Create(path) && errno != EEXIST) return false;
        }
        return file_.IsOpen();
    }
    bool StartPagePrinter() override { return file_.IsOpen(); }
    std::size_t WritePrinter(const void* bytes, std::size_t count) override {
        // After one failed write the later ones are refused too, so no bytes follow a gap. The
        // file stays open until EndDocPrinter, which discards it and reports the failure.
        if (!file_.IsOpen() || failed_) return 0;
        if (file_.Write(static_cast<const char*>(bytes), count)) return count;
        failed_ = true;
        return 0;
    }
    bool EndPagePrinter() override { return file_.IsOpen(); }
    bool EndDocPrinter() override {
        if (!file_.IsOpen()) return false;
        done_ = true;
        if (failed_) {
            file_.Discard();
            return false;
        }
        // The callback computes a name afresh from the folder and time at that moment, which can
        // differ from those at the start of the document. The path is read for the count only
        // after Commit has succeeded.
        if (!file_.Commit([this] { return printer_.NewOutputPath(documentName_, extension_); },
                          naming_))
            return false;
        printer_.Written().Add(file_.Path());
        return true;
    }
    void SetNamingHook(NamingHook hook) override { naming_ = std::move(hook); }
    bool DocumentsAreFiles() const override { return true; }

  private:
    const FilePrinter& printer_;
    OutputFile file_;
    std::string documentName_;
    const char* extension_ = ".prn";
    NamingHook naming_;
    bool failed_ = false;
    bool done_ = false;
};

// A PDF document of the built-in printer, counted once it has its name.
class WrittenPdfDevice : public ForwardingPageDevice {
  public:
    // Takes `pdf` over.
    WrittenPdfDevice(PdfPageDevice* pdf, WrittenDocuments& written)
        : ForwardingPageDevice(std::unique_ptr<PageDevice>(pdf)), pdf_(pdf), written_(written) {}
    // The inner device must end first: only then is it known whether the document failed and what
    // path it has. A failed document, or one without a path, is not counted.
    void EndDoc() override {
        Inner().EndDoc();
        if (!Failed() && !pdf_->OutputPath().empty()) written_.Add(pdf_->OutputPath());
    }

  private:
    // Not owned: the base class holds the same object as a PageDevice, and this pointer only keeps
    // its PDF type for OutputPath().
    PdfPageDevice* pdf_;
    WrittenDocuments& written_;
};

// A hidden document file of this printer: "." + "YYYYMMDD-HHMMSS " + name + ".pdf",
// ".ps" or ".prn", + ".part".
bool IsPartialDocumentName(const std::string& name) {
    // In the pattern 'd' stands for a digit and every other character for itself. The loop stops
    // before the terminating null, so 17 characters are compared.
    static const char pattern[] = ".dddddddd-dddddd ";
    if (name.size() < sizeof pattern + 9) return false;
    for (std::size_t i = 0; i + 1 < sizeof pattern; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (pattern[i] == 'd' ? !digit : name[i] != pattern[i]) return false;
    }
    std::string tail = name.substr(name.size() - 9);
    // ".ps.part" is one character shorter than the other two endings, hence the substr(1) on the
    // nine-character tail.
    return tail == ".pdf.part" || tail == ".prn.part" || tail.substr(1) == ".ps.part";
}

} // namespace

std::string DefaultOutputFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath();
    return QDir(docs).filePath("LPD-Output").toStdString();
}

FilePrinter::FilePrinter(OutputCaches& caches, std::string folder, PrintSpooler* systemSpooler,
                         PageDeviceFactory* systemPages, PaperSize paper)
    : caches_(caches), folder_(std::move(folder)), system_(systemSpooler),
      systemPages_(systemPages), paper_(paper) {
    // Needs folder_ to be set, so it runs in the body, after the initializers.
    RemoveAbandonedDocuments();
}

FilePrinter::FilePrinter(std::string folder, PrintSpooler* systemSpooler,
                         PageDeviceFactory* systemPages, PaperSize paper)
    : ownCaches_(std::make_unique<OutputCaches>()), caches_(*ownCaches_),
      folder_(std::move(folder)), system_(systemSpooler), systemPages_(systemPages), paper_(paper) {
    RemoveAbandonedDocuments();
}

FilePrinter::~FilePrinter() = default;

void WrittenDocuments::Add(const std::string& path) {
    // The count and the path change under one lock, so a reader that sees the new count also finds
    // this path, or a later one, in Last().
    std::lock_guard lock(mutex_);
    ++count_;
    last_ = path;
}

uint64_t WrittenDocuments::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::string WrittenDocuments::Last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::string FilePrinter::Folder() const {
    std::lock_guard lock(folderMutex_);
    return folder_;
}

void FilePrinter::SetFolder(std::string folder) {
    std::lock_guard lock(folderMutex_);
    folder_ = std::move(folder);
}

int FilePrinter::RemoveAbandonedDocuments() const {
    int removed = 0;
    std::error_code ec;
    // A copy taken under the lock, so SetFolder can run meanwhile without disturbing the walk.
    const std::string folder = Folder();
    if (folder.empty()) return 0;
    // With the error code a folder that cannot be opened, such as one not made yet, gives an empty
    // walk and a result of 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // The name is tested first, so files that do not follow this printer's own pattern are
        // never offered for removal.
        if (IsPartialDocumentName(name) && OutputFile::RemoveIfAbandoned(entry.path().string()))
            ++removed;
    }
    return removed;
}

std::vector<std::string> FilePrinter::EnumPrinters(bool defaultFirst) {
    std::vector<std::string> names;
    if (system_)
        for (auto& n : system_->EnumPrinters(defaultFirst))
            if (n != BUILTIN_PRINTER_NAME) names.push_back(std::move(n));
    names.push_back(BUILTIN_PRINTER_NAME);
    return names;
}

std::unique_ptr<RawPrinterHandle> FilePrinter::OpenPrinter(const std::string& name) {
    if (name == BUILTIN_PRINTER_NAME) return std::make_unique<FileRawHandle>(*this);
    return system_ ? system_->OpenPrinter(name) : nullptr;
}

Orientation FilePrinter::DefaultOrientation(const std::string& name) {
    if (name == BUILTIN_PRINTER_NAME || !system_) return Orientation::Portrait;
    return system_->DefaultOrientation(name);
}

std::unique_ptr<PageDevice> FilePrinter::CreateDC(const std::string& printerName) {
    // The device keeps `this` through the path callback and a reference to written_, so the
    // printer must outlive the devices it makes.
    if (printerName == BUILTIN_PRINTER_NAME)
        return std::make_unique<WrittenPdfDevice>(
            new PdfPageDevice(
                caches_, [this](const std::string& doc) { return NewOutputPath(doc, ".pdf"); },
                paper_),
            written_);
    return systemPages_ ? systemPages_->CreateDC(printerName) : nullptr;
}

std::string OutputFolderProblem(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return "it is not a full path";
    std::error_code ec;
    // The error is not looked at here; whether a folder is there afterwards decides. Something
    // that exists but is no folder is told apart from a path that could not be made.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return std::filesystem::exists(folder, ec) ? "it is not a folder" : "it cannot be made";
    // A document is made in the folder: writing and searching it are both needed.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

// Document "a/b" at 03:04:05 on 2 January 2024 gives "20240102-030405 a_b.pdf" in the folder, and
// "20240102-030405 a_b-2.pdf" if the first is taken. The name is only free at the time of the
// check; the caller has to cope with losing it before the file is made.
std::string FilePrinter::NewOutputPath(const std::string& documentName,
                                       const char* extension) const {
    std::error_code ec;
    const std::string folder = Folder();
    if (folder.empty()) return {};
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return {};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = folder + "/" + stamp + " " + SafeName(documentName);
    std::string path = base + extension;
    // symlink_status does not follow links, so a dangling link also counts as taken. A path whose
    // status cannot be read counts as free, which lets the search end.
    auto taken = [&ec](const std::string& p) {
        return std::filesystem::exists(std::filesystem::symlink_status(p, ec)) ||
               std::filesystem::exists(
                   std::filesystem::symlink_status(OutputFile::PartialPath(p), ec));
    };
    for (int n = 2; taken(path); ++n)
        path = base + "-" + std::to_string(n) + extension;
    return path;
}

} // namespace lpd
