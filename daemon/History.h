#pragma once

#include "daemon/Options.h"
#include "history/Entry.h"
#include "history/Store.h"

#include <memory>
#include <optional>
#include <string>

namespace serverd {

// The history this run keeps: --history, else set.ini's [History]; none
// with --no-history or Keep=0.
std::optional<history::Settings> HistorySettingsFor(const Options& options);

// The store for RunServer, or null when the history is off.
std::unique_ptr<history::Store> OpenHistory(const Options& options,
                                            history::Store::ErrorSink onError);

// One line of --print-history: the local time received, a space, and the
// text as the chat log writes it, without its line end.
std::string HistoryLine(const history::Entry& entry);

// --print-history: the stored texts on standard output; 0, or 1 when the
// file cannot be read.
int PrintHistory(const Options& options);

} // namespace serverd
