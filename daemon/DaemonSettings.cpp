#include "daemon/DaemonSettings.h"

#include "control/Lifecycle.h"

namespace serverd {

namespace {

bool Overridden(const Options& options, control::Setting setting) {
    switch (setting) {
    case control::Setting::Port:
        return options.port.has_value();
    case control::Setting::WebPort:
        return options.webPort.has_value();
    case control::Setting::MaxQueued:
        return options.maxQueued.has_value();
    case control::Setting::Flood:
        return options.noFloodLimit;
    case control::Setting::ConnectRate:
        return options.connectRate.has_value();
    case control::Setting::File:
    case control::Setting::WebHosts:
        return false;
    }
    return false;
}

} // namespace

control::StartSettings SettingsFor(const Options& options,
                                   const std::function<void(const std::string&)>& report) {
    control::StartSettings settings = control::Lifecycle::SettingsFromFile();
    for (const control::StartSettings::Problem& problem : settings.problems) {
        if (!Overridden(options, problem.setting))
            report(problem.text);
    }
    if (options.port)
        settings.port = *options.port;
    if (options.webPort)
        settings.webPort = options.webPort;
    if (options.maxQueued)
        settings.limits.maxQueued = *options.maxQueued;
    if (options.noFloodLimit)
        settings.limits.floodLimit = false;
    if (options.connectRate)
        settings.limits.connectRate = *options.connectRate;
    // The names of both places count.
    settings.webHosts.insert(settings.webHosts.end(), options.webHosts.begin(),
                             options.webHosts.end());
    if (options.cluster)
        settings.clusterUrl = *options.cluster;
    return settings;
}

} // namespace serverd
