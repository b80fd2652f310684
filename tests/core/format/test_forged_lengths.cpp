// Lengths read before the tag is checked. A vault sealed with the right key (or one whose
// plaintext bits an attacker flipped, caught only by the tag at the end) may claim an index or a
// blob of gigabytes; opening it must cost about what the file holds, not what it claims. Each
// open runs in a child process whose peak resident memory is compared with its size at the start;
// the budget covers the key derivation (64 MiB in fast mode) and the buffers of an ordinary open.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/format/container.h"
#include "support/container_access.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

using testing::ImageSealer;
using testing::make_payload;
using testing::TempDir;
using testing::write_bytes;

constexpr const char* kPw = "forged lengths";
// Incompressible bytes behind the claim: enough that the claims below stay within what a raw
// deflate stream of this length could decompress to, so only the data's arrival can stop them.
constexpr std::size_t kFill = std::size_t{12} << 20;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's redzones and quarantine add about a quarter to every live block; a buffer
// sized by a claimed 4 or 8 GiB still stands out by far.
constexpr long kAllowedGrowthKiB = 128 * 1024;
#else
constexpr long kAllowedGrowthKiB = 64 * 1024;
#endif

enum class Outcome { loaded, tag_mismatch, format_error, other_error, child_failed };

const char* name_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::loaded:
            return "loaded";
        case Outcome::tag_mismatch:
            return "tag mismatch";
        case Outcome::format_error:
            return "format error";
        case Outcome::other_error:
            return "other error";
        case Outcome::child_failed:
            break;
    }
    return "child failed";
}

struct Measured {
    Outcome outcome = Outcome::child_failed;
    long growth_kib = -1;  // peak resident memory above that at the start of the child
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Opens and loads `vault` in a child process.
Measured load_in_child(const std::filesystem::path& vault) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Measured m;
        const long before = peak_rss_kib();
        try {
            VaultContainer c(vault);
            c.open(OpenMode::read_only);
            (void)c.load(kPw);
            m.outcome = Outcome::loaded;
        } catch (const TagMismatch&) {
            m.outcome = Outcome::tag_mismatch;
        } catch (const ContainerError&) {
            m.outcome = Outcome::format_error;
        } catch (...) {
            m.outcome = Outcome::other_error;
        }
        m.growth_kib = peak_rss_kib() - before;
        const bool sent = ::write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    Measured m;
    if (pid < 0 || ::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) {
        m = {};
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    return m;
}

std::string random_fill(std::size_t size) {
    std::mt19937_64 rng(16);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

TEST(ForgedLengths, ClaimsBeyondTheDataCostNoMoreThanTheData) {
    const ImageSealer sealer(kPw);
    const std::string fill = random_fill(kFill);
    const std::string eight_gib_file =
        R"({"files":{"big":{"offset":0,"size":8589934592}},"timestamp":1})";
    struct Case {
        const char* name;
        Bytes payload;
        bool flip_tag;  // the attacker's bits: the plaintext is read, then the tag says no
        Outcome expected;
    };
    const Case cases[] = {
        {"index length near 4 GiB", make_payload("", fill, 0xFFFFFFF0u), false,
         Outcome::format_error},
        {"index length near 4 GiB, tag wrong", make_payload("", fill, 0xFFFFFFF0u), true,
         Outcome::tag_mismatch},
        {"file of 8 GiB, tag wrong", make_payload(eight_gib_file, fill), true,
         Outcome::tag_mismatch},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto vault = dir / "forged.vault";
        {
            Bytes image = sealer.seal_payload(c.payload);
            if (c.flip_tag) {
                image.back() ^= 0x01;
            }
            write_bytes(vault, image);
        }
        const Measured m = load_in_child(vault);
        EXPECT_EQ(name_of(m.outcome), std::string(name_of(c.expected)));
        const long vault_kib = static_cast<long>(std::filesystem::file_size(vault) / 1024);
        EXPECT_GE(m.growth_kib, 0);
        EXPECT_LT(m.growth_kib, vault_kib + kAllowedGrowthKiB) << "vault KiB: " << vault_kib;
    }
}

}  // namespace
}  // namespace dolbrix
