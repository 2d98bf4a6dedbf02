// parlan-window-bench: chat texts relayed through the operator's window while
// the state log is shown, against the same load with the user list shown.
#include "bench/load/ToolOptions.h"
#include "bench/window/ChurnRun.h"
#include "bench/window/FloodRun.h"
#include "bench/window/WindowRun.h"
#include "desktop/Application.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bench;

const char* const kUsage =
    "usage: parlan-window-bench [--texts 100000] [-S 4] [-B 64] [--runs 1]\n"
    "                           [--view both|memo|list] [--stall-limit-ms 100]\n"
    "       parlan-window-bench --flood small|large [--seconds 10] [--runs 1]\n"
    "                           [--view both|memo|list] [--no-flood-limit]\n"
    "       parlan-window-bench --churn SECONDS\n"
    "Runs offscreen unless QT_QPA_PLATFORM says otherwise. Each run is one line of\n"
    "key=value figures and one line for people; with both views the last two lines\n"
    "give the state log's figures over the user list's (medians of the runs).\n"
    "--flood: one client floods texts of 64 bytes (small) or 64 to 256 KiB (large)\n"
    "as fast as its socket takes them while a pinger sends a text every 20 ms;\n"
    "the pinger's echo times. --churn: clients connect and reset for that long\n"
    "while nobody presses OK on the error box; the reports left waiting and memory.\n";

const char* Name(View view) {
    return view == View::StateLog ? "memo" : "list";
}

// Copies one field out of the runs, picked by member pointer, and sorts the copies. An even count
// averages the middle two: 1, 2, 4 and 9 give 3. At least one run is needed, since the even branch
// would otherwise index before the start.
double Median(const std::vector<WindowFigures>& runs, double WindowFigures::*field) {
    std::vector<double> values;
    for (const WindowFigures& run : runs)
        values.push_back(run.*field);
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each figure is a median of its own, so the five may come from different runs.
struct Summary {
    double seconds, peakMiB, stallMs, p99BeatMs, stopMs;
};

Summary Summarise(const std::vector<WindowFigures>& runs) {
    return {Median(runs, &WindowFigures::seconds), Median(runs, &WindowFigures::peakMiB),
            Median(runs, &WindowFigures::longestStallMs), Median(runs, &WindowFigures::p99BeatMs),
            Median(runs, &WindowFigures::stopMs)};
}

// One run as a key=value line and a line for people. The stall limit is only shown here; Run
// judges it.
void Print(View view, const ChatShape& shape, const WindowFigures& run, double limitMs) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The rate is texts over seconds, or 0 for a run that took no time, such as one whose server
    // did not start.
    std::printf(
        "window_bench view=%s platform=%s texts=%u senders=%d bytes=%zu seconds=%.3f "
        "texts_per_s=%.0f peak_mib=%.1f growth_mib=%.1f longest_stall_ms=%.1f stall_end_ms=%.0f "
        "p99_beat_ms=%.1f max_echo_ms=%.1f stop_ms=%.1f scrolled_to=%d ok=%d%s%s\n",
        Name(view), platform ? platform : "", shape.texts, shape.senders, shape.payloadBytes,
        run.seconds, run.seconds > 0 ? shape.texts / run.seconds : 0, run.peakMiB, run.growthMiB,
        run.longestStallMs, run.longestStallEndMs, run.p99BeatMs, run.maxEchoMs, run.stopMs,
        run.scrolledTo, run.ok ? 1 : 0, run.ok ? "" : " failure=", run.failure.c_str());
    std::printf("# %s shown: %u texts in %.2f s, peak %.1f MiB (+%.1f MiB), longest stall %.1f ms "
                "(limit %.0f), Stop %.0f ms%s%s\n",
                view == View::StateLog ? "state log" : "user list", shape.texts, run.seconds,
                run.peakMiB, run.growthMiB, run.longestStallMs, limitMs, run.stopMs,
                run.ok ? ", log intact" : ", FAILED: ", run.failure.c_str());
    // Flushed so that a finished run shows at once even when stdout is a pipe.
    std::fflush(stdout);
}

void PrintRatios(const Summary& memo, const Summary& list) {
    // 0 stands for a ratio that cannot be formed because the user list's figure is 0.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("window_bench_ratio memo_over_list time=%.2f peak=%.2f longest_stall=%.2f "
                "p99_beat=%.2f stop=%.2f\n",
                ratio(memo.seconds, list.seconds), ratio(memo.peakMiB, list.peakMiB),
                ratio(memo.stallMs, list.stallMs), ratio(memo.p99BeatMs, list.p99BeatMs),
                ratio(memo.stopMs, list.stopMs));
    std::printf("# state log over user list (medians): time %.2f x (%.2f s / %.2f s), peak %.2f x, "
                "longest stall %.2f x (%.1f ms / %.1f ms)\n",
                ratio(memo.seconds, list.seconds), memo.seconds, list.seconds,
                ratio(memo.peakMiB, list.peakMiB), ratio(memo.stallMs, list.stallMs), memo.stallMs,
                list.stallMs);
}

// Looks at each neighbouring pair of words: memo or list settles it at once, both lets the scan go
// on, and another word throws. Without the option the user list comes first, then the state log.
std::vector<View> ChosenViews(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--view")
            continue;
        if (args[i + 1] == "memo")
            return {View::StateLog};
        if (args[i + 1] == "list")
            return {View::UserList};
        if (args[i + 1] != "both")
            throw std::invalid_argument("--view wants both, memo or list");
    }
    return {View::UserList, View::StateLog};
}

// The word after the first occurrence of key, or an empty string when key is missing or last.
std::string ValueOf(const std::vector<std::string>& args, const std::string& key) {
    auto at = std::find(args.begin(), args.end(), key);
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

// Repeats the flood for each chosen view in each round, with one shape in which the view alone
// changes. A failed run does not stop the later ones; it makes the exit status 1.
int RunFloods(const ToolOptions& options, const std::vector<std::string>& args) {
    FloodShape shape;
    std::string texts = ValueOf(args, "--flood");
    // A --flood with nothing after it arrives here as an empty string and is refused too.
    if (texts != "small" && texts != "large")
        throw std::invalid_argument("--flood wants small or large");
    shape.texts = texts == "small" ? FloodTexts::Small : FloodTexts::Large;
    shape.floodLimit = !options.Has("--no-flood-limit");
    shape.seconds = options.Seconds("--seconds", 10);
    const int runs = int(options.Integer("--runs", 1, 50, 1));
    bool ok = true;
    for (int round = 0; round < runs; ++round) {
        for (View view : ChosenViews(args)) {
            shape.view = view;
            FloodFigures run = RunFlood(shape);
            std::printf("window_flood view=%s texts=%s flood_limit=%d seconds=%.0f "
                        "flooded_mib=%.1f relayed_mib=%.1f pings=%zu lost=%zu echo_p50_ms=%.1f "
                        "echo_p99_ms=%.1f echo_max_ms=%.1f longest_stall_ms=%.1f peak_mib=%.1f "
                        "ok=%d%s%s\n",
                        Name(view), texts.c_str(), shape.floodLimit ? 1 : 0, shape.seconds,
                        run.floodedMiB, run.relayedMiB, run.pings, run.lost, run.echoP50Ms,
                        run.echoP99Ms, run.echoMaxMs, run.longestStallMs, run.peakMiB,
                        run.ok ? 1 : 0, run.ok ? "" : " failure=", run.failure.c_str());
            std::fflush(stdout);
            ok = ok && run.ok;
        }
    }
    return ok ? 0 : 1;
}

// One run whose figures and verdict come from RunErrorChurn; the views and --runs play no part.
int RunChurn(const ToolOptions& options) {
    ChurnFigures run = RunErrorChurn(options.Seconds("--churn", 60));
    std::printf("window_churn cycles=%zu boxes_shown=%zu most_waiting=%zu waiting_at_end=%zu "
                "start_mib=%.1f end_mib=%.1f peak_mib=%.1f ok=%d%s%s\n",
                run.cycles, run.boxesShown, run.mostWaiting, run.waitingAtEnd, run.startMiB,
                run.endMiB, run.peakMiB, run.ok ? 1 : 0,
                run.ok ? "" : " failure=", run.failure.c_str());
    return run.ok ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
    ToolOptions options(args,
                        {"--texts", "-S", "-B", "--runs", "--view", "--stall-limit-ms", "--flood",
                         "--seconds", "--churn"},
                        {"--no-flood-limit"});
    // --flood is looked at before --churn, so it wins when both are given. Neither mode uses
    // --texts, -S or -B.
    if (options.Has("--flood"))
        return RunFloods(options, args);
    if (options.Has("--churn"))
        return RunChurn(options);
    ChatShape shape;
    shape.texts = std::uint32_t(options.Integer("--texts", 1, 10'000'000, 100'000));
    shape.senders = int(options.Integer("-S", 1, 64, 4));
    shape.payloadBytes = std::size_t(options.Integer("-B", kMinPayload, 4096, 64));
    const int runs = int(options.Integer("--runs", 1, 50, 1));
    const double limitMs = double(options.Integer("--stall-limit-ms", 1, 60'000, 100));
    const std::vector<View> views = ChosenViews(args);

    // Fonts, glyph caches and the like are made once per process; a short
    // unreported round pays for them so that the first measured view does not.
    ChatShape warmUp = shape;
    // Smaller loads warm up at their own size: 500 texts give a round of 500, 100000 give one of
    // 2000.
    warmUp.texts = std::min<std::uint32_t>(shape.texts, 2000);
    for (View view : views)
        RunWindow(view, warmUp);

    // Indexed by the View value: 0 for the user list, 1 for the state log.
    std::vector<WindowFigures> results[2];
    bool ok = true;
    // With both views they take turns inside a round, so a slow change in the machine's load falls
    // on both.
    for (int round = 0; round < runs; ++round) {
        for (View view : views) {
            WindowFigures run = RunWindow(view, shape);
            Print(view, shape, run, limitMs);
            ok = ok && run.ok;
            // The stall limit binds the state log alone, and reaching it counts as a failure:
            // 100.0 ms fails the default of 100. The line printed above carries run.ok, so this
            // verdict shows in the exit status instead.
            if (view == View::StateLog && run.longestStallMs >= limitMs)
                ok = false;
            results[int(view)].push_back(run);
        }
    }
    if (views.size() == 2)
        PrintRatios(Summarise(results[int(View::StateLog)]),
                    Summarise(results[int(View::UserList)]));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A write to a connection the other side has closed then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before the application object exists, so the usage text needs no working Qt
    // platform.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Has to come before the application is built, since Qt loads its platform plugin then. A
    // value set by the user stands.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is told of the program name alone, so the bench's own options stay out of its parsing.
    // The count is declared first so that it outlives the application, as Qt requires.
    int qtArgc = 1;
    desktop::TApplication application(qtArgc, argv);
    // An exception ends with status 2 and the usage text; status 1 means the runs finished but one
    // failed or stalled too long.
    try {
        return Run(args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "parlan-window-bench: %s\n%s", error.what(), kUsage);
        return 2;
    }
}
