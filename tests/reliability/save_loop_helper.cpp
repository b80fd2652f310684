// The process that the kill test kills: opens a fast-mode vault and saves it in a loop, one new
// file per save. Before each save it prints "begin <n>", and only after the save has returned
// "done <n>", each line written straight to the pipe, so the test knows which saves completed.
//
// Usage: dolbrix_save_loop <vault> <password> <scratch folder> [named|unnamed [LOOP]]
// With "named", the saves write a named temporary file, as where the folder cannot make unnamed
// files.
// A vault that does not exist yet is created in fast mode; the next file number is the number of
// files the vault already holds.
// With LOOP (add, remove, password, compact, upgrade: see save_loop_content.h), the vault, made
// by the test, goes through that loop of format-2 changes instead, one operation between each
// "begin <m>" and "done <m>"; "loaded <m>" tells how many operations its content shows done.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/format/container.h"
#include "core/io/unnamed_file.h"
#include "core/vfs/vfs.h"
#include "save_loop_content.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    // One write per line: a kill can never leave half a line behind a "done".
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::_Exit(3);
    }
}

// Opens the vault of a loop with whichever of its passwords opens it.
std::pair<std::unique_ptr<dolbrix::VirtualFileSystem>, int> open_loop_vault(
    const std::filesystem::path& vault, const std::string& password) {
    for (int which = 0;; ++which) {
        try {
            return {dolbrix::VirtualFileSystem::open(
                        vault, dolbrix::testing::loop_password(password, which),
                        dolbrix::OpenIntent::change),
                    which};
        } catch (const dolbrix::Error& e) {
            if (which == 1 || e.reason() != dolbrix::ErrorReason::wrong_key) {
                throw;
            }
        }
    }
}

std::filesystem::path write_source(const std::filesystem::path& scratch, int n) {
    const std::filesystem::path source = scratch / ("source-" + std::to_string(n));
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << dolbrix::testing::save_loop_content(n);
    return source;
}

int run_loop(dolbrix::testing::LoopKind kind, const std::filesystem::path& vault,
             const std::string& password, const std::filesystem::path& scratch) {
    using namespace dolbrix::testing;
    auto [vfs, which] = open_loop_vault(vault, password);
    LoopState state;
    for (const std::string& name : vfs->list_files()) {
        state.files.insert(std::stoi(name.substr(2)));  // "/f<n>.bin"
    }
    state.format = vfs->format_version();
    state.password = which;
    const auto step = loop_step_of(kind, state);
    if (!step) {
        std::fprintf(stderr, "save loop failed: the vault holds no state of the loop\n");
        return 1;
    }
    state = loop_state(kind, *step);
    say("loaded " + std::to_string(*step));
    for (int m = *step;; ++m) {
        const LoopOp op = loop_op(kind, m, state);
        std::vector<std::filesystem::path> sources;
        for (const int n : op.add) {
            sources.push_back(write_source(scratch, n));
        }
        say("begin " + std::to_string(m));
        for (std::size_t i = 0; i < op.add.size(); ++i) {
            vfs->add_file(sources[i], save_loop_name(op.add[i]));
        }
        for (const int n : op.remove) {
            vfs->remove_file(save_loop_name(n));
        }
        if (op.compact) {
            vfs->compact();
        } else if (op.convert_to != 0) {
            vfs->convert(op.convert_to);
        } else if (op.change_password) {
            vfs->change_loaded_password(loop_password(password, state.password ^ 1), false);
        } else {
            vfs->save();
        }
        say("done " + std::to_string(m));
        state = loop_apply(state, op);
        for (const auto& source : sources) {
            std::filesystem::remove(source);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: %s <vault> <password> <scratch folder> [named|unnamed [LOOP]]\n",
                     argv[0]);
        return 2;
    }
    dolbrix::io::allow_unnamed_files(argc < 5 || std::string(argv[4]) != "named");
    const std::filesystem::path vault = argv[1];
    const std::string password = argv[2];
    const std::filesystem::path scratch = argv[3];
    try {
        if (argc == 6) {
            const auto kind = dolbrix::testing::loop_kind_of(argv[5]);
            if (!kind) {
                std::fprintf(stderr, "unknown loop %s\n", argv[5]);
                return 2;
            }
            return run_loop(*kind, vault, password, scratch);
        }
        const bool is_new = !std::filesystem::exists(vault);
        auto container = std::make_unique<dolbrix::VaultContainer>(vault);
        container->open();
        if (is_new) {
            container->create_new(password, true);
        }
        dolbrix::VirtualFileSystem vfs(std::move(container));
        vfs.load(password);
        say("loaded " + std::to_string(vfs.get_file_count()));
        for (int n = static_cast<int>(vfs.get_file_count());; ++n) {
            const std::filesystem::path source = write_source(scratch, n);
            vfs.add_file(source, dolbrix::testing::save_loop_name(n));
            say("begin " + std::to_string(n));
            vfs.save(password);
            say("done " + std::to_string(n));
            std::filesystem::remove(source);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save loop failed: %s\n", e.what());
        return 1;
    }
}
