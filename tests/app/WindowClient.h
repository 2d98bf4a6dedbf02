#pragma once

#include "tests/support/LoopbackClient.h"

#include <QTest>

#include <string>
#include <string_view>

// A chat client on 127.0.0.1 for the window tests. Waiting runs the Qt event
// loop, so the window under test goes on handling its listener meanwhile.
class WindowClient : public test::LoopbackClient {
  public:
    using LoopbackClient::LoopbackClient;

    void Forget() { TakeReceived(); }

    bool WaitFor(std::string_view text, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                Poll();
                return Received().find(text) != std::string::npos;
            },
            ms);
    }

    // True once the server has closed the connection.
    bool WaitForClose(int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                Poll();
                return Ended();
            },
            ms);
    }
};
