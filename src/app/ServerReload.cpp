// The server's reload on SIGHUP.
#include "app/ServerReload.h"

#include <algorithm>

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

    bool online = server.Listener().IsOnline();
    bool portChanged = has("port") && server.PortOverride() < 0;
    if (portChanged || has("listen_address") || has("allow_hosts")) {
        // Accepted connections are sockets of their own and go on; only the listening
        // socket is opened anew.
        online = server.Listener().StartListening(settings.port, settings.listen_address,
                                                  settings.allow_hosts);
        if (!online) {
            // Back to the socket as it was. The reading goes back too, so that the end
            // of the run writes nothing over the edit and the next reload tries again.
            auto restore = [](Settings& s, const Settings& old) {
                s.port = old.port;
                s.listen_address = old.listen_address;
                s.allow_hosts = old.allow_hosts;
            };
            restore(settings, settingsBefore);
            restore(loaded, loadedBefore);
            std::erase_if(changed, [](const std::string& k) {
                return k == "port" || k == "listen_address" || k == "allow_hosts";
            });
            online = server.Listener().StartListening(settings.port, settings.listen_address,
                                                      settings.allow_hosts);
            messages.Notice(online ? "The new listening settings cannot be used: the server "
                                     "listens as before, on port " +
                                         std::to_string(server.Listener().LocalPort()) + "."
                                   : std::string("The server cannot listen any more."));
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
    return online;
}

} // namespace lpd
