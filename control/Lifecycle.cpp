/*
 * Switches the chat listener and an optional web listener on and off in a fixed order. Start reads
 * the settings once, lets each source that is set replace its value from the file, and opens the
 * listeners; Stop undoes this. The listeners, views and observer belong to the caller and must
 * outlive this object.
 */
#include "control/Lifecycle.h"

#include "control/Settings.h"
#include "web/WebListener.h"

#include <utility>

namespace control {

StartSettings Lifecycle::SettingsFromFile() {
    return ReadStartSettings(SettingsFilePath());
}

Lifecycle::Lifecycle(net::ServerSocket& socket, relay::UserList& users, relay::StateLog& log,
                     PortSource port)
    : socket_(socket), users_(users), log_(log), port_(std::move(port)) {}

void Lifecycle::Start() {
    if (observer_)
        observer_->ServerStarted();
    // The one read of set.ini for this Start.
    started_ = settings_();
    net::Limits limits = limits_ ? limits_() : started_.limits;
    socket_.SetLimits(limits);
    if (web_)
        web_->SetLimits(limits);
    socket_.Port = port_ ? port_() : started_.port;
    socket_.Open();
    if (!web_)
        return;
    // A source that is set and answers nothing keeps the page off, even when the file names a
    // port.
    std::optional<int32_t> webPort = webPort_ ? webPort_() : started_.webPort;
    if (!webPort)
        return;
    // The page is reached where the chat port is.
    web_->Address = socket_.Address;
    web_->Port = *webPort;
    web_->Hosts = started_.webHosts;
    web_->Open();
}

void Lifecycle::AddWebListener(web::WebListener& listener, WebPortSource port) {
    web_ = &listener;
    webPort_ = std::move(port);
}

void Lifecycle::Stop() {
    if (observer_)
        observer_->ServerStopped();
    log_.Clear();
    users_.Clear();
    // The Active tests let Stop run before any Start, twice, or after a Start in which only one
    // listener opened.
    if (socket_.Active())
        socket_.Close();
    if (web_ && web_->Active())
        web_->Close();
}

void Lifecycle::CloseQuery(bool& canClose) {
    Stop();
    // The window may always close once the server is stopped.
    (void)canClose;
}

} // namespace control
