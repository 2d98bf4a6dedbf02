// Sound clients in bursts: each keeps its whole stream and answers once per
// read that holds a name poll. However their answers pile up on a busy
// server, every client ends with a list that names each present client once.
#include "tests/robust/DaemonProcess.h"
#include "tests/robust/Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace test {
namespace {

using std::chrono::seconds;

constexpr int kClients = 120;

char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// The server gets no processor while this lives, as on a machine that is
// busy elsewhere: whatever clients do meanwhile waits for it in the kernel.
class Stopped {
  public:
    explicit Stopped(pid_t pid) : pid_(pid) {
        kill(pid_, SIGSTOP);
        Clock::time_point deadline = After(seconds(10));
        while (ProcessState(pid_) != 'T' && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Stopped() { kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

  private:
    pid_t pid_;
};

class SoundClient {
  public:
    SoundClient(uint16_t port, int number) : peer(port), name_("c" + std::to_string(number)) {
        int one = 1;
        setsockopt(peer.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        peer.OnData = [this](std::string_view bytes) { Take(bytes); };
    }

    const std::string& Name() const { return name_; }
    void Answer() {
        peer.Queue("#N" + name_);
        peer.Flush();
    }
    int Polls() const { return polls_; }
    int Lists() const { return lists_; }
    // The latest list is whole, came after the latest poll, and names
    // exactly these, each once.
    bool Holds(const std::vector<std::string>& sortedNames) const {
        if (damaged_ || !token_.empty() || !listAfterPoll_)
            return false;
        std::vector<std::string> listed = list_;
        std::sort(listed.begin(), listed.end());
        return listed == sortedNames;
    }
    std::string Latest() const {
        std::string text = damaged_ ? "(damaged) " : "";
        for (const std::string& name : list_)
            text += name + ";";
        return text;
    }

    Peer peer;

  private:
    void Take(std::string_view bytes) {
        bool polled = false;
        for (char byte : bytes) {
            if (tag_) {
                tag_ = false;
                if (byte == 'N') {
                    polled = true;
                    ++polls_;
                    listAfterPoll_ = false;
                } else if (byte == 'U') {
                    ++lists_;
                    list_.clear();
                    damaged_ = false;
                    inList_ = listAfterPoll_ = true;
                }
            } else if (byte == '#') {
                // A list ends with ';': a name cut by a tag is no name.
                damaged_ = damaged_ || (inList_ && !token_.empty());
                token_.clear();
                inList_ = false;
                tag_ = true;
            } else if (inList_ && byte == ';') {
                list_.push_back(std::move(token_));
                token_.clear();
            } else if (inList_) {
                token_ += byte;
            }
        }
        if (polled)
            Answer();
    }

    std::string name_;
    bool tag_ = false;
    bool inList_ = false;
    bool damaged_ = false;
    bool listAfterPoll_ = false;
    std::string token_;
    std::vector<std::string> list_;
    int polls_ = 0;
    int lists_ = 0;
};

class ListBurstTest : public testing::Test {
  protected:
    void SetUp() override {
        RaiseOwnOpenFileLimit();
        ASSERT_NE(daemon_.port, 0) << daemon_.process.Stderr();
    }

    // Connects every client while the server is stopped, so that it accepts
    // them all, and polls for each, before it reads a single answer.
    void JoinAtOnce() {
        Stopped stopped(daemon_.process.Pid());
        for (int i = 0; i < kClients; ++i)
            clients_.push_back(std::make_unique<SoundClient>(daemon_.port, i));
        for (const auto& client : clients_) {
            pollfd ready{client->peer.Handle(), POLLOUT, 0};
            ASSERT_EQ(poll(&ready, 1, 10000), 1) << "connect did not complete";
        }
    }

    std::vector<Peer*> Present() const {
        std::vector<Peer*> peers;
        for (const auto& client : clients_)
            if (client)
                peers.push_back(&client->peer);
        return peers;
    }
    std::vector<std::string> PresentNames() const {
        std::vector<std::string> names;
        for (const auto& client : clients_)
            if (client)
                names.push_back(client->Name());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Pumps until every present client holds the present names, each once.
    testing::AssertionResult AllHoldThePresentNames(const std::vector<int>& listsBefore = {}) {
        std::vector<std::string> names = PresentNames();
        auto settled = [&] {
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                const SoundClient* client = clients_[i].get();
                if (!client)
                    continue;
                if (i < listsBefore.size() && client->Lists() == listsBefore[i])
                    return false;
                if (!client->Holds(names))
                    return false;
            }
            return true;
        };
        bool done = PumpUntil(Present(), settled, After(seconds(60)));
        for (const auto& client : clients_) {
            if (client && client->peer.Ended())
                return testing::AssertionFailure() << client->Name() << " was closed";
        }
        if (done)
            return testing::AssertionSuccess();
        for (const auto& client : clients_) {
            if (client && !client->Holds(names))
                return testing::AssertionFailure()
                       << client->Name() << " holds " << client->Latest() << " after "
                       << client->Polls() << " polls and " << client->Lists() << " lists";
        }
        return testing::AssertionFailure() << "a client got no list since the burst";
    }

    RunningDaemon daemon_;
    std::vector<std::unique_ptr<SoundClient>> clients_;
};

TEST_F(ListBurstTest, JoinBurstThenPiledAnswersThenLeaveBurstKeepListsExact) {
    JoinAtOnce();
    ASSERT_TRUE(AllHoldThePresentNames());

    // Two answers each wait in the server's receive buffer and are read as one.
    std::vector<int> lists;
    {
        Stopped stopped(daemon_.process.Pid());
        for (const auto& client : clients_) {
            lists.push_back(client->Lists());
            client->Answer();
            client->Answer();
        }
    }
    ASSERT_TRUE(AllHoldThePresentNames(lists));

    // A third leave at once, half of them with a reset.
    {
        Stopped stopped(daemon_.process.Pid());
        for (std::size_t i = 0; i < clients_.size(); i += 3) {
            if (i % 2 == 0)
                clients_[i]->peer.Close();
            else
                clients_[i]->peer.Reset();
            clients_[i].reset();
        }
    }
    ASSERT_TRUE(AllHoldThePresentNames());
    EXPECT_TRUE(daemon_.process.Running());
}

} // namespace
} // namespace test
