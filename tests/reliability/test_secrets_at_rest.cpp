// Secrets at rest: after log-out nothing that the program still holds carries the password, a
// stored file's name or its bytes.
//
// What the test shows: every object that the program keeps and a test can reach, namely the
// controller's password, the file system that the file view may still hold (its blob and its
// index), and the login screen's field with its undo history, is free of both; and so is every
// private anonymous writable mapping of the process (heap and thread stacks, freed blocks
// included), searched byte by byte for any piece of six bytes or more of the password, in UTF-8
// and in UTF-16 (Qt's form of typed text), for a password that fits a std::string's own buffer
// and one that does not, for any such piece of the stored file's name (the index, the listings
// and the file view's painted rows all carried it), and for a piece of the stored file. What it
// cannot show: copies outside this process (the X server, the kernel, swap), bytes in
// file-backed mappings, pieces shorter than six bytes (Qt handles each keystroke as a one-letter
// string), and the paths it does not walk (creating a vault, where the strength meter also reads
// the typed text).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QChar>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"
#include "core/vfs/vfs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_model.h"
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

// A range of addresses [begin, end).
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

Range range_of(const void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    return {begin, begin + size};
}

// The parts of `whole` outside every range of `excluded`.
std::vector<Range> subtract(Range whole, const std::vector<Range>& excluded) {
    std::vector<Range> parts{whole};
    for (const Range& cut : excluded) {
        std::vector<Range> next;
        for (const Range& part : parts) {
            if (cut.end <= part.begin || cut.begin >= part.end) {
                next.push_back(part);
                continue;
            }
            if (part.begin < cut.begin) {
                next.push_back({part.begin, cut.begin});
            }
            if (cut.end < part.end) {
                next.push_back({cut.end, part.end});
            }
        }
        parts = std::move(next);
    }
    return parts;
}

// Where one of the needles was found.
struct Hit {
    std::size_t needle = 0;
    std::uint64_t address = 0;
};

// Every place in the private anonymous writable memory of this process (heap, thread stacks,
// freed blocks included) that holds one of `needles`, all of the same length, leaving out the
// `excluded` ranges (where the test keeps the needles' sources). The needles are views into
// those sources, so the search itself makes no copy of them; memory is read through
// /proc/self/mem in chunks into a mapping of its own that is skipped, wiped and unmapped.
std::vector<Hit> find_in_memory(const std::vector<ByteView>& needles, std::vector<Range> excluded) {
    std::vector<Hit> hits;
    if (needles.empty()) {
        ADD_FAILURE() << "nothing to search for";
        return hits;
    }
    const std::size_t width = needles.front().size();
    for (const ByteView& needle : needles) {
        if (needle.size() != width || width < 2) {
            ADD_FAILURE() << "needles must share a length of two bytes or more";
            return hits;
        }
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    void* mapped =
        ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return hits;
    }
    auto* buffer = static_cast<std::uint8_t*>(mapped);
    excluded.push_back(range_of(buffer, kChunk));
    // Which two-byte starts any needle has: most positions are passed over on one look-up.
    std::vector<bool> starts(1 << 16, false);
    for (const ByteView& needle : needles) {
        starts[(std::size_t{needle[0]} << 8) | needle[1]] = true;
    }
    std::vector<Range> ranges;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            fields >> range >> perms >> offset >> dev >> inode;
            // Private, readable and writable, backed by no file.
            if (perms != "rw-p" || inode != "0") {
                continue;
            }
            const auto dash = range.find('-');
            const Range whole{std::stoull(range.substr(0, dash), nullptr, 16),
                              std::stoull(range.substr(dash + 1), nullptr, 16)};
            for (const Range& part : subtract(whole, excluded)) {
                ranges.push_back(part);
            }
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    for (const Range& range : ranges) {
        for (std::uint64_t at = range.begin; at < range.end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, range.end - at));
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(width)) {
                break;  // guard pages and the like
            }
            const std::size_t last = static_cast<std::size_t>(got) - width;
            for (std::size_t p = 0; p <= last; ++p) {
                if (!starts[(std::size_t{buffer[p]} << 8) | buffer[p + 1]]) {
                    continue;
                }
                for (std::size_t n = 0; n < needles.size(); ++n) {
                    if (std::memcmp(buffer + p, needles[n].data(), width) == 0) {
                        hits.push_back({n, at + p});
                    }
                }
            }
            if (at + static_cast<std::uint64_t>(got) >= range.end) {
                break;
            }
            at += last + 1;
        }
    }
    ::close(mem);
    secure_wipe(buffer, kChunk);
    ::munmap(mapped, kChunk);
    return hits;
}

// Every window of `width` bytes of `source` starting at a multiple of `step`. A copy of any
// piece of `width` bytes or more contains one of them.
std::vector<ByteView> windows(ByteView source, std::size_t width, std::size_t step) {
    std::vector<ByteView> all;
    for (std::size_t at = 0; at + width <= source.size(); at += step) {
        all.push_back(source.subspan(at, width));
    }
    return all;
}

// The smallest piece of the password that counts as a copy of it.
constexpr std::size_t kPieceBytes = 6;

// A text of `bytes` bytes in UTF-8 (an even number), made of two-byte letters from Latin
// Extended to Cyrillic drawn from `seed`. Three such letters in a row occur in no text of the
// program or of Qt, so any window of six bytes, in UTF-8 or UTF-16, found in memory is a copy of
// the text.
void make_letters(std::uint32_t seed, std::size_t bytes, SecureBytes& utf8, SecureBytes& utf16) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned> code(0x0100, 0x04FF);
    utf8.clear();
    utf16.clear();
    utf8.reserve(bytes);
    utf16.reserve(bytes);
    while (utf8.size() < bytes) {
        const unsigned c = code(random);
        if (!QChar(static_cast<char16_t>(c)).isLetter()) {
            continue;
        }
        utf8.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        // UTF-16 as QString keeps it in memory on this (little-endian) machine.
        utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
        utf16.push_back(static_cast<std::uint8_t>(c >> 8));
    }
}

void make_password(std::size_t bytes, SecureBytes& utf8, SecureBytes& utf16) {
    make_letters(static_cast<std::uint32_t>(0x9A55 + bytes), bytes, utf8, utf16);
}

// What the hits say, for the failure message.
std::string describe(const std::vector<Hit>& hits, std::size_t utf8_windows) {
    std::ostringstream text;
    for (const Hit& hit : hits) {
        text << (hit.needle < utf8_windows ? " UTF-8 bytes " : " UTF-16 bytes ")
             << (hit.needle < utf8_windows ? hit.needle : hit.needle - utf8_windows) << "+ at 0x"
             << std::hex << hit.address << std::dec << ';';
    }
    return text.str();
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

// The password's length in UTF-8 bytes: one that fits in a std::string's own buffer (a moved-
// from string keeps it), and one that does not.
class SecretsAtRest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SecretsAtRest, AfterLogOutNothingTheProgramHoldsCarriesThePasswordOrFileBytes) {
    testing::TempDir dir;
    // Drawn at run time, so that the password lies in no read-only data either.
    SecureBytes password_utf8;
    SecureBytes password_utf16;
    make_password(GetParam(), password_utf8, password_utf16);
    const std::string_view password(reinterpret_cast<const char*>(password_utf8.data()),
                                    password_utf8.size());
    // Any piece of six bytes or more, in either encoding; the test's own two copies are left out.
    std::vector<ByteView> pieces = windows(password_utf8, kPieceBytes, 1);
    const std::size_t utf8_pieces = pieces.size();
    for (const ByteView& piece : windows(password_utf16, kPieceBytes, 1)) {
        pieces.push_back(piece);
    }
    const std::vector<Range> sources{range_of(password_utf8.data(), password_utf8.size()),
                                     range_of(password_utf16.data(), password_utf16.size())};
    // The stored file's name, a sentinel of its own: after log-out no piece of it may be left
    // either (the index, the listings and the file view's rows all carried it).
    SecureBytes name_utf8;
    SecureBytes name_utf16;
    make_letters(0x4E4A, 24, name_utf8, name_utf16);
    std::vector<ByteView> name_pieces = windows(name_utf8, kPieceBytes, 1);
    const std::size_t utf8_name_pieces = name_pieces.size();
    for (const ByteView& piece : windows(name_utf16, kPieceBytes, 1)) {
        name_pieces.push_back(piece);
    }
    const std::string name(reinterpret_cast<const char*>(name_utf8.data()), name_utf8.size());
    const auto vault = dir / "minne.vault";
    testing::create_fast_vault_file(vault, password);
    const auto source = dir / (name + ".bin");
    // The test's own copies of the name are left out of the search.
    std::vector<Range> name_sources{range_of(name_utf8.data(), name_utf8.size()),
                                    range_of(name_utf16.data(), name_utf16.size()),
                                    range_of(name.data(), name.size()),
                                    range_of(source.native().data(), source.native().size())};
    for (const auto& component : source) {  // a path keeps each component's text as well
        name_sources.push_back(range_of(component.native().data(), component.native().size()));
    }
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
        {
            // Typed key by key; the test's own UTF-16 copy is wiped once typed.
            QString typed = QString::fromUtf8(password.data(), static_cast<int>(password.size()));
            ui.start_open(vault, typed);
            std::fill(typed.begin(), typed.end(), QChar());
        }
        ASSERT_TRUE(ui.wait_for_file_view());
        dialogs->yes_no_answers.push_back(false);  // keep the original
        ui.add({source});
        ASSERT_TRUE(ui.wait_idle());
        seen_vfs = app.vfs();
        ASSERT_TRUE(app.has_password());
        // The open vault keeps its key so that saves need no derivation; the test's copy of it
        // is its own, and left out of the searches.
        ASSERT_NE(app.vfs()->kept_key(), nullptr);
        const SecureBytes key = app.vfs()->kept_key()->key;
        ASSERT_EQ(app.vfs()->list_files(), std::vector<std::string>{"/" + name + ".bin"});

        if (kSearchMemory) {
            // While the vault is open the password and the key are in memory: the search does
            // find them, every piece of the password in UTF-8 (the session keeps it so). The
            // stored file is not: once saved, its bytes are read back from the vault file.
            std::vector<bool> seen(utf8_pieces, false);
            for (const Hit& hit : find_in_memory(pieces, sources)) {
                if (hit.needle < utf8_pieces) {
                    seen[hit.needle] = true;
                }
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true),
                      static_cast<std::ptrdiff_t>(utf8_pieces));
            const SecureBytes stored = file_bytes();
            EXPECT_EQ(find_in_memory({ByteView(stored).subspan(1000, 64)},
                                     {range_of(stored.data(), stored.size())})
                          .size(),
                      0u)
                << "a saved file's bytes while the vault is open";
            EXPECT_GE(find_in_memory(name_pieces, name_sources).size(), 1u)
                << "the stored file's name while the vault is open";
            EXPECT_GE(find_in_memory({ByteView(key).first(16)}, {range_of(key.data(), key.size())})
                          .size(),
                      1u)
                << "the key while the vault is open";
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
            // The scripted dialogs' record of the questions asked is the test's own.
            dialogs->calls.clear();
            const std::vector<Hit> left = find_in_memory(pieces, sources);
            EXPECT_TRUE(left.empty()) << "pieces of the password:" << describe(left, utf8_pieces);
            const std::vector<Hit> named = find_in_memory(name_pieces, name_sources);
            EXPECT_TRUE(named.empty())
                << "pieces of the stored file's name:" << describe(named, utf8_name_pieces);
            EXPECT_EQ(find_in_memory({piece}, {range_of(stored.data(), stored.size())}).size(), 0u)
                << "a stored file's bytes";
            EXPECT_EQ(find_in_memory({ByteView(key).first(16), ByteView(key).last(16)},
                                     {range_of(key.data(), key.size())})
                          .size(),
                      0u)
                << "the vault's key";
        }
        // The file view keeps a list of names, never the file system, and drops even that.
        EXPECT_TRUE(app.main_interface->files().empty());
        EXPECT_EQ(app.main_interface->file_model->rowCount(), 0);
        if (const auto vfs = seen_vfs.lock()) {  // a late holder finds it wiped
            EXPECT_FALSE(VirtualFileSystemTestAccess::memory_holds(*vfs, piece));
            EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*vfs));
            EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs).dump().find(password),
                      std::string::npos);
        }
    }
    secure_wipe(password_utf8);
    secure_wipe(password_utf16);
    secure_wipe(name_utf8);
    secure_wipe(name_utf16);
}

INSTANTIATE_TEST_SUITE_P(PasswordBytes, SecretsAtRest, ::testing::Values(12, 40));

}  // namespace
}  // namespace dolbrix
