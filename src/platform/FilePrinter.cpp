// The built-in file printer and its union with the system's printers.
#include "platform/FilePrinter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <ctime>
#include <filesystem>

namespace lpd {

namespace {

// Document names come from the network (a control file's N or J line): keep only
// characters that are harmless in a file name, so no name can leave the folder.
std::string SafeName(const std::string& name) {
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
    return s.empty() ? std::string("document") : s;
}

// Raw bytes into a file of the output folder; a document closed before its end is
// removed, as a cancelled spooler job would be.
class FileRawHandle : public RawPrinterHandle {
  public:
    explicit FileRawHandle(const FilePrinter& printer) : printer_(printer) {}
    ~FileRawHandle() override {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    bool StartDocPrinter(const std::string& documentName) override {
        if (fd_ >= 0 || done_) return false;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = printer_.NewOutputPath(documentName, ".prn");
            if (path_.empty()) return false;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST) return false;
        }
        return fd_ >= 0;
    }
    bool StartPagePrinter() override { return fd_ >= 0; }
    std::size_t WritePrinter(const void* bytes, std::size_t count) override {
        if (fd_ < 0) return 0;
        const char* p = static_cast<const char*>(bytes);
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, p + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        return done;
    }
    bool EndPagePrinter() override { return fd_ >= 0; }
    bool EndDocPrinter() override {
        if (fd_ < 0) return false;
        bool ok = ::close(fd_) == 0;
        fd_ = -1;
        done_ = true;
        return ok;
    }

  private:
    const FilePrinter& printer_;
    std::string path_;
    int fd_ = -1;
    bool done_ = false;
};

} // namespace

std::string DefaultOutputFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath();
    return QDir(docs).filePath("LPD-Output").toStdString();
}

FilePrinter::FilePrinter(std::string folder, PrintSpooler* systemSpooler,
                         PageDeviceFactory* systemPages, PaperSize paper)
    : folder_(std::move(folder)), system_(systemSpooler), systemPages_(systemPages), paper_(paper) {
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
    if (printerName == BUILTIN_PRINTER_NAME)
        return std::make_unique<PdfPageDevice>(
            [this](const std::string& doc) { return NewOutputPath(doc, ".pdf"); }, paper_);
    return systemPages_ ? systemPages_->CreateDC(printerName) : nullptr;
}

std::string FilePrinter::NewOutputPath(const std::string& documentName,
                                       const char* extension) const {
    std::error_code ec;
    if (folder_.empty()) return {};
    std::filesystem::create_directories(folder_, ec);
    if (!std::filesystem::is_directory(folder_, ec)) return {};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = folder_ + "/" + stamp + " " + SafeName(documentName);
    std::string path = base + extension;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(path, ec)); ++n)
        path = base + "-" + std::to_string(n) + extension;
    return path;
}

} // namespace lpd
