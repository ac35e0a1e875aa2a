// The print spooler on CUPS: the local printers are the CUPS destinations, and a raw
// document is one CUPS job whose one document has the raw format, so the bytes reach
// the printer unfiltered. The CUPS server is the user's (CUPS_SERVER, client.conf or
// the local socket), as for lp.
#pragma once

#include "os/PrintSpooler.h"

namespace lpd {

class CupsSpooler : public PrintSpooler {
  public:
    // cupsGetDests: destination names in CUPS's order (by name), instances left out;
    // with defaultFirst the default destination comes first.
    std::vector<std::string> EnumPrinters(bool defaultFirst) override;
    // A handle with its own connection to the server; null for a name CUPS does not know.
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override;
    // The destination's orientation-requested (4 or 5: landscape) or landscape option.
    Orientation DefaultOrientation(const std::string& name) override;
    // The default destination as lp finds it (lpoptions, LPDEST or PRINTER, else the
    // server's default); empty when there is none or CUPS does not answer.
    std::string DefaultDestination();
};

} // namespace lpd
