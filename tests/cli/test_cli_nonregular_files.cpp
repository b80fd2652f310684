// A FIFO, a device or a socket named as the vault, or as a file to add, is refused at once with
// the message any file that is no regular file gets; no command waits on one.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "support/cli_runner.h"
#include "support/nonregular_files.h"

namespace dolbrix {
namespace {

using testing::CliProcess;
using testing::CliRun;
using testing::CliTest;

// Runs the CLI, killing it when it has not ended after a generous bound (it would wait for ever
// in open()); `blocked` tells whether that happened.
CliRun run_bounded(const std::vector<std::string>& args, bool& blocked) {
    CliProcess process(args, false);
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    blocked = false;
    std::thread killer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            blocked = true;
            ::kill(process.pid(), SIGKILL);
        }
    });
    CliRun run = process.finish();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    killer.join();
    return run;
}

TEST_F(CliTest, EachSpecialFileIsRefusedAsAVaultAndAsAFileToAdd) {
    const auto specials = testing::make_special_files(dir_.path());
    for (const auto& special : specials) {
        SCOPED_TRACE(special.what);
        const std::string path = special.path.string();
        const struct {
            std::vector<std::string> args;
            std::string err;
        } cases[] = {
            {{"info", path}, "dolbrix-cli: Failed to open vault file: not a regular file\n"},
            {with_pw({"ls", path}), "dolbrix-cli: no vault file at " + path + "\n"},
            {with_pw({"add", path, pw_file_}), "dolbrix-cli: no vault file at " + path + "\n"},
            {with_pw({"add", vault_, path}),
             "dolbrix-cli: Source path is not a file: " + path + "\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0]);
            bool blocked = false;
            const CliRun r = run_bounded(c.args, blocked);
            EXPECT_FALSE(blocked) << "the command waited on the file";
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
    // Nothing was added: the vault still holds no file.
    EXPECT_EQ(engine_view()->get_file_count(), 0U);
}

}  // namespace
}  // namespace dolbrix
