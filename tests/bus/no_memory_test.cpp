// SPDX-License-Identifier: Apache-2.0
// Memory that is lacking: each allocation of the bus fails in turn. No process ends, and nothing is lost
// without being counted.
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "tests/bus/fixture.h"

namespace {

enum class Whose { nobody, this_thread, others };

std::atomic<Whose> whose_fail = Whose::nobody;
std::atomic<int> fails_in = 0;  // 1: the next allocation of libvorn_bus
std::atomic<bool> has_failed = false;
thread_local bool is_test_thread = false;
std::uintptr_t bus_begin = 0;
std::uintptr_t bus_end = 0;

void find_bus() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (std::string_view(info->dlpi_name).find("libvorn_bus.so") == std::string_view::npos) return 0;
            bus_begin = info->dlpi_addr;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                bus_end = std::max(bus_end, bus_begin + segment.p_vaddr + segment.p_memsz);
            }
            return 1;
        },
        nullptr);
}

bool must_fail(std::uintptr_t caller) {
    const Whose whose = whose_fail.load(std::memory_order_relaxed);
    if (whose == Whose::nobody || caller < bus_begin || caller >= bus_end) return false;
    if ((whose == Whose::this_thread) != is_test_thread) return false;
    if (fails_in.fetch_sub(1) != 1) return false;
    has_failed = true;
    return true;
}

}  // namespace

// Not inline, so that the caller is seen, and the pair is not compared with malloc and free.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
    if (must_fail(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)))) throw std::bad_alloc();
    if (void* const block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t /*bytes*/) noexcept { std::free(block); }

namespace {

using namespace tests;

constexpr std::uint32_t kSender = 1;
constexpr std::uint32_t kReceiver = 2;

class NoMemory : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        is_test_thread = true;
        find_bus();
        ASSERT_NE(bus_begin, 0U);
    }
    void TearDown() override {
        fail(Whose::nobody, 0);
        BusTest::TearDown();
    }

    static void fail(Whose whose, int nth) {
        whose_fail = Whose::nobody;
        has_failed = false;
        fails_in = nth;
        whose_fail = whose;
    }
};

INSTANTIATE_TEST_SUITE_P(On, NoMemory, testing::ValuesIn(transports()),
                         [](const auto& of) { return of.param; });

constexpr int kAllocations = 25;  // more than a round of any transport has

TEST_P(NoMemory, ASendThatLacksMemoryIsRefusedOrArrives) {
    TestBus sender(url(), kSender, [](vorn_bus_options& options) {
        options.queue_batches = 2;
        options.send_timeout_ms = 5000;
    });
    TestBus receiver(url(), kReceiver);
    ASSERT_EQ(vorn_bus_start(receiver.get()), VORN_BUS_OK);
    std::size_t accepted = 0;
    int refused = 0;
    for (int round = 0; round < 2 * kAllocations; ++round) {
        fail(Whose::this_thread, 1 + round % kAllocations);
        const std::uint32_t result = sender.send(kReceiver, {1, 2});
        fail(Whose::nobody, 0);
        ASSERT_TRUE(result == VORN_BUS_OK || result == VORN_BUS_NO_MEMORY) << result;
        if (result == VORN_BUS_OK) ++accepted;
        if (result == VORN_BUS_NO_MEMORY) ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(vorn_bus_flush(sender.get(), 10000), VORN_BUS_OK);
    EXPECT_TRUE(eventually([&] { return receiver.arrived().size() >= accepted; }));
    EXPECT_EQ(receiver.arrived().size(), accepted);
    EXPECT_EQ(sender.counters().refused_batches + sender.counters().sent_batches, 2U * kAllocations);
}

// In the receiving thread and in those of the transport: each allocation fails once.
TEST_P(NoMemory, AFailedAllocationInAThreadOfTheBusLosesNothing) {
    TestBus sender(url(), kSender, [](vorn_bus_options& options) { options.send_timeout_ms = 10000; });
    TestBus receiver(url(), kReceiver);
    ASSERT_EQ(vorn_bus_start(receiver.get()), VORN_BUS_OK);
    std::uint32_t sent = 0;
    int failures = 0;
    for (int round = 1; round <= kAllocations; ++round) {
        vorn_bus_handle(
            receiver.get(), 1, [](const vorn_bus_message*, void*) {}, nullptr);  // new routes
        fail(Whose::others, round);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sender.send(kReceiver, {sent++, 0}), 0U);
        ASSERT_TRUE(eventually([&] { return receiver.counters().received_batches >= sent; }))
            << "allocation " << round << ": " << receiver.counters().received_batches << " of " << sent
            << " batches";
        if (has_failed) ++failures;
        fail(Whose::nobody, 0);
    }
    EXPECT_GT(failures, 0);
    const auto arrived = receiver.arrived();
    ASSERT_EQ(arrived.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i) EXPECT_EQ(arrived[i].port().f0, i);
    EXPECT_EQ(vorn_bus_flush(sender.get(), 10000), VORN_BUS_OK);
}

TEST_P(NoMemory, APollThatLacksMemoryContinuesWithTheSameMessage) {
    TestBus sender(url(), kSender);
    TestBus receiver(url(), kReceiver);
    receiver.on_message = [&](const vorn_bus_message&) {
        // Other routes for the next message of the batch, for which there is no memory.
        vorn_bus_handle(
            receiver.get(), 1, [](const vorn_bus_message*, void*) {}, nullptr);
        fail(Whose::this_thread, 1);
    };
    ASSERT_EQ(sender.send(kReceiver, {{1, 0}, {2, 0}, {3, 0}}), 0U);
    ASSERT_TRUE(eventually([&] { return receiver.counters().waiting_batches == 1; }));
    std::uint32_t handled = 9;
    EXPECT_EQ(vorn_bus_poll(receiver.get(), 1000, 0, &handled), VORN_BUS_NO_MEMORY);
    EXPECT_EQ(handled, 0U);
    EXPECT_EQ(vorn_bus_poll(receiver.get(), 1000, 0, &handled), VORN_BUS_NO_MEMORY);
    EXPECT_EQ(vorn_bus_poll(receiver.get(), 1000, 0, &handled), VORN_BUS_OK);
    EXPECT_EQ(handled, 1U);
    const auto arrived = receiver.arrived();
    ASSERT_EQ(arrived.size(), 3U);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(arrived[i].port().f0, i + 1);
}

TEST_P(NoMemory, WithoutMemoryNoFunctionEndsTheProcess) {
    int opened = 0;
    for (int nth = 1; nth <= 60; ++nth) {
        vorn_bus_options options = vorn_bus_options_init();
        const std::string given = url();
        options.url = given.c_str();
        options.address = 3;
        options.log = [](const char*, void*) {};
        vorn_bus* bus = nullptr;
        fail(Whose::this_thread, nth);
        const std::int32_t result = vorn_bus_open(&options, &bus);
        fail(Whose::nobody, 0);
        ASSERT_TRUE(result == VORN_BUS_OK || result == VORN_BUS_NO_MEMORY) << result;
        ASSERT_EQ(result == VORN_BUS_OK, bus != nullptr);
        if (bus == nullptr) continue;
        ++opened;
        vorn_bus_counters counters = vorn_bus_counters_init();
        fail(Whose::this_thread, 1);
        EXPECT_EQ(vorn_bus_read_counters(bus, &counters), VORN_BUS_OK);
        fail(Whose::this_thread, 1);
        EXPECT_NE(vorn_bus_default_folder(), nullptr);
        fail(Whose::this_thread, 1);
        EXPECT_NE(vorn_bus_display_url("nats://user:password@a-server-with-a-long-name:4222"), nullptr);
        fail(Whose::this_thread, 1);
        EXPECT_EQ(vorn_bus_handle(
                      bus, 1, [](const vorn_bus_message*, void*) {}, nullptr),
                  VORN_BUS_NO_MEMORY);
        fail(Whose::this_thread, opened);
        vorn_bus_close(bus);
        fail(Whose::nobody, 0);
        if (opened == 3) break;
    }
    EXPECT_EQ(opened, 3);
}

TEST_P(NoMemory, AWatchThatLacksMemoryCountsWhatItLoses) {
    TestBus sender(url(), kSender);
    TestBus receiver(url(), kReceiver);
    TestWatch watch(url(), {kReceiver});
    ASSERT_EQ(watch.opened(), VORN_BUS_OK);
    ASSERT_TRUE(watch.wait_for_receivers(1));
    ASSERT_EQ(vorn_bus_start(receiver.get()), VORN_BUS_OK);
    std::uint32_t sent = 0;
    for (int round = 1; round <= kAllocations; ++round) {
        fail(transport() == "loop" ? Whose::this_thread : Whose::others, round);
        for (int i = 0; i < 2; ++i) {
            const std::uint32_t result = sender.send(kReceiver, {sent, 0});
            if (result == VORN_BUS_OK) ++sent;
        }
        ASSERT_TRUE(eventually([&] { return receiver.counters().received_batches >= sent; }));
        fail(Whose::nobody, 0);
    }
    // A last one shows what was lost before it.
    ASSERT_EQ(sender.send(kReceiver, {sent++, 0}), 0U);
    EXPECT_TRUE(eventually([&] {
        watch.poll_until(0);
        const vorn_bus_watch_counters counters = watch.counters();
        return counters.batches + counters.lost_batches >= sent;
    }));
}

}  // namespace
