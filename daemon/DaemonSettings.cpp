/*
 * Reads set.ini, reports the problems that still matter for this run, and lays the command line
 * over the result.
 */
#include "daemon/DaemonSettings.h"

#include "control/Settings.h"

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
        // A plain switch that can only turn the limit off; when it is false, the Flood entry still
        // counts.
        return options.noFloodLimit;
    case control::Setting::ConnectRate:
        return options.connectRate.has_value();
    case control::Setting::WebHsts:
        return options.webHsts.has_value();
    case control::Setting::Metrics:
        return options.metrics.has_value();
    // A problem with the file concerns every entry, and hosts from the command line are added to
    // the file's instead of replacing them, so neither is silenced.
    case control::Setting::File:
    case control::Setting::WebHosts:
        return false;
    }
    return false;
}

} // namespace

control::StartSettings SettingsFor(const Options& options,
                                   const std::function<void(const std::string&)>& report) {
    control::StartSettings settings = control::ReadStartSettings(control::SettingsFilePath());
    for (const control::StartSettings::Problem& problem : settings.problems) {
        if (!Overridden(options, problem.setting))
            report(problem.text);
    }
    // Comes after the loop because the settings, problems included, are moved away here.
    return ApplyOptions(std::move(settings), options);
}

} // namespace serverd
