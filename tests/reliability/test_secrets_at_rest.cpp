// Secrets at rest: after log-out nothing that the program still holds carries the password or a
// stored file's bytes.
//
// What the test shows: every object that the program keeps and a test can reach, namely the
// controller's password, the file system that the file view may still hold (its blob and its
// index), and the login screen's field with its undo history, is free of both; and so is every
// anonymous writable mapping of the process (heap and thread stacks, freed blocks included),
// searched byte by byte for the password in UTF-8 and for a piece of the stored file. What it
// cannot show: copies in another encoding (Qt keeps typed text as UTF-16), copies outside this
// process (the X server, the kernel, swap), or bytes in file-backed mappings.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/memory/secure_buffer.h"
#include "core/vfs/vfs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Under AddressSanitizer the process maps terabytes of shadow memory, and freed blocks sit in
// its quarantine unwiped by design; the search of the whole memory runs in normal builds only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSearchMemory = false;
#else
constexpr bool kSearchMemory = true;
#endif

// How often `needle` occurs in the anonymous writable memory of this process (heap, thread
// stacks), leaving out the needle itself. Read through /proc/self/mem in chunks into a mapping
// of its own that is skipped, wiped and unmapped, so the search leaves no copies behind.
int occurrences_in_memory(ByteView needle) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    void* mapped =
        ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return -1;
    }
    auto* buffer = static_cast<char*>(mapped);
    const auto own = reinterpret_cast<std::uintptr_t>(buffer);
    std::vector<std::string> lines;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            lines.push_back(line);
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    const auto* n = reinterpret_cast<const char*>(needle.data());
    int found = 0;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode;
        fields >> range >> perms >> offset >> dev >> inode;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || inode != "0") {
            continue;
        }
        const auto dash = range.find('-');
        const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (own >= begin && own < end) {
            continue;
        }
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(needle.size())) {
                break;  // guard pages and the like
            }
            const char* stop = buffer + got;
            for (const char* p = buffer; (p = std::search(p, stop, n, n + needle.size())) != stop;
                 ++p) {
                if (at + static_cast<std::uint64_t>(p - buffer) !=
                    reinterpret_cast<std::uintptr_t>(needle.data())) {
                    ++found;
                }
            }
            if (at + static_cast<std::uint64_t>(got) >= end) {
                break;
            }
            at += static_cast<std::uint64_t>(got) - (needle.size() - 1);
        }
    }
    ::close(mem);
    secure_wipe(buffer, kChunk);
    ::munmap(mapped, kChunk);
    return found;
}

// Stored-file bytes that occur nowhere else: made from a seed, written with one system call
// from a buffer that is wiped afterwards.
SecureBytes file_bytes() {
    std::mt19937 random(0x5EC2E7);
    SecureBytes bytes(3000);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

TEST(SecretsAtRest, AfterLogOutNothingTheProgramHoldsCarriesThePasswordOrFileBytes) {
    testing::TempDir dir;
    // Spelled out in pieces, so that the whole password lies in no read-only data either.
    SecureBytes password_utf8;
    for (const char* piece : {"Lösen-", "ord ", "för ", "minnes", "test 7"}) {
        password_utf8.insert(password_utf8.end(), piece, piece + std::strlen(piece));
    }
    const std::string_view password(reinterpret_cast<const char*>(password_utf8.data()),
                                    password_utf8.size());
    const auto vault = dir / "minne.vault";
    testing::create_fast_vault_file(vault, password);
    const auto source = dir / "hemlig.bin";
    {
        SecureBytes bytes = file_bytes();
        std::FILE* out = std::fopen(source.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::setvbuf(out, nullptr, _IONBF, 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }

    std::weak_ptr<VirtualFileSystem> seen_vfs;
    {
        testing::ScopedScriptedDialogs dialogs;
        VaultApp app([] { return QSize(1920, 1080); });
        testing::VaultAppDriver ui(app, *dialogs);
        app.show();
        ui.start_open(vault, QString::fromUtf8(password.data(), static_cast<int>(password.size())));
        ASSERT_TRUE(ui.wait_for_file_view());
        dialogs->yes_no_answers.push_back(false);  // keep the original
        ui.add({source});
        ASSERT_TRUE(ui.wait_idle());
        seen_vfs = app.vfs();
        ASSERT_TRUE(app.has_password());
        ASSERT_EQ(app.vfs()->list_files(), std::vector<std::string>{"/hemlig.bin"});

        if (kSearchMemory) {
            // While the vault is open both are in memory: the search does find them.
            const SecureBytes stored = file_bytes();
            EXPECT_GE(occurrences_in_memory(password_utf8), 1);
            EXPECT_GE(occurrences_in_memory(ByteView(stored).subspan(1000, 64)), 1);
        }

        ui.logout();
        ASSERT_TRUE(ui.wait_idle());
        ASSERT_TRUE(ui.wait_for_status("Utloggad"));

        // The objects that the program still holds.
        EXPECT_FALSE(app.has_password());
        EXPECT_EQ(app.vfs(), nullptr);
        QLineEdit* field = app.login_screen->password_entry;
        EXPECT_TRUE(field->text().isEmpty());
        field->undo();  // typed text must not come back from the undo history
        EXPECT_TRUE(field->text().isEmpty());
        const SecureBytes stored = file_bytes();
        const ByteView piece = ByteView(stored).subspan(1000, 64);
        // Nothing in the process's writable memory either, held or freed.
        if (kSearchMemory) {
            EXPECT_EQ(occurrences_in_memory(password_utf8), 0) << "the password";
            EXPECT_EQ(occurrences_in_memory(piece), 0) << "a stored file's bytes";
        }
        // The file view keeps a list of names, never the file system, and drops even that.
        EXPECT_TRUE(app.main_interface->files().empty());
        EXPECT_TRUE(app.main_interface->rows().isEmpty());
        if (const auto vfs = seen_vfs.lock()) {  // a late holder finds it wiped
            EXPECT_EQ(std::search(VirtualFileSystemTestAccess::file_data(*vfs).begin(),
                                  VirtualFileSystemTestAccess::file_data(*vfs).end(), piece.begin(),
                                  piece.end()),
                      VirtualFileSystemTestAccess::file_data(*vfs).end());
            EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs).dump().find(password),
                      std::string::npos);
        }
    }
    secure_wipe(password_utf8);
}

}  // namespace
}  // namespace dolbrix
