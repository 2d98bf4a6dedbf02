/*
 * Checks the arguments and the name, connects, picks a line editor or plain input, and runs the
 * chat session until it ends. The reason it ended decides the exit status: 0 when input closed, 1
 * when the connection or session failed, 2 for bad arguments, or death by the signal that arrived.
 */
#include "client/Arguments.h"
#include "client/ChatSession.h"
#include "client/Connect.h"
#include "client/LineEditor.h"
#include "client/Names.h"
#include "client/SafeText.h"
#include "client/Terminal.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int Complain(const std::string& text, int status) {
    std::fprintf(stderr, "parlan-chat: %s\n", text.c_str());
    return status;
}

// https://no-color.org: set and not empty turns colour off.
bool Styled() {
    const char* noColor = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && !(noColor && *noColor);
}

// On a terminal, signals arrive through a descriptor, so that the terminal is
// put back before the program ends; the signal is then raised again.
int SignalsAsDescriptor(sigset_t& set) {
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH})
        sigaddset(&set, signal);
    // The signals must be blocked before the descriptor can deliver them; otherwise their default
    // action would still run, and Ctrl-C would end the program with the terminal left in editing
    // mode.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

void RaiseAgain(int signal, const sigset_t& set) {
    std::signal(signal, SIG_DFL);
    // While blocked, a raised signal would only stay pending. With the default action set and the
    // block lifted, raise ends the process, and the parent sees which signal did it.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

} // namespace

int main(int argc, char** argv) {
    // The line editor needs to know how many bytes make a character.
    std::setlocale(LC_CTYPE, "");
    std::string error;
    std::optional<client::Arguments> args =
        client::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args)
        return Complain(client::SafeLine(error) + " (try --help)", 2);
    if (args->help) {
        std::fputs(client::UsageText().c_str(), stdout);
        return 0;
    }
    if (args->version) {
        std::fputs(client::VersionText().c_str(), stdout);
        return 0;
    }
    if (std::string problem = client::NameProblem(args->name); !problem.empty())
        return Complain("bad NAME '" + client::SafeLine(args->name) + "': " + problem, 2);
    // A closed output or connection shows up as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    int socket = client::ConnectTo(args->host, args->port, error);
    if (socket < 0)
        return Complain(client::SafeLine(error), 1);

    // Editing needs both ends on a terminal. With either one redirected, plain input is used,
    // `signalFd` stays -1 and the signals keep their usual effect.
    const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // Filled by position, so the order must match the fields of SessionOptions.
    client::SessionOptions options{
        args->host,      args->port, args->name,       args->raw,
        args->reconnect, Styled(),   args->timestamps, isatty(STDOUT_FILENO) != 0};
    sigset_t signals;
    int signalFd = interactive ? SignalsAsDescriptor(signals) : -1;
    std::unique_ptr<client::Terminal> terminal;
    if (interactive)
        terminal = std::make_unique<client::LineEditor>(client::SafeLine(args->name) + "> ");
    else
        terminal = std::make_unique<client::PlainTerminal>(STDIN_FILENO, STDOUT_FILENO);

    client::ChatSession session(options, socket, *terminal, signalFd);
    client::SessionEnd end = session.Run();
    // The editor must put the terminal back before an error is printed or a signal ends the
    // process, since no destructor runs then. The session still exists, but from here on it is
    // only asked for its signal or error.
    terminal.reset();
    switch (end) {
    case client::SessionEnd::InputClosed:
        return 0;
    case client::SessionEnd::Signalled:
        RaiseAgain(session.Signal(), signals);
        // Reached only if the raised signal did not end the process; it follows the shell's
        // convention, so SIGINT (2) gives 130.
        return 128 + session.Signal();
    case client::SessionEnd::ServerClosed:
    case client::SessionEnd::Failed:
        break;
    }
    return Complain(client::SafeLine(session.Error()), 1);
}
