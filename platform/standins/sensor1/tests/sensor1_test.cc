// The sensor service stand-in itself: delivery on its own thread and never
// after close, scripted answers and failures, buffer ownership.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sensor1.h>
#include <sensor1_sim.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handset/handset.h"
#include "testsupport.h"

namespace {

// One handler call as the client saw it: the header copied when there was one, the body copied up
// to the header's msg_size, and the calling thread, so tests can check that delivery ran off the
// test's thread.
struct Seen {
    bool null_header;
    sensor1_msg_header hdr;
    int type;
    std::vector<uint8_t> body;
    bool null_body;
    std::thread::id thread;
};

// Shared by the delivery thread, which calls the handler, and the test: seen is guarded by lock,
// while calls is atomic so wait_for can poll it without the lock.
struct Client {
    sensor1_handle *handle = NULL;
    std::mutex lock;
    std::vector<Seen> seen;
    std::atomic<int> calls{0};
};

// The delivered body belongs to the client, so the handler copies it and hands it back. Because
// the free happens before calls grows, a test that waits for a call already sees
// sensor1_sim_buffers_held back down.
void on_message(intptr_t data, sensor1_msg_header *hdr, int type, void *body) {
    Client *c = reinterpret_cast<Client *>(data);
    // Aggregate order must follow Seen's fields: null_header, hdr, type, body, null_body, thread.
    Seen s = {hdr == NULL,  hdr ? *hdr : sensor1_msg_header{}, type, {},
              body == NULL, std::this_thread::get_id()};
    // The body is copied only when there is a header, since its length comes from hdr->msg_size.
    if (hdr != NULL && body != NULL) {
        const uint8_t *b = static_cast<const uint8_t *>(body);
        s.body.assign(b, b + hdr->msg_size);
    }
    if (body != NULL) sensor1_free_msg_buf(c->handle, body);
    std::lock_guard<std::mutex> guard(c->lock);
    c->seen.push_back(s);
    c->calls++;
}

class Sensor1Test : public handset_test::StandInTest {
  protected:
    // The handle's cb_data is the Client's address, which on_message casts back.
    void SetUp() override {
        StandInTest::SetUp();
        ASSERT_EQ(sensor1_open(&c_.handle, on_message, reinterpret_cast<intptr_t>(&c_)), 0);
    }
    // Tests that close the handle themselves set it to NULL, so it is not closed a second time
    // here.
    void TearDown() override {
        if (c_.handle != NULL) sensor1_close(c_.handle);
        StandInTest::TearDown();
    }
    // Allocates exactly the body's size, so sensor1_write's size check passes. A refused write
    // leaves the buffer with the client, so it is freed here. Returns 0 or the call's error.
    int send(uint32_t svc, uint32_t msg, std::vector<uint8_t> body) {
        void *buf = NULL;
        int rc = sensor1_alloc_msg_buf(c_.handle, body.size(), &buf);
        if (rc != 0) return rc;
        if (!body.empty()) memcpy(buf, body.data(), body.size());
        // Transaction 7, which every answer echoes.
        sensor1_msg_header hdr = {svc, msg, static_cast<uint16_t>(body.size()), 7, 0};
        rc = sensor1_write(c_.handle, &hdr, buf);
        if (rc != 0) sensor1_free_msg_buf(c_.handle, buf);
        return rc;
    }
    // Polls for up to 10 seconds and returns whatever has arrived by then, possibly fewer than n
    // calls, so callers check the size.
    std::vector<Seen> wait_for(int n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (c_.calls < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> guard(c_.lock);
        return c_.seen;
    }

    Client c_;
};

// Status 3 is neither 1 nor 4, so an indication follows. The response is delayed 100 ms and the
// indication is not, so the indication is due first.
TEST_F(Sensor1Test, SingleTestAnswersOnItsOwnThreadInDueOrder) {
    handset_ctl_set("sensor1", "test_resp_status", "3");
    handset_ctl_set("sensor1", "test_resp_delay_ms", "100");
    handset_ctl_set("sensor1", "test_ind_error", "4");
    handset_ctl_set("sensor1", "test_ind_valid", "1");
    ASSERT_EQ(send(0, 13, std::vector<uint8_t>(12, 0)), 0);
    std::vector<Seen> seen = wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 2);  // the indication was due first
    // Outcome 0 at byte 8, valid 1 at byte 12, error 4 at byte 13.
    EXPECT_EQ(seen[0].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4}));
    EXPECT_EQ(seen[1].type, 1);
    EXPECT_EQ(seen[1].hdr.txn_id, 7);
    EXPECT_EQ(seen[1].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
    for (const Seen &s : seen) EXPECT_NE(s.thread, std::this_thread::get_id());
    // A passing test stored the calibrated values.
    EXPECT_EQ(root_.read("sensor1/registry"), "103=23 01\n104=ab 00\n110=05 01 00 00\n");
}

// A change of the registry that cannot be stored is answered as failed (a
// write's response with result 1, a passing test's indication with outcome
// 1), leaves the registry as it was and is said under the stand-in's tag.
TEST_F(Sensor1Test, ARegistryChangeThatCannotBeStoredIsAnsweredAsFailed) {
    const std::string path = root_.path() + "/sensor1/registry";
    // Longer than any request's line, so that the requests file still grows
    // under the file size limit.
    std::string old;
    // Forty items, 200 to 239, each with four bytes.
    for (int item = 200; item < 240; item++) old += std::to_string(item) + "=01 02 03 04\n";
    // Item 104 at byte 0, length 2 at byte 4, data 0c 03 at byte 8: 16 bytes, the least a single
    // write accepts.
    const std::vector<uint8_t> write_104 = {104, 0, 0, 0, 2, 0, 0, 0, 0x0c, 3, 0, 0, 0, 0, 0, 0};
    // The failed indication: outcome 1 at byte 8, validity and error bytes 0.
    const std::vector<uint8_t> failed_ind = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    struct Request {
        const char *name;
        uint32_t svc, msg;
        std::vector<uint8_t> body;
        size_t answers;
        int failed_type;  // the answer that reports the failure
        std::vector<uint8_t> failed_body;
    };
    const Request requests[] = {
        {"registry single write", 15, 3, write_104, 1, SENSOR1_MSG_TYPE_RESP, {1}},
        {"single-sensor test", 0, 13, std::vector<uint8_t>(12, 0), 2, SENSOR1_MSG_TYPE_IND,
         failed_ind},
    };
    // Each request meets each store fault. The client's record is cleared first, so seen holds
    // only this case's answers.
    for (const Request &r : requests) {
        for (const handset_test::StoreFaultCase &f : handset_test::kStoreFaults) {
            SCOPED_TRACE(std::string(r.name) + ", " + f.name);
            {
                std::lock_guard<std::mutex> guard(c_.lock);
                c_.seen.clear();
                c_.calls = 0;
            }
            handset_test::BrokenStore store(f.fault, path, old);
            handset_test::LogCapture log;
            EXPECT_EQ(store.during([&] { return send(r.svc, r.msg, r.body); }), 0);
            std::vector<Seen> seen = wait_for(static_cast<int>(r.answers));
            ASSERT_EQ(seen.size(), r.answers);
            // For the test, the response and the indication are both due at once; the response was
            // queued first, so the failing indication comes last.
            EXPECT_EQ(seen.back().type, r.failed_type);
            EXPECT_EQ(seen.back().body, r.failed_body);
            EXPECT_EQ(store.damage(), "");
            EXPECT_EQ(log.lines_with_tag("standin-sensor1"),
                      (std::vector<handset_test::LogLine>{
                          {ANDROID_LOG_WARN, "standin-sensor1",
                           "registry write failed: " + path + ": " + strerror(f.err)}}));
        }
    }
}

// Body 10 04 is group 1040 in little-endian, so the read is served and its 36-byte response is cut
// to 5 bytes.
TEST_F(Sensor1Test, AnswersAreScriptable) {
    handset_ctl_set("sensor1", "read_resp_size", "5");
    handset_ctl_set("sensor1", "read_resp_service", "9");
    handset_ctl_set("sensor1", "read_resp_type", "3");
    handset_ctl_set("sensor1", "write_resp_null_header", "1");
    handset_ctl_set("sensor1", "other_resp_null_body", "1");
    // All answers have no delay, so they arrive in the order the requests were written.
    ASSERT_EQ(send(15, 4, {0x10, 0x04}), 0);
    ASSERT_EQ(send(15, 3, {103, 0, 0, 0, 2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(send(4, 4, {}), 0);
    std::vector<Seen> seen = wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, 3);
    EXPECT_EQ(seen[0].hdr.service_number, 9u);
    EXPECT_EQ(seen[0].hdr.msg_size, 5);
    EXPECT_TRUE(seen[1].null_header);
    EXPECT_TRUE(seen[1].null_body);
    EXPECT_FALSE(seen[2].null_header);
    EXPECT_TRUE(seen[2].null_body);
    EXPECT_EQ(seen[2].hdr.msg_size, 0);
    // A null header changes only delivery; the write to item 103 was still stored.
    EXPECT_EQ(root_.read("sensor1/registry"), "103=01 02\n");
}

TEST_F(Sensor1Test, FailuresAndOwnership) {
    // Only the first alloc fails, with the default ENOMEM.
    handset_ctl_set("sensor1", "alloc_fail_at", "1");
    void *buf = NULL;
    EXPECT_EQ(sensor1_alloc_msg_buf(c_.handle, 4, &buf), ENOMEM);
    handset_ctl_set("sensor1", "write_fail", "1");
    handset_ctl_set("sensor1", "write_error", "42");
    EXPECT_EQ(send(15, 4, {0x10, 0x04}), 42);
    handset_ctl_set("sensor1", "write_fail", NULL);
    // Foreign buffers and bodies longer than their buffer are refused.
    uint8_t mine[2] = {0x10, 0x04};
    sensor1_msg_header hdr = {15, 4, 2, 1, 0};
    // A buffer not handed out by this handle is refused.
    EXPECT_EQ(sensor1_write(c_.handle, &hdr, mine), EINVAL);
    ASSERT_EQ(sensor1_alloc_msg_buf(c_.handle, 1, &buf), 0);
    // A 1-byte buffer cannot hold the 2-byte body the header declares.
    EXPECT_EQ(sensor1_write(c_.handle, &hdr, buf), EINVAL);
    EXPECT_EQ(sensor1_free_msg_buf(c_.handle, buf), 0);
    // Once freed, the buffer is no longer known, so a second free is refused.
    EXPECT_EQ(sensor1_free_msg_buf(c_.handle, buf), EINVAL);
    EXPECT_EQ(sensor1_free_msg_buf(c_.handle, mine), EINVAL);

    handset_ctl_set("sensor1", "open_fail", "1");
    sensor1_handle *other = NULL;
    // A failed open leaves the handle pointer untouched.
    EXPECT_EQ(sensor1_open(&other, on_message, 0), ECONNREFUSED);
    EXPECT_EQ(other, nullptr);
    handset_ctl_set("sensor1", "close_fail", "1");
    // Close deletes the handle even when it reports a failure, so the pointer must not be used
    // again.
    EXPECT_EQ(sensor1_close(c_.handle), EIO);
    c_.handle = NULL;
}

TEST_F(Sensor1Test, BuffersHeldByTheClientAreCounted) {
    const long before = sensor1_sim_buffers_held();
    void *request = NULL;
    ASSERT_EQ(sensor1_alloc_msg_buf(c_.handle, 2, &request), 0);
    EXPECT_EQ(sensor1_sim_buffers_held(), before + 1);
    // A failed write leaves the buffer with the client; a good one takes it.
    handset_ctl_set("sensor1", "write_fail_at", "1");
    static_cast<uint8_t *>(request)[0] = 0x10;
    static_cast<uint8_t *>(request)[1] = 0x04;
    sensor1_msg_header hdr = {15, 4, 2, 1, 0};
    // The first write fails with the default EIO and the buffer stays counted; the second write
    // takes it.
    EXPECT_EQ(sensor1_write(c_.handle, &hdr, request), EIO);
    EXPECT_EQ(sensor1_sim_buffers_held(), before + 1);
    EXPECT_EQ(sensor1_write(c_.handle, &hdr, request), 0);
    // The response's body is the client's until its handler frees it.
    wait_for(1);
    // The request buffer was freed by the write and the response body by the handler.
    EXPECT_EQ(sensor1_sim_buffers_held(), before);
    void *kept = NULL;
    ASSERT_EQ(sensor1_alloc_msg_buf(c_.handle, 4, &kept), 0);
    // Close leaves kept allocated and counted; it came from calloc, so plain free releases it.
    ASSERT_EQ(sensor1_close(c_.handle), 0);
    c_.handle = NULL;
    EXPECT_EQ(sensor1_sim_buffers_held(), before + 1);  // still the client's: a leak
    free(kept);
}

TEST_F(Sensor1Test, NothingIsDeliveredAfterClose) {
    // Three copies become due a second after the request; closing before then drops them all, and
    // the 1.2 s sleep goes past that time.
    handset_ctl_set("sensor1", "read_resp_delay_ms", "1000");
    handset_ctl_set("sensor1", "read_resp_repeat", "3");
    ASSERT_EQ(send(15, 4, {0x10, 0x04}), 0);
    ASSERT_EQ(sensor1_close(c_.handle), 0);
    c_.handle = NULL;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(c_.calls, 0);
}

}  // namespace

namespace {

TEST_F(Sensor1Test, CloseWaitsForTheHandlerAndStopsDelivery) {
    // Many answers due at once: close races their delivery, yet no handler call
    // starts or runs on after close has returned.
    handset_ctl_set("sensor1", "read_resp_repeat", "200");
    ASSERT_EQ(send(15, 4, {0x10, 0x04}), 0);
    ASSERT_EQ(sensor1_close(c_.handle), 0);
    c_.handle = NULL;
    // Close has joined the delivery thread, so this count can no longer change.
    int at_close = c_.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c_.calls, at_close);
}

}  // namespace
