/*
 * Decides whether and where chat history is kept, opens the store for a run, and prints stored
 * texts. HistorySettingsFor makes the decision for both uses, so printing reads the file that a
 * run with the same options writes. Printing tries the cluster room's stream first and falls back
 * to the local file; both sources end in PrintLine and so look the same.
 */
#include "daemon/History.h"

#include "cluster/RedisUrl.h"
#include "cluster/StreamReader.h"
#include "control/Settings.h"
#include "control/StartSettings.h"
#include "daemon/LogEscape.h"
#include "history/Reader.h"
#include "history/TimeText.h"
#include "relay/Classify.h"
#include "relay/Text.h"

#include <cstdio>

namespace serverd {

std::optional<history::Settings> HistorySettingsFor(const Options& options) {
    if (options.noHistory)
        return std::nullopt;
    control::HistorySettings file = control::ReadHistory(control::SettingsFilePath());
    history::Settings settings;
    settings.keep = file.keep;
    settings.days = file.days;
    // The option replaces the path alone: Keep and Days still come from set.ini when --history
    // names the file.
    settings.path = options.history.value_or(file.file);
    // A file named on the command line is kept even when set.ini says Keep=0.
    if (!options.history && !file.on)
        return std::nullopt;
    if (settings.path.empty())
        return std::nullopt;
    return settings;
}

std::unique_ptr<history::Store> OpenHistory(const Options& options,
                                            history::Store::ErrorSink onError) {
    std::optional<history::Settings> settings = HistorySettingsFor(options);
    if (!settings)
        return nullptr;
    return std::make_unique<history::Store>(std::move(*settings), std::move(onError));
}

// The text is cut at its first zero byte before it is escaped. The other way round, the zero would
// already be the four characters \x00 and nothing would be cut.
std::string HistoryLine(const history::Entry& entry) {
    return history::LocalTimeText(entry.time) + " " +
           EscapeLogLine(relay::UpToZero(relay::Body(entry.message)));
}

namespace {

void PrintLine(const history::Entry& entry) {
    std::string line = HistoryLine(entry) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// --cluster, else set.ini's [Cluster] Url.
std::optional<cluster::RedisUrl> RoomOf(const Options& options) {
    std::string url = options.cluster.value_or(
        control::ReadStartSettings(control::SettingsFilePath()).clusterUrl);
    if (url.empty())
        return std::nullopt;
    return cluster::ParseRedisUrl(url);
}

// The room's stream; false when Redis cannot be read.
bool PrintStream(const cluster::RedisUrl& room, int64_t since) {
    std::string error;
    bool read = cluster::ReadStreamSince(
        room, since,
        [](const cluster::StreamText& text) {
            history::Entry entry;
            entry.id = text.id;
            entry.time = text.time;
            entry.node = text.node;
            entry.message = text.message;
            PrintLine(entry);
        },
        error);
    // The notice goes to standard error so that standard output holds chat texts alone and can be
    // piped.
    if (!read)
        std::fprintf(stderr, "parlan-serverd: %s; printing this server's own file instead\n",
                     error.c_str());
    return read;
}

} // namespace

int PrintHistory(const Options& options) {
    std::optional<history::Settings> settings = HistorySettingsFor(options);
    // Having no history is not a failure, hence status 0. This check precedes the one for a room,
    // so nothing is read from Redis either.
    if (!settings) {
        std::fputs("parlan-serverd: no history is kept (Keep=0 in set.ini)\n", stderr);
        return 0;
    }
    // A room's history is its stream; this server's file has what it heard
    // while Redis was away.
    if (std::optional<cluster::RedisUrl> room = RoomOf(options)) {
        // Without --since the start is 0, which sets no lower bound in practice.
        if (PrintStream(*room, options.since.value_or(0)))
            return std::fflush(stdout) == 0 ? 0 : 1;
    }
    history::Reader reader(settings->path);
    bool read = reader.Since(options.since.value_or(0), PrintLine);
    if (!read) {
        std::fprintf(stderr, "parlan-serverd: %s\n", reader.Error().c_str());
        return 1;
    }
    // Lines may still sit in stdio's buffer, so the status depends on whether they can be flushed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace serverd
