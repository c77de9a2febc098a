// SPDX-License-Identifier: Apache-2.0
// URLs, and what is found and removed at addresses, on every transport.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bus/fixture.h"

namespace {

using namespace tests;

constexpr std::uint32_t kSender = 1;
constexpr std::uint32_t kReceiver = 2;

class Addresses : public BusTest {};

INSTANTIATE_TEST_SUITE_P(On, Addresses, testing::ValuesIn(transports()),
                         [](const auto& of) { return of.param; });

TEST(Urls, ComeFromTheCallTheEnvironmentOrAreTheLoop) {
    unsetenv("VORN_BUS_URL");
    EXPECT_STREQ(vorn_bus_display_url(nullptr), "loop:");
    setenv("VORN_BUS_URL", "ipc:///there", 1);
    EXPECT_STREQ(vorn_bus_display_url(nullptr), "ipc:///there");
    EXPECT_STREQ(vorn_bus_display_url("loop:here"), "loop:here");
    setenv("VORN_BUS_URL", "nonsense", 1);
    vorn_bus_options options = vorn_bus_options_init();
    vorn_bus* bus = nullptr;
    EXPECT_EQ(vorn_bus_open(&options, &bus), VORN_BUS_BAD_URL);
    EXPECT_EQ(bus, nullptr);
    unsetenv("VORN_BUS_URL");
}

struct Url {
    const char* given;
    const char* shown;
};

TEST(Urls, AreShownWithoutWhatStandsBeforeAnAt) {
    const Url urls[] = {
        {"nats://user:password@10.0.0.1:4222", "nats://***@10.0.0.1:4222"},
        {"nats+tls://token@server:4222?prefix=p", "nats+tls://***@server:4222?prefix=p"},
        {"nats://a:b@one:1,c:d@two:2,three:3", "nats://***@one:1,***@two:2,three:3"},
        {"nats://one:1,c:d@two:2", "nats://***,***@two:2"},
        {"nats://user:p@s,s@one:1", "nats://***@s,***@one:1"},
        {"nats://user:@@one:1", "nats://***@one:1"},
        {"nats:user:password@one:1", "***@one:1"},
        {"nats:user:pass://word@one:1", "***@one:1"},
        {"user:password@one:1", "***@one:1"},
        {"nats://one:1?prefix=p", "nats://one:1?prefix=p"},
        {"ipc:///run/a@b", "ipc:///run/a@b"},
        {"loop:a@b", "loop:a@b"},
        {"", ""},
    };
    for (const Url& url : urls) EXPECT_STREQ(vorn_bus_display_url(url.given), url.shown);
}

struct Found {
    std::vector<vorn_bus_listed> listed;  // without their text
    std::vector<std::string> endpoints;
};

Found list(const std::string& url, std::int32_t result = VORN_BUS_OK) {
    Found found;
    EXPECT_EQ(vorn_bus_list(
                  url.c_str(),
                  [](const vorn_bus_listed* listed, void* all) {
                      static_cast<Found*>(all)->listed.push_back(*listed);
                      static_cast<Found*>(all)->endpoints.emplace_back(listed->endpoint);
                  },
                  &found),
              result);
    return found;
}

TEST_P(Addresses, AddressesAreListedInOrderWithTheirEndpoints) {
    TestBus second(url(), 10);
    TestBus first(url(), 9);
    const Found found = list(url());
    ASSERT_EQ(found.listed.size(), 2U);
    EXPECT_EQ(found.listed[0].address, 9U);
    EXPECT_EQ(found.listed[1].address, 10U);
    EXPECT_EQ(found.listed[0].is_open, 1U);
    EXPECT_EQ(found.listed[1].is_open, 1U);
    EXPECT_EQ(found.endpoints[0], vorn_bus_endpoint(first.get()));
    EXPECT_EQ(found.endpoints[1], vorn_bus_endpoint(second.get()));
    second.close();
    const Found later = list(url());
    const bool stream_stays = transport() == "nats";
    ASSERT_EQ(later.listed.size(), stream_stays ? 2U : 1U);
    EXPECT_EQ(later.listed[0].is_open, 1U);
    if (stream_stays) {
        EXPECT_TRUE(eventually([&] { return list(url()).listed.at(1).is_open == 0U; }));
    }
}

TEST_P(Addresses, AskingAndListingCreateNothing) {
    if (transport() == "ipc") TestBus(url(), 1).close();  // makes the folder
    vorn_bus_counters counters = vorn_bus_counters_init();
    EXPECT_EQ(vorn_bus_ask_counters(url().c_str(), 5, 100, &counters), VORN_BUS_NO_PEER);
    EXPECT_EQ(list(url()).listed.size(), 0U);
    EXPECT_EQ(list(url()).listed.size(), 0U);
}

TEST(Urls, ListsThatCannotBeAreRefused) {
    const auto none = [](const vorn_bus_listed*, void*) {};
    EXPECT_EQ(vorn_bus_list("loop:", nullptr, nullptr), VORN_BUS_BAD_ARGUMENT);
    EXPECT_EQ(vorn_bus_list("nonsense", none, nullptr), VORN_BUS_BAD_URL);
    TestBus bus("loop:throws", 1);
    EXPECT_EQ(vorn_bus_list(
                  "loop:throws", [](const vorn_bus_listed*, void*) { throw 1; }, nullptr),
              VORN_BUS_HANDLER_FAILED);
}

struct Fault {
    const char* url;
    const char* fault;
};

TEST(Urls, WhatIsWrongWithOneIsNamedWithWhatIsThere) {
    const Fault faults[] = {
        {"", "it begins with none of loop:, ipc://, nats:// and nats+tls://"},
        {"tcp://host:1", "it begins with none of loop:, ipc://, nats:// and nats+tls://"},
#ifdef VORN_TEST_NATS
        {"nats://", "server 1, \"\", is missing: write HOST:PORT"},
        {"nats://host", "server 1, \"host\", has no port: write HOST:PORT"},
        {"nats://host:1,", "server 2, \"\", is missing: write HOST:PORT"},
        {"nats://one:1,:4222", "server 2, \":4222\", has no host: write HOST:PORT"},
        {"nats://host:", "server 1, \"host:\", has a port that is no number from 1 to 65535"},
        {"nats://host:x", "server 1, \"host:x\", has a port that is no number from 1 to 65535"},
        {"nats+tls://host:65536", "server 1, \"host:65536\", has a port that is no number from 1 to 65535"},
        {"nats://host:1?", "there is no option \"\": there are prefix=NAME, replicas=N and state=FOLDER"},
        {"nats://host:1?other=1",
         "there is no option \"other=1\": there are prefix=NAME, replicas=N and state=FOLDER"},
        {"nats://host:1?prefix=a.b",
         "prefix is no name of up to 64 letters, digits, - and _: \"prefix=a.b\""},
        {"nats://host:1?prefix=", "prefix is no name of up to 64 letters, digits, - and _: \"prefix=\""},
        {"nats://host:1?replicas=0", "replicas is no number from 1 to 5: \"replicas=0\""},
        {"nats://host:1?prefix=a&replicas=9", "replicas is no number from 1 to 5: \"replicas=9\""},
        {"nats://host:1?state", "state names no folder: \"state\""},
        // Of what may be a password nothing is shown.
        {"nats://user:secret@host", "server 1, \"host\", has no port: write HOST:PORT"},
        {"nats://user:sec,ret@host:1", "server 1, \"***\", has a port that is no number from 1 to 65535"},
        {"nats://user:se?ret@host:1", "server 1, \"***\", has a port that is no number from 1 to 65535"},
#endif
    };
    for (const Fault& fault : faults) {
        EXPECT_STREQ(vorn_bus_url_fault(fault.url), fault.fault);
        const TestBus bus(fault.url, 7);
        EXPECT_EQ(bus.opened(), VORN_BUS_BAD_URL);
    }
    TestBus bus("http://host", 7);
    EXPECT_EQ(bus.log(), std::vector<std::string>{
                             "vorn 7: error: the URL \"http://host\": it begins with none of loop:, ipc://, "
                             "nats:// and nats+tls://"});
    for (const char* const url :
         {"loop:", "ipc://", "ipc:///a@b", "nats://a:b@one:1,two:2?prefix=p&replicas=3"}) {
        EXPECT_EQ(vorn_bus_url_fault(url), nullptr);
    }
}

TEST_P(Addresses, WhatABusLeftIsRemovedAndNothingElse) {
    EXPECT_EQ(vorn_bus_remove("nonsense", kReceiver), VORN_BUS_BAD_URL);
    {
        const TestBus open(url(), kReceiver);
        EXPECT_EQ(vorn_bus_remove(url().c_str(), kReceiver), VORN_BUS_ADDRESS_TAKEN);
    }
    if (transport() == "nats") {
        TestBus sender(url(), kSender);
        ASSERT_EQ(sender.send(kReceiver, {1, 2}), 0U);
        ASSERT_EQ(vorn_bus_flush(sender.get(), 10000), VORN_BUS_OK);
        EXPECT_GT(list(url()).listed.at(1).stored_bytes, 24U);
        EXPECT_TRUE(eventually([&] { return vorn_bus_remove(url().c_str(), kReceiver) == VORN_BUS_OK; }));
        EXPECT_EQ(list(url()).listed.size(), 1U);
    }
    EXPECT_EQ(vorn_bus_remove(url().c_str(), kReceiver), VORN_BUS_NO_PEER);
}

}  // namespace
