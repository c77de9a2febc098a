// SPDX-License-Identifier: Apache-2.0
// nats:// on the way to its server: URLs, credentials, TLS, permissions, and what is said where something is
// missing.
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "tests/bus/fixture.h"
#include "tests/bus/nats_server.h"

namespace {

using namespace tests;
using namespace std::chrono_literals;

constexpr std::uint32_t kSender = 1;
constexpr std::uint32_t kReceiver = 2;

// A variable of the environment while it lives.
class Given {
  public:
    Given(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~Given() { unsetenv(name_); }
    Given(const Given&) = delete;
    Given& operator=(const Given&) = delete;

  private:
    const char* name_;
};

std::string in_one(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

// A key and a certificate for this machine, which is its own authority.
void make_certificate(const std::string& folder) {
    const std::string make =
        "mkdir -p " + folder + " && cd " + folder +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
        " -keyout key.pem -out cert.pem -subj /CN=localhost"
        " -addext subjectAltName=IP:127.0.0.1 >log 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
}

class NatsSetup : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nac_fwm_port_recv_init(), 0); }
};

TEST_F(NatsSetup, WithoutAServerABusDoesNotOpen) {
    TestBus bus("nats://127.0.0.1:1", kSender);
    EXPECT_EQ(bus.opened(), VORN_BUS_SYSTEM_ERROR);
    ASSERT_FALSE(bus.log().empty());
    EXPECT_NE(bus.log()[0].find("no connection to nats://127.0.0.1:1"), std::string::npos) << bus.log()[0];
}

TEST_F(NatsSetup, PasswordsAndTokensOpenTheServer) {
    NatsServer with_user({"--user", "device", "--pass", "secret"});
    TestBus good(url_of(with_user, "device:secret@"), kSender);
    EXPECT_EQ(good.opened(), VORN_BUS_OK);
    TestBus bad(url_of(with_user, "device:guess@"), kReceiver);
    EXPECT_EQ(bad.opened(), VORN_BUS_SYSTEM_ERROR);
    for (const std::string& line : bad.log()) EXPECT_EQ(line.find("guess"), std::string::npos);

    NatsServer with_token({"--auth", "t0ken"});
    TestBus without(url_of(with_token), kSender);
    EXPECT_EQ(without.opened(), VORN_BUS_SYSTEM_ERROR);
    setenv("VORN_NATS_TOKEN", "t0ken", 1);
    TestBus with(url_of(with_token), kSender);
    EXPECT_EQ(with.opened(), VORN_BUS_OK);
    unsetenv("VORN_NATS_TOKEN");
}

TEST_F(NatsSetup, UserAndPasswordOfTheEnvironmentOpenTheServerAndAreNotPrinted) {
    NatsServer server({"--user", "device", "--pass", "secret"});
    const Given user("VORN_NATS_USER", "device");
    {
        const Given password("VORN_NATS_PASSWORD", "secret");
        TestBus good(url_of(server), kSender);
        EXPECT_EQ(good.opened(), VORN_BUS_OK) << in_one(good.log());
    }
    const Given password("VORN_NATS_PASSWORD", "guess");
    TestBus bad(url_of(server), kSender);
    EXPECT_EQ(bad.opened(), VORN_BUS_SYSTEM_ERROR);
    const std::string log = in_one(bad.log());
    EXPECT_NE(log.find("the server refuses the credentials: look at the user and password"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("guess"), std::string::npos) << log;
}

TEST_F(NatsSetup, TlsTrustsOnlyItsAuthority) {
    NatsServer plain;  // for a folder
    const std::string folder = plain.folder() + "/tls";
    make_certificate(folder);
    NatsServer server({"--tls", "--tlscert", folder + "/cert.pem", "--tlskey", folder + "/key.pem"});
    TestBus untrusting(url_of(server, "", "nats+tls://"), kSender);
    EXPECT_EQ(untrusting.opened(), VORN_BUS_SYSTEM_ERROR);
    EXPECT_NE(in_one(untrusting.log()).find("VORN_NATS_CA names the file of the authority"),
              std::string::npos)
        << in_one(untrusting.log());
    setenv("VORN_NATS_CA", (folder + "/cert.pem").c_str(), 1);
    TestBus receiver(url_of(server, "", "nats+tls://"), kReceiver);
    ASSERT_EQ(receiver.opened(), VORN_BUS_OK);
    TestBus sender(url_of(server, "", "nats+tls://"), kSender);
    ASSERT_EQ(sender.send(kReceiver, {1, 2}), 0U);
    EXPECT_TRUE(receiver.poll_until(1));
    unsetenv("VORN_NATS_CA");
}

// The line that opening without success ends with.
TEST_F(NatsSetup, WhatIsMissingIsNamedWithWhatToDo) {
    NatsServer server;
    const std::string plain = "nats://127.0.0.1:" + std::to_string(server.port());
    const auto last_line = [](const std::string& url) {
        TestBus bus(url, kReceiver);
        EXPECT_EQ(bus.opened(), VORN_BUS_SYSTEM_ERROR) << url;
        return bus.log().empty() ? std::string() : bus.log().back();
    };
    EXPECT_EQ(
        last_line(url_of(server) + "&replicas=3"),
        "vorn 2: error: stream vorn-2: replicas=N of the URL needs a cluster of at least N servers with "
        "JetStream, and this is "
        "none: leave it out (replicas > 1 not supported in non-clustered mode)");
    {
        const Given file("VORN_NATS_CREDS", "/nowhere/device.creds");
        EXPECT_EQ(last_line(url_of(server)),
                  "vorn 2: error: no connection to " + plain +
                      ": VORN_NATS_CREDS of the environment names /nowhere/device.creds, which "
                      "cannot be read: No such file or directory");
    }
    {
        write(server.folder() + "/seed", "SUNOSEED\n");
        const Given file("VORN_NATS_NKEY", server.folder() + "/seed");
        EXPECT_NE(last_line(url_of(server)).find("has no line with the public key"), std::string::npos);
    }
    {
        const Given file("VORN_NATS_CERT", server.folder() + "/seed");
        EXPECT_NE(
            last_line(url_of(server, "", "nats+tls://")).find("belong together, and one of them is missing"),
            std::string::npos);
    }
    EXPECT_NE(last_line(url_of(server, "", "nats+tls://")).find("the server has no TLS: use nats://"),
              std::string::npos);
}

TEST_F(NatsSetup, AServerWithoutJetStreamIsNamed) {
    NatsServer server({"-c", [] {
                           std::string name = "/tmp/vorn-plain-XXXXXX";
                           const int file = mkstemp(name.data());
                           if (file >= 0) close(file);
                           write(name,
                                 "accounts { PLAIN { users: [ {user: device, password: secret} ] } }\n");
                           return name;
                       }()});
    TestBus bus(url_of(server, "device:secret@"), kReceiver);
    EXPECT_EQ(bus.opened(), VORN_BUS_SYSTEM_ERROR);
    const std::string log = in_one(bus.log());
    EXPECT_NE(log.find("JetStream is off there: start nats-server with -js, or enable it for this account"),
              std::string::npos)
        << log;
}

TEST_F(NatsSetup, OpeningWaitsForAServerThatIsNotUpYet) {
    NatsServer server;
    server.kill();
    std::unique_ptr<TestBus> bus;
    std::thread opening([&] {
        bus = std::make_unique<TestBus>(url_of(server), kReceiver,
                                        [](vorn_bus_options& options) { options.open_timeout_ms = 20000; });
    });
    std::this_thread::sleep_for(700ms);
    server.start();
    opening.join();
    EXPECT_EQ(bus->opened(), VORN_BUS_OK) << in_one(bus->log());
    EXPECT_NE(in_one(bus->log()).find("waiting for a server at nats://127.0.0.1:"), std::string::npos);
}

TEST_F(NatsSetup, APasswordInPlainTextToAnotherHostIsWarnedOf) {
    const auto warns = [](const std::string& url) {
        TestBus bus(url, kSender);
        return in_one(bus.log()).find(
                   "goes to nats://***@localhost.invalid:1 unencrypted: use nats+tls://") !=
               std::string::npos;
    };
    EXPECT_TRUE(warns("nats://device:secret@localhost.invalid:1"));
    EXPECT_FALSE(warns("nats+tls://device:secret@localhost.invalid:1"));
    EXPECT_FALSE(warns("nats://device:secret@127.0.0.1:1"));
}

// The configuration of docs/nats.md, with the test's files, and the seeds of the keys that it names.
class NatsPermissions : public NatsSetup {
  protected:
    void SetUp() override {
        NatsSetup::SetUp();
        const std::string folder = files_.folder() + "/setup";
        make_certificate(folder);
        std::ifstream page(VORN_NATS_PAGE);
        const std::string text{std::istreambuf_iterator<char>(page), {}};
        std::smatch found;
        ASSERT_TRUE(std::regex_search(text, found, std::regex("```conf\n([^`]*)```")));
        std::string configuration = found[1];
        configuration = std::regex_replace(configuration, std::regex("/etc/nats/"), folder + "/");
        configuration =
            std::regex_replace(configuration, std::regex("store_dir: [^ ]*"), "max_file_store: 1GB");
        configuration = std::regex_replace(configuration, std::regex("listen: [^\n]*"), "");
        write(folder + "/conf", configuration);
        server_ = std::make_unique<NatsServer>(std::vector<std::string>{"-c", folder + "/conf"});
        for (const auto& [name, seed, key] : kKeys)
            write(folder + "/" + name, std::string(seed) + "\n" + key + "\n");
        setenv("VORN_NATS_CA", (folder + "/cert.pem").c_str(), 1);
        folder_ = folder;
    }
    void TearDown() override { unsetenv("VORN_NATS_CA"); }

    std::string url() const { return url_of(*server_, "", "nats+tls://"); }
    std::string key(const std::string& role) const { return folder_ + "/" + role; }

  private:
    struct Key {
        const char* name;
        const char* seed;
        const char* key;
    };
    static constexpr std::array<Key, 4> kKeys = {
        {{"sender", "SUAACUOLXIS2WASPPA5UVWXARY4LMXPD7TONWV2A7MCBJGNI5XKFS7E2K4",
          "UCQKWKNLJJCHXKVXV5D7ETXMIY2BDL2IRUMUBFHALUMLALWO2RGY3LXI"},
         {"receiver", "SUAIM4KEITZ7SM5AB4QRHL6HUAVV5ILVN4FEDYYZB2M25IKZI5F2G5FSDQ",
          "UB3BLI3KKNVPX7N36PIHPWOAL3DERDCRGIFEWXY3IJ3AAXBVFNRVJLVT"},
         {"watcher", "SUAJTTZPPX25C7DOIBBZ57PGRFQXUY6U3XIPABJB7ONRRZWQS7LNNRTN3U",
          "UBGT7TDCJBPPOQAO6OHRKR5AIJHSKGJJFUXCTZU4F7WTXFQ3WEQQANOW"},
         {"bus", "SUAE5XAHXSKW3Y6OHNFOQI3G7RLR57FGVHEGRIROMABSRJGKMFWG7FWHVE",
          "UAMEZ2YOM7FPKE5LGEK3ZYWUZYVBW62HTKX26SPEZUHL24W3IEYNYHSZ"}}};
    NatsServer files_;
    std::unique_ptr<NatsServer> server_;
    std::string folder_;
};

TEST_F(NatsPermissions, EachRoleHasWhatItNeeds) {
    std::unique_ptr<TestBus> receiver;
    {
        const Given seed("VORN_NATS_NKEY", key("receiver"));
        receiver = std::make_unique<TestBus>(url(), kReceiver);
        ASSERT_EQ(receiver->opened(), VORN_BUS_OK) << in_one(receiver->log());
    }
    std::unique_ptr<TestWatch> watch;
    {
        const Given seed("VORN_NATS_NKEY", key("watcher"));
        watch = std::make_unique<TestWatch>(url());
        ASSERT_EQ(watch->opened(), VORN_BUS_OK);
    }
    const Given seed("VORN_NATS_NKEY", key("sender"));
    TestBus sender(url(), kSender, [](vorn_bus_options& options) { options.send_only = 1; });
    ASSERT_EQ(sender.opened(), VORN_BUS_OK) << in_one(sender.log());
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(sender.send(kReceiver, {i, 0}), 0U) << in_one(sender.log());
    EXPECT_EQ(vorn_bus_flush(sender.get(), 10000), VORN_BUS_OK) << in_one(sender.log());
    EXPECT_TRUE(receiver->poll_until(100));
    EXPECT_TRUE(watch->poll_until(100));
    std::this_thread::sleep_for(2500ms);  // the receiver looks after its stream, and renews its lease
    ASSERT_EQ(sender.send(kReceiver, {100, 0}), 0U);
    EXPECT_TRUE(receiver->poll_until(101));
    EXPECT_EQ(in_one(receiver->log()), "");
    EXPECT_EQ(in_one(sender.log()), "");
    const Given of_bus("VORN_NATS_NKEY", key("bus"));
    std::uint32_t open = 0;
    const auto listed = [](const vorn_bus_listed* found, void* context) {
        if (found->address == kReceiver) *static_cast<std::uint32_t*>(context) = found->is_open;
    };
    EXPECT_EQ(vorn_bus_list(url().c_str(), listed, &open), VORN_BUS_OK);
    EXPECT_EQ(open, 1U);
    vorn_bus_counters counters = vorn_bus_counters_init();
    EXPECT_EQ(vorn_bus_ask_counters(url().c_str(), kReceiver, 2000, &counters), VORN_BUS_OK);
    EXPECT_EQ(counters.received_batches, 101U);
    receiver.reset();
    EXPECT_TRUE(eventually([&] { return vorn_bus_remove(url().c_str(), kReceiver) == VORN_BUS_OK; }));
}

TEST_F(NatsPermissions, WhatARoleMayNotDoIsNamed) {
    const Given seed("VORN_NATS_NKEY", key("sender"));
    TestBus receiver(url(), kReceiver);
    EXPECT_EQ(receiver.opened(), VORN_BUS_SYSTEM_ERROR);
    const std::string log = in_one(receiver.log());
    EXPECT_NE(log.find("the server does not permit it: "), std::string::npos) << log;
    EXPECT_NE(log.find("docs/nats.md lists the permissions of each role"), std::string::npos) << log;
}

}  // namespace
