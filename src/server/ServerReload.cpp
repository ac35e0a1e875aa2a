// The server's reload on SIGHUP.
#include "server/ServerReload.h"

#include <algorithm>
#include <initializer_list>

#include "output/FilePrinter.h"
#include "print/EbcdicMap.h"

namespace lpd {

bool ReloadServer(LpdServer& server) {
    Settings& settings = server.GetSettings();
    Settings& loaded = server.LoadedSettings();
    const Settings settingsBefore = settings;
    const Settings loadedBefore = loaded;
    MessageSink& messages = server.Messages();

    std::vector<std::string> changed;
    for (const SettingsNote& note : server.Store().ReloadSettings(settings, loaded, changed))
        messages.Notice(note.text);
    if (server.PortOverride() >= 0) settings.port = server.PortOverride();
    auto has = [&](const char* key) {
        return std::find(changed.begin(), changed.end(), key) != changed.end();
    };

    auto forget = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            std::erase(changed, std::string(key));
    };
    bool portChanged = has("port") && server.PortOverride() < 0;
    if (portChanged || has("listen_address") || has("allow_hosts")) {
        // Accepted connections are sockets of their own and go on; only the listening
        // socket is opened anew, as for the Server settings dialog.
        if (!server.Relisten(settingsBefore)) {
            // The reading goes back too, so that the end of the run writes nothing over
            // the edit and the next reload tries again.
            loaded.port = loadedBefore.port;
            loaded.listen_address = loadedBefore.listen_address;
            loaded.allow_hosts = loadedBefore.allow_hosts;
            forget({"port", "listen_address", "allow_hosts"});
            messages.Notice(server.Listener().IsOnline()
                                ? "The new listening settings cannot be used: the server "
                                  "listens as before, on port " +
                                      std::to_string(server.Listener().LocalPort()) + "."
                                : std::string("The server cannot listen any more."));
        }
    }
    if (has("output_dir")) {
        // The dialog's check: a folder that cannot take documents keeps the one in use.
        const std::string wanted = settings.output_dir;
        if (std::string why = OutputFolderProblem(wanted); why.empty()) {
            server.UseOutputFolder(wanted);
        } else {
            settings.output_dir = settingsBefore.output_dir;
            loaded.output_dir = loadedBefore.output_dir;
            forget({"output_dir"});
            messages.Notice("The output folder " + wanted + " cannot be used: " + why + "; " +
                            settingsBefore.output_dir + " stays in use.");
        }
    }
    if (has("log_enable") || has("logname")) server.Log().OpenTrafficLog();
    if (has("ebcdic_name")) {
        EbcdicTable fresh = BlankEbcdicTable();
        if (LoadEbcdicMap(settings.ebcdic_name, fresh))
            server.EbcdicToAscii() = fresh;
        else
            messages.Notice("The EBCDIC mapping file " + settings.ebcdic_name +
                            " cannot be read: the previous table stays in use.");
    }

    // Fonts installed or removed since are found from the next document on, and every
    // lookup that found nothing is tried again; a document being printed keeps its fonts.
    server.Caches().Clear();

    server.RescanQueues();

    // One line of what the file changed, each value as it was and as it is now; the
    // rescan says itself what it found.
    std::string text = "Settings read again from " + server.Store().FileName().toStdString();
    if (changed.empty()) {
        text += ": nothing changed.";
    } else {
        text += "; changed:";
        for (std::size_t i = 0; i < changed.size(); ++i)
            text += (i ? ", " : " ") + changed[i] + " " + SettingText(loadedBefore, changed[i]) +
                    " -> " + SettingText(loaded, changed[i]);
        text += ".";
    }
    messages.Notice(text);
    return server.Listener().IsOnline();
}

} // namespace lpd
